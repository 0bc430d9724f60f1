#include "app/startup.h"

#include "platform/fs.h"
#include "platform/shared_folder.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace examica {

namespace {

QString g_serviceSocket;

// The entry itself, or the first folder on the way to it that cannot be entered.
QString refusedEntry(const QString& native, bool write, bool* isDir) {
    const QStringList parts = native.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = native.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (qsizetype i = 0; i < parts.size(); ++i) {
        at += QLatin1Char('/') + parts[i];
        const QByteArray n = QFile::encodeName(at);
        struct stat st;
        if (::lstat(n.constData(), &st) != 0)
            return {}; // not there (or behind a folder refused below, which was caught on the way)
        const bool last = i + 1 == parts.size();
        const bool dir = S_ISDIR(st.st_mode);
        int need = dir ? (R_OK | X_OK) : R_OK;
        if (!last)
            need = X_OK;
        else if (write)
            need |= W_OK;
        if (::access(n.constData(), need) != 0 && errno == EACCES) {
            *isDir = dir;
            return at;
        }
    }
    return {};
}

} // namespace

std::vector<Bytes> accessRefusal(const Bytes& path, bool write) {
    QString native = fs::resolve(path);
    while (native.size() > 1 && native.endsWith(QLatin1Char('/')))
        native.chop(1);
    bool isDir = false;
    const QString refused = refusedEntry(native, write, &isDir);
    if (refused.isEmpty())
        return {};
    // a folder on the way is refused for entering: the group that lets one read it; the program folder of
    // learners who use the exam service: the group that may connect to its socket
    QString group = fs::groupGranting(refused, write && refused == native);
    if (!g_serviceSocket.isEmpty() && !write &&
        QDir::cleanPath(refused) == QDir::cleanPath(fs::resolve(state().PATHAPP))) {
        const QString door = fs::groupGranting(g_serviceSocket, true);
        if (!door.isEmpty())
            group = door;
    }
    std::vector<Bytes> lines{cp(isDir ? "Нет доступа к папке " : "Нет доступа к файлу ") + to1251(refused) +
                             cp(" !")};
    if (group.isEmpty()) {
        lines.push_back(cp("Попросите администратора открыть вам доступ"));
    } else {
        lines.push_back(cp("Попросите администратора включить вас в группу ") + to1251(group) + ",");
        lines.push_back(cp("затем войдите в систему заново"));
    }
    lines.push_back(cp("Работа прекращена"));
    return lines;
}

void setServiceSocket(const QString& socketPath) {
    g_serviceSocket = socketPath;
}

std::vector<Bytes> startupAccessRefusal() {
    const AppState& s = state();
    for (const Bytes& path : {s.PATHAPP, s.FILEINI, fs::join(s.PATHAPP, "examica.conf"), s.PATHTHEME}) {
        std::vector<Bytes> lines = accessRefusal(path);
        if (!lines.empty())
            return lines;
    }
    return {};
}

StartupStop openProgramFolder(const Bytes& argument) {
    AppState& s = state();
    StartupStop stop;
    // A folder that this user cannot read would look empty or without its settings file: say what it is.
    stop.message = startupAccessRefusal();
    if (!stop.message.empty()) {
        stop.stopped = true;
        stop.exitCode = ExitNoAccess;
        return stop;
    }
    // missing means nothing at all at the name; a folder or a pipe there is a damaged file (READINI says so)
    if (!fs::somethingAt(s.FILEINI)) {
        stop.stopped = true;
        stop.message = {cp("Отсутствует файл настройки !"), cp("Работа прекращена")};
        stop.exitCode = ExitNoSettings;
        return stop;
    }
    for (const Bytes& dir : {s.PATHTHEME, s.PATHUSER, s.PATHPROJECT})
        if (!fs::dirExists(dir))
            fs::makeDir(dir); // a failure shows later, in the operations that use the folder
    QDir::setCurrent(fs::resolve(s.PATHAPP));
    if (!READINI()) {
        stop.stopped = true;
        stop.message = {cp("Нарушена структура файла настройки !"), cp("Работа прекращена")};
        stop.exitCode = ExitBadSettings;
        return stop;
    }
    s.ISTART = startModeOf(argument);
    s.ISTART1 = s.ISTART;
    return stop;
}

} // namespace examica
