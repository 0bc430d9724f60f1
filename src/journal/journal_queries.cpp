/*
 * Turns the store's attempts into sorted pages, a list of package versions, input for the
 * statistics and a four-table export. Pages by start time come straight from the store; other
 * columns are sorted in memory over the whole filtered set, which a single static cache holds
 * between pages. Attempts are grouped into versions by content hash, and a selection by title is
 * resolved through that grouping. The export writes the attempts first, because the maps built
 * there tell the answers pass where each question row belongs, and the statistics follow from
 * both. The order cache has no lock, so pages must be asked for from one thread at a time; the
 * package hash cache has one.
 */
#include "journal/journal_queries.h"

#include "app/state.h"
#include "platform/fs.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <algorithm>
#include <map>

#include <sqlite3.h>

namespace examica::journal {

// The program state is read on each call, so a change of program folder or journal setting takes
// effect at the next call.
bool programJournalConfig(Config* config, QString* error) {
    // JOURNAL/journal.db of the program folder, or the server that examica.conf names.
    return configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL), config, error);
}

std::unique_ptr<Store> openProgramJournal(QString* error) {
    Config config;
    if (!programJournalConfig(&config, error))
        return nullptr;
    return Store::open(config, error);
}

// The recorded question count wins when it is positive, otherwise the three results are added up.
// With 7 right, 2 wrong and 1 skipped, a count of 20 gives 35 and a count of 0 gives 70.
double percentOf(const Attempt& a) {
    const int total = a.questionCount > 0 ? a.questionCount : a.right + a.wrong + a.skipped;
    return total > 0 ? 100.0 * a.right / total : 0.0;
}

// Minutes are padded to two digits only when hours stand before them: 3725 gives "1:02:05", 65
// gives "1:05", and a negative value is shown as "0:00".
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
    // A three-way result lets the equal case be told apart, which the tie rule on the last line
    // needs.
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
            // Compared as moments in milliseconds, so starts recorded with different UTC offsets
            // still order correctly.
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
            // An attempt without questions yields 0 and not NaN, which would break the strict
            // ordering that the sort relies on.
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
    // Kept only to compare identity; it is not dereferenced, so the cache does not keep a store
    // alive.
    const Store* store = nullptr;
    QString key;
    std::vector<Attempt> rows;
};
// There is one ordering for the whole process: asking for another column, direction, filter or
// store replaces it.
OrderCache& orderCache() {
    static OrderCache c;
    return c;
}

// Names an ordering by everything that shapes it. The separator keeps neighbouring fields apart,
// so "ab","c" and "a","bc" differ, and the count at the end forces a new ordering when the number
// of matching attempts changes. Offset and limit are left out so that all pages of one ordering
// share the key.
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
        // The store counts from the newest, so the page is measured from the far end. With 450
        // attempts and a limit of 200, offset 0 reads the store's rows 250 to 449, and offset 400
        // gives an end of 50 and reads rows 0 to 49. An offset at or past the total leaves a limit
        // of 0 and an empty page.
        const qint64 end = std::max<qint64>(0, total - filter.offset);
        AttemptFilter f = filter;
        f.offset = int(std::max<qint64>(0, end - limit));
        f.limit = int(end - f.offset);
        std::vector<Attempt> page = f.limit > 0 ? store.attempts(f) : std::vector<Attempt>();
        std::reverse(page.begin(), page.end());
        return page;
    }
    // The page bounds are dropped because a page of a sorted column can be cut only after the
    // whole set is in order.
    AttemptFilter all = filter;
    all.offset = 0;
    all.limit = -1;
    OrderCache& cache = orderCache();
    const QString key = filterKey(store, all, column, descending);
    if (cache.store != &store || cache.key != key) {
        cache.rows = store.attempts(all);
        std::stable_sort(cache.rows.begin(), cache.rows.end(), [&](const Attempt& a, const Attempt& b) {
            // Descending swaps the arguments instead of negating the result: a negated "less"
            // would call equal elements ordered, which the sort does not allow. Ties then run from
            // the higher number to the lower.
            return descending ? before(b, a, column) : before(a, b, column);
        });
        cache.store = &store;
        cache.key = key;
    }
    // An offset beyond the rows is brought back to their end, which gives an empty page: offset
    // 400 over 250 rows makes both bounds 250. A negative limit means up to the end.
    const size_t from = size_t(std::clamp<qint64>(filter.offset, 0, qint64(cache.rows.size())));
    const size_t to =
        filter.limit < 0 ? cache.rows.size() : std::min(cache.rows.size(), from + size_t(filter.limit));
    return std::vector<Attempt>(cache.rows.begin() + qsizetype(from), cache.rows.begin() + qsizetype(to));
}

