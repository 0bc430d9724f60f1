/*
 * Puts checks in front of SQLite's own file calls and gives the journal file helpers with the same
 * rules. guardSqliteFiles() keeps the default VFS's open call in g_open, then installs
 * guardedOpen() and refusedReadlink() in its place, so later opens through that VFS pass the
 * checks. Paths must have had their links resolved by linkFreeFolder() first. The other helpers
 * work on a path directly and share openRegular().
 */
#include "journal/sqlite_files.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace examica::journal {
namespace {

using OpenCall = int (*)(const char*, int, int);
// Null until guardSqliteFiles() fills it, which has to happen before guardedOpen() is installed,
// since that calls through it unchecked.
OpenCall g_open = nullptr;

// SQLite reads /dev/urandom for its random seed; every other file it opens here is a database, a log, the
// shared-memory index or a folder opened read-only to flush its entries.
int guardedOpen(const char* path, int flags, int mode) {
    // O_NONBLOCK is forced on below, as opening a named pipe for reading would otherwise wait for
    // a writer; this remembers whether to take it off again.
    const bool wantsBlocking = !(flags & O_NONBLOCK);
    const int fd = g_open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return fd;
    // The descriptor is examined, not the path, so swapping the name after the open cannot change
    // what was checked.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        // close() may change errno, which the caller reads to learn why the open failed.
        errno = e;
        return -1;
    }
    const bool folder = S_ISDIR(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT);
    const bool random = S_ISCHR(st.st_mode) && std::strcmp(path, "/dev/urandom") == 0;
    if (!S_ISREG(st.st_mode) && !folder && !random) {
        ::close(fd);
        errno = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? ENXIO : EINVAL;
        return -1;
    }
    // Only an accepted file gets here, so the caller can have the blocking mode it asked for.
    if (wantsBlocking)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// SQLite resolves links in a database's path by itself, so that its logs lie beside the real file: refused.
ssize_t refusedReadlink(const char*, char*, size_t) {
    errno = ELOOP;
    return -1;
}

// Uses lstat() so that a link is reported itself, not its target. A failed lstat() also gives an
// empty string, so an absent -wal is no problem.
QString describe(const QString& file) {
    struct stat st {};
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    const char* what = nullptr;
    if (S_ISLNK(st.st_mode))
        what = "is a link";
    else if (S_ISFIFO(st.st_mode))
        what = "is a named pipe";
    else if (S_ISSOCK(st.st_mode))
        what = "is a socket";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        what = "is a device";
    else if (S_ISDIR(st.st_mode))
        what = "is a folder";
    else if (!S_ISREG(st.st_mode))
        what = "is not a regular file";
    return what ? file + QLatin1Char(' ') + QLatin1String(what) + QStringLiteral(", not a regular file")
                : QString();
}

// A regular file opened without following a link or blocking; -1 otherwise.
int openRegular(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void guardSqliteFiles() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        // The system call hooks exist only from version 3 of the VFS structure, so the version is
        // tested before they are read.
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) {
            qWarning("examica: SQLite's file layer cannot be guarded");
            return;
        }
        g_open = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (!g_open ||
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&guardedOpen)) !=
                SQLITE_OK ||
            vfs->xSetSystemCall(vfs, "readlink", reinterpret_cast<sqlite3_syscall_ptr>(&refusedReadlink)) !=
                SQLITE_OK)
            qWarning("examica: SQLite's file layer cannot be guarded");
    });
}

QString linkFreeFolder(const QString& folder, QString* error) {
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        *error = QStringLiteral("the folder cannot be made: ") + absolute;
        return {};
    }
    // absoluteFilePath() keeps links; canonicalFilePath() resolves them but is empty for a path
    // that does not exist, hence mkpath() first.
    const QString real = QFileInfo(absolute).canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isDir()) {
        *error = QStringLiteral("not a folder: ") + absolute;
        return {};
    }
    return real;
}

QString specialFileProblem(const QString& path) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (const QString problem = describe(path + suffix); !problem.isEmpty())
            return problem;
    return {};
}

bool addGroupReadWrite(const QString& path) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    // fchmod() is skipped when both bits are set, so another member's 0660 file succeeds although
    // only its owner could change it. A 0640 file becomes 0660; the other mode bits stay.
    const bool ok = fstat(fd, &st) == 0 &&
                    ((st.st_mode & 0060) == 0060 || ::fchmod(fd, (st.st_mode & 07777) | 0060) == 0);
    ::close(fd);
    return ok;
}

bool syncFile(const QString& path) {
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace examica::journal
