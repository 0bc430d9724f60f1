/*
 * Reads and adjusts Qt text documents: turns them into plain text lines, works out and paints list
 * labels, gives table cells separate borders and tells picture formats by their bytes. What it
 * needs to remember lies in the formats of the document itself, not in variables here. listLabel()
 * serves both the text and the painting, so the two show the same label. markForList() has to have
 * marked a block's format before paintListLabels() will draw its label, and the block has to be
 * laid out by then. Text is gathered by walking frames recursively, with tables handled apart from
 * other frames.
 */
#include "editor/rich_document.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <cmath>
#include <vector>

namespace examica {
namespace {

// Takes the largest value that still fits, again and again; the pairs such as "cm" stand in the
// falling list as values of their own. 1994 gives m, cm, xc, iv: "mcmxciv". Numbers outside 1 to
// 3999 are written in digits.
QString roman(int n, bool upper) {
    if (n <= 0 || n >= 4000)
        return QString::number(n);
    static const struct {
        int value;
        const char* text;
    } parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                 {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    QString out;
    for (const auto& p : parts)
        while (n >= p.value) {
            out += QLatin1String(p.text);
            n -= p.value;
        }
    return upper ? out.toUpper() : out;
}

// Counts a to z, then aa, ab and so on. There is no letter for zero, hence the decrement before
// each division: 26 becomes 25, "z"; 28 becomes 27, which gives "b" and carries 1, which gives
// "a": "ab".
QString letters(int n, bool upper) {
    if (n <= 0)
        return QString::number(n);
    QString out;
    while (n > 0) {
        --n;
        out.prepend(QChar(char16_t((upper ? u'A' : u'a') + n % 26)));
        n /= 26;
    }
    return out;
}

void appendFrame(const QTextFrame* frame, QStringList& lines);

QString blockLine(const QTextBlock& block) {
    QString text = block.text();
    // A line break inside a paragraph becomes a newline, so one "line" handed on may span several.
    // The replacement character stands where a picture is and is dropped.
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    text.remove(QChar(QChar::ObjectReplacementCharacter));
    const QString label = listLabel(block);
    return label.isEmpty() ? text : label + QLatin1Char('\t') + text;
}

// A cell's paragraphs on one line; the rows of a table nested in it go to nested, each a line of its own.
QString cellText(const QTextTableCell& cell, QStringList& nested) {
    QStringList lines;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            appendFrame(child, nested);
        else if (it.currentBlock().isValid())
            lines.append(blockLine(it.currentBlock()));
    }
    // Empty paragraphs would otherwise leave doubled blanks. An empty list item stays, since its
    // line still has the label and a tab.
    lines.removeAll(QString());
    return lines.join(QLatin1Char(' '));
}

void appendFrame(const QTextFrame* frame, QStringList& lines) {
    if (const auto* table = qobject_cast<const QTextTable*>(frame)) {
        for (int r = 0; r < table->rows(); ++r) {
            // Rows of nested tables are collected while the cells are read and follow the finished
            // row: cells A and B, with a table of rows x and y inside A, give "A", tab, "B", then
            // x, then y.
            QStringList cells, nested;
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                if (cell.column() != c)
                    continue; // the columns of a cell merged across are one cell
                // a cell merged from above stands empty in the rows below it, so that the cells after it
                // keep their columns
                cells.append(cell.row() == r ? cellText(cell, nested) : QString());
            }
            lines.append(cells.join(QLatin1Char('\t')));
            lines.append(nested);
        }
        return;
    }
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            appendFrame(child, lines);
        else if (it.currentBlock().isValid())
            lines.append(blockLine(it.currentBlock()));
    }
}

// One side of a cell's border: there when the cell's format gives it a style.
struct CellEdge {
    bool on = false;
    QVariant width, brush, style;
};

// In the same order as the richprop arrays: 0 top, 1 left, 2 bottom, 3 right. The side numbers
// used below index all three arrays, so they must stay in step.
const QTextFormat::Property kCellBorderStyle[4] = {
    QTextFormat::TableCellTopBorderStyle, QTextFormat::TableCellLeftBorderStyle,
    QTextFormat::TableCellBottomBorderStyle, QTextFormat::TableCellRightBorderStyle};

CellEdge edgeOf(const QTextFormat& format, int side) {
    CellEdge e;
    e.on = format.hasProperty(kCellBorderStyle[side]);
    if (e.on) {
        e.width = format.property(richprop::CellBorderWidth[side]);
        e.brush = format.property(richprop::CellBorderBrush[side]);
        e.style = format.property(kCellBorderStyle[side]);
    }
    return e;
}

