/*
 * Builds the fixed-size window that shows a question's hint in a rich-text box filling it
 * entirely. The caller passes caption and text in code page 1251 and runs the dialog.
 */
#include "testing/ui/hint_window.h"

#include "app/state.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "editor/ui/rich_text_box.h"

#include <QGuiApplication>
#include <QScreen>

namespace examica {

WinHint::WinHint(const Bytes& caption, const Bytes& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    const AppState& s = state();
    setObjectName(QStringLiteral("WinHint"));
    setWindowTitle(from1251(caption));
    setWindowIcon(programIcon());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, qcolor(WINCLR));
    setPalette(p);
    // The base size of 350 x 250 is scaled to the screen: with KW at 1.28 the width is 448 pixels.
    const QSize size(qRound(350 * s.KW), qRound(250 * s.KH));
    setFixedSize(size);

    auto* box = new RichTextBox(this);
    box->setObjectName(QStringLiteral("Edit1"));
    box->setGeometry(QRect(QPoint(0, 0), size));
    box->setBackground(qcolor(WINCLR));
    box->setHorizontalScrolling(false);
    box->setTabChangesFocus(true);
    box->setValue(text);

    // With no primary screen the window is left where Qt places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

} // namespace examica
