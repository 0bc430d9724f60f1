// Subcommands of the results journal: the attempts, one attempt with its questions, and the journal's state.
#include "cli/cli.h"

#include "app/state.h"
#include "journal/journal_store.h"
#include "platform/fs.h"
#include "testing/catalog.h"

#include <QDir>
#include <QFileInfo>

namespace examica::cli {
namespace {

using journal::Attempt;

// The journal of the program folder, or of --connection (a PostgreSQL connection string) when given: an
// administrator setting up a server needs no program folder.
bool journalConfig(const Options& o, journal::Config* config) {
    // When --connection is given the program folder is not opened here, so callers must not count
    // on state() holding its paths afterwards.
    const bool given = o.has(QStringLiteral("connection"));
    if (!given && !openProgramFolderForTool())
        return false;
    const QString line = given ? o.value(QStringLiteral("connection")) : from1251(state().CJOURNAL);
    // Only a blank --connection is refused. A blank CJOURNAL goes on to configFor(), which decides
    // what it means.
    if (given && line.trimmed().isEmpty()) {
        errUtf8(QStringLiteral("examica-cli: --connection takes a PostgreSQL connection string"));
        return false;
    }
    QString error;
    // The folder is passed as an empty string for --connection, because no program folder was
    // chosen in that case.
    if (!journal::configFor(given ? QString() : fs::resolve(state().PATHAPP), line, config, &error)) {
        errUtf8(error);
        return false;
    }
    return true;
}

// Prints the reason itself and returns null, so callers only have to return Failed. runCheck()
// does not use it, because there an unreachable journal is a finding to report and not the end of
// the command.
std::unique_ptr<journal::Store> openJournal(const journal::Config& config) {
    QString error;
    std::unique_ptr<journal::Store> store = journal::Store::open(config, &error);
    if (!store)
        errUtf8(QStringLiteral("examica-cli: ") + error);
    return store;
}

// Keeps nothing from escaping, not even the tab: a tab inside a title would otherwise split it
// into two columns and shift the rest of the row. Use it for text that comes from learners,
// packages or other machines.
QString field(const QString& text) {
    return escapedForTerminal(text);
}

// An attempt without a valid end time gives an empty string, so its column stays in place.
QString when(const QDateTime& t) {
    return t.isValid() ? t.toString(Qt::ISODate) : QString();
}

// A date of the command line: yyyy-mm-dd or dd.mm.yyyy.
QDate dateOf(const QString& text) {
    // The ISO form is tried first, the dotted one only if that fails: 2024-03-05 and 05.03.2024
    // both give 5 March. Text in neither form comes back as an invalid date, which the caller must
    // test.
    QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!d.isValid())
        d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    return d;
}

// Builds one filter from the options and prints the matching attempts page by page, one
// tab-separated line each. Arguments and dates are checked before the journal is opened, so a
// typing mistake costs no connection.
int runAttempts(const QStringList& args) {
    const QStringList valueOptions{QStringLiteral("test"), QStringLiteral("learner"), QStringLiteral("from"),
                                   QStringLiteral("to"), QStringLiteral("connection")};
    const Options o = parseOptions(args, valueOptions);
    if (!o.positional.isEmpty() || !o.flags.isEmpty()) {
        errUtf8(
            QStringLiteral("usage: examica-cli journal attempts [--test FILE] [--learner TEXT] [--from DATE] "
                           "[--to DATE]"));
        return UsageError;
    }
    journal::AttemptFilter filter;
    if (o.has(QStringLiteral("from")) || o.has(QStringLiteral("to"))) {
        for (const char* name : {"from", "to"}) {
            const QString key = QString::fromLatin1(name);
            if (!o.has(key))
                continue;
            // Giving 2024-03-05 for both options sets the bounds to the start of 5 March and the
            // start of 6 March, which spans that one day. The next day's start is asked for by
            // date, not by adding 24 hours, so a day with a clock change comes out right.
            const QDate d = dateOf(o.value(key));
            if (!d.isValid()) {
                errUtf8(QStringLiteral("examica-cli: --%1 takes a date, yyyy-mm-dd or dd.mm.yyyy").arg(key));
                return UsageError;
            }
            // from the start of the first day to the end of the last, in this machine's time
            if (key == QLatin1String("from"))
                filter.from = d.startOfDay();
            else
                filter.to = d.addDays(1).startOfDay();
        }
    }
    journal::Config config;
    if (!journalConfig(o, &config))
        return Failed;
    if (o.has(QStringLiteral("test"))) {
        // the package's file name; when the package is here, copies of its content under other names too
        const QString test = o.value(QStringLiteral("test"));
        // PATHAPP is empty when --connection was given and no program folder was opened; there is
        // then no test list to read.
        const TestList list = state().PATHAPP.empty() ? TestList() : READZAG();
        QString path;
        for (const PackageFile& p : list.AFILETEMA)
            if (from1251(p.packageFile).compare(test.trimmed(), Qt::CaseInsensitive) == 0)
                path = fs::resolve(p.path);
        // A name that is not in the test list may still be a file elsewhere on disk; the list has
        // precedence.
        if (path.isEmpty() && QFileInfo(test).isFile())
            path = QFileInfo(test).absoluteFilePath();
        // The file name is set in either case, the content hash only when the file was found. For
        // a package that is gone, the name alone has to select its attempts.
        filter.packageFile = path.isEmpty() ? test.trimmed() : QFileInfo(path).fileName();
        if (!path.isEmpty())
            filter.packageHash = journal::fileHash(path);
    }
    filter.learner = o.value(QStringLiteral("learner")).trimmed();
    std::unique_ptr<journal::Store> store = openJournal(config);
    if (!store)
        return Failed;
    // a page at a time, so that a large journal is never held whole
    constexpr int kPage = 500;
    // With 1200 attempts the offsets are 0, 500 and 1000, and the third page of 200 ends the loop.
    // With exactly 1000 the third page is empty and ends it the same way. The filter's other
    // fields must stay unchanged between pages, or the offsets would count through different
    // results.
    for (filter.offset = 0, filter.limit = kPage;; filter.offset += kPage) {
        const std::vector<Attempt> page = store->attempts(filter);
        // An empty page by itself is no failure: it is the end of the journal or a filter that
        // matches nothing. lastError() tells the two cases from a failed read.
        if (!store->lastError().isEmpty() && page.empty()) {
            errUtf8(QStringLiteral("examica-cli: ") + store->lastError());
            return Failed;
        }
        for (const Attempt& a : page)
            outUtf8(QStringList{QString::number(a.id), field(a.learner), field(a.packageFile), field(a.title),
                                when(a.started), when(a.ended), journal::stateName(a.state),
                                QString::number(a.right), QString::number(a.wrong),
                                QString::number(a.skipped), QString::number(a.resumes)}
                        .join(QLatin1Char('\t')));
        if (int(page.size()) < kPage)
            break;
    }
    return Ok;
}

int runShow(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("connection")});
    bool number = false;
    // The flag stays false unless there is exactly one positional argument and it is a number, so
    // the single test below covers a missing, surplus or malformed ID.
    const qint64 id = o.positional.size() == 1 ? o.positional.first().toLongLong(&number) : 0;
    if (!number || id <= 0) {
        errUtf8(QStringLiteral("usage: examica-cli journal show ID"));
        return UsageError;
    }
    journal::Config config;
    if (!journalConfig(o, &config))
        return Failed;
    std::unique_ptr<journal::Store> store = openJournal(config);
    if (!store)
        return Failed;
    const std::optional<Attempt> a = store->attempt(id);
    if (!a) {
        // An empty lastError() means the journal was read and has no such attempt, which ends with
        // status 1; a read that failed ends with 2. A script can tell the two apart.
        errUtf8(store->lastError().isEmpty()
                    ? QStringLiteral("examica-cli: no attempt %1 in the journal").arg(id)
                    : QStringLiteral("examica-cli: ") + store->lastError());
        return store->lastError().isEmpty() ? Refused : Failed;
    }
    // The value is printed as it comes, so callers pass text from outside through field() first.
    // Numbers and the fixed state names need no escaping.
    auto line = [](const char* key, const QString& value) {
        outUtf8(QString::fromLatin1(key) + QStringLiteral(": ") + value);
    };
    line("id", QString::number(a->id));
    line("learner", field(a->learner));
    line("package", field(a->packageFile));
    line("sha256", a->packageHash);
    line("title", field(a->title));
    line("host", field(a->host));
    line("started", when(a->started));
    line("ended", when(a->ended));
    line("state", journal::stateName(a->state));
    line("ended by", journal::endReasonName(a->endReason));
    line("settings", QStringLiteral("ordering %1, indication %2, attempts %3, timer %4, hints %5")
                         .arg(a->settings.ordering)
                         .arg(a->settings.indication)
                         .arg(a->settings.attempts)
                         .arg(a->settings.timer)
                         .arg(a->settings.hints));
    line("time limit", QString::number(a->timeLimitMinutes));
    line("time open", QString::number(a->elapsedSeconds));
    line("right", QString::number(a->right));
    line("wrong", QString::number(a->wrong));
    line("skipped", QString::number(a->skipped));
    line("protocol", field(a->protocolPath));
    line("resumes", QString::number(a->resumes));
    for (const journal::Resume& r : a->resumeList)
        line("resumed",
             QStringLiteral("%1 on %2 after %3 s").arg(when(r.at), field(r.host)).arg(r.gapSeconds));
    outUtf8(QStringLiteral(
        "position\tnumber\tkind\tstatus\tattempts\tanswer 1\tanswer 2\tanswer 3\tseconds\thint"));
    // One row for each question, in the column order of the heading above; the two lists have to
    // be changed together.
    for (const journal::QuestionRow& q : a->questions)
        outUtf8(QStringList{QString::number(q.position), QString::number(q.number), journal::kindName(q.kind),
                            QString::number(q.status), QString::number(q.attempts), field(q.answer1),
                            field(q.answer2), field(q.answer3), QString::number(q.secondsOpen),
                            q.hintOpened ? QStringLiteral("yes") : QStringLiteral("no")}
                    .join(QLatin1Char('\t')));
    return Ok;
}