// Qt's rule for two lines in one place: the wider one (a side without a width is drawn 3 wide), the first
// when they are as wide.
CellEdge stronger(const CellEdge& a, const CellEdge& b) {
    if (!b.on)
        return a;
    if (!a.on)
        return b;
    auto width = [](const CellEdge& e) { return e.width.isValid() ? e.width.toDouble() : 3.0; };
    // A tie keeps a, so the caller passes the cell's own line first. A line without a width beats
    // one of 2 and loses to one of 4.
    return width(b) > width(a) ? b : a;
}

void setEdge(QTextFormat& format, int side, const CellEdge& e) {
    // whole pixels: Qt ends a line where the one across it begins, and a line of a pixel and a third leaves
    // a notch at the corner
    const QVariant width =
        e.width.isValid() ? QVariant(std::max(1.0, std::round(e.width.toDouble()))) : QVariant();
    const QTextFormat::Property properties[3] = {richprop::CellBorderWidth[side],
                                                 richprop::CellBorderBrush[side], kCellBorderStyle[side]};
    const QVariant* values[3] = {&width, &e.brush, &e.style};
    for (int i = 0; i < 3; ++i) {
        // A side that is off loses all three properties, so no line remains where the neighbour
        // now draws it.
        if (e.on && values[i]->isValid())
            format.setProperty(properties[i], *values[i]);
        else
            format.clearProperty(properties[i]);
    }
}

} // namespace

void separateTableBorders(QTextTable* table, const OwnCellFormat& ownFormat) {
    QTextTableFormat tf = table->format();
    // Also makes a second call harmless: once the lines have been handed over, the table is no
    // longer collapsed and is left alone.
    if (!tf.borderCollapse())
        return;
    const int rows = table->rows(), columns = table->columns();
    // the cells in reading order with their first row and column, and for each place of the grid the cell
    // that covers it (asking a cell for its row is slow in Qt)
    struct Place {
        QTextTableCell cell;
        int row, column;
    };
    std::vector<Place> cells;
    // All formats are read before any cell is changed. The loop below clears inner bottom and
    // right sides as it goes, and the cells below and to the right must still see the lines that
    // stood there.
    std::vector<QTextTableCellFormat> formats;
    std::vector<bool> given; // the format is the one ownFormat gave, not yet the cell's
    // Index into cells for each place of the grid, row by row; -1 until the place is visited.
    std::vector<int> at(size_t(rows) * size_t(columns), -1);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            int& here = at[size_t(r * columns + c)];
            // Reading order makes two looks enough: every place of a merged cell but its first has
            // the same cell above it or to its left. For a cell over two rows and two columns, the
            // second place is found from the left and the lower two from above.
            if (r > 0 && cell == cells[size_t(at[size_t((r - 1) * columns + c)])].cell)
                here = at[size_t((r - 1) * columns + c)];
            else if (c > 0 && cell == cells[size_t(at[size_t(r * columns + c - 1)])].cell)
                here = at[size_t(r * columns + c - 1)];
            if (here >= 0)
                continue;
            here = int(cells.size());
            cells.push_back({cell, r, c});
            std::optional<QTextTableCellFormat> own = ownFormat ? ownFormat(cell) : std::nullopt;
            given.push_back(own.has_value());
            formats.push_back(own ? *std::move(own) : cell.format().toTableCellFormat());
        }
    }
    auto cellAt = [&](int r, int c) { return size_t(at[size_t(r * columns + c)]); };
    for (size_t i = 0; i < cells.size(); ++i) {
        const int r = cells[i].row, c = cells[i].column;
        // The ends are one past the cell's last row and column: a cell starting in row 1 and
        // merged over two rows has rowEnd 3.
        int rowEnd = r + 1, columnEnd = c + 1;
        while (rowEnd < rows && cellAt(rowEnd, c) == i)
            ++rowEnd;
        while (columnEnd < columns && cellAt(r, columnEnd) == i)
            ++columnEnd;
        const QTextTableCellFormat& own = formats[i];
        // Bottom and right start switched off and come on only at the table's edge; elsewhere the
        // cell below or to the right takes over that line.
        CellEdge edges[4] = {edgeOf(own, 0), edgeOf(own, 1), CellEdge(), CellEdge()};
        // A merged cell may border several cells above: one over columns 0 and 1 takes the
        // strongest of its own top line and the bottom lines of both.
        for (int cc = c; r > 0 && cc < columnEnd; ++cc)
            edges[0] = stronger(edges[0], edgeOf(formats[cellAt(r - 1, cc)], 2));
        for (int rr = r; c > 0 && rr < rowEnd; ++rr)
            edges[1] = stronger(edges[1], edgeOf(formats[cellAt(rr, c - 1)], 3));
        if (rowEnd >= rows)
            edges[2] = edgeOf(own, 2);
        if (columnEnd >= columns)
            edges[3] = edgeOf(own, 3);
        QTextTableCellFormat changed = own;
        for (int side = 0; side < 4; ++side)
            setEdge(changed, side, edges[side]);
        // Setting a format costs a document change, so unchanged cells are skipped. A format from
        // ownFormat is set even when nothing changed, because the cell does not have it yet.
        if (given[i] || changed != own)
            cells[i].cell.setFormat(changed);
    }
    tf.setBorderCollapse(false);
    table->setFormat(tf);
}

