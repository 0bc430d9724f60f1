#include "media/emf.h"

#include "media/picture.h"

#include <QtEndian>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <emf2svg.h>
int U_emf_record_safe(const char* record);
}

// libemf2svg ends every lookup of a glyph-indexed font with FcFini(), which tears fontconfig down under Qt's
// feet (fontconfig then aborts on its own cache check). Fontconfig stays up for the whole life of the
// program, so the call is made to do nothing: this definition in the program takes the place of the
// library's.
extern "C" void FcFini(void) {}

namespace examica {

namespace {

quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
qint32 i32(const char* p) {
    return qFromLittleEndian<qint32>(p);
}

constexpr quint32 EMR_HEADER = 1;
constexpr quint32 EMR_EOF = 14;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"

// The work of drawing one metafile through SVG, counted record by record before anything is converted: each
// record, each point and each glyph costs a few SVG bytes and a node of Qt's SVG tree. A 1 MB drawing of
// lines and shapes is well within it; a million rectangles or a polygon of millions of points is not.
constexpr qint64 kMaxEmfWork = 2'000'000;
constexpr qint64 kEmfRecordWork = 4;

// The points of a poly record (32- or 16-bit coordinates), or -1 for a record of another kind.
qint64 pointsOf(quint32 type, const char* r, quint32 size) {
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:  // POLYBEZIER, POLYGON, POLYLINE, POLYBEZIERTO, POLYLINETO
    case 56: // POLYDRAW
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: // the same with 16-bit points
    case 92: // POLYDRAW16
        return size >= 28 ? qint64(u32(r + 24)) : 0;
    case 7:
    case 8:
    case 90:
    case 91: // POLYPOLYLINE, POLYPOLYGON and their 16-bit forms
        return size >= 32 ? qint64(u32(r + 24)) + qint64(u32(r + 28)) : 0;
    default:
        return -1;
    }
}

// Where the bitmap header of a bitmap record starts, or 0 for a record without one.
quint32 bitmapHeaderOf(quint32 type, const char* r, quint32 size) {
    quint32 at = 0;
    switch (type) {
    case 76:
    case 77:
    case 78:
    case 114:
    case 116: // BITBLT, STRETCHBLT, MASKBLT, ALPHABLEND, TRANSPARENTBLT
        at = 84;
        break;
    case 79: // PLGBLT
        at = 96;
        break;
    case 80:
    case 81: // SETDIBITSTODEVICE, STRETCHDIBITS
        at = 48;
        break;
    case 93:
    case 94: // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
        at = 16;
        break;
    default:
        return 0;
    }
    if (size < at + 4)
        return 0;
    const quint32 offset = u32(r + at);
    return offset >= 8 && offset <= size && size - offset >= 12 ? offset : 0;
}

} // namespace

bool looksLikeEmf(const QByteArray& bytes) {
    return bytes.size() >= 88 && u32(bytes.constData()) == EMR_HEADER &&
           u32(bytes.constData() + 40) == kEmfSignature;
}

bool checkEmfRecords(const QByteArray& bytes, QString* error) {
    auto fail = [&](const char* why) {
        if (error)
            *error = QString::fromUtf8(why);
        return false;
    };
    if (bytes.size() > kPictureMaxFileBytes)
        return fail("файл слишком велик");
    if (!looksLikeEmf(bytes))
        return fail("не метафайл EMF");
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    const quint32 headerSize = u32(p + 4);
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > n)
        return fail("заголовок метафайла повреждён");
    // The frame in hundredths of a millimetre gives the picture's size.
    const qint64 frameW = qint64(i32(p + 32)) - i32(p + 24), frameH = qint64(i32(p + 36)) - i32(p + 28);
    const qint64 boundsW = qint64(i32(p + 16)) - i32(p + 8), boundsH = qint64(i32(p + 20)) - i32(p + 12);
    if ((frameW <= 0 || frameH <= 0) && (boundsW <= 0 || boundsH <= 0))
        return fail("в метафайле нет области рисунка");
    qint64 pos = 0;
    int records = 0;
    bool ended = false;
    qint64 work = 0, pixels = 0;
    while (pos + 8 <= n) {
        const quint32 type = u32(p + pos);
        const quint32 size = u32(p + pos + 4);
        if (size < 8 || size % 4 != 0 || size > n - pos)
            return fail("запись выходит за конец файла");
        if (++records > kPictureMaxRecords)
            return fail("слишком много записей");
        if ((pos == 0) != (type == EMR_HEADER))
            return fail("заголовок метафайла не на месте");
        // The record's own work, checked as the sum grows.
        work += kEmfRecordWork;
        const qint64 points = pointsOf(type, p + pos, size);
        if (points > 0)
            work += points;
        if (type == 83 || type == 84) // EXTTEXTOUTA, EXTTEXTOUTW: the glyphs
            work += size >= 48 ? qint64(u32(p + pos + 44)) : 0;
        if (work > kMaxEmfWork)
            return fail("метафайл слишком сложен");
        if (const quint32 header = bitmapHeaderOf(type, p + pos, size)) {
            const qint64 w = std::abs(qint64(i32(p + pos + header + 4)));
            const qint64 h = std::abs(qint64(i32(p + pos + header + 8)));
            if (w * h > kPictureMaxPixels)
                return fail("рисунок в метафайле слишком велик");
            pixels += w * h;
            if (pixels > kPictureMaxTotalPixels)
                return fail("рисунки метафайла слишком велики");
        }
        if (!U_emf_record_safe(p + pos))
            return fail("запись метафайла повреждена");
        pos += size;
        if (type == EMR_EOF) {
            ended = true;
            break;
        }
    }
    if (!ended)
        return fail("метафайл обрезан");
    return true;
}

EmfConversion convertEmf(const QByteArray& bytes) {
    EmfConversion result;
    if (!checkEmfRecords(bytes, &result.error))
        return result;
    const char* p = bytes.constData();
    const qint64 frameW = qint64(i32(p + 32)) - i32(p + 24), frameH = qint64(i32(p + 36)) - i32(p + 28);
    QSizeF natural;
    if (frameW > 0 && frameH > 0)
        natural = QSizeF(frameW * 96.0 / 2540.0, frameH * 96.0 / 2540.0);
    else
        natural = QSizeF(qint64(i32(p + 16)) - i32(p + 8), qint64(i32(p + 20)) - i32(p + 12));
    if (natural.width() > 4096 || natural.height() > 4096)
        natural.scale(4096, 4096, Qt::KeepAspectRatio);
    result.size = QSize(std::max(1, qRound(natural.width())), std::max(1, qRound(natural.height())));

    generatorOptions options{};
    options.nameSpace = nullptr;
    options.verbose = false;
    options.emfplus = false;
    options.svgDelimiter = true;
    options.imgWidth = result.size.width();
    options.imgHeight = result.size.height();
    QByteArray copy = bytes; // the converter takes a writable buffer
    char* svg = nullptr;
    size_t svgLength = 0;
    const int ok = emf2svg(copy.data(), size_t(copy.size()), &svg, &svgLength, &options);
    if (ok && svg && svgLength > 0)
        result.svg = QByteArray(svg, qsizetype(svgLength));
    std::free(svg);
    if (result.svg.isEmpty())
        result.error = QString::fromUtf8("метафайл повреждён");
    return result;
}

} // namespace examica
