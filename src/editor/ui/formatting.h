#pragma once

#include "editor/ui/rich_edit.h"

namespace examica {

// Single-attribute setters of the toolbar: the selection (or, at a bare caret, the text typed next) gets
// the one attribute, whatever the others are inside the selection. True when the control accepted it.
// (The toolbar's names without their leading underscore, which C++ keeps for itself.)
bool SETFONTNAMERTF(RichEdit* h, const QString& faceName);
bool SETFONTSIZERTF(RichEdit* h, int size);
bool SETFONTBOLDRTF(RichEdit* h, bool on);
bool SETFONTITALICRTF(RichEdit* h, bool on);
bool SETFONTUNDERLINERTF(RichEdit* h, bool on);
bool SETFONTSTRIKEOUTRTF(RichEdit* h, bool on);

// The colour command: the dialog starts from the selection's colour; without a mask only what is uniform
// over the selection is written, so a selection of mixed colours keeps them. A cancelled dialog (-1)
// changes nothing.
void applyChosenColour(RichEdit* h, int chosen);

// Media library operations on the document.
// Moves the selection to the project header when the caret line is below the second line, as the search
// for tags starts there.
void selectHeaderFrom(RichEdit* h, int caretLine);
// Puts tag + CR LF before the closing tag of question n (undoable); false when the document lacks it.
bool insertTagIntoQuestion(RichEdit* h, const QString& tag, int n, int caretLine);
// Selects the first occurrence of a media file's name (letter case ignored) after the header; true when a
// question uses it.
bool selectMediaUse(RichEdit* h, const QString& name, int caretLine);

} // namespace examica
