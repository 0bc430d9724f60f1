/*
 * Runs a bare modal window, scaled by KW and KH from the application state, and returns once it is
 * closed.
 */
#include "app/ui/module_placeholders.h"

#include "app/state.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"

#include <QDialog>
#include <QShortcut>

namespace examica {
namespace {

void runPlaceholder(const char* name, Qt::WindowFlags flags, const QString& title, QPoint at) {
    const AppState& s = state();
    QDialog w(nullptr, flags);
    w.setObjectName(QString::fromLatin1(name));
    w.setWindowTitle(title);
    w.setWindowIcon(programIcon());
    w.setAutoFillBackground(true);
    QPalette p = w.palette();
    p.setColor(QPalette::Window, qcolor(WINCLR));
    w.setPalette(p);
    // The size is fixed in whole pixels: a KW of 1.5 gives a width of 1200.
    w.setFixedSize(int(800 * s.KW), int(570 * s.KH));
    w.move(at);
    // The window has no controls, and its caller asks for no frame, so this shortcut is the way
    // out. It is a child of the dialog and goes with it.
    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), &w);
    altX->setContext(Qt::WindowShortcut);
    QObject::connect(altX, &QShortcut::activated, &w, &QDialog::accept);
    w.exec();
}

} // namespace

void placeholderTester() {
    runPlaceholder("WinTest", Qt::Dialog | Qt::FramelessWindowHint, QString::fromLatin1(CNAMEAPP),
                   QPoint(0, 0));
}

} // namespace examica
