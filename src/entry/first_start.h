#pragma once

#include <QString>

namespace examica {

// The templates and the demo project of an installed copy: share/examica beside the program's bin folder.
QString installedDataFolder();

// Makes a new program folder with the default settings file, the protocol templates prtr*.rtf of dataDir and
// the demo project of dataDir/demo, compiled into THEME. The folder is built under a temporary name beside it
// and renamed into place, so it appears whole or not at all; an existing folder is never touched. Without
// dataDir's files the folder gets the settings file only. False with a reason when the folder was not made.
bool fillNewProgramFolder(const QString& folder, const QString& dataDir, QString* error = nullptr);

// Called before the program folder is opened: on the first start of a user without a per-machine folder,
// makes and fills the user's own folder; in the per-machine folder, files are made writable for the whole
// group.
void prepareProgramFolder();

} // namespace examica
