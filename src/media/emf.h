#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

class QPainter;

namespace examica {

bool looksLikeEmf(const QByteArray& bytes);
// Walks the records: lengths inside the file, a sane count, a header first and a sane frame, and the work
// of drawing them (records, points, glyphs) and their bitmaps' pixels within the limits.
bool checkEmfRecords(const QByteArray& bytes, QString* error);

// Enhanced metafiles played onto a QPainter, as WmfPlayer plays Windows metafiles: pens, brushes, fonts,
// lines, shapes, polygons, Bézier curves, paths, clipping, text, bitmaps, window and viewport mapping in
// every mapping mode, world transforms and saved states. load() checks the records and decodes the embedded
// bitmaps once (within the pixel budget); play() keeps to the work and time budgets of MetafileCanvas and
// never reads past a record.
class EmfPlayer {
  public:
    bool load(const QByteArray& bytes);
    QString errorString() const { return m_error; }
    // In pixels at 96 dots per inch, from the picture's frame.
    QSize size() const { return m_size; }
    bool isNull() const { return m_records.empty(); }
    // Whether a bitmap is copied with a raster operation that reads what is drawn already.
    bool readsDestination() const { return m_readsDestination; }

    void play(QPainter& painter, const QRectF& target) const;

  private:
    struct Record {
        quint32 offset; // of the record, from the start of the file
        quint32 size;
        quint32 type;
        qint32 image; // index into m_images, or -1
    };
    QByteArray m_bytes;
    std::vector<Record> m_records;
    std::vector<QImage> m_images;
    QRectF m_frame;   // in the reference device's pixels: it fills the target
    QSizeF m_pixelMm; // the reference device's pixels per millimetre
    QSize m_size;
    int m_objects = 0;
    bool m_readsDestination = false;
    QString m_error;
};

} // namespace examica
