#include "editor/ui/rich_text_box.h"

#include "editor/rtf_reader.h"

namespace examica {

RichTextBox::RichTextBox(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrolling(false);
    setUndoRedoEnabled(false);
}

void RichTextBox::setValue(const Bytes& value) {
    m_value = value;
    if (value.compare(0, 5, "{\\rtf") == 0) {
        readRtf(value, document());
    } else {
        Bytes plain = value;
        while (!plain.empty() && plain.back() == ' ')
            plain.pop_back();
        readPlainText(plain, document());
    }
}

void RichTextBox::setHorizontalScrolling(bool on) {
    m_hscroll = on;
    setLineWrapMode(on ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void RichTextBox::setBackground(const QColor& colour) {
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    setPalette(p);
}

} // namespace examica