// Names the kind number of a record set aside in the spool. A number outside 1 to 5 still gets a
// text, so the report line stays complete.
const char* recordKindName(int kind) {
    switch (kind) {
    case 1:
        return "start";
    case 2:
        return "answer";
    case 3:
        return "minute tick";
    case 4:
        return "end";
    case 5:
        return "resume";
    }
    return "unknown kind";
}

// Reports the backend, whether it can be reached, and the spool, in that order. A journal that
// cannot be opened does not stop it, since the spool's state is of most interest just then; the
// failure shows in the exit status at the end.
int runCheck(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("connection")});
    if (!o.positional.isEmpty() || (!o.flags.isEmpty() && o.flags != QStringList{QStringLiteral("flush")})) {
        errUtf8(QStringLiteral("usage: examica-cli journal check [--flush] [--connection STRING]"));
        return UsageError;
    }
    journal::Config config;
    if (!journalConfig(o, &config))
        return Failed;
    // This has to follow journalConfig(), which takes the handle when it opens the program folder;
    // released earlier, it would be taken again. It also has to precede the flush and the count,
    // so that no sending runs beside them.
    spoolSending().reset(); // this command reports on the spool and sends it itself
    if (config.backend == journal::Backend::Sqlite)
        outUtf8(QStringLiteral("backend: sqlite ") + QFileInfo(config.sqlitePath).absoluteFilePath());
    else
        outUtf8(QStringLiteral("backend: postgresql ") +
                journal::connectionWithoutPassword(config.connection));
    QString error;
    std::unique_ptr<journal::Store> store = journal::Store::open(config, &error);
    if (store)
        outUtf8(QStringLiteral("reachable: yes (schema %1)").arg(store->schemaVersion()));
    else
        outUtf8(QStringLiteral("reachable: no (") + error.simplified() + QLatin1Char(')'));
    // Noted now because the flush below closes the store, after which the pointer no longer tells
    // whether the journal was reached.
    const bool reachable = bool(store);
    bool flushFailed = false;
    if (o.flag(QStringLiteral("flush")) && store) {
        // flushSpool() works from the configuration, not from this store, so the connection is
        // closed before it starts.
        store.reset();
        // A negative result stands for an incomplete sending; zero is a success with nothing to
        // send.
        const qint64 sent = journal::flushSpool(config);
        flushFailed = sent < 0;
        outUtf8(sent < 0 ? QStringLiteral("flush: the spool could not be sent completely")
                         : QStringLiteral("flush: %1 records sent").arg(sent));
    }
    // Read after the flush, so the counts show what is still left and not what was there before.
    const journal::SpoolState spool = journal::spoolState(config);
    for (const QString& kept : spool.keptAside)
        outUtf8(QStringLiteral("spool: a spool that could not be read was kept as ") + field(kept) +
                QStringLiteral("; a new one was started"));
    // A negative count marks a spool that could not be read, in which case the problem text takes
    // the place of the number.
    if (spool.waiting < 0)
        outUtf8(QStringLiteral("spool: cannot be read (") + field(spool.problem.simplified()) +
                QStringLiteral("): ") + field(spool.path));
    else
        outUtf8(QStringLiteral("spool: %1 records waiting (").arg(spool.waiting) + field(spool.path) +
                QLatin1Char(')'));
    if (spool.setAside > 0) {
        outUtf8(QStringLiteral("spool: %1 records set aside that the journal cannot take (kept in the table "
                               "spool_aside):")
                    .arg(spool.setAside));
        for (const journal::SetAsideRecord& r : spool.asideRecords)
            outUtf8(QStringLiteral("  attempt ") + field(r.uid) + QStringLiteral(" record %1 (").arg(r.seq) +
                    QLatin1String(recordKindName(r.kind)) + QStringLiteral("), set aside ") + field(r.when) +
                    QStringLiteral(": ") + field(r.reason.simplified()));
        // The list may hold fewer records than the total: 120 set aside with 50 listed prints "and
        // 70 more". The size is cast to a signed type so that the comparison and the difference
        // are both signed.
        if (spool.setAside > qint64(spool.asideRecords.size()))
            outUtf8(QStringLiteral("  and %1 more").arg(spool.setAside - qint64(spool.asideRecords.size())));
    }
    // Records waiting or set aside do not change the status; only an unreachable journal or a
    // failed flush does.
    return reachable && !flushFailed ? Ok : Failed;
}

