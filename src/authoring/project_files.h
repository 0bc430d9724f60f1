#pragma once

#include "app/prompter.h"
#include "authoring/project_list.h"

namespace examica {

// Creates PATHPROJECT/<name>.RTF from the new-project template. Refusals are shown through the prompter and
// give an empty path. Names that would lead out of the projects folder are refused.
Bytes SAVENEW(const Bytes& fileName, const Bytes& title, int questions, int minutes, const Bytes& separator,
              Prompter& prompter);

// Deletes a project's document, media folder and recovery copy after the continue/cancel question; packages
// and the generation protocol are never touched. False when nothing was deleted; confirmed tells whether the
// question was answered "Продолжить" (the list is then rebuilt, whatever the outcome).
bool DELTEMA(const ProjectEntry& entry, Prompter& prompter, bool* confirmed = nullptr);

// Copies a project's document and media files under a new name (typed without extension, trimmed). Returns
// the new path, or empty after a refusal shown through the prompter.
Bytes SAVECOPY(const Bytes& sourcePath, const Bytes& typedName, Prompter& prompter);

// A project name typed by the user stays inside the projects folder, makes a file that the list shows, and
// fits the file system.
bool isAcceptableProjectName(const Bytes& name);
// Why a typed project name cannot be used, as the message's lines; empty when it can.
std::vector<Bytes> projectNameProblem(const Bytes& name);

} // namespace examica
