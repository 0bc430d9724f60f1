#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace examica {

// Enhanced metafiles: the records are checked against the file first, then libemf2svg turns them into SVG for
// Qt's SVG renderer, so the picture stays a vector drawing at any size.
struct EmfConversion {
    QByteArray svg; // empty when the file cannot be shown
    QSize size;     // the picture's own size in pixels at 96 dots per inch
    QString error;
};

bool looksLikeEmf(const QByteArray& bytes);
// Walks the records: lengths inside the file, a sane count, a header first and a sane frame.
bool checkEmfRecords(const QByteArray& bytes, QString* error);
EmfConversion convertEmf(const QByteArray& bytes);

} // namespace examica
