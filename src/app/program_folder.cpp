#include "app/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace examica {

FolderRuleInput FolderRuleInput::fromEnvironment() {
    FolderRuleInput in;
    in.examicaHome = qEnvironmentVariable("EXAMICA_HOME");
    in.programDir = QCoreApplication::applicationDirPath();
    in.machineDir = QString::fromLatin1(kMachineFolder);
    in.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    in.home = QDir::homePath();
    return in;
}

FolderChoice chooseProgramFolder(const FolderRuleInput& in) {
    const auto clean = [](const QString& path) {
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    };
    FolderChoice c;
    if (!in.examicaHome.isEmpty()) {
        c.folder = clean(in.examicaHome);
        c.kind = FolderChoice::Named;
        return c;
    }
    if (!in.programDir.isEmpty() &&
        QFileInfo(QDir(in.programDir).filePath(QStringLiteral("exmc.ini"))).isFile()) {
        c.folder = clean(in.programDir);
        c.kind = FolderChoice::Portable;
        return c;
    }
    if (!in.machineDir.isEmpty() && QFileInfo(in.machineDir).isDir()) {
        c.folder = clean(in.machineDir);
        c.kind = FolderChoice::Machine;
        return c;
    }
    // A relative XDG_DATA_HOME is to be ignored, as the base-directory rules say.
    const QString data = QDir::isAbsolutePath(in.xdgDataHome)
                             ? in.xdgDataHome
                             : QDir(in.home).filePath(QStringLiteral(".local/share"));
    c.folder = QDir::cleanPath(QDir(data).filePath(QStringLiteral("examica")));
    c.kind = FolderChoice::User;
    // Only a folder that is not there at all is new: an existing one without its settings file stops the
    // start-up, so that removing the file is no way around the access password.
    c.firstStart = !QFileInfo::exists(c.folder);
    return c;
}

} // namespace examica
