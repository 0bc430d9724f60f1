#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>

class QPainter;

namespace examica {

// Limits every picture reader keeps to, whatever a file declares.
inline constexpr qint64 kPictureMaxFileBytes = 32 * 1024 * 1024;
inline constexpr qint64 kPictureMaxPixels = 16 * 1024 * 1024;      // one raster picture or embedded bitmap
inline constexpr qint64 kPictureMaxTotalPixels = 24 * 1024 * 1024; // all bitmaps embedded in one metafile
inline constexpr int kPictureMaxRecords = 2'000'000;               // records of one metafile

// A decoded picture of a project or a package: a raster image (BMP, JPEG, GIF, PNG) or a metafile (EMF, WMF)
// kept as vectors and drawn at whatever size it is shown. The kind follows from the content first and from
// the name code second. A picture that cannot be shown is null and says why in errorString().
class Picture {
  public:
    enum class Kind { None, Raster, Emf, Wmf };

    Picture();
    ~Picture();
    Picture(const Picture&);
    Picture& operator=(const Picture&);
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;

    static Picture fromData(const QByteArray& bytes, const QString& name = QString());
    static Picture fromFile(const QString& path);

    bool isNull() const;
    Kind kind() const;
    bool isVector() const;
    // True for a GIF with more than one frame (the bytes can then be played with QMovie).
    bool isAnimated() const;
    QByteArray animationData() const;
    // The size the picture has of its own, in pixels at 96 dots per inch.
    QSize size() const;
    QString errorString() const;

    // Draws the whole picture into target: raster pictures scaled, metafiles played at the target's size.
    void draw(QPainter& painter, const QRectF& target) const;
    // The picture drawn on white (or left transparent) at the given size.
    QImage render(const QSize& size, bool transparent = false) const;
    // The picture drawn over the whole of image (ARGB32 premultiplied), which is cleared first. A metafile
    // whose bitmaps are copied with masks (raster operations that read what is drawn already) comes out as on
    // a white page also where it is left transparent: only the ground it does not cover stays transparent.
    void paint(QImage& image, bool transparent) const;

  private:
    struct Data;
    std::shared_ptr<const Data> d;
};

} // namespace examica
