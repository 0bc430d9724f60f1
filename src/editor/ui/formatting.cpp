/*
 * Changes character attributes of the selection and places media tags in the document, all through
 * the control's operations. The setters share setOne, which writes one attribute; the tag
 * functions first move to the header, then search down from there.
 */
#include "editor/ui/formatting.h"

#include "editor/editor_files.h"

namespace examica {
namespace {

// Reads the current format, changes one field and writes the record back under a mask. The mask
// matters for mixed selections: making 10 and 14 point text bold writes CFM_BOLD alone, so both
// sizes survive.
template <typename Change> bool setOne(RichEdit* h, quint32 mask, Change change) {
    const int target = RANGESELRTF(h);
    CharFormat r = GETCHARFORM(h, 1);
    change(r);
    return SETCHARFORM(h, target, r.faceName, r.size, r.bold, r.italic, r.colour, r.underline, r.strikeout,
                       mask);
}

} // namespace

bool SETFONTNAMERTF(RichEdit* h, const QString& faceName) {
    if (faceName.trimmed().isEmpty())
        return false;
    return setOne(h, CFM_FACE, [&](CharFormat& r) { r.faceName = faceName; });
}
bool SETFONTSIZERTF(RichEdit* h, int size) {
    if (size <= 0)
        return false;
    return setOne(h, CFM_SIZE, [&](CharFormat& r) { r.size = size; });
}
bool SETFONTBOLDRTF(RichEdit* h, bool on) {
    return setOne(h, CFM_BOLD, [&](CharFormat& r) { r.bold = on; });
}
bool SETFONTITALICRTF(RichEdit* h, bool on) {
    return setOne(h, CFM_ITALIC, [&](CharFormat& r) { r.italic = on; });
}
bool SETFONTUNDERLINERTF(RichEdit* h, bool on) {
    return setOne(h, CFM_UNDERLINE, [&](CharFormat& r) { r.underline = on; });
}
bool SETFONTSTRIKEOUTRTF(RichEdit* h, bool on) {
    return setOne(h, CFM_STRIKEOUT, [&](CharFormat& r) { r.strikeout = on; });
}

// Only a negative value cancels; 0 is a colour like any other.
void applyChosenColour(RichEdit* h, int chosen) {
    const int target = RANGESELRTF(h);
    CharFormat r = GETCHARFORM(h, 1);
    if (chosen < 0)
        return; // a cancelled dialog: writing the uniform attributes back would change nothing
    r.colour = quint32(chosen);
    SETCHARFORM(h, target, r.faceName, r.size, r.bold, r.italic, r.colour, r.underline, r.strikeout);
}

void selectHeaderFrom(RichEdit* h, int caretLine) {
    if (caretLine > 1)
        FINDCHR(h, QStringLiteral("<TITLE"), false, true, true, true);
}

bool insertTagIntoQuestion(RichEdit* h, const QString& tag, int n, int caretLine) {
    selectHeaderFrom(h, caretLine);
    const QString closing = from1251(questionClosing(n));
    if (FINDCHR(h, closing, true, true, true, true).position < 0)
        return false;
    // The search left the closing tag selected, so the replacement must write it again after the
    // new tag.
    REPLACESEL(h, tag + QStringLiteral("\r\n") + closing);
    return true;
}

// Whole-word matching is off, so "cat.wav" is also found inside "bobcat.wav".
bool selectMediaUse(RichEdit* h, const QString& name, int caretLine) {
    selectHeaderFrom(h, caretLine);
    return FINDCHR(h, name, true, false, false, true).position > 0;
}

} // namespace examica
