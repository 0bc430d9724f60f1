#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A school's program folder, shared by two groups: the learners', who take tests, and the teachers', who
// write them (a teacher is in both). The folder belongs to the teachers' group and is set-group-ID, so
// everything made inside it belongs to that group too; its access list lets the learners' group enter and
// read it, and nobody else. Past that gate the permissions for "others" are the learners' permissions.
// Everything the program makes in such a folder gets the permissions of sharedPermissions(), whatever the
// user's umask.
namespace examica::fs {

enum class ShareGroup { Teachers, Learners };

struct SharedPermissions {
    mode_t mode = 0;
    ShareGroup group = ShareGroup::Teachers;
};

// The permissions of an entry of a shared folder by its path below the folder (one name a component, empty
// for the folder itself). Learners read the settings file, the templates and THEME, and may only add files
// to STD; PROJECT is the teachers' alone; JOURNAL is written by both groups.
SharedPermissions sharedPermissions(const QStringList& below, bool isDir);

// Whether a program folder is laid out as a shared one: set-group-ID and owned by a group that is not the
// process's own primary group (a user's own folder inside a set-group-ID home stays the user's).
bool looksShared(const QString& folder);

// The id of the group that the folder's access list lets read and enter it (the learners'), or -1.
long learnersGroupOf(const QString& folder);

// The name of the group whose members may read (with write, also write) the entry at path: a group of its
// access list with that right, else its own group when the group permissions give it; empty when no group
// does.
QString groupGranting(const QString& path, bool write);

// Lays an existing folder out as a shared program folder: its group and permissions, and those of everything
// inside it, as sharedPermissions() says, and the access list that lets the learners in. Contents and owners
// stay as they are. Links are never followed and are left as they are; so are files with more than one name
// (a name elsewhere would be changed too), pipes and devices, which are listed in skipped. The working
// folders THEME, STD, PROJECT and JOURNAL are made when missing. Needs the right to change groups (root).
struct ShareResult {
    bool ok = false;
    QString error;
    QStringList skipped;
    int entries = 0;
};
ShareResult shareFolder(const QString& folder, gid_t teachers, gid_t learners);

} // namespace examica::fs
