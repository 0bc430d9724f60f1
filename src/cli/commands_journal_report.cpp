// Subcommands of the teacher's side of the journal: the export to spreadsheets and a test's statistics.
#include "cli/cli.h"

#include "app/state.h"
#include "archive/archive.h"
#include "journal/journal_queries.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QDir>
#include <QFileInfo>

namespace examica::cli {
namespace {

using namespace examica::journal;

// Returns null after a message has been printed, whether the folder or the journal was at fault,
// so callers simply return Failed.
std::unique_ptr<Store> openJournal() {
    if (!openProgramFolderForTool())
        return nullptr;
    QString error;
    std::unique_ptr<Store> store = openProgramJournal(&error);
    if (!store)
        errUtf8(QStringLiteral("examica-cli: the journal cannot be opened: ") + error);
    return store;
}

int exportCommand(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("csv"), QStringLiteral("xlsx")});
    // The two has() results are equal when both options are given or neither is, so this one
    // comparison demands exactly one target.
    if (o.has(QStringLiteral("csv")) == o.has(QStringLiteral("xlsx")) || !o.positional.isEmpty()) {
        errUtf8(QStringLiteral("usage: examica-cli journal export --csv DIR | --xlsx FILE"));
        return UsageError;
    }
    // The journal is opened before the target is touched, so a journal that cannot be opened
    // leaves no new folder behind.
    std::unique_ptr<Store> store = openJournal();
    if (!store)
        return Failed;
    std::unique_ptr<TableSink> sink;
    QString target;
    if (o.has(QStringLiteral("csv"))) {
        target = o.value(QStringLiteral("csv"));
        // mkpath() also makes missing parent folders and succeeds when the folder is already
        // there.
        if (!QDir().mkpath(target)) {
            errUtf8(QStringLiteral("examica-cli: cannot make the folder ") + target);
            return Failed;
        }
        sink = csvSink(target);
    } else {
        target = o.value(QStringLiteral("xlsx"));
        sink = xlsxSink(target);
    }
    QString error;
    // The filter is left at its defaults, as the export takes no selection options.
    if (!exportJournal(*store, AttemptFilter(), *sink, &error)) {
        errUtf8(QStringLiteral("examica-cli: the journal was not exported: ") + error);
        return Failed;
    }
    // The target is printed only after a successful export, so a script can take the output as the
    // finished result.
    outUtf8(target);
    return Ok;
}

// FILE of THEME (any letter case) or a path: the attempts of that package's content; a package that is no
// longer there: every attempt recorded under its file name.
TestSelection selectionFor(Store& store, const QString& file, QString* title, QString* shown,
                           bool* known = nullptr) {
    TestSelection s;
    QString path;
    const QDir theme(from1251(state().PATHTHEME));
    // A package in THEME has precedence over a file of the same name elsewhere; the path test
    // below is reached only when nothing here matched.
    for (const QString& name : theme.entryList(QDir::Files))
        if (name.compare(file, Qt::CaseInsensitive) == 0)
            path = theme.filePath(name);
    if (path.isEmpty() && QFileInfo(file).isFile())
        path = file;
    // Exactly one of the two is set. The hash follows the content even if the package was renamed,
    // while the file name is all there is to go by once the package is gone.
    if (!path.isEmpty())
        s.filter.packageHash = fileHash(path);
    else
        s.filter.packageFile = QFileInfo(file).fileName();
    *shown = path.isEmpty() ? s.filter.packageFile : QFileInfo(path).fileName();
    // The title as the journal has it.
    AttemptFilter one = s.filter;
    // One attempt is enough, since only its title is needed. The limit is set on a copy, because
    // in the returned filter it would cut the statistics down to a single attempt.
    one.limit = 1;
    const std::vector<Attempt> latest = store.attempts(one);
    *title = latest.empty() ? QString() : latest.front().title;
    // A test nobody has taken yet: its title is the package's own, as the test list shows it.
    if (latest.empty() && !path.isEmpty())
        *title = from1251(TOKEN(GETZIPCOMMENT(fs::fromDisk(path)), ":", 1));
    // A test is known if it has an attempt or a package file; a package nobody has taken still
    // counts and gives a report with no attempts.
    if (known)
        *known = !latest.empty() || !path.isEmpty();
    // The selection leaves here with both a title and a hash or file name; statsCommand() clears
    // the side it does not want.
    s.title = *title;
    return s;
}

