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
    // For a display: a cell edge this many twips or fewer from an edge of the rows above is drawn on that
    // edge, as word processors show the edges of rows that differ by a few twips. Qt gives a column at least
    // half of the width that a cell spanning two columns needs, so a sliver of a column between two
    // near-equal edges would otherwise be drawn as wide as half a cell. 0 keeps every edge where the document
    // puts it.
    int edgeTolerance = 0;
    // The deepest level of nested tables; the text of tables nested deeper goes into the cells of the tables
    // at this level. Qt lays out a nested table twice for each table around it, so each level doubles the
    // work: a display keeps to a few levels (16 at most).
    int maxTableLevels = 16;
    // Whether pictures are decoded and drawn for showing; without, each keeps its bytes, kind and size with
    // an empty picture in its place (for taking the text out, which needs no fonts or pictures).
    bool drawPictures = true;
    // Whether the characters' formats (font, size, weight, colours, links) are kept; without, each
    // paragraph's text goes in as one run of the plain format (for taking the text out, which needs only the
    // text).
    bool characterFormats = true;
};
void readRtf(const Bytes& rtf, QTextDocument* document, const ReadOptions& options = {});

// What the displays (the display box, the media helper's drawing of a document) read documents with: cell
// edges of rows that differ by at most two pixels drawn as one, and tables nested four deep at most.
inline constexpr int kDisplayEdgeTolerance = 30;
inline constexpr int kDisplayTableLevels = 4;

// Reads HTML from elsewhere (the clipboard of a word processor or a browser) with Qt's importer, which makes
// tables, lists and links; its pictures are taken from data: URIs and from regular local files no larger than
// the media limit, never from the network, and keep their own bytes for saving as the pictures of RTF do.
// Pictures that cannot be had are left out.
void readHtml(const QString& html, QTextDocument* document);

// Reads plain text in code page 1251 (CR LF, CR or LF line ends).
void readPlainText(const Bytes& text, QTextDocument* document);

} // namespace examica
