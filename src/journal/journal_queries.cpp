#include "journal/journal_queries.h"

#include "app/state.h"
#include "platform/fs.h"

#include <QHash>

#include <algorithm>
#include <map>

namespace examica::journal {

std::unique_ptr<Store> openProgramJournal(QString* error) {
    // JOURNAL/journal.db of the program folder, or the server that examica.conf names.
    Config config;
    if (!configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL), &config, error))
        return nullptr;
    return Store::open(config, error);
}

double percentOf(const Attempt& a) {
    const int total = a.questionCount > 0 ? a.questionCount : a.right + a.wrong + a.skipped;
    return total > 0 ? 100.0 * a.right / total : 0.0;
}

QString durationText(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QString ms =
        QStringLiteral("%1:%2").arg(m, h ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QString::number(h) + QLatin1Char(':') + ms : ms;
}

namespace {

// Attempt order of a column; the attempt's number settles ties so that pages never overlap.
bool before(const Attempt& a, const Attempt& b, AttemptColumn column) {
    auto cmp = [&]() -> int {
        auto three = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
        switch (column) {
        case AttemptColumn::Learner:
            return a.learner.compare(b.learner, Qt::CaseInsensitive);
        case AttemptColumn::Test:
            if (int c = a.title.compare(b.title, Qt::CaseInsensitive))
                return c;
            return a.packageFile.compare(b.packageFile, Qt::CaseInsensitive);
        case AttemptColumn::Started:
            return three(a.started.toMSecsSinceEpoch(), b.started.toMSecsSinceEpoch());
        case AttemptColumn::Duration:
            return three(a.elapsedSeconds, b.elapsedSeconds);
        case AttemptColumn::Right:
            return three(a.right, b.right);
        case AttemptColumn::Wrong:
            return three(a.wrong, b.wrong);
        case AttemptColumn::Skipped:
            return three(a.skipped, b.skipped);
        case AttemptColumn::Percent:
            return three(percentOf(a), percentOf(b));
        case AttemptColumn::State:
            return three(int(a.state), int(b.state));
        case AttemptColumn::Machine:
            return a.host.compare(b.host, Qt::CaseInsensitive);
        }
        return 0;
    }();
    return cmp != 0 ? cmp < 0 : a.id < b.id;
}

// The last full ordering made for a column other than the start time, kept while its pages are read.
struct OrderCache {
    const Store* store = nullptr;
    QString key;
    std::vector<Attempt> rows;
};
OrderCache& orderCache() {
    static OrderCache c;
    return c;
}

QString filterKey(Store& store, const AttemptFilter& f, AttemptColumn column, bool descending) {
    return QStringList{f.packageFile,
                       f.packageHash,
                       f.learner,
                       f.from.toString(Qt::ISODateWithMs),
                       f.to.toString(Qt::ISODateWithMs),
                       f.state ? QString::number(int(*f.state)) : QString(),
                       QString::number(int(column)),
                       QString::number(descending),
                       QString::number(store.count(f))}
        .join(QChar(0x1F));
}

} // namespace

std::vector<Attempt> attemptPage(Store& store, const AttemptFilter& filter, AttemptColumn column,
                                 bool descending) {
    if (column == AttemptColumn::Started) {
        if (descending)
            return store.attempts(filter); // the store's own order: newest first
        // Oldest first: the same page counted from the other end.
        const qint64 total = store.count(filter);
        const qint64 limit = filter.limit < 0 ? total : filter.limit;
        const qint64 end = std::max<qint64>(0, total - filter.offset);
        AttemptFilter f = filter;
        f.offset = int(std::max<qint64>(0, end - limit));
        f.limit = int(end - f.offset);
        std::vector<Attempt> page = f.limit > 0 ? store.attempts(f) : std::vector<Attempt>();
        std::reverse(page.begin(), page.end());
        return page;
    }
    AttemptFilter all = filter;
    all.offset = 0;
    all.limit = -1;
    OrderCache& cache = orderCache();
    const QString key = filterKey(store, all, column, descending);
    if (cache.store != &store || cache.key != key) {
        cache.rows = store.attempts(all);
        std::stable_sort(cache.rows.begin(), cache.rows.end(), [&](const Attempt& a, const Attempt& b) {
            return descending ? before(b, a, column) : before(a, b, column);
        });
        cache.store = &store;
        cache.key = key;
    }
    const size_t from = size_t(std::clamp<qint64>(filter.offset, 0, qint64(cache.rows.size())));
    const size_t to =
        filter.limit < 0 ? cache.rows.size() : std::min(cache.rows.size(), from + size_t(filter.limit));
    return std::vector<Attempt>(cache.rows.begin() + qsizetype(from), cache.rows.begin() + qsizetype(to));
}

std::vector<TestEntry> journalTests(Store& store) {
    std::map<std::tuple<QString, QString, QString>, TestEntry> found;
    AttemptFilter f;
    f.limit = 5000;
    for (;; f.offset += f.limit) {
        const std::vector<Attempt> page = store.attempts(f);
        for (const Attempt& a : page) {
            TestEntry& e = found[{a.title, a.packageFile.toUpper(), a.packageHash}];
            if (e.attempts == 0)
                e = {a.packageFile, a.packageHash, a.title, 0, a.started};
            ++e.attempts;
            if (a.started > e.lastStarted)
                e.lastStarted = a.started;
        }
        if (int(page.size()) < f.limit)
            break;
    }
    std::vector<TestEntry> tests;
    for (auto& [key, e] : found)
        tests.push_back(std::move(e));
    return tests;
}

namespace {

bool collect(Store& store, const AttemptFilter& filter, std::vector<AttemptResult>* out) {
    qint64 current = -1;
    return store.forEachQuestion(filter, [&](const Attempt& a, const QuestionRow& row) {
        if (a.id != current) {
            current = a.id;
            out->push_back(
                {a.id, a.learner, a.started.toMSecsSinceEpoch(), a.state == AttemptState::Finished, {}});
        }
        const QString answers[3] = {row.answer1, row.answer2, row.answer3};
        out->back().items.push_back(
            {row.number, row.status, row.secondsOpen, wrongAnswersOf(row.status, row.attempts, answers)});
        return true;
    });
}

} // namespace

std::vector<AttemptResult> attemptResults(Store& store, const TestSelection& selection, bool* ok) {
    std::vector<AttemptResult> results;
    bool good = true;
    if (selection.title.isEmpty()) {
        good = collect(store, selection.filter, &results);
    } else {
        QStringList hashes;
        for (const TestEntry& t : journalTests(store))
            if (t.title == selection.title && !hashes.contains(t.packageHash))
                hashes << t.packageHash;
        for (const QString& hash : hashes) {
            AttemptFilter f = selection.filter;
            f.packageFile.clear();
            f.packageHash = hash;
            good = collect(store, f, &results) && good;
        }
    }
    if (ok)
        *ok = good;
    return results;
}

QStringList attemptsColumns() {
    return QStringLiteral(
               "attempt,learner,package,title,started,ended,state,right,wrong,skipped,percent,machine")
        .split(QLatin1Char(','));
}
QStringList answersColumns() {
    return QStringLiteral(
               "attempt,position,question,kind,status,attempts,answer1,answer2,answer3,seconds,hint")
        .split(QLatin1Char(','));
}
QStringList questionsColumns() {
    return QStringLiteral(
               "package,question,answered,facility,discrimination,mean_seconds,wrong1,wrong1_count,"
               "wrong2,wrong2_count,wrong3,wrong3_count")
        .split(QLatin1Char(','));
}
QStringList testsColumns() {
    return QStringLiteral("package,title,attempts,mean,median,sd,min,max,alpha,sem").split(QLatin1Char(','));
}

bool exportJournal(Store& store, const AttemptFilter& filter, TableSink& sink, QString* error) {
    auto fail = [&](const QString& message) {
        if (error)
            *error = message.isEmpty() ? sink.errorString() : message;
        return false;
    };
    AttemptFilter all = filter;
    all.offset = 0;
    all.limit = 5000;
    // The package files in the export, with the title of their latest attempt.
    std::map<QString, std::pair<QString, QString>> packages; // upper-case file -> file, title
    if (!sink.begin(QStringLiteral("Attempts"), attemptsColumns()))
        return fail(QString());
    for (;; all.offset += all.limit) {
        const std::vector<Attempt> page = attemptPage(store, all, AttemptColumn::Started, false);
        for (const Attempt& a : page) {
            if (!sink.row({Cell::of(a.id), Cell::of(a.learner), Cell::of(a.packageFile), Cell::of(a.title),
                           Cell::of(a.started), Cell::of(a.ended), Cell::of(stateName(a.state)),
                           Cell::of(a.right), Cell::of(a.wrong), Cell::of(a.skipped),
                           Cell::figure(percentOf(a)), Cell::of(a.host)}))
                return fail(QString());
            packages[a.packageFile.toUpper()] = {a.packageFile, a.title};
        }
        if (int(page.size()) < all.limit)
            break;
    }
    if (!store.lastError().isEmpty())
        return fail(store.lastError());

    if (!sink.begin(QStringLiteral("Answers"), answersColumns()))
        return fail(QString());
    all.limit = -1;
    all.offset = 0;
    bool written = true;
    const bool read = store.forEachQuestion(all, [&](const Attempt&, const QuestionRow& q) {
        written = sink.row({Cell::of(q.attemptId), Cell::of(q.position), Cell::of(q.number),
                            Cell::of(kindName(q.kind)), Cell::of(q.status), Cell::of(q.attempts),
                            Cell::of(q.answer1), Cell::of(q.answer2), Cell::of(q.answer3),
                            Cell::of(q.secondsOpen), Cell::of(q.hintOpened ? 1 : 0)});
        return written;
    });
    if (!written)
        return fail(QString());
    if (!read)
        return fail(store.lastError());

    // Each package's statistics, over its finished attempts among those exported.
    std::vector<std::pair<std::pair<QString, QString>, Statistics>> stats;
    for (const auto& [key, package] : packages) {
        TestSelection s{all, {}};
        s.filter.packageFile = package.first;
        s.filter.packageHash.clear();
        bool ok = false;
        const std::vector<AttemptResult> results = attemptResults(store, s, &ok);
        if (!ok)
            return fail(store.lastError());
        stats.push_back({package, computeStatistics(results)});
    }
    if (!sink.begin(QStringLiteral("Questions"), questionsColumns()))
        return fail(QString());
    for (const auto& [package, st] : stats)
        for (const QuestionStatistics& q : st.questions) {
            std::vector<Cell> row = {Cell::of(package.first),        Cell::of(q.question),
                                     Cell::of(q.answered),           Cell::figure(q.facility),
                                     Cell::figure(q.discrimination), Cell::figure(q.meanSeconds)};
            for (size_t w = 0; w < 3; ++w) {
                row.push_back(w < q.wrong.size() ? Cell::of(q.wrong[w].first) : Cell::empty());
                row.push_back(w < q.wrong.size() ? Cell::of(q.wrong[w].second) : Cell::empty());
            }
            if (!sink.row(row))
                return fail(QString());
        }
    if (!sink.begin(QStringLiteral("Tests"), testsColumns()))
        return fail(QString());
    for (const auto& [package, st] : stats) {
        const TestStatistics& t = st.test;
        if (!sink.row({Cell::of(package.first), Cell::of(package.second), Cell::of(t.attempts),
                       Cell::figure(t.mean), Cell::figure(t.median), Cell::figure(t.sd), Cell::figure(t.min),
                       Cell::figure(t.max), Cell::figure(t.alpha), Cell::figure(t.sem)}))
            return fail(QString());
    }
    return sink.finish() || fail(QString());
}

} // namespace examica::journal
