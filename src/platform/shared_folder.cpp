#include "platform/shared_folder.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace examica::fs {
namespace {

// The access lists as the kernel keeps them in the attributes system.posix_acl_access and
// system.posix_acl_default: a version word, then entries of tag, permissions and id (little-endian), sorted
// by tag and id.
constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr char kDefaultAclAttribute[] = "system.posix_acl_default";
constexpr uint32_t kAclVersion = 2;
enum : uint16_t {
    AclUserObj = 0x01,
    AclUser = 0x02,
    AclGroupObj = 0x04,
    AclGroup = 0x08,
    AclMask = 0x10,
    AclOther = 0x20
};
constexpr uint32_t kAclNoId = 0xFFFFFFFFu;

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<AclEntry> readAcl(const QString& path) {
    unsigned char buf[4 + 8 * 64];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), kAclAttribute, buf, sizeof buf);
    std::vector<AclEntry> out;
    if (n < 4 || le32(buf) != kAclVersion)
        return out;
    for (ssize_t at = 4; at + 8 <= n; at += 8)
        out.push_back({uint16_t(buf[at] | buf[at + 1] << 8), uint16_t(buf[at + 2] | buf[at + 3] << 8),
                       le32(buf + at + 4)});
    return out;
}

bool writeAcl(int fd, const char* attribute, const std::vector<AclEntry>& entries) {
    std::vector<unsigned char> buf;
    const auto put16 = [&](uint16_t v) {
        buf.push_back(v & 0xFF);
        buf.push_back(v >> 8);
    };
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            buf.push_back((v >> (8 * i)) & 0xFF);
    };
    put32(kAclVersion);
    for (const AclEntry& e : entries) {
        put16(e.tag);
        put16(e.perm);
        put32(e.id);
    }
    return ::fsetxattr(fd, attribute, buf.data(), buf.size(), 0) == 0;
}

// What a file system without access lists answers.
bool noAcls(int e) {
    return e == EOPNOTSUPP || e == ENOTSUP;
}

QString groupName(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

QString upperLatin(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

// Walks a folder by descriptors only, so that no name swapped for a link while it runs can lead the changes
// out of the folder.
class Sharer {
  public:
    Sharer(gid_t teachers, ShareResult& result) : m_teachers(teachers), m_result(result) {}

    bool apply(int fd, const QStringList& below, bool isDir) {
        const SharedPermissions p = sharedPermissions(below, isDir);
        // an access list of an earlier lay-out (the learners' entry on the folder) goes, so that the mode is
        // all there is; the group before the mode: a change of group may clear the set-group-ID bit
        if ((::fremovexattr(fd, kAclAttribute) != 0 && errno != ENODATA && !noAcls(errno)) ||
            ::fchown(fd, uid_t(-1), m_teachers) != 0 || ::fchmod(fd, p.mode) != 0)
            return fail(below, errno);
        // what is made in a folder later gets the group's permissions whatever the maker's umask (the mode it
        // asks for still caps them), others none: in the working folders the owner's, in the folder itself
        // (where the administrator puts examica.conf) reading only; the program gives its own files their
        // modes
        const std::vector<AclEntry> inherited = {{AclUserObj, 7, kAclNoId},
                                                 {AclGroupObj, uint16_t(below.isEmpty() ? 5 : 7), kAclNoId},
                                                 {AclOther, 0, kAclNoId}};
        if (isDir && !writeAcl(fd, kDefaultAclAttribute, inherited) && !noAcls(errno))
            return fail(below, errno);
        ++m_result.entries;
        return true;
    }

    // Walks everything below the folder open as topFd, at any depth. Only the folder being listed is open: a
    // step down opens the entry by its name without following a link, a step back up opens ".." and makes
    // sure it is the folder the step down came from (a folder moved away meanwhile stops the walk), so
    // neither the descriptors nor the stack of the process bound the depth.
    bool walk(int topFd) {
        struct Level {
            dev_t dev;
            ino_t ino;
            std::vector<QByteArray> names; // still to be done, last first
        };
        std::vector<Level> levels;
        QStringList path;
        int fd = ::dup(topFd);
        if (fd < 0)
            return fail(path, errno);
        bool ok = true;
        auto enter = [&](int dirFd) {
            struct stat st;
            Level level{0, 0, {}};
            if (::fstat(dirFd, &st) != 0 || !listNames(dirFd, &level.names))
                return fail(path, errno);
            level.dev = st.st_dev;
            level.ino = st.st_ino;
            levels.push_back(std::move(level));
            return true;
        };
        if (!enter(fd)) {
            ::close(fd);
            return false;
        }
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.names.empty()) {
                levels.pop_back();
                if (levels.empty())
                    break;
                // back up to the folder above, which must be the one this walk came down from
                const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat st;
                const bool same = up >= 0 && ::fstat(up, &st) == 0 && st.st_dev == levels.back().dev &&
                                  st.st_ino == levels.back().ino;
                ::close(fd);
                fd = up;
                path.removeLast();
                if (!same) {
                    ok = fail(path, up < 0 ? errno : ENOENT);
                    break;
                }
                continue;
            }
            const QByteArray name = std::move(level.names.back());
            level.names.pop_back();
            path << QFile::decodeName(name);
            struct stat st;
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                path.removeLast(); // gone meanwhile
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                const int sub =
                    ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    skip(path);
                    path.removeLast();
                    continue;
                }
                if (!apply(sub, path, true) || !enter(sub)) {
                    ok = false;
                    ::close(sub);
                    path.removeLast();
                    continue;
                }
                ::close(fd);
                fd = sub;
                continue; // path keeps the name while the walk is below it
            }
            if (S_ISREG(st.st_mode)) {
                const int file =
                    ::openat(fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                struct stat now;
                if (file < 0 || ::fstat(file, &now) != 0 || !S_ISREG(now.st_mode) || now.st_nlink > 1)
                    skip(path);
                else
                    ok = apply(file, path, false) && ok;
                if (file >= 0)
                    ::close(file);
            } else {
                skip(path);
            }
            path.removeLast();
        }
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    bool fail(const QStringList& below, int e) {
        if (m_result.error.isEmpty())
            m_result.error = (below.isEmpty() ? QStringLiteral(".") : below.join(QLatin1Char('/'))) +
                             QStringLiteral(": ") + errnoText(e);
        return false;
    }

  private:
    void skip(const QStringList& path) { m_result.skipped << path.join(QLatin1Char('/')); }

    // The names in a folder, but "." and "..", read through a descriptor of its own.
    static bool listNames(int dirFd, std::vector<QByteArray>* names) {
        const int listFd = ::dup(dirFd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            if (listFd >= 0)
                ::close(listFd);
            return false;
        }
        ::rewinddir(dir); // the copy shares its position with the descriptor
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names->emplace_back(e->d_name);
        ::closedir(dir);
        std::reverse(names->begin(), names->end()); // taken from the back, in the order listed
        return true;
    }

    gid_t m_teachers;
    ShareResult& m_result;
};

} // namespace

