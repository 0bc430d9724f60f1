#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A school's program folder, shared by the teachers' group and the exam service. The folder belongs to the
// teachers' group and is set-group-ID, so everything made inside it belongs to that group too; nobody else
// may enter it. The exam service's user is a member of the teachers' group (its unit narrows what it may
// touch): learners take their tests through the service's socket and need nothing of the folder. Every
// folder inside has a default access list that gives the group what the owner gets, so a file a teacher
// copies in under any umask stays readable by the other teachers and the service. Everything the program
// makes in such a folder gets the permissions of sharedPermissions(), whatever the user's umask.
namespace examica::fs {

struct SharedPermissions {
    mode_t mode = 0;
};

// The permissions of an entry of a shared folder by its path below the folder (one name a component, empty
// for the folder itself): the teachers' group reads and writes, nobody else anything; the settings file and
// the protocols are read-only and STD is sticky (a protocol is removed or replaced by its writer only).
SharedPermissions sharedPermissions(const QStringList& below, bool isDir);

// Whether a program folder is laid out as a shared one: set-group-ID and owned by a group that is not the
// process's own primary group (a user's own folder inside a set-group-ID home stays the user's).
bool looksShared(const QString& folder);

// The name of the group whose members may read (with write, also write) the entry at path: a group of its
// access list with that right, else its own group when the group permissions give it; empty when no group
// does.
QString groupGranting(const QString& path, bool write);

// Lays an existing folder out as a shared program folder: its group and permissions, and those of everything
// inside it, as sharedPermissions() says; access lists of earlier lay-outs (the learners' entry) go, every
// folder gets the default access list. Contents and owners stay as they are. Links are never followed and are
// left as they are; so are files with more than one name (a name elsewhere would be changed too), pipes and
// devices, which are listed in skipped. The working folders THEME, STD, PROJECT and JOURNAL are made when
// missing. Needs the right to change groups (root). On a file system without access lists the modes alone
// hold the lay-out.
struct ShareResult {
    bool ok = false;
    QString error;
    QStringList skipped;
    int entries = 0;
};
ShareResult shareFolder(const QString& folder, gid_t teachers);

} // namespace examica::fs