// Reads the whole journal in blocks and folds it into one entry per version. As the newest
// attempts come first, the first one met for a key supplies the name, the title and the last
// start.
std::vector<TestEntry> journalTests(Store& store) {
    // One entry per content; a content without a hash (never recorded so) goes by its file name.
    std::map<QString, TestEntry> found;
    AttemptFilter f;
    f.limit = 5000;
    for (;; f.offset += f.limit) {
        const std::vector<Attempt> page = store.attempts(f); // newest first
        for (const Attempt& a : page) {
            // The slash keeps a file name from being taken for a hash, and the upper case joins
            // spellings of one name that differ only in case.
            const QString key =
                a.packageHash.isEmpty() ? QLatin1Char('/') + a.packageFile.toUpper() : a.packageHash;
            TestEntry& e = found[key];
            // A count of zero means the map has just created this entry.
            if (e.attempts == 0) {
                e.packageFile = a.packageFile;
                e.packageHash = a.packageHash;
                e.title = a.title;
                e.lastStarted = a.started;
            }
            ++e.attempts;
            if (!e.firstStarted.isValid() || a.started < e.firstStarted)
                e.firstStarted = a.started;
        }
        // A block that is not full is the last. When the attempts are an exact multiple of 5000,
        // one more read finds nothing and ends the loop.
        if (int(page.size()) < f.limit)
            break;
    }
    std::vector<TestEntry> tests;
    for (auto& [key, e] : found) {
        // Looked up after the grouping, so the package folder is searched once per version and not
        // once per attempt.
        e.compiled = packageCompiled(e.packageFile, e.packageHash);
        tests.push_back(std::move(e));
    }
    std::sort(tests.begin(), tests.end(), [](const TestEntry& a, const TestEntry& b) {
        if (int c = a.title.compare(b.title, Qt::CaseInsensitive))
            return c < 0;
        if (int c = a.packageFile.compare(b.packageFile, Qt::CaseInsensitive))
            return c < 0;
        // The age is the write time of the package where it is known, else the first start. The
        // hash settles what is still equal, so the list has the same order each time.
        const QDateTime ta = a.compiled.isValid() ? a.compiled : a.firstStarted,
                        tb = b.compiled.isValid() ? b.compiled : b.firstStarted;
        return ta != tb ? ta < tb : a.packageHash < b.packageHash;
    });
    return tests;
}

