#include "platform/fs.h"

#include "platform/shared_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace examica::fs {
namespace {

Bytes g_root;
bool g_shared = false;

// Native folders whose names code page 1251 cannot hold, by the stand-in the program uses for them.
std::vector<std::pair<Bytes, QString>>& aliases() {
    static std::vector<std::pair<Bytes, QString>> list;
    return list;
}

// The stand-ins are looked up from worker threads as well (a test's media are read from its package in the
// background) while the window's thread may add one.
std::recursive_mutex& aliasesMutex() {
    static std::recursive_mutex m;
    return m;
}

// The length of prefix when it is a whole-component prefix of path, else 0.
size_t componentPrefix(const Bytes& path, const Bytes& prefix) {
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0)
        return 0;
    if (path.size() == prefix.size() || path[prefix.size()] == kSep || prefix.back() == kSep)
        return prefix.size();
    return 0;
}

size_t nativePrefix(const QString& path, const QString& prefix) {
    if (prefix.isEmpty() || !path.startsWith(prefix))
        return 0;
    if (path.size() == prefix.size() || path[prefix.size()] == QLatin1Char(kSep) ||
        prefix.endsWith(QLatin1Char(kSep)))
        return size_t(prefix.size());
    return 0;
}

// The native path of a program path, its exact names taken as they stand.
QString nativeOf(const Bytes& path) {
    const std::lock_guard<std::recursive_mutex> lock(aliasesMutex());
    const std::pair<Bytes, QString>* best = nullptr;
    for (const auto& a : aliases())
        if (componentPrefix(path, a.first) && (!best || a.first.size() > best->first.size()))
            best = &a;
    if (!best)
        return from1251(path);
    return best->second + from1251(path.substr(best->first.size()));
}

QString latinUpper(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The name itself, for the calls that must not follow a link: with a trailing separator the system would
// look through a link to a folder.
QByteArray nativeName(const QString& path) {
    QByteArray n = QFile::encodeName(path);
    while (n.size() > 1 && n.endsWith('/'))
        n.chop(1);
    return n;
}

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

// Writes all of the data to a descriptor, syncs and closes it; false with the reason on any failure.
bool writeAllAndClose(int fd, const char* data, size_t size, QString* error) {
    bool ok = true;
    int e = 0;
    while (ok && size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            e = n < 0 ? errno : ENOSPC;
            ok = false;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    // a file system that cannot sync says so with EINVAL; anything else means the data may not be there
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        e = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (!ok && error)
        *error = errnoText(e);
    return ok;
}

// The permissions a new entry at a native path gets in a shared program folder; false outside one.
bool sharedModeFor(const QString& nativePath, bool isDir, SharedPermissions* p) {
    if (!g_shared)
        return false;
    const QString root = nativeOf(g_root);
    if (!nativePrefix(nativePath, root))
        return false;
    const QStringList below = nativePath.mid(root.size()).split(QLatin1Char(kSep), Qt::SkipEmptyParts);
    *p = sharedPermissions(below, isDir);
    return true;
}

// Gives a file just created (and still empty or private) its permissions: in a shared program folder those
// of its place, else the umask's as it was created; read-only takes every write permission away.
void setNewFileMode(int fd, const QString& nativePath, Finish finish, mode_t keepMode = 0) {
    SharedPermissions p;
    mode_t mode;
    if (sharedModeFor(nativePath, false, &p)) {
        mode = p.mode;
    } else if (keepMode != 0) {
        mode = keepMode; // the replaced file's permissions carry over
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return;
        mode = st.st_mode & 07777;
    }
    if (finish == Finish::ReadOnly)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    ::fchmod(fd, mode);
}

// Mode of creation: private while a shared folder's file is written, the umask's elsewhere.
mode_t creationMode(const QString& nativePath) {
    SharedPermissions p;
    return sharedModeFor(nativePath, false, &p) ? 0600 : 0666;
}

QString randomSuffix() {
    return QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
}

} // namespace

void setResolveRoot(const Bytes& root) {
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == kSep)
        g_root.pop_back();
    g_shared = !g_root.empty() && looksShared(nativeOf(g_root));
}

