#include "editor/cell_text.h"

#include "editor/rich_document.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>

namespace examica {

namespace {

// Qt's text layout measures lengths in 1/64 of a pixel, cutting off what is finer.
qreal fixed(qreal v) {
    return std::trunc(v * 64) / 64;
}

// What Qt scales margins, indents and line heights by: the device's resolution against the screen's.
qreal deviceScale(const QPaintDevice* device) {
    int screen = 100;
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        screen = 96;
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen = qRound(primary->logicalDotsPerInchY());
    return device && device->logicalDpiY() != screen ? qreal(device->logicalDpiY()) / screen : 1.0;
}

qreal blockIndent(const QTextDocument* doc, const QTextBlockFormat& format, qreal scale) {
    qreal indent = format.indent();
    if (const auto* list = qobject_cast<const QTextList*>(doc->objectForFormat(format)))
        indent += list->format().indent();
    if (indent == 0)
        return 0;
    return fixed(indent * scale * doc->indentWidth());
}

// An alignment as it stands on the page: left and right swap in right-to-left text unless absolute.
Qt::Alignment visualAlignment(Qt::LayoutDirection dir, Qt::Alignment align) {
    if (!(align & Qt::AlignHorizontal_Mask))
        align |= Qt::AlignLeft;
    if (!(align & Qt::AlignAbsolute) && (align & (Qt::AlignLeft | Qt::AlignRight))) {
        if (dir == Qt::RightToLeft)
            align ^= (Qt::AlignLeft | Qt::AlignRight);
        align |= Qt::AlignAbsolute;
    }
    return align;
}

// The height of a line of text as a block's line height makes it (what QTextBlockFormat::lineHeight gives).
qreal lineHeightOf(int type, qreal value, qreal text, qreal scale) {
    switch (type) {
    case QTextBlockFormat::ProportionalHeight:
        return text * value / 100;
    case QTextBlockFormat::FixedHeight:
        return value * scale;
    case QTextBlockFormat::MinimumHeight:
        return std::max(text, value * scale);
    case QTextBlockFormat::LineDistanceHeight:
        return text + value * scale;
    default:
        return text;
    }
}

} // namespace

bool isCellTextObject(const QTextBlock& block) {
    if (block.length() != 2 || !block.isVisible())
        return false;
    const auto it = block.begin();
    return !it.atEnd() && it.fragment().charFormat().objectType() == kCellTextObject;
}

void hideCellText(QTextDocument* document) {
    // the blocks of a cell follow one another; a cell begins after a frame mark, and one also ends a nested
    // table, after which Qt lays out the cell's text itself
    bool hiding = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (isCellTextObject(block)) {
            hiding = true;
        } else if (hiding) {
            // the marks Qt keeps in a document's raw text where a frame or table cell begins and a frame ends
            constexpr char16_t frameStart = 0xFDD0, frameEnd = 0xFDD1;
            const QChar before = document->characterAt(block.position() - 1);
            if (before == QChar(frameStart) || before == QChar(frameEnd))
                hiding = false;
            else
                block.setVisible(false);
        }
    }
}

std::vector<QTextBlock> cellTextBlocks(const QTextBlock& block) {
    std::vector<QTextBlock> blocks;
    for (QTextBlock b = block.next(); b.isValid() && !b.isVisible(); b = b.next())
        blocks.push_back(b);
    return blocks;
}

