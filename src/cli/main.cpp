// examica-cli: the program's logic without windows.
#include "cli/cli.h"

#include "app/state.h"
#include "platform/fs.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <QHash>
#include <cstring>
#include <memory>

namespace examica::cli {

std::vector<Command>& commands() {
    static std::vector<Command> c;
    return c;
}

void out(const Bytes& line1251) {
    std::printf("%s\n", utf8From1251(line1251).c_str());
}
void outUtf8(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
}
void err(const Bytes& line1251) {
    std::fprintf(stderr, "%s\n", utf8From1251(line1251).c_str());
}
void errUtf8(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

bool openProgramFolderForTool() {
    const Bytes pathApp = fs::fromDisk(programFolder());
    QString error;
    if (!loadConfiguration(pathApp, &error)) {
        errUtf8(error);
        return false;
    }
    setProgramFolder(pathApp);
    // As at the program's start: the working folders exist once the settings file does.
    if (fs::fileExists(state().FILEINI))
        for (const Bytes& dir : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            if (!fs::dirExists(dir))
                fs::makeDir(dir);
    return true;
}

bool loadSettingsForTool() {
    if (!fs::fileExists(state().FILEINI)) {
        err(cp("Отсутствует файл настройки !"));
        return false;
    }
    if (!READINI()) {
        err(cp("Нарушена структура файла настройки !"));
        return false;
    }
    return true;
}

Options parseOptions(const QStringList& args, const QStringList& valueOptions) {
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1String("--"))) {
            const QString name = a.mid(2);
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
    std::printf("Usage: examica-cli COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const Command& c : commands())
        std::printf("  %-60s %s\n", c.usage, c.summary);
    std::printf(
        "\nThe program folder is EXAMICA_HOME when it names a folder, else the folder of this tool.\n");
}

int main(int argc, char* argv[]) {
    // Commands that lay out rich text need the GUI side of Qt, without a screen.
    const bool needsGui =
        argc > 1 && (std::strcmp(argv[1], "text") == 0 || std::strcmp(argv[1], "import") == 0);
    if (needsGui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(needsGui ? new QGuiApplication(argc, argv)
                                                   : new QCoreApplication(argc, argv));
    setScreen(800, 600);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        printHelp();
        return args.isEmpty() ? UsageError : Ok;
    }
    const QString name = args.takeFirst();
    for (const Command& c : commands()) {
        if (name == QLatin1String(c.name)) {
            if (args.contains(QLatin1String("--help"))) {
                std::printf("Usage: examica-cli %s\n  %s\n", c.usage, c.summary);
                return Ok;
            }
            return c.run(args);
        }
    }
    std::fprintf(stderr, "examica-cli: unknown command '%s' (see --help)\n", name.toUtf8().constData());
    return UsageError;
}
