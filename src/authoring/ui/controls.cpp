#include "authoring/ui/controls.h"

#include "app/ui/resources.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace examica {

int commandButtonContentWidth(const QFontMetrics& font, const QString& text, int iconSide) {
    // picture, the gap Qt leaves before the text, the text, 2 px of padding and 1 px of border on each side
    return iconSide + 4 + font.horizontalAdvance(text) + 2 * 2 + 2 * 1;
}

QPushButton* commandButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                           const char* pictureName, const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    const int side = std::max(8, std::min(16, geometry.height() - 6));
    // The caption beside its picture, within the padding and border below: where it does not fit (a narrow
    // button on a small screen), the font is made smaller point by point, so that nothing is cut.
    QFont font(QStringLiteral("Arial"), 12);
    while (font.pointSize() > 6 &&
           commandButtonContentWidth(QFontMetrics(font), text, side) > geometry.width())
        font.setPointSize(font.pointSize() - 1);
    b->setFont(font);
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