bool isSharedFolder() {
    return g_shared;
}

QString resolve(const Bytes& path) {
    const QString exact = nativeOf(path);
    if (g_root.empty() || QFileInfo::exists(exact))
        return exact;
    const bool below = path.size() > g_root.size() && componentPrefix(path, g_root);
    if (!below)
        return exact;
    QString current = nativeOf(g_root);
    const QStringList parts =
        from1251(path.substr(g_root.size())).split(QLatin1Char(kSep), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        QString next = current + QLatin1Char(kSep) + part;
        if (!QFileInfo::exists(next) && part != QLatin1String(".") && part != QLatin1String("..")) {
            const QString want = latinUpper(part);
            const QStringList entries = QDir(current).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& e : entries) {
                if (latinUpper(e) == want) {
                    next = current + QLatin1Char(kSep) + e;
                    break;
                }
            }
        }
        current = next;
    }
    if (path.back() == kSep)
        current += QLatin1Char(kSep);
    return current;
}

Bytes fromDisk(const QString& diskPath) {
    const std::lock_guard<std::recursive_mutex> lock(aliasesMutex());
    // Within a folder already known by a stand-in, the rest is named by the program.
    const std::pair<Bytes, QString>* best = nullptr;
    for (const auto& a : aliases())
        if (nativePrefix(diskPath, a.second) && (!best || a.second.size() > best->second.size()))
            best = &a;
    const Bytes bytes =
        best ? best->first + to1251(diskPath.mid(qsizetype(best->second.size()))) : to1251(diskPath);
    if (nativeOf(bytes) == diskPath)
        return bytes;
    // A name code page 1251 cannot hold gets a stand-in of its own ("?" for what cannot be shown, and a
    // number when that is already taken), which every operation of this layer turns back into the name.
    Bytes alias = bytes;
    for (int n = 2;
         std::any_of(aliases().begin(), aliases().end(), [&](const auto& a) { return a.first == alias; });
         ++n)
        alias = bytes + "~" + std::to_string(n);
    aliases().emplace_back(alias, diskPath);
    return alias;
}

bool fileExists(const Bytes& path) {
    QFileInfo fi(resolve(path));
    return fi.exists() && fi.isFile();
}

bool dirExists(const Bytes& path) {
    return QFileInfo(resolve(path)).isDir();
}

bool somethingAt(const Bytes& path) {
    struct stat st;
    return ::lstat(nativeName(resolve(path)).constData(), &st) == 0;
}