namespace {

void separateBordersIn(QTextFrame* frame) {
    if (auto* table = qobject_cast<QTextTable*>(frame))
        separateTableBorders(table);
    // Nested tables are child frames of the table they stand in, and separateTableBorders() for
    // one table does not reach them.
    for (QTextFrame* child : frame->childFrames())
        separateBordersIn(child);
}

} // namespace

void separateTableBorders(QTextDocument* document) {
    separateBordersIn(document->rootFrame());
}

QString pictureKindOf(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("jpeg");
    if (bytes.startsWith("BM"))
        return QStringLiteral("bmp");
    // The size test makes sure all four bytes at offset 40 are there.
    if (bytes.size() >= 44 && bytes.mid(40, 4) == QByteArray(" EMF"))
        return QStringLiteral("emf");
    // The patterns with zero bytes need their length given; as plain C strings they would end at
    // the first zero and match far too much. Bytes that fit no pattern give an empty kind.
    if (bytes.startsWith("\xD7\xCD\xC6\x9A") || bytes.startsWith(QByteArray("\x01\x00\x09\x00", 4)) ||
        bytes.startsWith(QByteArray("\x02\x00\x09\x00", 4)))
        return QStringLiteral("wmf");
    return QString();
}

QString listLabel(const QTextBlock& block) {
    const QTextList* list = block.textList();
    if (!list)
        return QString();
    const QTextListFormat f = list->format();
    const int start = f.hasProperty(richprop::ListStart) ? f.intProperty(richprop::ListStart) : 1;
    // itemNumber() counts from 0, so the first item of a list starting at 3 gets 3, which
    // lower-case letters show as "c.".
    const int n = list->itemNumber(block) + start;
    // Comes before the style, so a list with its own bullet character shows it whatever style it
    // has.
    if (f.hasProperty(richprop::ListBullet))
        return f.stringProperty(richprop::ListBullet);
    QString number;
    switch (f.style()) {
    case QTextListFormat::ListDisc:
        return QString(QChar(0x2022));
    case QTextListFormat::ListCircle:
        return QString(QChar(0x25E6));
    case QTextListFormat::ListSquare:
        return QString(QChar(0x25AA));
    case QTextListFormat::ListLowerAlpha:
        number = letters(n, false);
        break;
    case QTextListFormat::ListUpperAlpha:
        number = letters(n, true);
        break;
    case QTextListFormat::ListLowerRoman:
        number = roman(n, false);
        break;
    case QTextListFormat::ListUpperRoman:
        number = roman(n, true);
        break;
    default:
        number = QString::number(n);
        break;
    }
    // Asks whether the suffix is set, not whether it is empty: a list that sets an empty suffix
    // shows none, and only one that sets nothing gets the full stop.
    const QString suffix =
        f.hasProperty(QTextFormat::ListNumberSuffix) ? f.numberSuffix() : QStringLiteral(".");
    return f.numberPrefix() + number + suffix;
}

bool needsOwnListLabel(const QTextList* list) {
    if (!list)
        return false;
    const QTextListFormat f = list->format();
    // A start of 1 that is set explicitly needs no label of ours, as Qt counts from 1 too.
    return (f.hasProperty(richprop::ListStart) && f.intProperty(richprop::ListStart) != 1) ||
           f.hasProperty(richprop::ListBullet);
}

void markForList(QTextBlockFormat& format, const QTextList* list) {
    if (needsOwnListLabel(list))
        format.setProperty(QTextFormat::ListStyle, int(QTextListFormat::ListStyleUndefined));
    else
        format.clearProperty(QTextFormat::ListStyle);
}

bool hasOwnListLabel(const QTextBlock& block) {
    // The mark alone is not enough: a block outside any list may still carry it and has no label
    // to draw.
    return block.textList() && block.blockFormat().hasProperty(QTextFormat::ListStyle) &&
           block.blockFormat().intProperty(QTextFormat::ListStyle) == QTextListFormat::ListStyleUndefined;
}