int statsCommand(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli journal stats FILE.EXQ [--first] [--versions]"));
        return UsageError;
    }
    std::unique_ptr<Store> store = openJournal();
    if (!store)
        return Failed;
    QString title, shown;
    bool known = false;
    TestSelection s = selectionFor(*store, o.positional.first(), &title, &shown, &known);
    if (!known) {
        // neither a package of that name nor an attempt under it: nothing to name, nothing to count
        errUtf8(QStringLiteral("examica-cli: no test ") + o.positional.first() +
                QStringLiteral(" in THEME and no attempt of it in the journal"));
        return Failed;
    }
    // With --versions the title alone selects, which brings in attempts on packages with other
    // content. Without it, or when no title is known, the title is cleared and the hash or file
    // name decides; clearing both sides would leave nothing to select by.
    if (o.flag(QStringLiteral("versions")) && !title.isEmpty()) {
        s.filter.packageHash.clear();
        s.filter.packageFile.clear();
    } else {
        s.title.clear();
    }
    bool ok = true;
    // An empty result is valid for a test not taken yet, so failure is reported through the
    // separate flag.
    const std::vector<AttemptResult> results = attemptResults(*store, s, &ok);
    if (!ok) {
        errUtf8(QStringLiteral("examica-cli: the journal cannot be read: ") + store->lastError());
        return Failed;
    }
    const Statistics st = computeStatistics(
        results, o.flag(QStringLiteral("first")) ? AttemptChoice::FirstOfLearner : AttemptChoice::All);
    const TestStatistics& t = st.test;
    const std::pair<const char*, QString> lines[] = {
        {"package", shown},
        {"title", title},
        {"attempts", QString::number(t.attempts)},
        {"questions", QString::number(t.questions)},
        {"mean", formatFigure(t.mean)},
        {"median", formatFigure(t.median)},
        {"sd", formatFigure(t.sd)},
        {"min", formatFigure(t.min)},
        {"max", formatFigure(t.max)},
        {"alpha", formatFigure(t.alpha)},
        {"sem", formatFigure(t.sem)},
    };
    for (const auto& [name, value] : lines)
        outUtf8(QString::fromLatin1(name) + QLatin1Char('\t') + value);
    outUtf8(QString());
    // The first of the shared columns is dropped, because the rows below begin with the question
    // number; the range column is added for this command alone.
    QStringList header = questionsColumns().mid(1);
    header << QStringLiteral("range");
    outUtf8(header.join(QLatin1Char('\t')));
    for (const QuestionStatistics& q : st.questions) {
        QStringList row = {QString::number(q.question), QString::number(q.answered), formatFigure(q.facility),
                           formatFigure(q.discrimination), formatFigure(q.meanSeconds)};
        // Three answer and count pairs are written in every case, so each row has 5 + 6 + 1 = 12
        // fields. A question with one wrong answer on record gets four empty ones.
        for (size_t w = 0; w < 3; ++w) {
            row << (w < q.wrong.size() ? q.wrong[w].first : QString());
            row << (w < q.wrong.size() ? QString::number(q.wrong[w].second) : QString());
        }
        // Stays empty for a question within range on both figures. One above kFacilityHigh that
        // also discriminates poorly gives "easy,weak"; a facility out of range on the other side
        // gives "hard".
        QStringList why;
        if (q.facilityOut)
            why << (q.facility > kFacilityHigh ? QStringLiteral("easy") : QStringLiteral("hard"));
        if (q.discriminationOut)
            why << QStringLiteral("weak");
        row << why.join(QLatin1Char(','));
        outUtf8(row.join(QLatin1Char('\t')));
    }
    return Ok;
}

const Register exportCmd{
    {"journal export", "journal export --csv DIR | --xlsx FILE",
     "the whole journal as attempts, answers, questions and tests (CSV files or a workbook)", exportCommand}};
const Register statsCmd{
    {"journal stats", "journal stats FILE.EXQ [--first] [--versions]",
     "item statistics of one test (each learner's first attempt; every version of its title)", statsCommand}};

} // namespace
} // namespace examica::cli
