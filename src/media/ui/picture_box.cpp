#include "media/ui/picture_box.h"

#include "media/media_helper.h"
#include "media/picture.h"
#include "platform/fs.h"

#include <QFileInfo>
#include <QPainter>

namespace examica {

struct PictureBox::Data {
    Fit fit = Fit::Stretch;
    QByteArray bytes;
    QString path; // or the file the helper reads
    QString name;
    QString error;
    bool shown = false;
    quint64 request = 0;
    QImage image;   // the helper's drawing
    QSize drawnFor; // the box size in pixels it was drawn for
    QSize natural;
    // An animated GIF plays in a helper of its own, which sends its frames drawn at the box's size.
    MediaHelper* animation = nullptr;
    QSize animationFor; // the box size in pixels its frames are drawn for
    QImage frame;
};

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), d(new Data) {}

PictureBox::~PictureBox() {
    PictureService::instance().cancel(d->request);
    delete d->animation;
    delete d;
}

void PictureBox::setFit(Fit fit) {
    if (d->fit == fit)
        return;
    d->fit = fit;
    d->drawnFor = QSize();
    if (d->shown && d->request == 0)
        ask();
    update();
}

PictureBox::Fit PictureBox::fit() const {
    return d->fit;
}

bool PictureBox::setPictureData(const QByteArray& bytes, const QString& name) {
    clear();
    d->name = name;
    if (bytes.isEmpty()) {
        refuse(name, QString::fromUtf8("файл пуст"));
        return false;
    }
    if (bytes.size() > kPictureMaxFileBytes) {
        refuse(name, QString::fromUtf8("файл слишком велик"));
        return false;
    }
    d->bytes = bytes;
    ask();
    return true;
}

bool PictureBox::setPictureFile(const QString& path, const QString& name) {
    const QFileInfo info(path);
    clear();
    d->name = name.isEmpty() ? info.fileName() : name;
    if (!info.isFile()) {
        refuse(d->name, QString::fromUtf8("нет файла"));
        return false;
    }
    if (info.size() > kPictureMaxFileBytes) {
        refuse(d->name, QString::fromUtf8("файл слишком велик"));
        return false;
    }
    // The helper reads the file itself (a regular file only, within the limit): nothing here waits on a disk.
    d->path = info.absoluteFilePath();
    ask();
    return true;
}

void PictureBox::clear() {
    PictureService::instance().cancel(d->request);
    d->request = 0;
    stopAnimation();
    d->bytes.clear();
    d->path.clear();
    d->name.clear();
    d->error.clear();
    d->shown = false;
    d->image = QImage();
    d->drawnFor = QSize();
    d->natural = QSize();
    update();
}

void PictureBox::refuse(const QString& name, const QString& reason) {
    d->name = name;
    d->error = reason;
    update();
    emit pictureFailed(reason);
}

bool PictureBox::hasPicture() const {
    return d->shown;
}

bool PictureBox::isPending() const {
    return d->request != 0;
}

QString PictureBox::errorString() const {
    return d->error;
}

QSize PictureBox::pictureSize() const {
    return d->shown ? d->natural : QSize();
}

void PictureBox::ask() {
    if ((d->bytes.isEmpty() && d->path.isEmpty()) || d->request != 0)
        return;
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    // A box without a size yet still learns whether the picture can be shown.
    const QSize box = pixels.isEmpty() ? QSize(1, 1) : pixels;
    PictureJob job;
    job.bytes = d->bytes;
    job.path = d->path;
    job.name = d->name;
    job.box = box;
    job.keepAspect = d->fit == Fit::KeepAspect;
    d->request =
        PictureService::instance().request(job, [this, box](const PictureResult& r) { answered(r, box); });
}

void PictureBox::answered(const PictureResult& r, QSize forPixels) {
    d->request = 0;
    if (!r.ok) {
        d->shown = false;
        d->image = QImage();
        d->bytes.clear();
        d->path.clear();
        refuse(d->name, r.error);
        return;
    }
    const bool first = !d->shown;
    d->shown = true;
    d->error.clear();
    d->natural = r.natural;
    d->image = r.image;
    d->drawnFor = forPixels;
    if (r.animated && (!d->animation || d->animationFor != forPixels)) {
        stopAnimation(); // a new size: played anew at it
        animate(forPixels);
    }
    update();
    if (first)
        emit pictureShown();
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (!pixels.isEmpty() && pixels != d->drawnFor)
        ask();
}

void PictureBox::animate(QSize forPixels) {
    // Every frame has decoded in the picture's helper within its budgets; this helper plays them.
    d->animation = MediaHelper::take(this);
    d->animationFor = forPixels;
    connect(d->animation, &MediaHelper::message, this, [this](const HelperMessage& m) {
        // frame, width, height, bytes per line, pixels
        if (m.value(0) != "frame" || m.size() != 5)
            return;
        const int w = m[1].toInt(), h = m[2].toInt(), stride = m[3].toInt();
        if (w <= 0 || h <= 0 || stride < 4 * w || qint64(stride) * h != m[4].size())
            return;
        QImage frame(w, h, QImage::Format_ARGB32_Premultiplied);
        if (frame.isNull())
            return;
        for (int y = 0; y < h; ++y)
            memcpy(frame.scanLine(y), m[4].constData() + qint64(y) * stride, size_t(4 * w));
        d->frame = std::move(frame);
        update();
    });
    // A helper that dies leaves the frame it last sent: the picture stays, it only stops moving.
    d->animation->send({QByteArrayLiteral("animate"), d->name.toUtf8(), d->bytes, d->path.toUtf8(),
                        QByteArray::number(forPixels.width()), QByteArray::number(forPixels.height()),
                        d->fit == Fit::KeepAspect ? "keep" : "stretch"});
}

void PictureBox::stopAnimation() {
    delete d->animation; // kills it
    d->animation = nullptr;
    d->frame = QImage();
}

bool PictureBox::isAnimating() const {
    return d->animation && d->animation->isAlive();
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (d->shown)
        ask(); // an animation starts anew at the size of the answer
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!d->shown) {
        if (d->request == 0 && (!d->error.isEmpty() || !d->name.isEmpty())) {
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(rect().adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWordWrap,
                       d->name + QLatin1Char('\n') + d->error);
        }
        return;
    }
    QRect target = rect();
    if (d->fit == Fit::KeepAspect) {
        const QSize s = d->natural.scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    if (target.isEmpty())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!d->frame.isNull()) {
        p.drawImage(target, d->frame); // at the box's size, unless the box has changed since
        return;
    }
    if (d->image.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    if ((QSizeF(target.size()) * ratio).toSize() == d->image.size()) {
        QImage image = d->image;
        image.setDevicePixelRatio(ratio);
        p.drawImage(target.topLeft(), image);
    } else {
        p.drawImage(target, d->image); // a new size is on its way
    }
}

} // namespace examica
