#pragma once

#include <QStyledItemDelegate>

class QAbstractButton;
class QTreeWidget;

namespace examica {

// Draws the rows of the question list so that the learner sees where the keyboard is: the selected row on a
// pale background that keeps its label's colour (the colour of the indication mode stays readable), in
// whatever window has the focus, and the current row of the focused list framed.
class RowMarkDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The pale background of a selected row.
QColor selectedRowBackground();

// Gives a button a frame of three pixels while it has the keyboard focus, drawn over whatever its style
// draws.
void showFocusFrame(QAbstractButton* button);

} // namespace examica
