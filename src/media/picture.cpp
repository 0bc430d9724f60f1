/*
 * Loads a picture from bytes and paints it. fromFile reads the file and passes it to fromData,
 * which works out the format, checks the limits and fills one Data. Copies of a Picture share that
 * Data through a pointer to const. On the way out render makes an image, paint lays its ground and
 * draw picks the drawing code by kind. A failed load still returns a Picture, with its reason in
 * error.
 */
#include "media/picture.h"

#include "media/emf.h"
#include "media/picture_check.h"
#include "media/wmf_player.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace examica {

// kind stays None until a load has fully succeeded and isNull rests on it, so each loading branch
// sets it last. On failure size stays invalid.
struct Picture::Data {
    Kind kind = Kind::None;
    QString error;
    QImage image;
    QByteArray animation;
    EmfPlayer emf;
    WmfPlayer wmf;
    QSize size;
};

namespace {

enum class Format { Unknown, Bmp, Jpeg, Gif, Png, Emf, Wmf };

Format formatOf(const QByteArray& bytes, const QString& name) {
    if (bytes.startsWith("BM"))
        return Format::Bmp;
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return Format::Jpeg;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return Format::Gif;
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return Format::Png;
    if (looksLikeEmf(bytes))
        return Format::Emf;
    if (WmfPlayer::looksLikeWmf(bytes))
        return Format::Wmf;
    // The content says nothing: the name code decides.
    const QString code = QFileInfo(name).suffix().toUpper();
    if (code == QLatin1String("EMF"))
        return Format::Emf;
    if (code == QLatin1String("WMF") || code == QLatin1String("MMF"))
        return Format::Wmf;
    if (code == QLatin1String("BMP"))
        return Format::Bmp;
    if (code == QLatin1String("JPG") || code == QLatin1String("JPEG"))
        return Format::Jpeg;
    if (code == QLatin1String("GIF"))
        return Format::Gif;
    return Format::Unknown;
}

} // namespace

Picture::Picture() = default;
Picture::~Picture() = default;
Picture::Picture(const Picture&) = default;
Picture& Picture::operator=(const Picture&) = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

Picture Picture::fromData(const QByteArray& bytes, const QString& name) {
    auto data = std::make_shared<Data>();
    Picture picture;
    // picture.d and data point to the same object, so whatever is filled in below, errors
    // included, is in the returned picture.
    picture.d = data;
    if (bytes.isEmpty()) {
        data->error = QString::fromUtf8("файл пуст");
        return picture;
    }
    if (bytes.size() > kPictureMaxFileBytes) {
        data->error = QString::fromUtf8("файл слишком велик");
        return picture;
    }
    switch (formatOf(bytes, name)) {
    case Format::Unknown:
        data->error = QString::fromUtf8("неизвестный формат рисунка");
        break;
    case Format::Emf:
        if (!data->emf.load(bytes)) {
            data->error = data->emf.errorString();
            break;
        }
        data->size = data->emf.size();
        data->kind = Kind::Emf;
        break;
    case Format::Wmf:
        if (!data->wmf.load(bytes)) {
            data->error = data->wmf.errorString();
            break;
        }
        data->size = data->wmf.size();
        data->kind = Kind::Wmf;
        break;
    default: {
        // Counted before the reader is made, because decoding is the costly part. The count can
        // stop at 65, which is enough to exceed the limit of 64.
        if (bytes.startsWith("\xFF\xD8\xFF") && jpegScanCount(bytes) > kJpegMaxScans) {
            data->error = QString::fromUtf8("в рисунке JPEG слишком много проходов");
            break;
        }
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The detected Format is not passed on: Qt finds the codec from the content, so bytes
        // accepted by suffix alone must still be readable to Qt.
        reader.setDecideFormatFromContent(true);
        const QSize declared = reader.size();
        if (!declared.isValid() || declared.isEmpty()) {
            data->error = QString::fromUtf8("рисунок повреждён");
            break;
        }
        // Checked on the declared size, before read() allocates the pixels. Without the cast
        // 100000 x 100000 would overflow int; 4096 x 4096 is exactly the limit and passes.
        if (qint64(declared.width()) * declared.height() > kPictureMaxPixels) {
            data->error = QString::fromUtf8("рисунок слишком велик");
            break;
        }
        const bool animated = reader.supportsAnimation() && reader.imageCount() > 1;
        QImage image;
        if (!reader.read(&image) || image.isNull()) {
            data->error = QString::fromUtf8("рисунок повреждён");
            break;
        }
        data->image = std::move(image);
        // Taken from data->image, since the local image has just been moved from.
        data->size = data->image.size();
        // image holds a single frame, so the whole file is kept for playing the others.
        if (animated)
            data->animation = bytes;
        data->kind = Kind::Raster;
        break;
    }
    }
    return picture;
}

