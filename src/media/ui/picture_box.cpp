#include "media/ui/picture_box.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMovie>
#include <QPainter>
#include <QPixmap>

namespace examica {

struct PictureBox::Data {
    Fit fit = Fit::Stretch;
    Picture picture;
    QString name;
    QString error;
    QPixmap cache; // the picture at the box's size, drawn once per size
    QBuffer animationBytes;
    QMovie* movie = nullptr;
};

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), d(new Data) {}

PictureBox::~PictureBox() {
    delete d->movie;
    delete d;
}

void PictureBox::setFit(Fit fit) {
    d->fit = fit;
    d->cache = QPixmap();
    update();
}

PictureBox::Fit PictureBox::fit() const {
    return d->fit;
}

bool PictureBox::setPictureData(const QByteArray& bytes, const QString& name) {
    setPicture(Picture::fromData(bytes, name), name);
    return hasPicture();
}

bool PictureBox::setPictureFile(const QString& path) {
    setPicture(Picture::fromFile(path), QFileInfo(path).fileName());
    return hasPicture();
}

void PictureBox::setPicture(const Picture& picture, const QString& name) {
    delete d->movie;
    d->movie = nullptr;
    d->animationBytes.close();
    d->picture = picture;
    d->name = name;
    d->error = picture.isNull() ? picture.errorString() : QString();
    d->cache = QPixmap();
    if (picture.isAnimated()) {
        d->animationBytes.setData(picture.animationData());
        d->animationBytes.open(QIODevice::ReadOnly);
        d->movie = new QMovie(&d->animationBytes, QByteArray());
        d->movie->setCacheMode(QMovie::CacheNone);
        connect(d->movie, &QMovie::frameChanged, this, [this] { update(); });
        d->movie->start();
    }
    update();
}

Picture PictureBox::picture() const {
    return d->picture;
}

void PictureBox::clear() {
    setPicture(Picture(), QString());
    d->error.clear();
    update();
}

bool PictureBox::hasPicture() const {
    return !d->picture.isNull();
}

QString PictureBox::errorString() const {
    return d->error;
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    d->cache = QPixmap();
    QWidget::resizeEvent(event);
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (d->picture.isNull()) {
        if (!d->error.isEmpty() || !d->name.isEmpty()) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(rect().adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap,
                       d->name + QLatin1Char('\n') + d->error);
        }
        return;
    }
    QRect target = rect();
    if (d->fit == Fit::KeepAspect) {
        const QSize s = d->picture.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    if (target.isEmpty())
        return;
    if (d->movie && d->movie->isValid()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, d->movie->currentImage());
        return;
    }
    // Drawn once per size: a large metafile is played once, not at every repaint.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(target.size()) * ratio).toSize();
    if (d->cache.size() != pixels) {
        QImage image = d->picture.render(pixels, true);
        image.setDevicePixelRatio(ratio);
        d->cache = QPixmap::fromImage(image);
    }
    p.drawPixmap(target.topLeft(), d->cache);
}

} // namespace examica
