#pragma once

#include <QByteArray>
#include <QString>
#include <QTextFormat>
#include <QTextTableCell>

#include <functional>
#include <optional>

class QBrush;
class QPainter;
class QPointF;
class QRectF;
class QTextBlock;
class QTextBlockFormat;
class QTextDocument;
class QTextList;
class QTextTable;

namespace examica {

// What a document keeps beyond Qt's own formats, as user properties of its formats, so that it goes with the
// text through the clipboard and the undo history.
namespace richprop {
// Of a picture (QTextImageFormat): its own bytes as the document held them, their kind, and the \picw and
// \pich the document gave them (pixels, or hundredths of a millimetre for metafiles).
inline constexpr int PictureBytes = QTextFormat::UserProperty + 1;
inline constexpr int PictureKind = QTextFormat::UserProperty + 2; // one of the names below
inline constexpr int PictureW = QTextFormat::UserProperty + 3;
inline constexpr int PictureH = QTextFormat::UserProperty + 4;
inline constexpr int PictureMapMode = QTextFormat::UserProperty + 5; // \wmetafileN
// Of a list (QTextListFormat): the number its first item has.
inline constexpr int ListStart = QTextFormat::UserProperty + 6;
// Of a picture that shows an embedded object (an equation, a chart): the object's RTF group as it came,
// before and after its \result, which is written again around the picture.
inline constexpr int ObjectHead = QTextFormat::UserProperty + 7;
inline constexpr int ObjectTail = QTextFormat::UserProperty + 8;
// Of the document's root frame: what the program does not show but keeps and writes back. The page set-up
// as its control words came ("\\paperw11906\\paperh16838\\landscape…"), and the groups of the headers
// and footers, pictures in them included, as their bytes came.
inline constexpr int PageWords = QTextFormat::UserProperty + 9;
inline constexpr int KeptGroups = QTextFormat::UserProperty + 10;
// Of a table cell: the height its row has in RTF (\\trrhN, twips: at least N, or exactly -N), which Qt does
// not lay out but the program keeps and writes back.
inline constexpr int RowHeight = QTextFormat::UserProperty + 11;
// Of a bulleted list (QTextListFormat) whose bullet is none of the disc, circle and square Qt draws: its
// character ("-", "–", "*"), drawn by the program as the label (see needsOwnListLabel).
inline constexpr int ListBullet = QTextFormat::UserProperty + 12;
// The border width and brush of a table cell's sides, in the order RTF names them: top, left, bottom, right.
inline constexpr QTextFormat::Property CellBorderWidth[4] = {
    QTextFormat::TableCellTopBorder, QTextFormat::TableCellLeftBorder, QTextFormat::TableCellBottomBorder,
    QTextFormat::TableCellRightBorder};
inline constexpr QTextFormat::Property CellBorderBrush[4] = {
    QTextFormat::TableCellTopBorderBrush, QTextFormat::TableCellLeftBorderBrush,
    QTextFormat::TableCellBottomBorderBrush, QTextFormat::TableCellRightBorderBrush};
} // namespace richprop

// The object that stands first in each cell of a table in the display box, alone in its block: the box lays
// out the cell's text itself, once, and draws it there (see cell_text.h).
inline constexpr int kCellTextObject = QTextFormat::UserObject + 1;

// The kinds of picture bytes kept: "png", "jpeg", "emf", "wmf", "dib" (a bitmap without its file header) and
// "bmp" (with it).
QString pictureKindOf(const QByteArray& bytes);

// The label a list item shows ("3.", "b)", "•"), with the list's start number; empty outside lists.
QString listLabel(const QTextBlock& block);

// Qt (before 6.6) numbers every list from 1. A block of a list that starts elsewhere carries a mark that
// keeps Qt from drawing its label, and the controls that show documents draw listLabel() in its place with
// paintListLabels(). The mark is a block property, so it goes with the block through editing, the clipboard
// and the undo history, and nothing of it is saved.
bool needsOwnListLabel(const QTextList* list);
// Marks a block format for its list: marked where the list needs its own labels, unmarked elsewhere.
void markForList(QTextBlockFormat& format, const QTextList* list);
bool hasOwnListLabel(const QTextBlock& block);
// Draws the labels of the marked blocks that meet clip (document coordinates) where Qt draws its own, in the
// block's first character's font and colour (textBrush where it has none). Blocks not laid out yet are left.
void paintListLabels(QPainter* painter, const QTextDocument* document, const QRectF& clip,
                     const QBrush& textBrush);
// Draws the label of one list item, any list's, whose block has been laid out with its top left at topLeft.
void paintListLabel(QPainter* painter, const QTextBlock& block, const QPointF& topLeft,
                    const QBrush& textBrush);

// Gives the tables of a document that is only shown borders of their own cells in place of shared ones: the
// line between two cells goes to the cell below it or to its right, as the stronger of the two lines there,
// and the lines along a table's right and bottom edge stay with the cells there. The tables look as before,
// and Qt lays them out and paints them at much less cost, as it no longer weighs every side of every cell
// against its neighbours' each time it looks at one. Not for a document that is edited or saved: the cells'
// own borders change.
void separateTableBorders(QTextDocument* document);
// The same for one table (not its nested ones). ownFormat, where it gives a format for a cell, gives the
// format the cell is to have apart from its borders being shared, which the cell is then given in any case:
// the reader sets each cell's format once.
using OwnCellFormat = std::function<std::optional<QTextTableCellFormat>(const QTextTableCell&)>;
void separateTableBorders(QTextTable* table, const OwnCellFormat& ownFormat = {});

// A document's text as the reader sees it: one line per paragraph, list items with their labels and a tab,
// the cells of a table row separated by tabs, pictures left out.
QString documentText(const QTextDocument* document);
// The same lines one by one, without the text of the whole document in one string.
void documentLines(const QTextDocument* document, const std::function<void(const QString&)>& line);

} // namespace examica