SharedPermissions sharedPermissions(const QStringList& below, bool isDir) {
    if (below.isEmpty())
        return {02770};
    const QString top = upperLatin(below.first());
    const bool inTop = below.size() == 1;
    if (top == QLatin1String("STD")) {
        // sticky: a protocol is removed or replaced by its writer (the service, or a teacher who took a test)
        // only; a protocol is read-only
        if (inTop && isDir)
            return {03770};
        return {isDir ? mode_t(02770) : mode_t(0440)};
    }
    if (inTop && !isDir) {
        if (top == QLatin1String("EXMC.INI"))
            return {0440}; // read-only: it is replaced, never written in place
        if (top == QLatin1String("EXAMICA.CONF"))
            return {0640}; // the administrator's
    }
    // THEME, PROJECT, JOURNAL, the templates and anything else: the teachers' group and the service
    return {isDir ? mode_t(02770) : mode_t(0660)};
}

bool looksShared(const QString& folder) {
    struct stat st;
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) && st.st_gid != ::getgid();
}

QString groupGranting(const QString& path, bool write) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const unsigned want = write ? 7 : 5;
    const unsigned wantFile = write ? 6 : 4;
    const unsigned need = S_ISDIR(st.st_mode) ? want : wantFile;
    const std::vector<AclEntry> acl = readAcl(path);
    unsigned mask = 7;
    for (const AclEntry& e : acl)
        if (e.tag == AclMask)
            mask = e.perm;
    for (const AclEntry& e : acl)
        if (e.tag == AclGroup && (e.perm & mask & need) == need)
            return groupName(gid_t(e.id));
    if (((st.st_mode >> 3) & need) == need)
        return groupName(st.st_gid);
    return {};
}

ShareResult shareFolder(const QString& folder, gid_t teachers) {
    ShareResult r;
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        r.error = folder + QStringLiteral(": ") + errnoText(errno);
        return r;
    }
    Sharer sharer(teachers, r);
    bool ok = true;
    for (const char* name : {"THEME", "STD", "PROJECT", "JOURNAL"}) {
        // an existing folder of another letter case is the program's folder already
        bool present = false;
        if (DIR* d = ::fdopendir(::dup(fd))) {
            ::rewinddir(d);
            while (const dirent* e = ::readdir(d))
                present = present || upperLatin(QFile::decodeName(e->d_name)) == QLatin1String(name);
            ::closedir(d);
        }
        if (!present && ::mkdirat(fd, name, 0700) != 0)
            ok = sharer.fail({QString::fromLatin1(name)}, errno) && ok;
    }
    // the folder first: nobody but the teachers' group enters it while the walk changes what is inside
    ok = ok && sharer.apply(fd, {}, true) && sharer.walk(fd);
    ::close(fd);
    r.ok = ok && r.error.isEmpty();
    return r;
}

} // namespace examica::fs