// The time falls back to the first start just as in the sorting of the versions. Eight characters
// of the hash are shown; without a hash the brackets hold only the file and the time.
QString versionLabel(const TestEntry& e) {
    const QDateTime when = e.compiled.isValid() ? e.compiled : e.firstStarted;
    QStringList parts{e.packageFile, when.toString(QStringLiteral("dd.MM.yyyy hh:mm"))};
    if (!e.packageHash.isEmpty())
        parts << e.packageHash.left(8);
    return e.title + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Only the package now in the folder can be dated: once a file is overwritten with new content,
// its older versions no longer match the hash and get an invalid time.
QDateTime packageCompiled(const QString& packageFile, const QString& packageHash) {
    if (packageHash.isEmpty() || packageFile.isEmpty() || state().PATHTHEME.empty())
        return {};
    const QDir theme(fs::resolve(state().PATHTHEME));
    QString path;
    // The names are compared one by one because the file system may tell letter case apart. If
    // several names match, the last in the listing is taken.
    for (const QString& name : theme.entryList(QDir::Files | QDir::NoSymLinks))
        if (name.compare(packageFile, Qt::CaseInsensitive) == 0)
            path = theme.filePath(name);
    const QFileInfo info(path);
    // The link is asked about separately, since isFile follows a link to its target.
    if (path.isEmpty() || info.isSymLink() || !info.isFile())
        return {};
    // Hashing a large package once per content and write time is enough.
    struct Known {
        // Size and write time together decide whether the stored hash still stands for the file.
        qint64 size;
        QDateTime modified;
        QString hash;
    };
    // Keyed by path, so a rewritten package replaces its entry and does not add one.
    static QHash<QString, Known> known;
    static QMutex guard; // the journal window's export asks from its worker
    // Held during the hashing as well: a second caller for the same file waits and then finds the
    // hash, and callers for other packages wait too.
    const QMutexLocker lock(&guard);
    QDateTime modified = info.lastModified();
    modified = modified.toOffsetFromUtc(modified.offsetFromUtc()); // written with its offset, as attempts are
    auto k = known.constFind(path);
    QString hash;
    if (k != known.cend() && k->size == info.size() && k->modified == modified) {
        hash = k->hash;
    } else {
        hash = fileHash(path);
        known.insert(path, {info.size(), modified, hash});
    }
    return hash == packageHash ? modified : QDateTime();
}

namespace {

// The attempts a filter picks, each with every question row: the finished ones are what the statistics
// count, an attempt without question rows among them with a score of 0. *index maps an attempt's number to
// its place in out.
bool readAttempts(Store& store, const AttemptFilter& filter, std::vector<AttemptResult>* out,
                  QHash<qint64, size_t>* index) {
    // Both the list and the question rows are read with this same unpaged filter, so they cover
    // the same attempts apart from those begun in between.
    AttemptFilter f = filter;
    f.offset = 0;
    f.limit = -1;
    // The store keeps its last error after later calls succeed: a count that fails, or attempts that do not
    // come, say that it could not be read.
    const qint64 n = store.count(f);
    const std::vector<Attempt> list = n > 0 ? store.attempts(f) : std::vector<Attempt>();
    if (n < 0 || (n > 0 && list.empty()))
        return false;
    for (auto a = list.rbegin(); a != list.rend(); ++a) {
        // The place is taken from the current size because out may already hold the attempts of
        // versions read by earlier calls.
        index->insert(a->id, out->size());
        out->push_back(
            {a->id, a->learner, a->started.toMSecsSinceEpoch(), a->state == AttemptState::Finished, {}});
    }
    return store.forEachQuestion(f, [&](const Attempt& a, const QuestionRow& row) {
        const auto at = index->constFind(a.id);
        if (at == index->cend())
            return true; // begun after the list was read
        const QString answers[3] = {row.answer1, row.answer2, row.answer3};
        (*out)[*at].items.push_back(
            {row.number, row.status, row.secondsOpen, wrongAnswersOf(row.status, row.attempts, answers)});
        return true;
    });
}

} // namespace

// A title is resolved to content hashes and each version is read on its own, the results being
// appended to one list. On failure, what was read is still returned, so a caller must look at ok
// to know whether the list is complete.
std::vector<AttemptResult> attemptResults(Store& store, const TestSelection& selection, bool* ok) {
    std::vector<AttemptResult> results;
    QHash<qint64, size_t> index;
    bool good = true;
    if (selection.title.isEmpty()) {
        good = readAttempts(store, selection.filter, &results, &index);
    } else {
        QStringList hashes;
        // A version goes by the title of its latest attempt. If it was "Algebra" at first and
        // "Algebra 1" later, only "Algebra 1" selects it, and its earlier attempts come along.
        for (const TestEntry& t : journalTests(store))
            if (t.title == selection.title && !hashes.contains(t.packageHash))
                hashes << t.packageHash;
        for (const QString& hash : hashes) {
            AttemptFilter f = selection.filter;
            f.packageFile.clear();
            f.packageHash = hash;
            // The read stands before the && so that the remaining versions are still read after
            // one has failed.
            good = readAttempts(store, f, &results, &index) && good;
        }
    }
    if (ok)
        *ok = good;
    return results;
}

// Headings and cells are matched by position alone: a column added or moved here needs the same
// change in the row that exportJournal writes.
QStringList attemptsColumns() {
    return QStringLiteral("attempt,learner,package,sha256,title,started,started_utc,ended,state,right,wrong,"
                          "skipped,percent,machine")
        .split(QLatin1Char(','));
}
// Two loops fill this table, one straight from SQLite and one through the store, and both must
// keep this order.
QStringList answersColumns() {
    return QStringLiteral(
               "attempt,position,question,kind,status,attempts,answer1,answer2,answer3,seconds,hint")
        .split(QLatin1Char(','));
}
// The last six columns are three pairs of a wrong answer and its count, padded with empty cells.
QStringList questionsColumns() {
    return QStringLiteral(
               "package,sha256,compiled,question,answered,facility,discrimination,mean_seconds,wrong1,"
               "wrong1_count,wrong2,wrong2_count,wrong3,wrong3_count")
        .split(QLatin1Char(','));
}
QStringList testsColumns() {
    return QStringLiteral("package,sha256,compiled,title,attempts,mean,median,sd,min,max,alpha,sem")
        .split(QLatin1Char(','));
}

// Runs in a fixed order: attempts, answers, then the statistics over both. The sink is finished
// only at the very end, so each earlier return leaves it unfinished.
bool exportJournal(Store& store, const AttemptFilter& filter, TableSink& sink, QString* error,
                   const ExportProgress& progress) {
    bool stopped = false;
    auto fail = [&](const QString& message) {
        // A stop outranks any message and leaves the error empty. An empty message stands for a
        // failure of the sink, whose own text is then used.
        if (error)
            *error = stopped ? QString() : message.isEmpty() ? sink.errorString() : message;
        return false;
    };
    AttemptFilter all = filter;
    all.offset = 0;
    all.limit = -1;
    // Oldest first. The attempts are read whole (without their questions): the statistics need each one.
    const qint64 n = store.count(all);
    std::vector<Attempt> list = n > 0 ? store.attempts(all) : std::vector<Attempt>();
    if (n < 0 || (n > 0 && list.empty()))
        return fail(store.lastError());
    std::reverse(list.begin(), list.end());
    // The total counts each attempt twice, for its own row and for its answers, and adds one: 1500
    // attempts make 3001.
    const qint64 steps = 2 * qint64(list.size()) + 1;
    qint64 done = 0;
    // A stop is remembered: after progress has once returned false, each later call returns false
    // too.
    auto step = [&](qint64 n) {
        done += n;
        if (progress && !progress(done, steps))
            stopped = true;
        return !stopped;
    };
    // Announces the total and allows a stop before anything reaches the sink.
    if (!step(0))
        return fail(QString());

    // The versions in the export, each with the statistics' view of its attempts.
    struct Version {
        QString file, hash, title;
        std::vector<AttemptResult> results;
    };
    // The maps hold positions in this vector and not pointers, since it may move its elements as
    // it grows.
    std::vector<Version> versions;
    QHash<QString, size_t> versionOf;               // hash (or "/FILE") -> versions
    QHash<qint64, std::pair<size_t, size_t>> where; // attempt -> version, result
    if (!sink.begin(QStringLiteral("Attempts"), attemptsColumns()))
        return fail(QString());
    int sinceStep = 0;
    for (const Attempt& a : list) {
        if (!sink.row({Cell::of(a.id), Cell::of(a.learner), Cell::of(a.packageFile), Cell::of(a.packageHash),
                       Cell::of(a.title), Cell::of(a.started), Cell::utc(a.started), Cell::of(a.ended),
                       Cell::of(stateName(a.state)), Cell::of(a.right), Cell::of(a.wrong),
                       Cell::of(a.skipped), Cell::figure(percentOf(a)), Cell::of(a.host)}))
            return fail(QString());
        const QString key =
            a.packageHash.isEmpty() ? QLatin1Char('/') + a.packageFile.toUpper() : a.packageHash;
        auto v = versionOf.constFind(key);
        if (v == versionOf.cend()) {
            // The size before the push is the position the new version is about to take.
            v = versionOf.insert(key, versions.size());
            versions.push_back({a.packageFile, a.packageHash, a.title, {}});
        }
        Version& version = versions[*v];
        // The list runs from oldest to newest, so the last assignment that stays is the latest.
        version.file = a.packageFile; // the latest attempt's name and title
        version.title = a.title;
        where.insert(a.id, {*v, version.results.size()});
        // Its question items stay empty here; the answers pass fills them through the position
        // just recorded.
        version.results.push_back(
            {a.id, a.learner, a.started.toMSecsSinceEpoch(), a.state == AttemptState::Finished, {}});
        // Progress is told once per thousand attempts to keep the callback cheap. The rest follows
        // after the loop: 2500 attempts report 1000, 1000 and 500.
        if (++sinceStep == 1000) {
            sinceStep = 0;
            if (!step(1000))
                return fail(QString());
        }
    }
    if (!step(sinceStep))
        return fail(QString());
    sinceStep = 0;

    if (!sink.begin(QStringLiteral("Answers"), answersColumns()))
        return fail(QString());
    bool written = true;
    qint64 current = -1;
    // Without an SQLite connection this stays null and the question rows come through the store's
    // own iteration further down.
    sqlite3* const db = list.empty() ? nullptr : static_cast<sqlite3*>(store.sqliteConnection());
    if (db) {
        // Millions of rows straight from SQLite into the sink, in UTF-8 as the journal holds them: the
        // rows of the attempts' range in the order of the attempts and their positions, those of the
        // attempts not exported passed over.
        qint64 first = list.front().id, last = first;
        // The lowest and highest numbers are searched for, as the list is in order of start and
        // its ends need not hold them. If 12, 15 and 40 are exported, the query also returns the
        // rows of 13, which the lookup in where then skips.
        for (const Attempt& a : list) {
            first = std::min(first, a.id);
            last = std::max(last, a.id);
        }
        sqlite3_stmt* st = nullptr;
        // The column numbers used below follow this SELECT list. The ordering keeps the rows of an
        // attempt together, and the single lookup per attempt depends on that.
        const QByteArray sql =
            "SELECT attempt_id, position, number, kind, status, attempts, answer1, answer2, answer3, "
            "seconds_open, hint_opened FROM journal_questions WHERE attempt_id BETWEEN ?1 AND ?2 "
            "ORDER BY attempt_id, position";
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
            return fail(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_bind_int64(st, 1, first);
        sqlite3_bind_int64(st, 2, last);
        // Converted once ahead of the loop. The position in the array is the kind number as
        // stored, so the order matters.
        const QByteArray kinds[4] = {
            kindName(QuestionKind::Text).toUtf8(), kindName(QuestionKind::Number).toUtf8(),
            kindName(QuestionKind::Date).toUtf8(), kindName(QuestionKind::Choice).toUtf8()};
        // One set of cells serves all rows: the loop changes only the number or the text, so each
        // cell's type must be set right here.
        std::vector<Cell> cells(11, Cell::of(0));
        for (const size_t i : {3, 6, 7, 8})
            cells[i] = Cell::utf8Text(QByteArray());
        // Wraps SQLite's own memory without copying it. The bytes last only until the next step or
        // the finalize, so the sink has to be done with them when row returns. A NULL column reads
        // as empty text.
        auto text = [st](int column) {
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
            return p ? QByteArray::fromRawData(p, sqlite3_column_bytes(st, column)) : QByteArray();
        };
        auto at = where.cend();
        int rc = SQLITE_ROW;
        // The flags are tested before the step, so leaving through them keeps rc at SQLITE_ROW,
        // which is not taken for a database error afterwards.
        while (written && !stopped && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(st, 0);
            if (id != current) {
                current = id;
                at = where.constFind(id);
                // Attempts that are passed over do not count as progress.
                if (at != where.cend() && ++sinceStep == 1000) {
                    sinceStep = 0;
                    step(1000);
                }
            }
            if (at == where.cend() || stopped)
                continue; // begun after the attempts were written: not in this export
            // A stored kind outside the range still gives a valid index: 7 is named as kind 3 and
            // -1 as kind 0.
            const int kind = std::clamp(sqlite3_column_int(st, 3), 0, 3);
            const int status = sqlite3_column_int(st, 4), attempts = sqlite3_column_int(st, 5);
            const int number = sqlite3_column_int(st, 2), seconds = sqlite3_column_int(st, 9);
            cells[0].number = double(id);
            cells[1].number = sqlite3_column_int(st, 1);
            cells[2].number = number;
            cells[3].utf8 = kinds[kind];
            cells[4].number = status;
            cells[5].number = attempts;
            for (int i = 0; i < 3; ++i)
                cells[size_t(6 + i)].utf8 = text(6 + i);
            cells[9].number = seconds;
            cells[10].number = sqlite3_column_int(st, 10) != 0 ? 1 : 0;
            written = sink.row(cells);
            AttemptResult& result = versions[at->first].results[at->second];
            if (result.finished) { // the only ones the statistics count
                // only the tries that were wrong are read as text
                const int tries = status == 2   ? std::clamp(attempts, 0, 3) - 1
                                  : status == 1 ? std::clamp(attempts, 0, 3)
                                                : 0;
                // Status 2 leaves out the last try and status 1 keeps them all: of 3 attempts, 2
                // answers are read for status 2 and 3 for status 1. Status 2 with 0 attempts gives
                // -1, and the loop does not run.
                QString answers[3];
                for (int i = 0; i < tries; ++i)
                    answers[i] = QString::fromUtf8(text(6 + i));
                result.items.push_back({number, status, seconds, wrongAnswersOf(status, attempts, answers)});
            }
        }
        // Fetched before the statement is finalized, because the message belongs to the latest
        // call on the connection.
        const QString problem =
            rc == SQLITE_DONE || rc == SQLITE_ROW ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(st);
        if (stopped || !written)
            return fail(QString());
        if (!problem.isEmpty())
            return fail(problem);
    }
    // True at once when there are no attempts or SQLite has already delivered the rows; otherwise
    // the same table is written from the store's rows.
    const bool read =
        list.empty() || db || store.forEachQuestion(all, [&](const Attempt&, const QuestionRow& q) {
            const auto at = where.constFind(q.attemptId);
            if (at == where.cend())
                return true; // begun after the attempts were written: not in this export
            if (q.attemptId != current) {
                current = q.attemptId;
                if (++sinceStep == 1000) {
                    sinceStep = 0;
                    if (!step(1000))
                        return false;
                }
            }
            written = sink.row({Cell::of(q.attemptId), Cell::of(q.position), Cell::of(q.number),
                                Cell::of(kindName(q.kind)), Cell::of(q.status), Cell::of(q.attempts),
                                Cell::of(q.answer1), Cell::of(q.answer2), Cell::of(q.answer3),
                                Cell::of(q.secondsOpen), Cell::of(q.hintOpened ? 1 : 0)});
            AttemptResult& result = versions[at->first].results[at->second];
            if (result.finished) { // the only ones the statistics count
                const QString answers[3] = {q.answer1, q.answer2, q.answer3};
                result.items.push_back(
                    {q.number, q.status, q.secondsOpen, wrongAnswersOf(q.status, q.attempts, answers)});
            }
            // False asks the store to end the reading, as there is no use in further rows once the
            // sink has failed.
            return written;
        });
    // A stop and a sink failure are examined before read, so that breaking off the iteration is
    // not reported as an error of the store.
    if (stopped)
        return fail(QString());
    if (!written)
        return fail(QString());
    if (!read)
        return fail(store.lastError());

    // Each version's statistics over its finished attempts among those exported, by title and file name
    // as the test filter lists them (the older version first).
    std::vector<size_t> order(versions.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Positions are sorted in place of the versions themselves. The stable sort leaves versions
    // with equal title and file name as they were met, the one with the earliest exported attempt
    // first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (int c = versions[a].title.compare(versions[b].title, Qt::CaseInsensitive))
            return c < 0;
        return versions[a].file.compare(versions[b].file, Qt::CaseInsensitive) < 0;
    });
    std::vector<Version> sorted;
    // After this move the positions held in versionOf and where no longer fit, so all answers must
    // have been assigned by now.
    for (size_t i : order)
        sorted.push_back(std::move(versions[i]));
    versions = std::move(sorted);
    std::vector<Statistics> stats;
    std::vector<QDateTime> compiled;
    for (const Version& v : versions) {
        // The statistics and the write times are kept parallel to the versions: one index serves
        // all three in the tables below.
        stats.push_back(computeStatistics(v.results));
        compiled.push_back(packageCompiled(v.file, v.hash));
    }
    if (!sink.begin(QStringLiteral("Questions"), questionsColumns()))
        return fail(QString());
    for (size_t i = 0; i < versions.size(); ++i)
        for (const QuestionStatistics& q : stats[i].questions) {
            std::vector<Cell> row = {Cell::of(versions[i].file),     Cell::of(versions[i].hash),
                                     Cell::of(compiled[i]),          Cell::of(q.question),
                                     Cell::of(q.answered),           Cell::figure(q.facility),
                                     Cell::figure(q.discrimination), Cell::figure(q.meanSeconds)};
            // The row always gets three pairs. A question with one wrong answer fills the first
            // pair and leaves four cells empty.
            for (size_t w = 0; w < 3; ++w) {
                row.push_back(w < q.wrong.size() ? Cell::of(q.wrong[w].first) : Cell::empty());
                row.push_back(w < q.wrong.size() ? Cell::of(q.wrong[w].second) : Cell::empty());
            }
            if (!sink.row(row))
                return fail(QString());
        }
    if (!sink.begin(QStringLiteral("Tests"), testsColumns()))
        return fail(QString());
    for (size_t i = 0; i < versions.size(); ++i) {
        const TestStatistics& t = stats[i].test;
        if (!sink.row({Cell::of(versions[i].file), Cell::of(versions[i].hash), Cell::of(compiled[i]),
                       Cell::of(versions[i].title), Cell::of(t.attempts), Cell::figure(t.mean),
                       Cell::figure(t.median), Cell::figure(t.sd), Cell::figure(t.min), Cell::figure(t.max),
                       Cell::figure(t.alpha), Cell::figure(t.sem)}))
            return fail(QString());
    }
    // The last chance to stop: after it only finish remains, and that is what completes the
    // export.
    if (!step(1))
        return fail(QString());
    return sink.finish() || fail(QString());
}

} // namespace examica::journal