qreal layOutCellText(const std::vector<QTextBlock>& blocks, qreal width, qreal* minimumWidth) {
    if (minimumWidth)
        *minimumWidth = 0;
    if (blocks.empty())
        return 0;
    const QTextDocument* doc = blocks.front().document();
    const QPaintDevice* device = doc->documentLayout()->paintDevice();
    const qreal scale = deviceScale(device);
    const QTextOption defaultOption = doc->defaultTextOption();
    const bool manualWrap = doc->pageSize().width() < 0;
    // as Qt lays out the blocks of a frame: the larger of two margins between blocks, none above the first
    // nor below the last; each line as tall as its text (or as the block's line height asks), whole pixels
    qreal y = 0;
    QTextBlockFormat previous;
    bool first = true;
    for (const QTextBlock& block : blocks) {
        const QTextBlockFormat format = block.blockFormat();
        if (!first) {
            const qreal margin = std::max(format.topMargin(), previous.bottomMargin());
            if (margin > 0)
                y += fixed(margin * (device ? scale : 1.0));
        }
        first = false;
        previous = format;
        const Qt::LayoutDirection dir = block.textDirection();
        const qreal indent = blockIndent(doc, format, scale);
        const qreal left = fixed(format.leftMargin()) + (dir == Qt::RightToLeft ? 0 : indent);
        const qreal right = width - fixed(format.rightMargin()) - (dir == Qt::RightToLeft ? indent : 0);

        QTextOption option = defaultOption;
        option.setTextDirection(dir);
        if (format.hasProperty(QTextFormat::TabPositions))
            option.setTabs(format.tabPositions());
        const Qt::Alignment align =
            format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : option.alignment();
        option.setAlignment(visualAlignment(dir, align));
        if (manualWrap || format.nonBreakableLines())
            option.setWrapMode(QTextOption::ManualWrap);
        const int heightType = format.lineHeightType();
        const qreal heightValue = format.lineHeight();
        const qreal textIndent = fixed(format.textIndent());

        QTextLayout* layout = block.layout();
        layout->setTextOption(option);
        layout->setPosition(QPointF(0, y));
        // an empty paragraph right before a nested table takes no room: Qt puts it into the table's border
        const bool beforeTable = block.length() == 1 && &block == &blocks.back() &&
                                 !format.hasProperty(QTextFormat::BackgroundBrush) &&
                                 !format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) &&
                                 qobject_cast<QTextTable*>(doc->frameAt(block.position() + 1)) &&
                                 doc->frameAt(block.position() + 1)->firstPosition() == block.position() + 1;
        const qreal top = y;
        qreal bottom = y;
        bool firstLine = true;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            qreal l = left, r = right;
            if (firstLine) {
                if (dir == Qt::LeftToRight)
                    l += textIndent;
                else
                    r -= textIndent;
                firstLine = false;
            }
            line.setLineWidth(std::max<qreal>(0, r - l));
            if (line.naturalTextWidth() > r - l)
                line.setLineWidth(line.naturalTextWidth()); // a picture wider than the cell stands out of it
            // the height of the line, and how far its text moves down in it, as the block's line height asks
            const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
            const qreal lineHeight = fixed(lineHeightOf(heightType, heightValue, raw, scale));
            const qreal lineBottom = fixed(lineHeightOf(heightType, heightValue, line.height(), scale));
            qreal adjustment = 0;
            if (heightType == QTextBlockFormat::FixedHeight)
                adjustment = fixed(line.ascent() + std::max(line.leading(), 0.0)) - fixed(lineHeight * 4 / 5);
            else if (heightType == QTextBlockFormat::MinimumHeight)
                adjustment = fixed(line.height()) - lineHeight;
            line.setPosition(QPointF(l, y - top - adjustment));
            bottom = y + lineBottom;
            y += lineHeight;
        }
        layout->endLayout();
        y = beforeTable ? top : std::max(y, bottom);
        if (minimumWidth)
            *minimumWidth = std::max(*minimumWidth, layout->minimumWidth() + fixed(format.leftMargin()) +
                                                        fixed(format.rightMargin()) + indent);
    }
    return y;
}

namespace {

// The width the text of a cell was last laid out at (and the way it was wrapped then), the height it took and
// the width it cannot do with less of, kept with the block of its object.
struct Laid : QTextBlockUserData {
    qreal width = -1;
    int wrap = -1;
    qreal height = 0;
    qreal minimumWidth = 0;
};

} // namespace

// The width Qt gives the text of the cell that holds position when it lays out the cell's table, as far as
// the widths its columns are given tell (the reader gives every column one, and a table with borders of its
// own cells has no spacing between them); -1 where they do not. Only a guess to lay the text out once: Qt
// widens a column for a cell whose text cannot do with less, and the text is laid out again at the width Qt
// gives. What it finds of a table and of a cell format is kept for the next cell, most often of the same
// table.
qreal CellTextLayout::expectedWidth(QTextDocument* doc, int position, qreal scale) {
    auto* table = qobject_cast<QTextTable*>(doc->frameAt(position));
    if (!table)
        return -1;
    if (table != m_table || scale != m_scale) {
        m_table = table;
        m_scale = scale;
        m_edges.clear();
        m_sides.clear();
        const QTextTableFormat format = table->format();
        const QList<QTextLength> columns = format.columnWidthConstraints();
        m_padding = fixed(format.cellPadding() * scale);
        if (format.borderCollapse() || format.border() != 0 || format.cellSpacing() != 0 ||
            columns.size() != table->columns())
            return -1;
        // whole pixels, each column's rounding carried over to the next, as Qt makes them
        qreal x = 0, error = 0;
        m_edges.push_back(0);
        for (const QTextLength& column : columns) {
            if (column.type() != QTextLength::FixedLength) {
                m_edges.clear();
                return -1;
            }
            const qreal exact = fixed(column.rawValue() * scale);
            const qreal whole = std::floor(exact - error + 0.5);
            error = whole - exact;
            m_edges.push_back(x += whole);
        }
    }
    const QTextTableCell cell = table->cellAt(position);
    const int first = cell.column(), end = first + cell.columnSpan();
    if (end >= int(m_edges.size()))
        return -1;
    // less the cell's padding and its own borders at the sides
    const int index = cell.tableCellFormatIndex();
    auto sides = m_sides.find(index);
    if (sides == m_sides.end()) {
        const QTextFormat own = cell.format();
        static constexpr QTextFormat::Property padding[2] = {QTextFormat::TableCellLeftPadding,
                                                             QTextFormat::TableCellRightPadding};
        static constexpr QTextFormat::Property border[2] = {QTextFormat::TableCellLeftBorder,
                                                            QTextFormat::TableCellRightBorder};
        static constexpr QTextFormat::Property style[2] = {QTextFormat::TableCellLeftBorderStyle,
                                                           QTextFormat::TableCellRightBorderStyle};
        qreal taken = 0;
        for (int side = 0; side < 2; ++side) {
            taken +=
                own.hasProperty(padding[side]) ? fixed(own.doubleProperty(padding[side]) * scale) : m_padding;
            if (own.hasProperty(style[side]))
                taken +=
                    fixed((own.hasProperty(border[side]) ? own.doubleProperty(border[side]) : 3.0) * scale);
        }
        sides = m_sides.insert(index, taken);
    }
    return m_edges[size_t(end)] - m_edges[size_t(first)] - *sides;
}

