// examica-examd: the exam service. Runs the learners' tests of a program folder that they may not read, on a
// Unix socket, for whoever connects (known by the socket's peer credentials).
#include "app/program_folder.h"
#include "app/state.h"
#include "exam/service.h"
#include "platform/fs.h"
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>

using namespace examica;

namespace {

const char kHelp[] =
    "usage: examica-examd [--socket PATH] [--folder DIR] [--state DIR] [--max-connections N]\n"
    "                     [--max-per-user N] [--journal-conf FILE]\n"
    "\n"
    "The exam service: learners' programs that cannot read the program folder take their tests through it.\n"
    "It reads the settings and the test packages, checks the answers, writes the protocols into STD/ and\n"
    "records the journal; a learner's program gets only what its window shows.\n"
    "\n"
    "  --socket PATH        listen on this Unix socket (a stale socket there is replaced); without it the\n"
    "                       socket comes from systemd's socket unit (LISTEN_FDS)\n"
    "  --folder DIR         the program folder (default: as the program chooses it, e.g. /var/lib/examica)\n"
    "  --state DIR          where the service keeps which account started which attempt\n"
    "                       (default: $XDG_STATE_HOME/examica/examd)\n"
    "  --max-connections N  connections at once, all accounts together (default 512)\n"
    "  --max-per-user N     connections at once of one account (default 16)\n"
    "  --journal-conf FILE  the service's journal server: a line journal=CONNECTION, which may hold the\n"
    "                       station role's password (default /etc/examica/journal.conf, used when there;\n"
    "                       an empty FILE uses none)\n"
    "  --test-clocks        let clients shorten the minute and second clocks (tests only)\n"
    "  --help               this text\n";

} // namespace

// Exit codes tell a starter what went wrong: 64 for a bad argument, 2 when the program folder's
// configuration does not load, 1 when the socket cannot be had, 0 after the help text.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("examica-examd"));
    // Writing to a socket or pipe whose reader has gone then fails with EPIPE instead of killing
    // the process, and every learner's session with it.
    std::signal(SIGPIPE, SIG_IGN);
    exam::ServiceConfig config;
    QString folder;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after the option and moves i past it, so the loop never reads a value
        // as an option. When the option is last, it returns false and leaves out untouched. The
        // reference a stays on the option itself, so the error below names the option and not its
        // value.
        auto value = [&](QString* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        QString v;
        // Stays true unless a value is missing, the option is unknown or a limit is not positive.
        // toInt gives 0 for text that is no number, so "abc", "0" and "-3" are all refused as
        // limits.
        bool ok = true;
        if (a == QLatin1String("--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == QLatin1String("--socket"))
            ok = value(&config.socketPath);
        else if (a == QLatin1String("--folder"))
            ok = value(&folder);
        else if (a == QLatin1String("--state"))
            ok = value(&config.stateFolder);
        else if (a == QLatin1String("--max-connections"))
            ok = value(&v) && (config.maxConnections = v.toInt()) > 0;
        else if (a == QLatin1String("--max-per-user"))
            ok = value(&v) && (config.maxPerUser = v.toInt()) > 0;
        else if (a == QLatin1String("--journal-conf"))
            ok = value(&config.journalConf);
        else if (a == QLatin1String("--test-clocks"))
            config.testClocks = true;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "examica-examd: bad argument %s\n%s", a.toLocal8Bit().constData(), kHelp);
            return 64;
        }
    }
    if (folder.isEmpty())
        folder = chooseProgramFolder(FolderRuleInput::fromEnvironment()).folder;
    // Settled before the service is built, because its registry takes the folder in its
    // constructor and refuses an empty one. An unset and an empty XDG_STATE_HOME count alike: with
    // home /home/a the result is /home/a/.local/state/examica/examd.
    if (config.stateFolder.isEmpty()) {
        const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
        config.stateFolder = (xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/state") : xdg) +
                             QStringLiteral("/examica/examd");
    }
    // A relative --folder is resolved against the current directory here, once, for both calls
    // that take the path.
    const Bytes pathApp = fs::fromDisk(QDir(folder).absolutePath());
    QString error;
    if (!loadConfiguration(pathApp, &error)) {
        std::fprintf(stderr, "examica-examd: %s\n", error.toUtf8().constData());
        return 2;
    }
    setProgramFolder(pathApp);
    for (const Bytes& d : {state().PATHTHEME, state().PATHUSER})
        if (!fs::somethingAt(d))
            fs::makeDir(d);
    // No session of this process exists yet, since connections are accepted only from the event
    // loop.
    privatefolder::clearLeftScratch();
    // Declared after app and so destroyed before it: the destructor drops the live connections
    // while the application object still stands. The service keeps its own copy of config.
    exam::Service service(config);
    if (!service.listen(&error)) {
        std::fprintf(stderr, "examica-examd: %s\n", error.toUtf8().constData());
        return 1;
    }
    // Sessions run in their own threads but queue their frames to the application object, so
    // replies leave only while this loop runs.
    return app.exec();
}
