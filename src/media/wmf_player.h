#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

class QPainter;

namespace examica {

// Windows metafiles (WMF, placeable or not) played onto a QPainter: pens, brushes, fonts, polygons,
// polylines, rectangles, ellipses, arcs, text, DIB pictures, window and viewport mapping, saved states.
// load() checks every record against the file and decodes the embedded bitmaps once; play() then never reads
// past a record.
class WmfPlayer {
  public:
    bool load(const QByteArray& bytes);
    QString errorString() const { return m_error; }
    // In pixels at 96 dots per inch (placeable files) or the picture's own logical extent.
    QSize size() const { return m_size; }
    bool isNull() const { return m_records.empty(); }
    // Whether a bitmap is copied with a raster operation that reads what is drawn already.
    bool readsDestination() const { return m_readsDestination; }

    void play(QPainter& painter, const QRectF& target) const;

    // Whether bytes start like a metafile (placeable key or a standard header).
    static bool looksLikeWmf(const QByteArray& bytes);

  private:
    struct Record {
        quint32 offset; // of the parameters
        quint32 length; // bytes of parameters
        quint16 function;
        qint32 image; // index into m_images, or -1
    };
    QByteArray m_bytes;
    std::vector<Record> m_records;
    std::vector<QImage> m_images;
    QRectF m_frame; // logical coordinates that fill the target
    QSize m_size;
    int m_objects = 0;
    bool m_readsDestination = false;
    QString m_error;
};

// A device-independent bitmap (header, colours, pixels, no file header) as an image; null when damaged or
// larger than the pixel limit. Shared by the metafile readers.
QImage decodeDib(const char* data, qint64 length, qint64 maxPixels);

} // namespace examica
