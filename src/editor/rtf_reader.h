#pragma once

#include "platform/codepage.h"

class QString;
class QTextDocument;

namespace examica {

// Reads RTF into a document: groups, character and paragraph formatting, the font and colour tables,
// code-page escapes, Unicode characters and embedded pictures (PNG, JPEG, DIB). Destinations it does not show
// are skipped. Damaged input never fails: an unclosed outer group is accepted and whatever can be shown is
// shown.
struct ReadOptions {
    // For a display that is never saved: a table longer than this many rows is read as tables of this many
    // rows one right below the other, which look as the one table does, so that Qt, which lays out a table
    // whole, can show the first screen before the rest is laid out. 0 reads every table whole.
    int tableRowsPerPiece = 0;
    // For the display box: each table cell begins with a block of its own that holds a kCellTextObject, in
    // which the box lays out and draws the cell's text itself (Qt lays out every cell twice).
    bool cellTextObjects = false;
    // For a document that is only shown: each table gets borders of its own cells in place of shared ones, as
    // separateTableBorders() gives them, with each cell's format set once.
    bool separateBorders = false;
};
void readRtf(const Bytes& rtf, QTextDocument* document, const ReadOptions& options = {});

// Reads HTML from elsewhere (the clipboard of a word processor or a browser) with Qt's importer, which makes
// tables, lists and links; its pictures are taken from data: URIs and from regular local files no larger than
// the media limit, never from the network, and keep their own bytes for saving as the pictures of RTF do.
// Pictures that cannot be had are left out.
void readHtml(const QString& html, QTextDocument* document);

// Reads plain text in code page 1251 (CR LF, CR or LF line ends).
void readPlainText(const Bytes& text, QTextDocument* document);

} // namespace examica
