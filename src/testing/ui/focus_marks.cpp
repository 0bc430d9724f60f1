/*
 * Marks where the keyboard focus is in the testing window. Buttons get an event filter that lets
 * the button paint itself and then draws a frame over it. List rows get a delegate that changes
 * the style option, lets the style draw the row and adds a frame of its own. Both frames use the
 * same colour.
 */
#include "testing/ui/focus_marks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace examica {
namespace {

const QColor kFrame(0, 0, 160);

class FocusFramePainter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = static_cast<QWidget*>(watched);
        switch (event->type()) {
        // A style need not repaint a button when the focus moves, so a repaint is asked for;
        // without it a frame could stay behind or fail to appear.
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            w->update();
            break;
        case QEvent::Paint: {
            if (!w->hasFocus())
                break;
            // the button draws itself first, the frame goes over it
            removeEventFilterOnce(w, event);
            QPainter p(w);
            p.setPen(QPen(kFrame, 3));
            p.setBrush(Qt::NoBrush);
            // The pen is 3 pixels wide and centred on its path, so an inset of 1.5 keeps the whole
            // stroke inside the button.
            p.drawRect(QRectF(w->rect()).adjusted(1.5, 1.5, -1.5, -1.5));
            // The button has already handled this paint event; passing it on would paint the
            // button again, over the frame.
            return true;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // The filter is taken off while the event is sent again, otherwise the paint event would come
    // straight back to eventFilter and recurse without end.
    void removeEventFilterOnce(QWidget* w, QEvent* event) {
        w->removeEventFilter(this);
        QCoreApplication::sendEvent(w, event);
        w->installEventFilter(this);
    }
};

} // namespace

QColor selectedRowBackground() {
    return QColor(255, 236, 160);
}

void RowMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const bool selected = o.state & QStyle::State_Selected;
    // Read before the focus bit is cleared further down.
    const bool framed = (o.state & QStyle::State_HasFocus) && o.widget && o.widget->hasFocus();
    if (selected) {
        // the label's own colour on a pale background, the same whether the list has the focus or not
        const QColor text = o.palette.color(QPalette::Text);
        // The style picks the colour group by whether the window is active and the view enabled,
        // so all three are set alike.
        for (const QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            o.palette.setColor(g, QPalette::Highlight, selectedRowBackground());
            o.palette.setColor(g, QPalette::HighlightedText, text);
        }
    }
    o.state &= ~QStyle::State_HasFocus; // the style's own dotted frame is replaced by the one below
    const QWidget* view = o.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, view);
    if (framed) {
        painter->save();
        painter->setPen(QPen(kFrame, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(o.rect).adjusted(1, 1, -1, -1));
        painter->restore();
    }
}

void showFocusFrame(QAbstractButton* button) {
    // The button is the filter's parent, so the filter is deleted together with it.
    button->installEventFilter(new FocusFramePainter(button));
}

} // namespace examica
