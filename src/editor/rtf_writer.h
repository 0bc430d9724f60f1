#pragma once

#include "platform/codepage.h"

class QTextDocument;

namespace examica {

// Writes a document as a Windows rich-edit control writes RTF: a compact opening in code page 1251 with a
// font table of the fonts used and a colour table, "\pard", "\par" with CR LF, code page 1251 letters as
// lower-case
// \'hh escapes and other characters as \uN?. Runs of text with one format stay contiguous bytes. The sizes
// written are the document's own: a display zoom never reaches the document.
Bytes writeRtf(const QTextDocument* document);

// The document's text in code page 1251 with CR LF line ends.
Bytes writePlainText(const QTextDocument* document);

} // namespace examica