void paintListLabels(QPainter* painter, const QTextDocument* document, const QRectF& clip,
                     const QBrush& textBrush) {
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.isVisible() || !hasOwnListLabel(block))
            continue;
        const QTextLayout* text = block.layout();
        // Tested before blockBoundingRect(), which in Qt's own layout would first lay the document
        // out as far as this block.
        if (!text || text->lineCount() == 0)
            continue; // not laid out yet, so not on the screen either
        const QRectF box = layout->blockBoundingRect(block);
        // Skips the block but does not end the loop: blocks of neighbouring table cells do not
        // come in order of height, so a later one may still meet clip.
        if (box.top() > clip.bottom() || box.bottom() < clip.top())
            continue;
        paintListLabel(painter, block, box.topLeft(), textBrush);
    }
}

void paintListLabel(QPainter* painter, const QTextBlock& block, const QPointF& topLeft,
                    const QBrush& textBrush) {
    const QTextLayout* text = block.layout();
    // Does not ask for the mark, so it draws the label of any laid-out list item; choosing the
    // blocks is up to the caller.
    if (!block.textList() || !text || text->lineCount() == 0)
        return;
    QPaintDevice* device = block.document()->documentLayout()->paintDevice();
    // where and how Qt draws a list item's label: left of the first line, a blank away from it
    const QTextCharFormat charFormat = QTextCursor(block).charFormat();
    // The font is tied to the layout's paint device so that its metrics match the resolution the
    // text was laid out at.
    const QFont font = device ? QFont(charFormat.font(), device) : charFormat.font();
    const QFontMetrics metrics(font);
    const QTextLine first = text->lineAt(0);
    const QPointF pos = topLeft.toPoint() + first.naturalTextRect().topLeft().toPoint();
    const QTextListFormat::Style style = block.textList()->format().style();
    // a bullet of its own character is drawn as text, as the labels of numbers are
    const bool ownBullet = block.textList()->format().hasProperty(richprop::ListBullet);
    const bool shape = style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
                       style == QTextListFormat::ListSquare;
    const bool bullet = shape && !ownBullet;
    const QString label = listLabel(block);
    // The division is of whole numbers. With a line spacing of 20, a height of 18 and a blank of
    // 4, a bullet is 6 by 6, starts 10 to the left of the text and sits 9 - 3 = 6 below the line's
    // top.
    QSizeF size = bullet ? QSizeF(metrics.lineSpacing() / 3, metrics.lineSpacing() / 3)
                         : QSizeF(metrics.horizontalAdvance(label), metrics.height());
    QRectF r(pos, size);
    r.translate(-metrics.horizontalAdvance(QLatin1Char(' ')) - size.width(),
                (metrics.height() / 2) - (size.height() / 2));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QBrush foreground =
        charFormat.foreground().style() == Qt::NoBrush ? textBrush : charFormat.foreground();
    painter->setPen(QPen(foreground, 0));
    if (style == QTextListFormat::ListDisc && bullet) {
        painter->setBrush(textBrush);
        painter->setPen(Qt::NoPen);
        painter->drawEllipse(r);
    } else if (style == QTextListFormat::ListCircle && bullet) {
        painter->setPen(QPen(textBrush, 0));
        // Half a pixel across and down puts the thin outline on pixel centres, where it is drawn
        // sharp.
        painter->drawEllipse(r.translated(0.5, 0.5));
    } else if (style == QTextListFormat::ListSquare && bullet) {
        painter->fillRect(r, textBrush);
    } else {
        QTextLayout line(label, font, device);
        line.setCacheEnabled(true);
        // AlignAbsolute keeps left meaning left for right-to-left labels too.
        line.setTextOption(QTextOption(Qt::AlignLeft | Qt::AlignAbsolute));
        line.beginLayout();
        QTextLine l = line.createLine();
        if (l.isValid())
            l.setLeadingIncluded(true);
        line.endLayout();
        // Uses the top of the first line rather than r.top(), so that the label starts level with
        // the text beside it.
        line.draw(painter, QPointF(r.left(), pos.y()));
    }
    painter->restore();
}

namespace {

void frameLines(const QTextFrame* frame, const std::function<void(const QString&)>& line) {
    if (qobject_cast<const QTextTable*>(frame)) {
        // A table is gathered whole before its lines are passed on, as the rows of nested tables
        // must wait for the row around them. Outside tables each paragraph goes out as it is met.
        QStringList lines;
        appendFrame(frame, lines);
        for (const QString& l : lines)
            line(l);
        return;
    }
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            frameLines(child, line);
        else if (it.currentBlock().isValid())
            line(blockLine(it.currentBlock()));
    }
}

} // namespace

void documentLines(const QTextDocument* document, const std::function<void(const QString&)>& line) {
    frameLines(document->rootFrame(), line);
}

QString documentText(const QTextDocument* document) {
    QStringList lines;
    documentLines(document, [&](const QString& l) { lines.append(l); });
    // The newline stands between lines only, with none after the last.
    return lines.join(QLatin1Char('\n'));
}

} // namespace examica
