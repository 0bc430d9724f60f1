#pragma once

#include "app/prompter.h"
#include "authoring/project_list.h"

namespace examica {

// What the question preview shows for one question of a project.
struct QuestionPreview {
    enum Status { Missing, NoContent, Shown };
    Status status = Missing;
    Bytes label;       // "Вопрос № n"
    Bytes prologue;    // the document's prologue, to show in front of the text
    Bytes text;        // the question text, unconverted
    Bytes pictureName; // as the mark names it
    Bytes picturePath; // media folder + picture name
    bool pictureMissing = false;
    bool hasText() const { return !text.empty(); }
    bool hasPicture() const { return !pictureName.empty(); }
    Bytes richText() const { return prologue + text; }
};

// The preview area's placeholder text at the scaled size FONT14.
Bytes CTITG(int font14);

// Reads question n (its tree item text, trimmed) of the project from disk; the problems are shown through the
// prompter with the question's label in front.
QuestionPreview PREQUE(const ProjectEntry& entry, const Bytes& itemText, Prompter& prompter);

} // namespace examica
