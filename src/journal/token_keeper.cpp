// The secrets of held attempts on this machine: the tokens kept for the user's own copy, and the holders'
// locks that tell a crashed program from a running one.
#include "journal/journal_store.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace examica::journal {
namespace {

// A uid or holder name becomes a file name only when it is plainly one of ours.
bool safeName(const QString& name) {
    static const QRegularExpression ok(QStringLiteral("^[0-9A-Za-z-]{1,64}$"));
    return ok.match(name).hasMatch();
}

// The folder, made 0700 when missing; false when it is not a folder of this user that others cannot enter.
bool ownFolder(const QString& folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    struct stat st {};
    const QByteArray path = QFile::encodeName(folder);
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

int openDir(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

class FolderTokenKeeper final : public TokenKeeper {
  public:
    explicit FolderTokenKeeper(const QString& folder) : m_folder(folder) {}

    QString token(const QString& uid) override {
        if (!safeName(uid))
            return {};
        const int dir = openDir(m_folder);
        if (dir < 0)
            return {};
        const int fd = ::openat(dir, QFile::encodeName(uid + QStringLiteral(".token")).constData(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ::close(dir);
        if (fd < 0)
            return {};
        struct stat st {};
        char buffer[129] = {};
        ssize_t n = -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size > 0 && st.st_size < qint64(sizeof buffer))
            n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        return n > 0 ? QString::fromLatin1(buffer, int(n)).trimmed() : QString();
    }

    bool keep(const QString& uid, const QString& token) override {
        if (!safeName(uid) || !ownFolder(m_folder))
            return false;
        const int dir = openDir(m_folder);
        if (dir < 0)
            return false;
        // written whole under a temporary name of its own, then renamed over the old one
        const QByteArray temp = QFile::encodeName(QStringLiteral(".") + uid + QStringLiteral(".") +
                                                  QUuid::createUuid().toString(QUuid::Id128));
        const QByteArray name = QFile::encodeName(uid + QStringLiteral(".token"));
        const QByteArray data = token.toLatin1();
        bool ok = false;
        const int fd =
            ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ok = ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fsync(fd) == 0;
            ok = ::close(fd) == 0 && ok;
            ok = ok && ::renameat(dir, temp.constData(), dir, name.constData()) == 0;
            if (!ok)
                ::unlinkat(dir, temp.constData(), 0);
        }
        ::close(dir);
        return ok;
    }

    void forget(const QString& uid) override {
        if (!safeName(uid))
            return;
        const int dir = openDir(m_folder);
        if (dir < 0)
            return;
        ::unlinkat(dir, QFile::encodeName(uid + QStringLiteral(".token")).constData(), 0);
        ::close(dir);
    }

  private:
    QString m_folder;
};

} // namespace

std::shared_ptr<TokenKeeper> folderTokenKeeper(const QString& folder) {
    return std::make_shared<FolderTokenKeeper>(folder);
}

// A holder's name is its machine, its user and a random part; the random part names a lock file that the
// holder keeps locked while it lives (the kernel lets go of it when the process ends, however it ends).
HolderIdentity::HolderIdentity(const QString& folder)
    : m_folder(folder), m_host(QSysInfo::machineHostName()) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_name = m_host + QLatin1Char('/') + QString::number(::geteuid()) + QLatin1Char('/') + id;
    if (!ownFolder(m_folder))
        return;
    const int dir = openDir(m_folder);
    if (dir < 0)
        return;
    m_lock = ::openat(dir, QFile::encodeName(id + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

HolderIdentity::~HolderIdentity() {
    if (m_lock < 0)
        return;
    const QString id = m_name.section(QLatin1Char('/'), -1);
    if (const int dir = openDir(m_folder); dir >= 0) {
        ::unlinkat(dir, QFile::encodeName(id + QStringLiteral(".lock")).constData(), 0);
        ::close(dir);
    }
    ::close(m_lock);
}

bool HolderIdentity::isGone(const QString& holder) const {
    // only a holder of this machine and user can be looked at: its lock is in this user's folder
    const qsizetype slash = holder.lastIndexOf(QLatin1Char('/'));
    const QString prefix = m_host + QLatin1Char('/') + QString::number(::geteuid());
    if (slash < 0 || holder.left(slash) != prefix || holder == m_name)
        return false;
    const QString id = holder.mid(slash + 1);
    if (!safeName(id))
        return false;
    const int dir = openDir(m_folder);
    if (dir < 0)
        return false;
    const QByteArray name = QFile::encodeName(id + QStringLiteral(".lock"));
    const int fd = ::openat(dir, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool gone = false;
    if (fd < 0) {
        gone = errno == ENOENT; // it ended and took its lock file with it
    } else {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            gone = true; // its process has ended: the lock was free
            ::unlinkat(dir, name.constData(), 0);
        }
        ::close(fd);
    }
    ::close(dir);
    return gone;
}

} // namespace examica::journal
