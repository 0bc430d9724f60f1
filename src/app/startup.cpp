#include "app/startup.h"

#include "platform/fs.h"
#include "settings/settings_store.h"

#include <QDir>

namespace examica {

StartupStop openProgramFolder(const Bytes& argument) {
    AppState& s = state();
    StartupStop stop;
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
