#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace examica {

// The program icon EXMCI.
QIcon programIcon();
// A named picture of the program ("SPL", "THIS", "SAVE", ...) drawn at the size given, or at its own size.
QPixmap picture(const QString& name, QSize size = QSize());

} // namespace examica
