/*
 * Finds or makes mode 0700 folders of the user's own and keeps one scratch folder per process in
 * them. Nothing is cached: each call checks the disk again through isPrivate(). The process id as
 * folder name ties scratch() to clearLeftScratch(), which keeps a folder while a process with that
 * id runs, this one included.
 */
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace examica::privatefolder {
namespace {

constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const QString kScratchName = QStringLiteral("examica-media");

// Makes a folder of the user's own inside a private folder; true when it is there and private.
bool makePrivate(const QString& path) {
    // EEXIST is no failure, as another copy may make the folder between the check and mkdir;
    // isPrivate() below decides what is really there.
    if (!QFileInfo(path).isDir() && ::mkdir(QFile::encodeName(path).constData(), 0700) != 0 &&
        errno != EEXIST)
        return false;
    if (isPrivate(path))
        return true;
    struct stat st {};
    // a folder of ours with a wider mode is narrowed; a link or another's folder is never used
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        QFile::setPermissions(path, kOwnerOnly);
    return isPrivate(path);
}

bool processRuns(qint64 pid) {
    // Signal 0 only tests for existence, and EPERM means the process runs under another user. Zero
    // and negative ids would address process groups, so they count as not running.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

bool isPrivate(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // The comparison is exact: 0750 is refused, and so is 0500.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

QStringList userFolders() {
    QStringList folders;
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    // An unset variable gives an empty path, which is not absolute.
    if (QDir::isAbsolutePath(runtime) && isPrivate(runtime))
        folders << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (QDir::isAbsolutePath(cache) && QDir().mkpath(cache) &&
        makePrivate(cache + QStringLiteral("/examica")))
        folders << cache + QStringLiteral("/examica");
    return folders;
}

QString scratch() {
    for (const QString& folder : userFolders()) {
        const QString base = folder + QLatin1Char('/') + kScratchName;
        const QString own = base + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid());
        // The base comes first, since mkdir makes one level only.
        if (makePrivate(base) && makePrivate(own))
            return own;
    }
    return {};
}

void clearLeftScratch() {
    for (const QString& folder : userFolders()) {
        const QString base = folder + QLatin1Char('/') + kScratchName;
        // Testing isDir() first keeps makePrivate() from creating a base just to clear it.
        if (!QFileInfo(base).isDir() || !makePrivate(base)) // never another's folder or a link
            continue;
        const QFileInfoList entries =
            QDir(base).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& e : entries) {
            bool number = false;
            const qint64 pid = e.fileName().toLongLong(&number);
            if (number && processRuns(pid))
                continue;
            // isDir() follows links, hence the second test.
            if (e.isDir() && !e.isSymLink())
                QDir(e.filePath()).removeRecursively(); // links inside are removed, never followed
            else
                QFile::remove(e.filePath());
        }
    }
}

} // namespace examica::privatefolder
