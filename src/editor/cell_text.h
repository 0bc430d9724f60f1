#pragma once

#include <QHash>
#include <QObject>
#include <QTextObjectInterface>

#include <vector>

class QTextBlock;
class QTextDocument;
class QTextTable;

namespace examica {

// How the display box shows the text of table cells. Qt lays out every cell of a table twice: once at
// unlimited width to learn the widths its columns would want, and again at the width they get, even though
// the tables of a document have fixed widths. So the box reads each cell with a block of its own before the
// cell's text, holding a kCellTextObject (ReadOptions::cellTextObjects), and hides the text blocks behind it
// (hideCellText). Qt lays out and places only the object; this handler lays the cell's text out once, at the
// width Qt gives the object's line, makes the object as tall as that text, and draws the text in its place.
// Qt still places the cells and draws their borders and shading, and aligns them vertically.
class CellTextLayout : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
  public:
    // Registers itself with the document's layout.
    explicit CellTextLayout(QTextDocument* document);
    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;

  private:
    qreal expectedWidth(QTextDocument* doc, int position, qreal scale);
    // of the last table asked about: the left edges of its columns, its cells' padding, and by cell format
    // what a cell's padding and borders at the sides take
    const QTextTable* m_table = nullptr;
    qreal m_scale = 0;
    std::vector<qreal> m_edges;
    qreal m_padding = 0;
    QHash<int, qreal> m_sides;
};

bool isCellTextObject(const QTextBlock& block);

// Hides, in each cell of the document's tables, the blocks after a cell text object up to a nested table,
// the next object or the cell's end.
void hideCellText(QTextDocument* document);

// The blocks whose text the cell text object in block lays out: the hidden ones right after it.
std::vector<QTextBlock> cellTextBlocks(const QTextBlock& block);

// Lays out blocks one below the other at width as Qt lays out the text of a table cell; their layouts'
// positions are relative to the top left of the first. Returns the height they take, and in minimumWidth the
// width they cannot do with less of (their widest word, or line where lines are not wrapped).
qreal layOutCellText(const std::vector<QTextBlock>& blocks, qreal width, qreal* minimumWidth = nullptr);

} // namespace examica
