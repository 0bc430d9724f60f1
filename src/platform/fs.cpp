#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <sys/stat.h>

namespace examica::fs {
namespace {

Bytes g_root;

// Native folders whose names code page 1251 cannot hold, by the stand-in the program uses for them.
std::vector<std::pair<Bytes, QString>>& aliases() {
    static std::vector<std::pair<Bytes, QString>> list;
    return list;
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

} // namespace

void setResolveRoot(const Bytes& root) {
    g_root = root;
    while (g_root.size() > 1 && g_root.back() == kSep)
        g_root.pop_back();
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
    // Within a folder already known by a stand-in, the rest is named by the program.
    const std::pair<Bytes, QString>* best = nullptr;
    for (const auto& a : aliases())
        if (nativePrefix(diskPath, a.second) && (!best || a.second.size() > best->second.size()))
            best = &a;
    const Bytes bytes = best ? best->first + to1251(diskPath.mid(qsizetype(best->second.size())))
                             : to1251(diskPath);
    if (nativeOf(bytes) == diskPath)
        return bytes;
    // A name code page 1251 cannot hold gets a stand-in of its own ("?" for what cannot be shown, and a
    // number when that is already taken), which every operation of this layer turns back into the name.
    Bytes alias = bytes;
    for (int n = 2; std::any_of(aliases().begin(), aliases().end(),
                                [&](const auto& a) { return a.first == alias; });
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

bool makeDir(const Bytes& path) {
    QString p = resolve(path);
    if (QFileInfo(p).isDir())
        return true;
    return QDir().mkdir(p);
}

bool removeFile(const Bytes& path) {
    const QString p = resolve(path);
    QFile f(p);
    if (!f.exists())
        return false;
    f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
    return f.remove();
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

Bytes readHead(const Bytes& path, qint64 n) {
    QFile f(resolve(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return fromQByteArray(f.read(n));
}

bool writeFileSafely(const Bytes& path, const Bytes& data, QString* error) {
    const QString target = resolve(path);
    if (isReadOnly(path)) {
        // as on a read-only file anywhere: the attribute must be cleared first
        if (error)
            *error = QStringLiteral("read-only file");
        return false;
    }
    QSaveFile f(target);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok)
        ok = f.write(data.data(), qint64(data.size())) == qint64(data.size());
    if (ok)
        ok = f.commit();
    else
        f.cancelWriting();
    if (!ok && error)
        *error = f.errorString();
    return ok;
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
    const QByteArray native = QFile::encodeName(p);
    struct stat st;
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
