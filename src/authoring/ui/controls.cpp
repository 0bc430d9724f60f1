#include "authoring/ui/controls.h"

#include "app/ui/resources.h"

#include <QLabel>
#include <QPushButton>

namespace examica {

QPushButton* commandButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                           const char* pictureName, const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setFont(QFont(QStringLiteral("Arial"), 12));
    const int side = std::max(8, std::min(16, geometry.height() - 6));
    b->setIcon(QIcon(picture(QString::fromLatin1(pictureName), QSize(side, side))));
    b->setIconSize(QSize(side, side));
    b->setToolTip(tip);
    // A style sheet takes the button out of the desktop style; the focus frame shows where Enter goes.
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(255,255,255); border: 1px solid "
                                    "rgb(120,120,120); padding: 0px 2px; }"
                                    "QPushButton:focus { border: 1px dotted black; }"
                                    "QPushButton:pressed { background-color: rgb(220,220,220); }"
                                    "QPushButton:disabled { color: rgb(140,140,140); }"));
    b->setAutoDefault(true);
    return b;
}

QLabel* plainLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                   const QFont& font, const QColor& colour, const QColor& background) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    if (background.isValid()) {
        p.setColor(QPalette::Window, background);
        l->setAutoFillBackground(true);
    } else {
        l->setAttribute(Qt::WA_TranslucentBackground);
    }
    l->setPalette(p);
    return l;
}

void fitText(QLabel* label) {
    QFont f = label->font();
    auto fits = [&] {
        const QFontMetrics m(f);
        return m.horizontalAdvance(label->text()) <= label->width() &&
               m.tightBoundingRect(label->text()).height() <= label->height();
    };
    while (f.pointSize() > 6 && !fits())
        f.setPointSize(f.pointSize() - 1);
    label->setFont(f);
}

void setWindowColour(QWidget* w, const QColor& colour) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

} // namespace examica