Picture Picture::fromFile(const QString& path) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        auto data = std::make_shared<Data>();
        data->error = file.errorString();
        Picture picture;
        picture.d = data;
        return picture;
    }
    if (file.size() > kPictureMaxFileBytes) {
        auto data = std::make_shared<Data>();
        data->error = QString::fromUtf8("файл слишком велик");
        Picture picture;
        picture.d = data;
        return picture;
    }
    // One byte more than the limit is asked for: a file that grew after the size check then
    // arrives too long and fromData refuses it, where a read of exactly the limit would cut it
    // silently.
    return fromData(file.read(kPictureMaxFileBytes + 1), name);
}

bool Picture::isNull() const {
    return !d || d->kind == Kind::None;
}

Picture::Kind Picture::kind() const {
    return d ? d->kind : Kind::None;
}

bool Picture::isVector() const {
    return kind() == Kind::Emf || kind() == Kind::Wmf;
}

bool Picture::isAnimated() const {
    return d && !d->animation.isEmpty();
}

QByteArray Picture::animationData() const {
    return d ? d->animation : QByteArray();
}

QSize Picture::size() const {
    return d ? d->size : QSize();
}

QString Picture::errorString() const {
    return d ? d->error : QString();
}

void Picture::draw(QPainter& painter, const QRectF& target) const {
    if (isNull() || target.isEmpty())
        return;
    switch (d->kind) {
    case Kind::Raster:
        // The smoothing hint is undone by restore, so the caller's painter keeps its own settings.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, d->image);
        painter.restore();
        break;
    case Kind::Emf:
        d->emf.play(painter, target);
        break;
    case Kind::Wmf:
        d->wmf.play(painter, target);
        break;
    case Kind::None:
        break;
    }
}

QImage Picture::render(const QSize& size, bool transparent) const {
    if (isNull() || size.isEmpty() || qint64(size.width()) * size.height() > kPictureMaxPixels)
        return {};
    // The new image's pixels are uninitialised; paint fills them before drawing.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    paint(image, transparent);
    return image;
}

void Picture::paint(QImage& image, bool transparent) const {
    const bool masked = d && ((d->kind == Kind::Wmf && d->wmf.readsDestination()) ||
                              (d->kind == Kind::Emf && d->emf.readsDestination()));
    const QRectF target(QPointF(0, 0), QSizeF(image.size()));
    image.fill(transparent && !masked ? Qt::transparent : Qt::white);
    {
        // The inner block ends the painter before the pixel rows are accessed directly below.
        QPainter painter(&image);
        draw(painter, target);
    }
    // The loop below reads and writes 32-bit premultiplied pixels, so an image of another format
    // keeps the white ground.
    if (!transparent || !masked || image.format() != QImage::Format_ARGB32_Premultiplied)
        return;
    // Masks need an opaque ground: drawn once on white and once on black, a pixel that comes out the same on
    // both is the picture's own, and how far the two differ is how much of the ground shows through. The
    // least difference of the three colours is taken, so that on white (a page) the picture is exactly as
    // drawn on white.
    QImage onBlack(image.size(), QImage::Format_ARGB32_Premultiplied);
    onBlack.fill(Qt::black);
    {
        QPainter painter(&onBlack);
        draw(painter, target);
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* w = reinterpret_cast<QRgb*>(image.scanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(onBlack.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // An untouched pixel is 255 on white and 0 on black: through is 255 and the result
            // fully transparent. Grey 178 on white and 50 on black gives through 128, stored as 50
            // with alpha 127; over white that is 50 + 128 = 178 again. An inverting operation can
            // make the difference negative, and the clamp then keeps the pixel opaque as on white.
            const int through = std::clamp(
                std::min({qRed(w[x]) - qRed(b[x]), qGreen(w[x]) - qGreen(b[x]), qBlue(w[x]) - qBlue(b[x])}),
                0, 255);
            // The values are already premultiplied: no colour exceeds 255 before the subtraction,
            // so none exceeds the alpha of 255 - through after it.
            w[x] = qRgba(qRed(w[x]) - through, qGreen(w[x]) - through, qBlue(w[x]) - through, 255 - through);
        }
    }
}

} // namespace examica