namespace {

Laid* laidOf(QTextBlock block) {
    auto* laid = static_cast<Laid*>(block.userData());
    if (!laid) {
        laid = new Laid;
        block.setUserData(laid);
    }
    return laid;
}

// Whether the text blocks behind an object still have the lines they were given (an edit takes them away).
bool stillLaidOut(const QTextBlock& block) {
    for (QTextBlock b = block.next(); b.isValid() && !b.isVisible(); b = b.next())
        if (b.layout()->lineCount() == 0)
            return false;
    return true;
}

} // namespace

CellTextLayout::CellTextLayout(QTextDocument* document) : QObject(document) {
    document->documentLayout()->registerHandler(kCellTextObject, this);
}

QSizeF CellTextLayout::intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat&) {
    const QTextBlock block = doc->findBlock(posInDocument);
    // Qt asks while it lays out the object's line, whose width it has just set: unlimited while it finds the
    // widths the columns want, then the cell's width. The text is laid out at the width the cell is expected
    // to get, and the object is as wide as the text needs at least, so that Qt widens a column where the
    // text needs it (a long word, or lines that are not wrapped); at the width the cell gets, it is laid out
    // again only if that is not the one expected.
    const QTextLayout* own = block.layout();
    const qreal line = own->lineCount() > 0 ? own->lineAt(own->lineCount() - 1).width() : -1;
    Laid* laid = laidOf(block);
    qreal width = line;
    if (line < 0 || line >= 1e6) {
        width = expectedWidth(doc, posInDocument, deviceScale(doc->documentLayout()->paintDevice()));
        if (width < 0)
            width = laid->width >= 0 ? laid->width : 1e5; // a width that tells what the text needs
    }
    const int wrap = int(doc->defaultTextOption().wrapMode());
    if (width != laid->width || wrap != laid->wrap || !stillLaidOut(block)) {
        laid->height = std::ceil(layOutCellText(cellTextBlocks(block), width, &laid->minimumWidth));
        laid->width = width;
        laid->wrap = wrap;
    }
    return QSizeF(std::max<qreal>(1, laid->minimumWidth), laid->height);
}

void CellTextLayout::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                                const QTextFormat&) {
    const QTextBlock block = doc->findBlock(posInDocument);
    const std::vector<QTextBlock> blocks = cellTextBlocks(block);
    if (blocks.empty())
        return;
    if (!stillLaidOut(block)) {
        const Laid* laid = laidOf(block);
        if (laid->width < 0)
            return;
        layOutCellText(blocks, laid->width); // the document changed since; Qt asks for the height anew
    }
    // the text begins where the object's line does, wherever the line puts the object
    QPointF origin = rect.topLeft();
    const QTextLayout* own = block.layout();
    if (own->lineCount() > 0) {
        const QTextLine line = own->lineAt(0);
        const Qt::Alignment align = own->textOption().alignment();
        const qreal spare = line.width() - line.naturalTextWidth();
        if (align & Qt::AlignRight)
            origin.rx() -= spare;
        else if (align & Qt::AlignHCenter)
            origin.rx() -= spare / 2;
    }
    const QBrush text = painter->pen().brush();
    for (const QTextBlock& b : blocks) {
        QTextLayout* layout = b.layout();
        const QPointF at = origin + layout->position();
        const QBrush background = b.blockFormat().background();
        if (background.style() != Qt::NoBrush)
            painter->fillRect(layout->boundingRect().translated(at), background);
        if (b.textList())
            paintListLabel(painter, b, at, text);
        layout->draw(painter, origin);
    }
}

} // namespace examica
