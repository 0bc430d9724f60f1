#include "editor/ui/rich_text_box.h"

#include "editor/cell_text.h"
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>

namespace examica {

RichTextBox::RichTextBox(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrolling(false);
    setUndoRedoEnabled(false);
    new CellTextLayout(document());
}

void RichTextBox::setValue(const Bytes& value) {
    m_value = value;
    // Nothing is laid out while the document is read; given its page again, Qt lays out the first screen at
    // once and the rest in steps while the window is already in use. Long tables are read in pieces for that:
    // Qt lays out a table whole.
    QTextDocument* doc = document();
    const QSizeF page = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0));
    if (value.compare(0, 5, "{\\rtf") == 0) {
        ReadOptions options;
        options.tableRowsPerPiece = kTableRowsPerPiece;
        options.cellTextObjects = true;
        options.separateBorders = true;
        options.edgeTolerance = kDisplayEdgeTolerance;
        options.maxTableLevels = kDisplayTableLevels;
        readRtf(value, doc, options);
        hideCellText(doc);
    } else {
        Bytes plain = value;
        while (!plain.empty() && plain.back() == ' ')
            plain.pop_back();
        readPlainText(plain, doc);
    }
    doc->setPageSize(page);
}

void RichTextBox::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    paintListLabelsOver(this, event->rect());
}

void paintListLabelsOver(QTextEdit* edit, const QRect& area) {
    QPainter painter(edit->viewport());
    const QPointF scrolled(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
    painter.translate(-scrolled);
    paintListLabels(&painter, edit->document(), QRectF(area).translated(scrolled), edit->palette().text());
}

void RichTextBox::setHorizontalScrolling(bool on) {
    m_hscroll = on;
    setLineWrapMode(on ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    // Wrapped lines never need the bar; a table or picture wider than the box still does, and is reached
    // with it. The text reflows, so it is shown from its left side again.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setValue(0);
}

void RichTextBox::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
}

} // namespace examica
