#pragma once

#include "platform/codepage.h"

#include <QFile>
#include <QString>
#include <vector>

// The program's file-system layer: paths are code page 1251 bytes inside the program and UTF-8 on disk.
// Below the resolve root (the program folder) a path component that does not exist with its exact name is
// found without regard to the case of Latin letters, as the program's files were named on a case-blind disk.
namespace examica::fs {

// Also tells whether the program folder is a school's shared one (see platform/shared_folder.h): then
// whatever the program makes inside it gets its permissions from what it is, whatever the umask.
void setResolveRoot(const Bytes& root);
bool isSharedFolder();

// The disk path for a program path: exact components first, then the first case-blind match.
QString resolve(const Bytes& path);
// The program path of a disk path. A folder whose name code page 1251 cannot hold (the program folder may be
// named in any script) is given a stand-in that resolve() maps back, so names below it stay code-page text.
Bytes fromDisk(const QString& diskPath);

bool fileExists(const Bytes& path);
bool dirExists(const Bytes& path);
// Anything at all at the name: file, folder, link (even a dangling one), device or pipe.
bool somethingAt(const Bytes& path);
// A folder that is really there, not a link standing in for one.
bool isRealDir(const Bytes& path);
bool makeDir(const Bytes& path); // one level, no parents
bool removeFile(const Bytes& path);
bool removeDirRecursively(const Bytes& path);
bool copyFile(const Bytes& from, const Bytes& to);
long long fileSize(const Bytes& path);

// The whole file; ok tells whether it could be read.
Bytes readFile(const Bytes& path, bool* ok = nullptr);
// A file chosen from anywhere (a disk path): only a regular file of at most limit bytes, read in bounded
// steps. A pipe, a device or a folder is refused before anything is read (opening never waits), and so is a
// file that grows past the limit while it is read. False with the reason in why.
bool readRegularFile(const QString& diskPath, qint64 limit, QByteArray* data, QString* why = nullptr);
// At most the first n bytes of a file (fewer when it is shorter or cannot be read).
Bytes readHead(const Bytes& path, qint64 n);

// How a new file is left: as usual, or read-only. A read-only file is made so by the process that writes it,
// before it takes its name, so that anyone who may replace the old file may replace it again.
enum class Finish { Normal, ReadOnly };

// Writes the whole file through a temporary file and a rename, so a failed write leaves the old file intact.
// A read-only target is refused, as the program clears the attribute itself where it means to overwrite,
// unless the new file is to be read-only as well (the settings file): then it is replaced.
// A link at the name is replaced by the new file; nothing is ever written through it.
// The new file keeps the permissions of the file it replaces, or the umask's; in a shared program folder it
// gets those of its place there.
bool writeFileSafely(const Bytes& path, const Bytes& data, QString* error = nullptr,
                     Finish finish = Finish::Normal);

// The writing side of writeFileSafely for callers that produce a file piece by piece (the archive writer):
// a temporary file beside the target, created exclusively, that commit() checks, syncs, closes and renames
// over the target. Whatever fails, the temporary file is removed and the old file stays.
class SafeWriter {
  public:
    explicit SafeWriter(const Bytes& path, Finish finish = Finish::Normal);
    ~SafeWriter();
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;
    bool open();
    QIODevice* device() { return &m_file; }
    bool commit();
    void cancelWriting();
    QString errorString() const { return m_error; }
    // Gives up with the reason: the temporary file goes.
    bool fail(const QString& what);

  private:
    QString m_target, m_temp;
    QFile m_file;
    int m_fd = -1;
    QString m_error;
    Finish m_finish;
};

enum class CreateResult { Created, Taken, NameTooLong, Failed };
// Creates a new file and writes it whole; anything already at the name (a file, folder or link) makes it
// Taken, and a link is never followed. A failed write removes the file it created. Its permissions are set
// as writeFileSafely() sets those of a new file.
CreateResult createFileExclusively(const Bytes& path, const Bytes& data, QString* error = nullptr,
                                   Finish finish = Finish::Normal);

// Creates a new file under a name of the program's own choosing in the folder (hidden, random, with the
// given ending), for this process alone to read, and returns its path, or an empty text when it could not
// be written.
Bytes createOwnFile(const Bytes& dir, const Bytes& extension, const Bytes& data, QString* error = nullptr);

// The longest file name the folder's file system takes, in bytes on disk, and a name's length on disk.
int maxNameLength(const Bytes& dir);
int diskNameLength(const Bytes& name);

// Plain files of a folder, names in code page 1251, sorted by name; no subfolders, hidden files or links
// leading out of the folder.
std::vector<Bytes> listFiles(const Bytes& dir);

// Read-only when bit 0 of n is set, else normal. Status 0, -2 file missing, -3 path missing, -5 access
// denied.
int setAttributes(const Bytes& path, int n);
bool isReadOnly(const Bytes& path);

// A bare file name that stays inside its folder: no separators, "..", control characters or reserved names.
bool isSafeFileName(const Bytes& name);
// Joins a folder that ends with the separator and a name.
Bytes join(const Bytes& dir, const Bytes& name);
Bytes baseName(const Bytes& path); // the part after the last separator

inline constexpr char kSep = '/';

} // namespace examica::fs