bool isRealDir(const Bytes& path) {
    struct stat st;
    return ::lstat(nativeName(resolve(path)).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDir(const Bytes& path) {
    QString p = resolve(path);
    if (QFileInfo(p).isDir())
        return true;
    while (p.size() > 1 && p.endsWith(QLatin1Char(kSep)))
        p.chop(1);
    SharedPermissions shared;
    if (!sharedModeFor(p, true, &shared))
        return QDir().mkdir(p);
    const QByteArray n = nativeName(p);
    if (::mkdir(n.constData(), 0700) != 0)
        return false;
    const int fd = ::open(n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, shared.mode) == 0;
    ::close(fd);
    return ok;
}

bool removeFile(const Bytes& path) {
    const QByteArray p = nativeName(resolve(path));
    struct stat st;
    if (::lstat(p.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // A link goes itself; its target is neither touched nor made writable.
    return ::unlink(p.constData()) == 0;
}

bool removeDirRecursively(const Bytes& path) {
    QDir d(resolve(path));
    return d.exists() && d.removeRecursively();
}

bool copyFile(const Bytes& from, const Bytes& to) {
    bool ok = false;
    const Bytes data = readFile(from, &ok);
    return ok && writeFileSafely(to, data);
}

long long fileSize(const Bytes& path) {
    QFileInfo fi(resolve(path));
    return fi.isFile() ? fi.size() : -1;
}

Bytes readFile(const Bytes& path, bool* ok) {
    QFile f(resolve(path));
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    const QByteArray data = f.readAll();
    if (ok)
        *ok = f.error() == QFileDevice::NoError;
    return fromQByteArray(data);
}

bool readRegularFile(const QString& diskPath, qint64 limit, QByteArray* data, QString* why) {
    data->clear();
    auto fail = [&](const char* reason) {
        data->clear();
        if (why)
            *why = QString::fromUtf8(reason);
        return false;
    };
    const int fd =
        ::open(QFile::encodeName(diskPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail("файл не открывается");
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const char* reason = "файл не читается";
    if (ok && !S_ISREG(st.st_mode)) {
        ok = false;
        reason = "это не обычный файл";
    } else if (ok && st.st_size > limit) {
        ok = false;
        reason = "файл слишком велик";
    }
    if (ok)
        data->reserve(qsizetype(st.st_size));
    while (ok) {
        char buf[1 << 16];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else if (data->size() + n > limit) {
            ok = false;
            reason = "файл слишком велик";
        } else {
            data->append(buf, qsizetype(n));
        }
    }
    ::close(fd);
    return ok || fail(reason);
}

Bytes readHead(const Bytes& path, qint64 n) {
    QFile f(resolve(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return fromQByteArray(f.read(n));
}

bool writeFileSafely(const Bytes& path, const Bytes& data, QString* error, Finish finish) {
    SafeWriter w(path, finish);
    bool ok = w.open();
    if (ok && w.device()->write(data.data(), qint64(data.size())) != qint64(data.size()))
        w.fail(w.device()->errorString());
    ok = ok && w.commit();
    if (!ok && error)
        *error = w.errorString();
    return ok;
}

SafeWriter::SafeWriter(const Bytes& path, Finish finish) : m_target(resolve(path)), m_finish(finish) {}

SafeWriter::~SafeWriter() {
    cancelWriting();
}

bool SafeWriter::fail(const QString& what) {
    if (m_error.isEmpty())
        m_error = what;
    cancelWriting();
    return false;
}

bool SafeWriter::open() {
    m_error.clear();
    const QByteArray target = nativeName(m_target);
    struct stat st;
    mode_t keepMode = 0;
    if (::lstat(target.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(errnoText(EISDIR));
        if (S_ISREG(st.st_mode)) {
            // as on a read-only file anywhere: the attribute must be cleared first, unless the new file is
            // read-only as well (it replaces the old one whoever made it)
            if (!(st.st_mode & S_IWUSR) && m_finish != Finish::ReadOnly)
                return fail(QStringLiteral("read-only file"));
            keepMode = st.st_mode & 07777;
        }
    }
    const QString dir = QFileInfo(m_target).absolutePath();
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = dir + QStringLiteral("/.exmc-") + randomSuffix() + QStringLiteral(".tmp");
        m_fd = ::open(native(m_temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      creationMode(m_target));
        if (m_fd < 0 && errno != EEXIST) {
            const int e = errno;
            m_temp.clear();
            return fail(errnoText(e));
        }
    }
    if (m_fd < 0) {
        m_temp.clear();
        return fail(errnoText(EEXIST));
    }
    setNewFileMode(m_fd, m_target, m_finish, keepMode);
    if (!m_file.open(m_fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(m_file.errorString());
    return true;
}

bool SafeWriter::commit() {
    if (m_fd < 0)
        return fail(m_error.isEmpty() ? QStringLiteral("not open") : m_error);
    if (m_file.error() != QFileDevice::NoError || !m_file.flush())
        return fail(m_file.errorString());
    m_file.close();
    const int fd = m_fd;
    m_fd = -1;
    QString error;
    if (!writeAllAndClose(fd, nullptr, 0, &error))
        return fail(error);
    // rename replaces whatever is at the name, a link included, and never writes through it
    if (::rename(native(m_temp).constData(), nativeName(m_target).constData()) != 0)
        return fail(errnoText(errno));
    m_temp.clear();
    return true;
}

void SafeWriter::cancelWriting() {
    if (m_file.isOpen())
        m_file.close();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.isEmpty()) {
        ::unlink(native(m_temp).constData());
        m_temp.clear();
    }
}

namespace {

// private: a file only this process reads (0600), else with the permissions of a new file
CreateResult createExclusively(const Bytes& path, const Bytes& data, QString* error, Finish finish,
                               bool priv) {
    const QString resolved = resolve(path);
    const QByteArray p = nativeName(resolved);
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          priv ? 0600 : creationMode(resolved));
    if (fd < 0) {
        const int e = errno;
        if (error)
            *error = errnoText(e);
        return e == EEXIST         ? CreateResult::Taken
               : e == ENAMETOOLONG ? CreateResult::NameTooLong
                                   : CreateResult::Failed;
    }
    if (!priv)
        setNewFileMode(fd, resolved, finish);
    if (!writeAllAndClose(fd, data.data(), data.size(), error)) {
        ::unlink(p.constData()); // only this call's own file
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

} // namespace

CreateResult createFileExclusively(const Bytes& path, const Bytes& data, QString* error, Finish finish) {
    return createExclusively(path, data, error, finish, false);
}

Bytes createOwnFile(const Bytes& dir, const Bytes& extension, const Bytes& data, QString* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Bytes path = join(dir, ".exmc-" + to1251(randomSuffix()));
        if (!extension.empty())
            path += "." + extension;
        switch (createExclusively(path, data, error, Finish::Normal, true)) {
        case CreateResult::Created:
            return path;
        case CreateResult::Taken:
            continue;
        default:
            return {};
        }
    }
    return {};
}

int maxNameLength(const Bytes& dir) {
    const long n = ::pathconf(native(resolve(dir)).constData(), _PC_NAME_MAX);
    return n > 0 && n < 255 ? int(n) : 255;
}

int diskNameLength(const Bytes& name) {
    return int(from1251(name).toUtf8().size());
}

std::vector<Bytes> listFiles(const Bytes& dir) {
    std::vector<Bytes> out;
    const QString d = resolve(dir);
    const QFileInfoList entries = QDir(d).entryInfoList(QDir::Files | QDir::System, QDir::Name);
    const QString canonicalDir = QFileInfo(d).canonicalFilePath();
    for (const QFileInfo& e : entries) {
        if (e.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (e.isSymLink() && QFileInfo(e.canonicalFilePath()).absolutePath() != canonicalDir)
            continue;
        if (!e.isFile())
            continue;
        out.push_back(to1251(e.fileName()));
    }
    return out;
}

int setAttributes(const Bytes& path, int n) {
    const QString p = resolve(path);
    const QByteArray native = nativeName(p);
    struct stat st;
    // A link is refused: changing the attributes of what it points to would reach outside the folder.
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return -5;
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT) {
            const QString parent = QFileInfo(p).absolutePath();
            return QFileInfo(parent).isDir() ? -2 : -3;
        }
        if (errno == ENOTDIR)
            return -3;
        if (errno == EACCES || errno == EPERM)
            return -5;
        return errno;
    }
    mode_t mode = st.st_mode & 07777;
    if (n & 1)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IRUSR | S_IWUSR;
    if (::chmod(native.constData(), mode) != 0)
        return (errno == EACCES || errno == EPERM) ? -5 : errno;
    return 0;
}

bool isReadOnly(const Bytes& path) {
    QFileInfo fi(resolve(path));
    return fi.exists() && !(fi.permissions() & QFileDevice::WriteOwner);
}

bool isSafeFileName(const Bytes& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
            c == '<' || c == '>' || c == '|')
            return false;
    return name.find_first_not_of('.') != Bytes::npos;
}

Bytes join(const Bytes& dir, const Bytes& name) {
    if (dir.empty() || dir.back() == kSep)
        return dir + name;
    return dir + kSep + name;
}

Bytes baseName(const Bytes& path) {
    const auto pos = path.find_last_of("/\\");
    return pos == Bytes::npos ? path : path.substr(pos + 1);
}

} // namespace examica::fs
