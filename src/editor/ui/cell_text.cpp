#include "editor/ui/cell_text.h"

#include "editor/rich_document.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>

namespace examica {

namespace {

// Qt's text layout measures lengths in 1/64 of a pixel.
qreal fixed(qreal v) {
    return std::round(v * 64) / 64;
}

// What Qt scales margins and indents by on a device whose resolution is not the usual 96 dpi.
qreal deviceScale(const QPaintDevice* device) {
    return device && device->logicalDpiY() != 96 ? device->logicalDpiY() / 96.0 : 1.0;
}

qreal blockIndent(const QTextBlock& block, const QTextBlockFormat& format, const QPaintDevice* device) {
    qreal indent = format.indent();
    if (const QTextList* list = block.textList())
        indent += list->format().indent();
    if (indent == 0)
        return 0;
    return fixed(indent * deviceScale(device) * block.document()->indentWidth());
}

void hideIn(QTextFrame* frame) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    if (cell.row() != r || cell.column() != c)
                        continue;
                    bool hiding = false;
                    for (auto it = cell.begin(); !it.atEnd(); ++it) {
                        if (it.currentFrame()) {
                            hiding = false; // a nested table, and what follows it, Qt lays out itself
                            continue;
                        }
                        QTextBlock block = it.currentBlock();
                        if (isCellTextObject(block))
                            hiding = true;
                        else if (hiding)
                            block.setVisible(false);
                    }
                }
        }
        hideIn(child);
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
    hideIn(document->rootFrame());
}

std::vector<QTextBlock> cellTextBlocks(const QTextBlock& block) {
    std::vector<QTextBlock> blocks;
    for (QTextBlock b = block.next(); b.isValid() && !b.isVisible(); b = b.next())
        blocks.push_back(b);
    return blocks;
}

qreal layOutCellText(const std::vector<QTextBlock>& blocks, qreal width) {
    if (blocks.empty())
        return 0;
    const QTextDocument* doc = blocks.front().document();
    const QPaintDevice* device = doc->documentLayout()->paintDevice();
    const qreal scale = deviceScale(device);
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
        const qreal indent = blockIndent(block, format, device);
        const qreal left = fixed(format.leftMargin()) + (dir == Qt::RightToLeft ? 0 : indent);
        const qreal right = width - fixed(format.rightMargin()) - (dir == Qt::RightToLeft ? indent : 0);

        QTextOption option = doc->defaultTextOption();
        option.setTextDirection(dir);
        option.setTabs(format.tabPositions());
        const Qt::Alignment align =
            format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : option.alignment();
        option.setAlignment(QStyle::visualAlignment(dir, align));
        if (format.nonBreakableLines() || doc->pageSize().width() < 0)
            option.setWrapMode(QTextOption::ManualWrap);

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
                    l += fixed(format.textIndent());
                else
                    r -= fixed(format.textIndent());
                firstLine = false;
            }
            line.setLineWidth(std::max<qreal>(0, r - l));
            if (line.naturalTextWidth() > r - l)
                line.setLineWidth(line.naturalTextWidth()); // a picture wider than the cell stands out of it
            // the height of the line, and how far its text moves down in it, as the block's line height asks
            const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
            const qreal lineHeight = fixed(format.lineHeight(raw, scale));
            const qreal lineBottom = fixed(format.lineHeight(line.height(), scale));
            qreal adjustment = 0;
            if (format.lineHeightType() == QTextBlockFormat::FixedHeight)
                adjustment = fixed(line.ascent() + std::max(line.leading(), 0.0)) - fixed(lineHeight * 4 / 5);
            else if (format.lineHeightType() == QTextBlockFormat::MinimumHeight)
                adjustment = fixed(line.height()) - lineHeight;
            line.setPosition(QPointF(l, y - top - adjustment));
            bottom = y + lineBottom;
            y += lineHeight;
        }
        layout->endLayout();
        y = beforeTable ? top : std::max(y, bottom);
    }
    return y;
}

namespace {

// The width and height the text of a cell was last laid out at, kept with the block of its object.
struct Laid : QTextBlockUserData {
    qreal width = -1;
    qreal height = 0;
};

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
    // Qt asks while it lays out the object's line, whose width it has just set: unlimited when it finds the
    // widths the columns want (the object wants none), the cell's width when it lays the cell out
    const QTextLayout* own = block.layout();
    const qreal width = own->lineCount() > 0 ? own->lineAt(own->lineCount() - 1).width() : -1;
    Laid* laid = laidOf(block);
    if (width >= 0 && width < 1e6 && (width != laid->width || !stillLaidOut(block))) {
        laid->height = std::ceil(layOutCellText(cellTextBlocks(block), width));
        laid->width = width;
    }
    return QSizeF(1, laid->height);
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
    const QPointF origin = rect.topLeft();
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
