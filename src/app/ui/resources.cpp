/*
 * Draws the SVG pictures compiled into the program onto transparent pixmaps; a name without a
 * valid picture gives a null pixmap.
 */
#include "app/ui/resources.h"

#include <QPainter>
#include <QSvgRenderer>

// Stays outside the namespace, because Q_INIT_RESOURCE cannot be used inside one.
static void initPictures() {
    Q_INIT_RESOURCE(pictures);
}

namespace examica {

QPixmap picture(const QString& name, QSize size) {
    static const bool loaded = (initPictures(), true);
    (void)loaded;
    QSvgRenderer svg(QStringLiteral(":/pictures/%1.svg").arg(name));
    if (!svg.isValid())
        return {};
    if (!size.isValid())
        size = svg.defaultSize();
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    svg.render(&p);
    return pm;
}

QIcon programIcon() {
    QIcon icon;
    for (int s : {16, 32, 48, 64})
        icon.addPixmap(picture(QStringLiteral("EXMCI"), QSize(s, s)));
    return icon;
}

} // namespace examica
