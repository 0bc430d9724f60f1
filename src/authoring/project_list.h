#pragma once

#include "platform/codepage.h"

#include <vector>

namespace examica {

// One project document of the projects folder, as the project tree shows it.
struct ProjectEntry {
    Bytes title; // "TITLE" for a faulty entry
    int questions = 0;
    int minutes = 0;
    Bytes
        path; // PATHPROJECT + the file name, trimmed, Latin letters upper-cased; "Пусто" for the placeholder
    int treePosition = 0;
    Bytes error; // non-empty for a faulty entry
    bool isFaulty() const { return !error.empty(); }
};

using ProjectList = std::vector<ProjectEntry>;

// The path of the placeholder entry of an empty projects folder.
Bytes emptyProjectPath();
bool isPlaceholder(const ProjectEntry& entry);

// One entry from the header in the first 1024 bytes of a document.
ProjectEntry TESTTITLE(const Bytes& path);
// Every .RTF and .TXT document of PATHPROJECT, sorted by path; the placeholder when there is none.
ProjectList STARTGEN();

enum class ProjectField { Title, Questions, Minutes, Path, TreePosition, Error };
// Sorts ascending by a field, or by a second field where the first is equal; texts compare byte for byte.
void ASORTA(ProjectList& list, ProjectField field, ProjectField second = ProjectField::Path);

// Node positions in the tree: a node, its question items, the next node.
void assignTreePositions(ProjectList& list);
// The entry (1-based, as NTEMA) that a selected tree position belongs to.
int entryForTreeValue(const ProjectList& list, int value);
// The node position of the entry with the given path, or 0.
int treeValueForPath(const ProjectList& list, const Bytes& path);
// The text of a question item: the number right-aligned in three characters.
Bytes questionItemText(int n);
// The text of a project node: the file name, or "Пусто".
Bytes nodeText(const ProjectEntry& entry);

} // namespace examica
