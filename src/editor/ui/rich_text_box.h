#pragma once

#include "platform/codepage.h"

#include <QTextEdit>

namespace examica {

// The read-only display of question texts, hints, fixed texts and protocols. A value that begins with "{\rtf"
// is shown as an RTF document, anything else as plain text without its trailing blanks. The vertical scroll
// bar is always there. Lines are wrapped at the box's width, or not with horizontal scrolling switched on;
// either way the horizontal bar shows when something (a wide table) does not fit.
class RichTextBox : public QTextEdit {
    Q_OBJECT
  public:
    // the rows of a piece of a long table as the box reads it (the value keeps the table whole)
    static constexpr int kTableRowsPerPiece = 32;
    explicit RichTextBox(QWidget* parent = nullptr);
    void setValue(const Bytes& value);
    const Bytes& value() const { return m_value; }
    void setHorizontalScrolling(bool on);
    bool horizontalScrolling() const { return m_hscroll; }
    void setBackground(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Bytes m_value;
    bool m_hscroll = false;
};

// Draws, over a text control's viewport after Qt has painted it, the labels of the lists that start elsewhere
// than 1 (Qt numbers every list from 1).
void paintListLabelsOver(QTextEdit* edit, const QRect& area);

} // namespace examica
