// examica-cli: the program's logic without windows.
#include "cli/cli.h"
#include "cli/input_file.h"

#include "app/startup.h"
#include "app/state.h"
#include "entry/first_start.h"
#include "journal/journal_store.h"
#include "platform/fs.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#ifdef EXAMICA_CLI_RICH
#include <QGuiApplication>
#endif

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace examica::cli {

// Built on the first call, so code that runs before main can add commands whatever order the
// program's statics are set up in.
std::vector<Command>& commands() {
    static std::vector<Command> c;
    return c;
}

void out(const Bytes& line1251) {
    outUtf8(from1251(line1251));
}
// Only the tab passes unescaped, so a line end inside the text comes out as \x0a and each call
// prints exactly one line.
void outUtf8(const QString& line) {
    std::printf("%s\n", escapedForTerminal(line, QStringLiteral("\t")).toUtf8().constData());
}
void err(const Bytes& line1251) {
    errUtf8(from1251(line1251));
}
void errUtf8(const QString& line) {
    std::fprintf(stderr, "%s\n", escapedForTerminal(line, QStringLiteral("\t")).toUtf8().constData());
}

// False means the configuration could not be loaded, and the error is already printed. A refused
// access doesn't come back to the caller: the process ends with NoAccess. A journal that cannot be
// set up leaves the result true.
bool openProgramFolderForTool() {
    prepareProgramFolder();
    const Bytes pathApp = fs::fromDisk(programFolder());
    QString error;
    if (!loadConfiguration(pathApp, &error)) {
        errUtf8(error);
        return false;
    }
    setProgramFolder(pathApp);
    const std::vector<Bytes> refusal = startupAccessRefusal();
    if (!refusal.empty()) {
        for (const Bytes& l : refusal)
            err(l);
        std::exit(NoAccess);
    }
    // As at the program's start: the working folders exist once the settings file does.
    if (fs::somethingAt(state().FILEINI))
        for (const Bytes& dir : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            if (!fs::dirExists(dir))
                fs::makeDir(dir);
    // and what an earlier run left in the journal's spool is sent while the command runs
    journal::Config config;
    QString journalError;
    // The handle is tested first, so a second call in the same process doesn't start sending
    // again.
    if (!spoolSending() &&
        journal::configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL), &config, &journalError))
        spoolSending() = journal::keepSendingSpool(config);
    return true;
}

// Held here so that main can let it go before it returns: a static is destroyed only after main's
// own application object is gone.
std::shared_ptr<void>& spoolSending() {
    static std::shared_ptr<void> handle;
    return handle;
}

// Returns only when there is nothing to refuse. std::exit doesn't unwind the stack, so destructors
// of the callers' locals don't run.
void requireAccess(const Bytes& path, bool write) {
    const std::vector<Bytes> refusal = accessRefusal(path, write);
    if (refusal.empty())
        return;
    for (const Bytes& l : refusal)
        err(l);
    std::exit(NoAccess);
}

// The access check runs only when opening failed with EACCES. If it finds no refusal of its own,
// it returns and readInput prints its plain "cannot read" message.
bool readInputFile(const QString& path, long long limit, QByteArray* data) {
    // the program's refusal, with the group to ask for, when the file may not be opened
    return readInput(
        path, limit, data, [](const QString& why) { errUtf8(why); },
        [&] { requireAccess(fs::fromDisk(QFileInfo(path).absoluteFilePath())); });
}

// The file is looked for before it is parsed, so that a missing file and a malformed one get
// different messages.
bool loadSettingsForTool() {
    if (!fs::somethingAt(state().FILEINI)) {
        err(cp("Отсутствует файл настройки !"));
        return false;
    }
    if (!READINI()) {
        err(cp("Нарушена структура файла настройки !"));
        return false;
    }
    return true;
}

// With "limit" in valueOptions, the arguments "a --limit 5 --all" give positional "a", the value
// "5" for "limit" and the flag "all". A single dash makes no option, so "-" stays positional.
Options parseOptions(const QStringList& args, const QStringList& valueOptions) {
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1String("--"))) {
            const QString name = a.mid(2);
            // The next argument is taken as the value even if it starts with "--". A value option
            // that stands last has nothing to take and ends up among the flags.
            if (valueOptions.contains(name) && i + 1 < args.size())
                o.values.insert(name, args[++i]);
            else
                o.flags << name;
        } else {
            o.positional << a;
        }
    }
    return o;
}

// Nobody is asked: the lines go to stderr and are kept in shown, a "YN" or "CC" question gets the
// answer set beforehand, and other button sets get 2.
int TerminalPrompter::message(const std::vector<Bytes>& lines, const Bytes& buttons) {
    shown.push_back(lines);
    for (const Bytes& l : lines)
        err(l);
    return (buttons == "YN" || buttons == "CC") ? m_answer : 2;
}

} // namespace examica::cli

using namespace examica;
using namespace examica::cli;

static void printHelp() {
    std::printf("examica-cli — %s\n\n",
                QString::fromUtf8("программа проверки знаний без окон").toUtf8().constData());
    std::printf("Использование: examica-cli КОМАНДА [АРГУМЕНТЫ]\n\nКоманды:\n");
    for (const Command& c : commands())
        std::printf("  %-60s %s\n", c.usage, c.summary);
    std::printf("\nПапка программы — первая из этих, что подходит:\n"
                "  1. папка, названная в EXAMICA_HOME, если эта переменная задана;\n"
                "  2. папка этой программы, если в ней есть exmc.ini (переносная копия);\n"
                "  3. /var/lib/examica, если она есть (общая папка установленной копии);\n"
                "  4. $XDG_DATA_HOME/examica (по умолчанию ~/.local/share/examica), папка "
                "пользователя.\n");
}

int main(int argc, char* argv[]) {
#ifdef EXAMICA_CLI_RICH
    // Import, which writes pictures and fonts back, needs the GUI side of Qt, without a screen; text reads
    // the document without drawing its pictures and starts faster without it.
    const bool needsGui = argc > 1 && std::strcmp(argv[1], "import") == 0;
    // Has to be set before the application object is built, since Qt picks its platform plugin
    // then. A value already in the environment wins.
    if (needsGui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(needsGui ? new QGuiApplication(argc, argv)
                                                   : new QCoreApplication(argc, argv));
#else
    auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    setScreen(800, 600);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        printHelp();
        // Help that was asked for is a success; a call without arguments prints the same text but
        // fails.
        return args.isEmpty() ? UsageError : Ok;
    }
    QString name = args.takeFirst();
    // A command of two words ("journal export") comes before the one-word command of its group.
    if (!args.isEmpty())
        for (const Command& c : commands())
            if (name + QLatin1Char(' ') + args.first() == QLatin1String(c.name)) {
                // For "journal export x", name becomes "journal export" and args keeps only "x".
                // Without a match the second word stays in args for the one-word command.
                name += QLatin1Char(' ') + args.takeFirst();
                // The loop must stop here: args may be empty now, and its condition calls
                // args.first().
                break;
            }
    for (const Command& c : commands()) {
        if (name == QLatin1String(c.name)) {
            // Found anywhere among the arguments, it prints the usage and the command doesn't run.
            if (args.contains(QLatin1String("--help"))) {
                std::printf("Использование: examica-cli %s\n  %s\n", c.usage, c.summary);
                return Ok;
            }
            const int status = c.run(args);
            spoolSending().reset(); // a moment more for what waits in the spool, while Qt is still there
            return status;
        }
    }
    std::fprintf(stderr, "examica-cli: unknown command '%s' (see --help)\n", name.toUtf8().constData());
    return UsageError;
}
