#pragma once

#include <QStringList>

// Folders of the user's own, closed to other users: where the program keeps its single-instance lock and the
// files it extracts for a moment (a question's sound), never in a folder that others share or may read.
namespace examica::privatefolder {

// A real folder (no link) owned by the user with mode 0700.
bool isPrivate(const QString& path);

// In order of preference: $XDG_RUNTIME_DIR when it is private, as a desktop session makes it; "examica" in
// the user's cache folder ($XDG_CACHE_HOME, by default ~/.cache), made with mode 0700. Empty when neither
// is usable.
QStringList userFolders();

// This process's folder for extracted files, "examica-media/<process id>" in the first user folder, made with
// mode 0700 on first use; empty when it cannot be made.
QString scratch();

// Removes the scratch folders of processes that no longer run: what a crash left behind.
void clearLeftScratch();

} // namespace examica::privatefolder
