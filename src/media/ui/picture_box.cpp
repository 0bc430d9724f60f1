#include "media/ui/picture_box.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace examica {

struct PictureBox::Data {
    Fit fit = Fit::Stretch;
    QImage image;
    QString name;
    QString error;
};

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), d(new Data) {}

PictureBox::~PictureBox() {
    delete d;
}

void PictureBox::setFit(Fit fit) {
    d->fit = fit;
    update();
}

PictureBox::Fit PictureBox::fit() const {
    return d->fit;
}

bool PictureBox::setPictureData(const QByteArray& bytes, const QString& name) {
    d->name = name;
    d->image = QImage::fromData(bytes);
    d->error = d->image.isNull() ? QStringLiteral("cannot show") : QString();
    update();
    return !d->image.isNull();
}

bool PictureBox::setPictureFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        d->image = QImage();
        d->name = QFileInfo(path).fileName();
        d->error = f.errorString();
        update();
        return false;
    }
    return setPictureData(f.readAll(), QFileInfo(path).fileName());
}

void PictureBox::clear() {
    d->image = QImage();
    d->name.clear();
    d->error.clear();
    update();
}

bool PictureBox::hasPicture() const {
    return !d->image.isNull();
}

QString PictureBox::errorString() const {
    return d->error;
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (d->image.isNull()) {
        if (!d->error.isEmpty())
            p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, d->name + QLatin1Char('\n') + d->error);
        return;
    }
    QRect target = rect();
    if (d->fit == Fit::KeepAspect) {
        QSize s = d->image.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, d->image);
}

} // namespace examica
