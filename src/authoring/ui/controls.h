#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QFontMetrics;
class QLabel;
class QPushButton;
class QWidget;

namespace examica {

// The controls the authoring windows share, one line per row of their control tables.

// A button with its picture and caption on white, "Arial" 12, drawn without the desktop style.
QPushButton* commandButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                           const char* pictureName, const QString& tip);
// The width a command button's picture and caption take, with its padding and border.
int commandButtonContentWidth(const QFontMetrics& font, const QString& text, int iconSide);

// A label with a transparent background, or with the given background colour.
QLabel* plainLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                   const QFont& font, const QColor& colour = Qt::black, const QColor& background = QColor());

void setWindowColour(QWidget* w, const QColor& colour);

// Where a fixed text does not fit its label at the scaled font size (fonts grow in whole points, boxes in
// pixels), the font is made smaller point by point until the text fits; nothing is cut.
void fitText(QLabel* label);

} // namespace examica
