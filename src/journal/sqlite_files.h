#pragma once

// The files SQLite opens for the journal and the spool: only regular files, reached without a link, and never
// opened in a way that can block. In a shared JOURNAL/ any user of the group can put a named pipe or a link
// at the database's name, or at its -wal or -shm; without this, a pipe holds every program that opens the
// journal for good, and a link makes SQLite create its target, or turn someone's own file into a database.

#include <QString>

namespace examica::journal {

// Installs the checks into SQLite's file layer for this process (once; later calls do nothing): every file is
// opened with O_NOFOLLOW and O_NONBLOCK and refused unless fstat() of that very descriptor shows a regular
// file, and a link anywhere in a database's path makes the open fail. Paths given to SQLite must therefore be
// free of links: see linkFreeFolder().
void guardSqliteFiles();

// The folder path with every link resolved (the administrator's layout above JOURNAL/ may hold links); the
// folder is made when missing. Empty with *error set when it cannot be made or is not a folder.
QString linkFreeFolder(const QString& folder, QString* error);

// Why a database at path cannot be used because of what stands at its name or at its -wal or -shm: "is a
// link", "is a named pipe", … naming the file; empty when each is absent or a regular file.
QString specialFileProblem(const QString& path);

// Adds group read and write to a regular file without following a link or blocking (in a group-shared
// folder the journal and its logs are written by every member). False when it is not a regular file of ours.
bool addGroupReadWrite(const QString& path);

// fdatasync() of a regular file, reached without a link: what makes records appended without a flush durable.
bool syncFile(const QString& path);

} // namespace examica::journal