// Finds the subcommand by exact name and passes it the arguments after that name. Without
// arguments value(0) is an empty string, which matches no name and leads to the usage line. The
// names gathered on the way are complete by then, because the loop has passed every entry.
int runJournal(const QStringList& args) {
    const QString sub = args.value(0);
    QStringList names;
    for (const JournalSubcommand& c : journalSubcommands()) {
        if (sub == QLatin1String(c.name))
            return c.run(args.mid(1));
        names << QString::fromLatin1(c.name);
    }
    errUtf8(QStringLiteral("usage: examica-cli journal ") + names.join(QLatin1Char('|')) +
            QStringLiteral(" ..."));
    return UsageError;
}

// These objects do their work in their constructors, before main() runs. Nothing reads them
// afterwards, yet removing one removes its subcommand.
const JournalRegister attempts{{"attempts", runAttempts}};
const JournalRegister show{{"show", runShow}};
const JournalRegister check{{"check", runCheck}};

const Register journalCommand{
    {"journal",
     "journal attempts [--test FILE] [--learner TEXT] [--from DATE] [--to DATE] | journal show ID | journal "
     "check [--flush]",
     "the results journal: attempts one a line (id, learner, package, title, started, ended, state, right, "
     "wrong, skipped, resumes), one attempt with its questions, or which journal is used, whether it can be "
     "reached, how many records wait in the spool and which it had to set aside (--flush sends them now); "
     "--connection STRING names another PostgreSQL journal",
     runJournal}};

} // namespace

// The list is a local static, created on the first call. Registering objects in different source
// files are constructed in no fixed order, and a list at namespace scope might not exist yet when
// the first of them adds itself.
std::vector<JournalSubcommand>& journalSubcommands() {
    static std::vector<JournalSubcommand> list;
    return list;
}

} // namespace examica::cli
