/*
 * Checks an enhanced metafile and replays it with a QPainter into a target rectangle.
 * checkEmfRecords walks the records up to the end record and refuses broken sizes and excessive
 * work. EmfPlayer::load runs that check, works out the frame and the size, decodes the bitmaps and
 * lists the records by offset, and play goes through this list. Setting records change a device
 * state, a table of objects and a path, which the drawing records then use. A load must have
 * succeeded before play draws anything. Work is counted in both passes, so playing may end part
 * way with what has been drawn so far.
 */
#include "media/emf.h"

#include "media/metafile_canvas.h"
#include "media/picture.h"
#include "media/wmf_player.h"
#include "platform/codepage.h"

#include <QPainter>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

extern "C" {
// It is given no length, so the size a record declares must be checked against the file before the
// call. Zero means that the record is refused.
int U_emf_record_safe(const char* record);
}

namespace examica {

namespace {

// These readers accept unaligned addresses and check no bounds: the caller has to know that the
// bytes are there.
quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
qint32 i32(const char* p) {
    return qFromLittleEndian<qint32>(p);
}

constexpr quint32 EMR_HEADER = 1;
constexpr quint32 EMR_EOF = 14;
constexpr quint32 kEmfSignature = 0x464D4520; // " EMF"

// The work of drawing one metafile, counted record by record before anything is drawn: a 1 MB drawing of
// lines and shapes is well within it; a million rectangles or a polygon of millions of points is not. Playing
// then counts the work again as it goes (MetafileCanvas).
constexpr qint64 kMaxEmfWork = 2'000'000;
// At 4 a record, the limit alone allows 500,000 records that draw nothing; kPictureMaxRecords may
// end the check sooner.
constexpr qint64 kEmfRecordWork = 4;

// The points of a poly record (32- or 16-bit coordinates), or -1 for a record of another kind.
qint64 pointsOf(quint32 type, const char* r, quint32 size) {
    // The caller adds a positive result to its sum and passes over 0 and -1 alike.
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
        // The count follows 8 bytes of type and size and 16 bytes of bounds, so a record needs 28
        // bytes to have one.
        return size >= 28 ? qint64(u32(r + 24)) : 0;
    case 7:
    case 8:
    case 90:
    case 91: // POLYPOLYLINE, POLYPOLYGON and their 16-bit forms
        // The number of figures and the number of points together: 3 polygons with 12 points count
        // as 15. Both are widened first, so the sum cannot wrap.
        return size >= 32 ? qint64(u32(r + 24)) + qint64(u32(r + 28)) : 0;
    default:
        return -1;
    }
}

// Where the bitmap header of a bitmap record starts, or 0 for a record without one.
quint32 bitmapHeaderOf(quint32 type, const char* r, quint32 size) {
    // The place of the field that holds the header's offset, which differs from one kind of record
    // to another.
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
    // The header must start after the type and size and leave 12 bytes, because the caller reads
    // the width at 4 and the height at 8 in it. offset <= size is tested before the subtraction,
    // which would wrap otherwise. A record without a bitmap stores 0 and fails the first test.
    return offset >= 8 && offset <= size && size - offset >= 12 ? offset : 0;
}

} // namespace

// Tells the format from its first 88 bytes, the shortest header. It says nothing about the records
// that follow.
bool looksLikeEmf(const QByteArray& bytes) {
    return bytes.size() >= 88 && u32(bytes.constData()) == EMR_HEADER &&
           u32(bytes.constData() + 40) == kEmfSignature;
}

// Stops at the first fault and puts its reason into error, which may be null. Bytes after the end
// record are not looked at. The later readers of the records build on the bounds established here.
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
    // The header is itself the first record, and load uses this size as the place where the second
    // one starts.
    const quint32 headerSize = u32(p + 4);
    if (headerSize < 88 || headerSize % 4 != 0 || headerSize > n)
        return fail("заголовок метафайла повреждён");
    // The frame in hundredths of a millimetre gives the picture's size.
    const qint64 frameW = qint64(i32(p + 32)) - i32(p + 24), frameH = qint64(i32(p + 36)) - i32(p + 28);
    const qint64 boundsW = qint64(i32(p + 16)) - i32(p + 8), boundsH = qint64(i32(p + 20)) - i32(p + 12);
    // One usable rectangle is enough, since load falls back to the bounds when the frame is empty.
    // The differences are taken in 64 bits because corners at both ends of the 32-bit range would
    // overflow.
    if ((frameW <= 0 || frameH <= 0) && (boundsW <= 0 || boundsH <= 0))
        return fail("в метафайле нет области рисунка");
    qint64 pos = 0;
    int records = 0;
    bool ended = false;
    qint64 work = 0, pixels = 0;
    // Eight bytes must remain for the type and size to be read.
    while (pos + 8 <= n) {
        const quint32 type = u32(p + pos);
        const quint32 size = u32(p + pos + 4);
        // A size below 8 would not even cover these two fields, and 0 would keep the loop in place
        // for ever. Once this has passed, the whole record lies within the file.
        if (size < 8 || size % 4 != 0 || size > n - pos)
            return fail("запись выходит за конец файла");
        if (++records > kPictureMaxRecords)
            return fail("слишком много записей");
        // True in two cases: the first record is no header, or a later one is.
        if ((pos == 0) != (type == EMR_HEADER))
            return fail("заголовок метафайла не на месте");
        // The record's own work, checked as the sum grows.
        work += kEmfRecordWork;
        const qint64 points = pointsOf(type, p + pos, size);
        if (points > 0)
            work += points;
        // Text counts by its characters, whose number stands at 44, so the record needs 48 bytes
        // to hold it.
        if (type == 83 || type == 84) // EXTTEXTOUTA, EXTTEXTOUTW: the glyphs
            work += size >= 48 ? qint64(u32(p + pos + 44)) : 0;
        // Tested after each record. One record adds less than 2^33 to a sum that was within the
        // limit, so the sum does not overflow.
        if (work > kMaxEmfWork)
            return fail("метафайл слишком сложен");
        // The height is negative in a bitmap stored from the top down, hence abs. It works on 64
        // bits, where even the lowest 32-bit value has a positive counterpart.
        if (const quint32 header = bitmapHeaderOf(type, p + pos, size)) {
            const qint64 w = std::abs(qint64(i32(p + pos + header + 4)));
            const qint64 h = std::abs(qint64(i32(p + pos + header + 8)));
            // Each side is at most 2^31, so the product is at most 2^62 and fits. One bitmap is
            // measured against its own limit first, then the sum of the bitmaps against the total.
            if (w * h > kPictureMaxPixels)
                return fail("рисунок в метафайле слишком велик");
            pixels += w * h;
            if (pixels > kPictureMaxTotalPixels)
                return fail("рисунки метафайла слишком велики");
        }
        // Comes after the size test, on which this call depends.
        if (!U_emf_record_safe(p + pos))
            return fail("запись метафайла повреждена");
        pos += size;
        if (type == EMR_EOF) {
            ended = true;
            break;
        }
    }
    // The records ran out before an end record was met.
    if (!ended)
        return fail("метафайл обрезан");
    return true;
}

namespace {

// Record types of the enhanced metafile format.
enum : quint32 {
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_SETPIXELV = 15,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_MOVETOEX = 27,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_CREATEPALETTE = 49,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_FILLRGN = 71,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_MASKBLT = 78,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_ALPHABLEND = 114,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
};

// Clip changes cost more as the clip grows; a hostile file could pile up thousands of them.
constexpr int kMaxClipChanges = 1024;
// Rectangles of one region that are looked at.
constexpr qint64 kMaxRegionRects = 10000;
// World transforms and extents beyond these say nothing a picture needs.
constexpr double kMaxTransform = 1e6;

quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
qint16 i16(const char* p) {
    return qFromLittleEndian<qint16>(p);
}
// Copies the bits instead of casting the pointer, which would break the rules on alignment and
// aliasing. The result may be infinite or not a number, so callers test it with isfinite.
float f32(const char* p) {
    const quint32 bits = u32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

using Object = MetafileObject;

// What SAVEDC stores and RESTOREDC brings back. The object table and the path under construction
// are kept outside it. Pen, brush and font are values, so deleting an object leaves a selected
// tool in use.
struct DcState {
    // Width 0 stands for the thinnest line; usePen in play raises it to a pixel of the reference
    // device.
    QPen pen{QBrush(Qt::black), 0.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin};
    QBrush brush{Qt::white};
    MetafileCanvas::Font font;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    int textAlign = 0;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    bool clockwise = false;
    int mapMode = 1; // pixels of the reference device
    // With origins at 0 and extents of 1, a logical unit is one device pixel until a record
    // changes that.
    QPointF winOrg, winExt{1, 1}, vpOrg, vpExt{1, 1};
    QTransform world;
    QPointF current;
    QPainterPath clip; // in target coordinates
    // False means that the whole target is open. True with an empty clip hides everything, so an
    // empty path cannot stand for "no clip".
    bool clipped = false;
};

// The bitmap of a record (its header and colours at offBmi, its pixels at offBits), within the pixel limit.
QImage bitmapOf(const char* r, quint32 size, quint32 at, qint64 maxPixels) {
    // Four 32-bit fields start at at: offset and length of the header, then offset and length of
    // the pixels.
    if (size < at + 16)
        return {};
    const quint32 offBmi = u32(r + at), cbBmi = u32(r + at + 4), offBits = u32(r + at + 8),
                  cbBits = u32(r + at + 12);
    // Each length is compared with what is left after its offset, since adding the two could wrap.
    // 12 bytes is the shortest bitmap header.
    if (cbBmi < 12 || offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
        return {};
    // decodeDib is given header and pixels as one run of bytes. If they adjoin, as with a header
    // of 40 bytes at 80 and pixels at 120, the record's bytes serve directly. Otherwise the two
    // parts are joined in a copy.
    if (offBits == offBmi + cbBmi)
        return decodeDib(r + offBmi, qint64(cbBmi) + cbBits, maxPixels);
    QByteArray joined(r + offBmi, qsizetype(cbBmi));
    joined.append(r + offBits, qsizetype(cbBits));
    return decodeDib(joined.constData(), joined.size(), maxPixels);
}

// Where the offsets of a record's bitmap stand, or 0 for a record without one.
quint32 bitmapFieldsOf(quint32 type) {
    // The place of the first of the four fields that bitmapOf reads.
    switch (type) {
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_MASKBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT:
        return 84;
    case EMR_SETDIBITSTODEVICE:
    case EMR_STRETCHDIBITS:
        return 48;
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT:
        return 16;
    case EMR_EXTCREATEPEN:
        return 12;
    default:
        return 0;
    }
}

} // namespace

// Starts from an empty player, so a failed load leaves no records of an earlier file and play then
// draws nothing.
bool EmfPlayer::load(const QByteArray& bytes) {
    *this = EmfPlayer();
    // The reads below check few bounds of their own: they rely on record sizes that this call has
    // confirmed.
    if (!checkEmfRecords(bytes, &m_error))
        return false;
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    // The frame in hundredths of a millimetre, the reference device in pixels and in millimetres.
    const QRectF bounds(QPointF(i32(p + 8), i32(p + 12)),
                        QPointF(qint64(i32(p + 16)) + 1, qint64(i32(p + 20)) + 1));
    // The bounds above name their last pixel, so 1 was added to their far corner: 0 to 99 is 100
    // pixels wide. The frame is used as it stands.
    const QRectF frame(QPointF(i32(p + 24), i32(p + 28)), QPointF(i32(p + 32), i32(p + 36)));
    const qint64 devW = i32(p + 72), devH = i32(p + 76), mmW = i32(p + 80), mmH = i32(p + 84);
    // Pixels per millimetre of the device the picture was recorded for: 1920 pixels on 480 mm give
    // 4. If the header's figures are zero, negative or beyond a million pixels, 96 per inch is
    // used, about 3.78.
    m_pixelMm = devW > 0 && devH > 0 && mmW > 0 && mmH > 0 && devW <= 1'000'000 && devH <= 1'000'000
                    ? QSizeF(double(devW) / mmW, double(devH) / mmH)
                    : QSizeF(96 / 25.4, 96 / 25.4);
    // The frame in device pixels: 10000 hundredths of a millimetre are 100 mm, which at 4 pixels
    // per millimetre makes 400.
    if (frame.width() > 0 && frame.height() > 0)
        m_frame = QRectF(frame.x() * m_pixelMm.width() / 100, frame.y() * m_pixelMm.height() / 100,
                         frame.width() * m_pixelMm.width() / 100, frame.height() * m_pixelMm.height() / 100);
    else
        m_frame = bounds;
    // Written as a negation so that a size that is not a number fails too.
    if (!(m_frame.width() > 0 && m_frame.height() > 0)) {
        m_error = QString::fromUtf8("в метафайле нет области рисунка");
        return false;
    }
    QSizeF natural;
    // The picture's own size at 96 pixels per inch, whatever device recorded it: 2540 hundredths
    // of a millimetre are one inch and give 96.
    if (frame.width() > 0 && frame.height() > 0)
        natural = QSizeF(frame.width() * 96.0 / 2540.0, frame.height() * 96.0 / 2540.0);
    else
        natural = bounds.size();
    m_size = metafileSize(natural);
    // The number of handles in the header sets the size of play's object table. It has 16 bits, so
    // the table stays below 65,536 entries.
    m_objects = std::max<int>(1, u16(p + 56));

    qint64 pixels = 0;
    // Begins at the second record, as the header draws nothing.
    for (qint64 pos = u32(p + 4); pos + 8 <= n;) {
        const quint32 type = u32(p + pos), size = u32(p + pos + 4);
        if (type == 14) // EOF
            break;
        // Stores an offset instead of a pointer, which play adds to the start of m_bytes. The -1
        // stands for no bitmap.
        Record r{quint32(pos), size, type, -1};
        // Where the raster operation stands in the records that carry one, or 0 for the others.
        const quint32 ropAt = type == EMR_STRETCHDIBITS                                             ? 68
                              : type == EMR_BITBLT || type == EMR_STRETCHBLT || type == EMR_MASKBLT ? 40
                                                                                                    : 0;
        // Once one operation needs what is already on the canvas, the flag stays set. It is known
        // after loading, before anything is drawn.
        if (ropAt && qint64(ropAt) + 4 <= qint64(size) && pos + ropAt + 4 <= n)
            m_readsDestination |= MetafileCanvas::readsDestination(u32(p + pos + ropAt));
        if (const quint32 at = bitmapFieldsOf(type)) {
            // A bitmap may use the limit for one picture or what the earlier ones left of the
            // total, whichever is less. If it cannot be decoded, the record stays in the list
            // without an image and play treats it as one that has none.
            QImage image =
                bitmapOf(p + pos, size, at, std::min(kPictureMaxPixels, kPictureMaxTotalPixels - pixels));
            if (!image.isNull()) {
                pixels += qint64(image.width()) * image.height();
                r.image = qint32(m_images.size());
                m_images.push_back(std::move(image));
            }
        }
        m_records.push_back(r);
        pos += size;
    }
    // Nothing stood between the header and the end record.
    if (m_records.empty()) {
        m_error = QString::fromUtf8("метафайл пуст");
        return false;
    }
    // Kept to the end, because the offsets in the records refer to these bytes. QByteArray shares
    // its data, so this copies no content.
    m_bytes = bytes;
    return true;
}

void EmfPlayer::play(QPainter& painter, const QRectF& target) const {
    if (m_records.empty() || target.isEmpty())
        return;
    // Takes pixels of the reference device to the target. Regions that come in device units use it
    // alone, while drawing goes through the world and page mappings as well.
    const QTransform deviceToTarget = MetafileCanvas::fitting(m_frame, target);
    MetafileCanvas canvas(painter, target);

    DcState s;
    SavedStates<DcState> saved;
    // Indexed by the handle numbers in the records.
    std::vector<Object> objects(static_cast<size_t>(m_objects));
    std::optional<QPainterPath> path; // being built between BEGINPATH and ENDPATH, or kept after it
    // With a path and building true, shapes are collected. With a path and building false, it is
    // finished and waits to be filled, stroked or made a clip. Without a path, the records that
    // would use one do nothing.
    bool building = false;
    int clipChanges = 0;
    qreal devicePixel = 1; // a pixel of the reference device in logical units

    // Has to run after a change to the map mode, an origin, an extent or the world transform,
    // because the canvas holds a finished mapping. It also renews devicePixel, on which the least
    // pen width depends.
    auto updateMapping = [&]() {
        qreal sx = 1, sy = 1;
        const qreal mmX = m_pixelMm.width(), mmY = m_pixelMm.height();
        // Modes 2 to 6 have fixed units whose y axis points up, hence the negative sy. In mode 2
        // at 4 pixels per millimetre a unit is 0.4 pixels, so 100 units make 40. Mode 1 and
        // unknown modes keep a scale of 1.
        switch (s.mapMode) {
        case 2: // 0.1 mm
            sx = 0.1 * mmX, sy = -0.1 * mmY;
            break;
        case 3: // 0.01 mm
            sx = 0.01 * mmX, sy = -0.01 * mmY;
            break;
        case 4: // 0.01 inch
            sx = 0.254 * mmX, sy = -0.254 * mmY;
            break;
        case 5: // 0.001 inch
            sx = 0.0254 * mmX, sy = -0.0254 * mmY;
            break;
        case 6: // twips
            sx = 25.4 / 1440 * mmX, sy = -25.4 / 1440 * mmY;
            break;
        case 7:   // isotropic
        case 8: { // anisotropic
            // An extent of 0 counts as 1, as it is about to be a divisor. A window of 1000 on a
            // viewport of 500 gives a scale of 0.5.
            const qreal wx = s.winExt.x() ? s.winExt.x() : 1, wy = s.winExt.y() ? s.winExt.y() : 1;
            sx = s.vpExt.x() / wx, sy = s.vpExt.y() / wy;
            // Equal scales on both axes: the smaller size wins and each axis keeps its direction.
            // 0.5 and -0.25 become 0.25 and -0.25.
            if (s.mapMode == 7) {
                const qreal m = std::min(std::abs(sx), std::abs(sy));
                sx = sx < 0 ? -m : m;
                sy = sy < 0 ? -m : m;
            }
            break;
        }
        default:
            break;
        }
        // Puts the window's origin on the viewport's origin. With origins 100 and 10 and a scale
        // of 2, x = 100 lands on 10 and x = 105 on 20.
        const QTransform page(sx, 0, 0, sy, s.vpOrg.x() - s.winOrg.x() * sx, s.vpOrg.y() - s.winOrg.y() * sy);
        // QTransform applies the left factor first, so the order is world, page, then target.
        // Swapping them would scale the offsets wrongly.
        const QTransform toDevice = s.world * page;
        // The root of the determinant is the mean scale of the mapping, and its inverse is the
        // width of a device pixel: a scale of 4 gives 0.25. A mapping that flattens everything has
        // determinant 0 and falls back to 1.
        devicePixel = std::sqrt(std::abs(toDevice.determinant()));
        devicePixel = devicePixel > 0 ? 1 / devicePixel : 1;
        canvas.setMapping(toDevice * deviceToTarget);
    };
    auto applyClip = [&]() { canvas.setClip(s.clipped ? &s.clip : nullptr); };
    // Combines a shape in target coordinates with the clip: and 1, or 2, xor 3, diff 4, copy 5.
    auto combineClip = [&](const QPainterPath& shape, quint32 mode) {
        // Past the limit the clip stays as it is and playing goes on.
        if (++clipChanges > kMaxClipChanges)
            return;
        // No clip means the whole target, so combining starts from its rectangle. Without that, an
        // intersection would begin with an empty path and hide everything. A copy replaces the
        // clip and needs no start.
        if (!s.clipped && mode != 5) {
            s.clip = QPainterPath();
            s.clip.addRect(target);
        }
        switch (mode) {
        case 1:
            s.clip = s.clip.intersected(shape);
            break;
        case 2:
            s.clip = s.clip.united(shape);
            break;
        case 3:
            // What lies in one of the two but not in both.
            s.clip = s.clip.united(shape).subtracted(s.clip.intersected(shape));
            break;
        case 4:
            s.clip = s.clip.subtracted(shape);
            break;
        default:
            s.clip = shape;
            break;
        }
        s.clipped = true;
        applyClip();
    };
    // Replaces what the slot held; an index beyond the table is ignored. Deleting uses it too,
    // with an empty object.
    auto addObject = [&](quint32 index, Object o) {
        if (index < objects.size())
            objects[index] = std::move(o);
    };
    // Lines are at least a pixel of the reference device wide, so that they grow with the picture.
    auto usePen = [&](QPen pen) {
        if (pen.style() != Qt::NoPen && pen.widthF() < devicePixel)
            pen.setWidthF(devicePixel);
        canvas.usePen(pen);
    };
    // For areas painted without an outline, such as regions and gradients.
    auto fill = [&](const QBrush& brush) {
        canvas.usePen(QPen(Qt::NoPen));
        canvas.useBrush(brush);
    };

    // Records may draw before they set a mapping, so the starting one is handed to the canvas
    // here.
    updateMapping();
    const char* base = m_bytes.constData();
    for (const Record& rec : m_records) {
        // Each record costs a unit, even one that draws nothing.
        if (!canvas.spend(1))
            break;
        canvas.nextRecord();
        const char* r = base + rec.offset;
        const quint32 size = rec.size;
        // A field beyond the end of a short record reads as 0, so the bytes of the next record are
        // not taken for it. Several cases below rely on this instead of testing the size.
        auto u = [&](qint64 at) -> quint32 { return at + 4 <= size ? u32(r + at) : 0u; };
        auto i = [&](qint64 at) -> qreal { return at + 4 <= size ? qreal(i32(r + at)) : 0.0; };
        auto point = [&](qint64 at) { return QPointF(i(at), i(at + 4)); };
        // Normalised because the two corners may come in either order.
        auto box = [&](qint64 at) { return QRectF(point(at), point(at + 8)).normalized(); };
        auto colour = [&](qint64 at) { return metafileColor(u(at)); };
        // count points of 32-bit (wide) or 16-bit coordinates from at, as many as the record holds.
        auto points = [&](qint64 at, qint64 count, bool wide) {
            const qint64 step = wide ? 8 : 4;
            // In a record of 60 bytes with points from 28, 32 bytes hold 4 wide points, and 4 are
            // read even if 1000 were declared. A start beyond the record gives none.
            count = std::clamp<qint64>(count, 0, at <= size ? (size - at) / step : 0);
            QPolygonF poly;
            poly.reserve(qsizetype(count));
            for (qint64 k = 0; k < count; ++k) {
                const char* q = r + at + step * k;
                poly.append(wide ? QPointF(i32(q), i32(q + 4)) : QPointF(i16(q), i16(q + 2)));
            }
            return poly;
        };
        // Six floats take 24 bytes. If they are cut short, not finite or beyond the limit, the
        // result is empty and the caller keeps the transform it had.
        auto xform = [&](qint64 at) -> std::optional<QTransform> {
            if (at + 24 > size)
                return std::nullopt;
            double v[6];
            for (int k = 0; k < 6; ++k) {
                v[k] = f32(r + at + 4 * k);
                if (!std::isfinite(v[k]) || std::abs(v[k]) > kMaxTransform)
                    return std::nullopt;
            }
            return QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
        };
        // Rectangles of a region (logical or device units, as the record says) as a path.
        auto region = [&](qint64 at, qint64 bytes) {
            QPainterPath shape;
            if (at < 0 || bytes < 32 || at + bytes > size)
                return shape;
            // A region has a header of 32 bytes, with the number of rectangles at 8, and then 16
            // bytes per rectangle. 64 bytes hold 2, whatever number is declared.
            const qint64 count = std::min<qint64>({u(at + 8), (bytes - 32) / 16, kMaxRegionRects});
            for (qint64 k = 0; k < count; ++k)
                shape.addRect(box(at + 32 + 16 * k));
            return shape;
        };
        // Taken once before the switch, so a record sees the path's state as it was when the
        // record began.
        const bool inPath = building && path.has_value();
        // A shape goes into the path being built, or is drawn with the pen and, when closed, the brush.
        auto shape = [&](const QPainterPath& outline, bool closed) {
            if (inPath) {
                path->addPath(outline);
                return;
            }
            usePen(s.pen);
            canvas.useBrush(closed ? s.brush : QBrush());
            canvas.drawPath(outline, closed);
        };
        const quint32 type = rec.type;

        switch (type) {
        case EMR_SAVEDC:
            // A copy of the whole state goes onto the stack.
            saved.save(s);
            break;
        case EMR_RESTOREDC:
            // Read as signed because a negative number counts back from the latest save, -1 being
            // the last. The canvas has its own mapping and clip, so both must be handed over again
            // after the state has changed.
            if (saved.restore(qint32(u(8)), &s)) {
                updateMapping();
                applyClip();
            }
            break;
        case EMR_SETMAPMODE:
            s.mapMode = int(u(8));
            updateMapping();
            break;
        case EMR_SETWINDOWEXTEX:
        case EMR_SETWINDOWORGEX:
        case EMR_SETVIEWPORTEXTEX:
        case EMR_SETVIEWPORTORGEX: {
            // The four records have the same layout and differ in the field they set, so a
            // reference picks it.
            QPointF& v = type == EMR_SETWINDOWEXTEX     ? s.winExt
                         : type == EMR_SETWINDOWORGEX   ? s.winOrg
                         : type == EMR_SETVIEWPORTEXTEX ? s.vpExt
                                                        : s.vpOrg;
            v = point(8);
            updateMapping();
            break;
        }
        case EMR_SCALEWINDOWEXTEX:
        case EMR_SCALEVIEWPORTEXTEX: {
            QPointF& ext = type == EMR_SCALEWINDOWEXTEX ? s.winExt : s.vpExt;
            // Each axis is multiplied and then divided: 100 with 3 over 2 becomes 150. A divisor
            // of 0 on either axis leaves both extents alone. The clamp keeps repeated scaling from
            // growing without end.
            if (i(12) != 0 && i(20) != 0) {
                ext = QPointF(std::clamp<qreal>(ext.x() * i(8) / i(12), -kMaxTransform, kMaxTransform),
                              std::clamp<qreal>(ext.y() * i(16) / i(20), -kMaxTransform, kMaxTransform));
                updateMapping();
            }
            break;
        }
        case EMR_SETWORLDTRANSFORM:
            if (const auto t = xform(8)) {
                s.world = *t;
                updateMapping();
            }
            break;
        case EMR_MODIFYWORLDTRANSFORM: {
            // The mode follows the 24 bytes of the matrix. Mode 1 resets to the identity and does
            // not read the matrix.
            const quint32 mode = u(32);
            if (mode == 1) {
                s.world = QTransform();
            } else if (const auto t = xform(8)) {
                // Mode 2 applies the new transform before the present one, mode 3 after it, and
                // mode 4 puts it in its place. Other modes leave the world as it is.
                const QTransform world = mode == 2   ? *t * s.world
                                         : mode == 3 ? s.world * *t
                                         : mode == 4 ? *t
                                                     : s.world;
                // Transforms piled on one another must stay numbers a painter can work with.
                const qreal v[] = {world.m11(), world.m12(), world.m21(),
                                   world.m22(), world.dx(),  world.dy()};
                // A product of two allowed transforms may pass the limit for a single one, so the
                // bound is its square, 1e12. A result beyond it is dropped and the previous world
                // stays.
                if (std::all_of(std::begin(v), std::end(v), [](qreal x) {
                        return std::isfinite(x) && std::abs(x) <= kMaxTransform * kMaxTransform;
                    }))
                    s.world = world;
            }
            updateMapping();
            break;
        }
        case EMR_SETBKCOLOR:
            s.bkColor = colour(8);
            break;
        case EMR_SETTEXTCOLOR:
            s.textColor = colour(8);
            break;
        case EMR_SETTEXTALIGN:
            s.textAlign = int(u(8));
            break;
        case EMR_SETPOLYFILLMODE:
            s.fillRule = u(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
            break;
        case EMR_SETARCDIRECTION:
            s.clockwise = u(8) == 2;
            break;
        case EMR_MOVETOEX:
            // The position is kept in the state as well as in the path, as later lines outside a
            // path start from it.
            s.current = point(8);
            if (inPath)
                path->moveTo(s.current);
            break;
        case EMR_LINETO: {
            const QPointF to = point(8);
            if (inPath) {
                if (path->elementCount() == 0)
                    path->moveTo(s.current);
                path->lineTo(to);
            } else {
                usePen(s.pen);
                painter.drawLine(s.current, to);
            }
            s.current = to;
            break;
        }
        case EMR_SETPIXELV:
            // The square is one logical unit wide, so it grows with the picture.
            painter.fillRect(QRectF(point(8), QSizeF(1, 1)), colour(16));
            break;
        case EMR_INTERSECTCLIPRECT:
        case EMR_EXCLUDECLIPRECT: {
            QPainterPath rect;
            rect.addRect(box(8));
            // The clip is kept in target coordinates, so the rectangle is mapped now and later
            // changes of the mapping do not move it. As a path it also stays exact under a
            // rotation.
            combineClip(canvas.mapping().map(rect), type == EMR_INTERSECTCLIPRECT ? 1 : 4);
            break;
        }
        case EMR_EXTSELECTCLIPRGN: {
            const quint32 bytes = u(8), mode = u(12);
            // A copy without region data lifts the clip. It must be caught here, because an empty
            // region passed to combineClip would hide everything.
            if (mode == 5 && bytes == 0) {
                s.clipped = false;
                applyClip();
                break;
            }
            const QPainterPath rgn = region(16, bytes);
            // Charged by the elements of the path, before the costly combination with the clip. If
            // the allowance is used up, playing ends.
            if (!canvas.spend(rgn.elementCount()))
                goto stop;
            // These rectangles are in device pixels, so the world and page mappings must not be
            // applied to them.
            combineClip(deviceToTarget.map(rgn), mode);
            break;
        }
        case EMR_RECTANGLE: {
            QPainterPath p;
            p.addRect(box(8));
            shape(p, true);
            break;
        }
        case EMR_ELLIPSE: {
            QPainterPath p;
            p.addEllipse(box(8));
            shape(p, true);
            break;
        }
        case EMR_ROUNDRECT: {
            QPainterPath p;
            // The record gives the width and height of the corner ellipse, and Qt wants the radii,
            // which are half of these.
            p.addRoundedRect(box(8), std::abs(i(24)) / 2, std::abs(i(28)) / 2);
            shape(p, true);
            break;
        }
        case EMR_ARC:
        case EMR_CHORD:
        case EMR_PIE:
        case EMR_ARCTO: {
            // The box bounds the ellipse, and the points at 24 and 32 show the directions in which
            // the arc starts and ends.
            const QPainterPath p = MetafileCanvas::arc(box(8), point(24), point(32),
                                                       type == EMR_CHORD ? MetafileCanvas::Arc::Chord
                                                       : type == EMR_PIE ? MetafileCanvas::Arc::Pie
                                                                         : MetafileCanvas::Arc::Open,
                                                       s.clockwise);
            // This one continues from the current position: a straight line leads to the start of
            // the arc, and its end becomes the new position. The other three leave the position
            // alone.
            if (type == EMR_ARCTO) {
                QPainterPath line;
                line.moveTo(s.current);
                line.connectPath(p);
                s.current = line.currentPosition();
                shape(line, false);
            } else {
                shape(p, type != EMR_ARC);
            }
            break;
        }
        case EMR_ANGLEARC: {
            const QPointF centre = point(8);
            // Read as unsigned, so it can be huge; the cap keeps the box below within usable
            // numbers.
            const qreal radius = std::min<qreal>(u(16), kMaxTransform);
            const float start = size >= 24 ? f32(r + 20) : 0, sweep = size >= 28 ? f32(r + 24) : 0;
            if (!std::isfinite(start) || !std::isfinite(sweep))
                break;
            const QRectF round(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
            QPainterPath line;
            line.moveTo(s.current);
            // A start of 450 degrees is the same as 90, and a sweep beyond a full turn would
            // repeat the circle, so 720 becomes 360. arcTo also draws the line from the current
            // position to the start of the arc.
            line.arcTo(round, std::fmod(start, 360.0f), std::clamp(sweep, -360.0f, 360.0f));
            s.current = line.currentPosition();
            shape(line, false);
            break;
        }
        case EMR_POLYGON:
        case EMR_POLYLINE:
        case EMR_POLYBEZIER:
        case EMR_POLYLINETO:
        case EMR_POLYBEZIERTO:
        case EMR_POLYGON16:
        case EMR_POLYLINE16:
        case EMR_POLYBEZIER16:
        case EMR_POLYLINETO16:
        case EMR_POLYBEZIERTO16: {
            // Relies on the numbering: the 32-bit forms are types 2 to 6, the 16-bit ones 85 to
            // 89.
            const bool wide = type < EMR_POLYBEZIER16;
            const qint64 declared = u(24);
            // A declared count above the bound for one record skips this record, whereas a spent
            // allowance below ends the whole drawing.
            if (!MetafileCanvas::withinRecord(declared))
                break;
            if (!canvas.spend(declared))
                goto stop;
            QPolygonF poly = points(28, declared, wide);
            if (poly.isEmpty())
                break;
            const bool closed = type == EMR_POLYGON || type == EMR_POLYGON16;
            const bool from = type == EMR_POLYLINETO || type == EMR_POLYBEZIERTO ||
                              type == EMR_POLYLINETO16 || type == EMR_POLYBEZIERTO16;
            const bool bezier = type == EMR_POLYBEZIER || type == EMR_POLYBEZIERTO ||
                                type == EMR_POLYBEZIER16 || type == EMR_POLYBEZIERTO16;
            // The "to" records leave out their starting point, which is the current position. With
            // it in front, both kinds have their start at index 0.
            if (from)
                poly.prepend(s.current);
            // A polyline or curve of its own leaves the current position alone unless it goes into
            // a path.
            if (from || (inPath && !closed))
                s.current = poly.last();
            if (bezier) {
                QPainterPath p;
                p.moveTo(poly.first());
                // Each curve takes two control points and an end point after the start: 7 points
                // make 2 curves. Points left over at the end are not drawn.
                for (qsizetype k = 1; k + 2 < poly.size(); k += 3)
                    p.cubicTo(poly[k], poly[k + 1], poly[k + 2]);
                // Continues the figure that is open in the path; shape would begin a separate one,
                // and closing or filling would then go wrong.
                if (inPath && from && path->elementCount() > 0)
                    path->connectPath(p);
                else
                    shape(p, false);
                break;
            }
            if (inPath) {
                // Index 0 is the current position that was put in front, so the lines begin at 1.
                if (from && path->elementCount() > 0) {
                    for (qsizetype k = 1; k < poly.size(); ++k)
                        path->lineTo(poly[k]);
                } else {
                    path->addPolygon(poly);
                    if (closed)
                        path->closeSubpath();
                }
                break;
            }
            usePen(s.pen);
            canvas.useBrush(closed ? s.brush : QBrush());
            canvas.limitShape(poly, closed);
            // The polygon needs the fill rule where it crosses itself. A polyline may use up the
            // allowance while it is drawn, and then playing ends.
            if (closed)
                painter.drawPolygon(poly, s.fillRule);
            else if (!canvas.drawPolyline(poly))
                goto stop;
            break;
        }
        case EMR_POLYPOLYGON:
        case EMR_POLYPOLYLINE:
        case EMR_POLYPOLYGON16:
        case EMR_POLYPOLYLINE16: {
            const bool wide = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYLINE;
            const bool closed = type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16;
            const qint64 polys = u(24);
            // A table with one count of 4 bytes per figure starts at 32, and the points follow it:
            // with 3 figures they begin at 44.
            if (polys <= 0 || 32 + 4 * polys > size)
                break;
            qint64 at = 32 + 4 * polys;
            QPainterPath p;
            p.setFillRule(s.fillRule);
            // The points the record really holds, whatever it declares in all: a record above its own bound
            // is left out before anything is built.
            qint64 recordWork = 0;
            // Cuts the counts as the drawing loop does, so both see the same points. The 1 added
            // per figure makes empty figures cost something too.
            for (qint64 k = 0, from = at; k < polys && from < size; ++k) {
                const qint64 count = std::min<qint64>(u(32 + 4 * k), (size - from) / (wide ? 8 : 4));
                recordWork += count + 1;
                from += count * (wide ? 8 : 4);
            }
            if (!MetafileCanvas::withinRecord(recordWork))
                break;
            for (qint64 k = 0; k < polys && at < size; ++k) {
                const qint64 count = std::min<qint64>(u(32 + 4 * k), (size - at) / (wide ? 8 : 4));
                if (!canvas.spend(count + 1))
                    goto stop;
                QPolygonF poly = points(at, count, wide);
                at += qint64(poly.size()) * (wide ? 8 : 4);
                if (poly.size() < qsizetype(count))
                    at = size;
                // Repeating the first point draws the closing side, which addPolygon does not add.
                if (closed && !poly.isEmpty())
                    poly.append(poly.first());
                p.addPolygon(poly);
            }
            // The figures are drawn as one path, so where they overlap the fill rule can leave
            // holes. Drawn one by one they would cover each other.
            shape(p, closed);
            break;
        }
        case EMR_POLYDRAW:
        case EMR_POLYDRAW16: {
            const bool wide = type == EMR_POLYDRAW;
            const qint64 declared = u(24);
            if (!MetafileCanvas::withinRecord(declared))
                break;
            if (!canvas.spend(declared))
                goto stop;
            const QPolygonF poly = points(28, declared, wide);
            // One type byte per point follows the points: with 5 wide points they start at 28 + 40
            // = 68.
            const qint64 typesAt = 28 + qint64(poly.size()) * (wide ? 8 : 4);
            QPainterPath p;
            p.moveTo(s.current);
            for (qsizetype k = 0; k < poly.size() && typesAt + k < size; ++k) {
                // Bits 2 and 4 together start a new figure, and 4 alone begins a curve that uses
                // this point and the next two. Anything else is a line, also a curve with too few
                // points left.
                const quint8 kind = quint8(r[typesAt + k]);
                if ((kind & 6) == 6) {
                    p.moveTo(poly[k]);
                } else if ((kind & 6) == 4 && k + 2 < poly.size()) {
                    p.cubicTo(poly[k], poly[k + 1], poly[k + 2]);
                    k += 2;
                } else {
                    p.lineTo(poly[k]);
                }
                if (kind & 1)
                    p.closeSubpath();
            }
            s.current = p.currentPosition();
            shape(p, false);
            break;
        }
        case EMR_BEGINPATH:
            // Replaces a path that was still under way. It starts at the current position, so a
            // line that follows at once has its beginning.
            path = QPainterPath();
            path->setFillRule(s.fillRule);
            path->moveTo(s.current);
            building = true;
            break;
        case EMR_ENDPATH:
            building = false;
            break;
        case EMR_ABORTPATH:
            path.reset();
            building = false;
            break;
        case EMR_CLOSEFIGURE:
            if (inPath)
                path->closeSubpath();
            break;
        case EMR_FILLPATH:
        case EMR_STROKEPATH:
        case EMR_STROKEANDFILLPATH: {
            // Needs a finished path. It is used up by the drawing, so a second record of this kind
            // without a new path does nothing.
            if (!path || building)
                break;
            if (!canvas.spend(path->elementCount()))
                goto stop;
            // The rule in force now counts, which may have changed since the path was begun.
            path->setFillRule(s.fillRule);
            const bool filled = type != EMR_STROKEPATH;
            usePen(type != EMR_FILLPATH ? s.pen : QPen(Qt::NoPen));
            canvas.useBrush(filled ? s.brush : QBrush());
            canvas.drawPath(*path, filled);
            path.reset();
            break;
        }
        case EMR_SELECTCLIPPATH:
            if (!path || building)
                break;
            if (!canvas.spend(path->elementCount()))
                goto stop;
            path->setFillRule(s.fillRule);
            // Mapped to the target like the other clips, and used up like a drawn path.
            combineClip(canvas.mapping().map(*path), u(8));
            path.reset();
            break;
        case EMR_FILLRGN:
        case EMR_PAINTRGN: {
            const bool own = type == EMR_FILLRGN;
            // FILLRGN has the number of a brush at 28, which moves its region data to 32. The
            // length stands at 24 in both.
            const QPainterPath rgn = region(own ? 32 : 28, u(24));
            if (!canvas.spend(rgn.elementCount()))
                goto stop;
            QBrush brush = s.brush;
            if (own) {
                const quint32 index = u(28);
                // A slot that holds another kind of object, or none, draws nothing.
                if (index >= objects.size() || objects[index].type != Object::Brush)
                    break;
                brush = objects[index].brush;
            }
            fill(brush);
            // Drawn through the canvas's mapping, as this region is in logical units, unlike the
            // one of EXTSELECTCLIPRGN.
            painter.drawPath(rgn);
            break;
        }
        case EMR_GRADIENTFILL: {
            // Rectangles with a gradient across or down; triangles filled with the colour of their corners.
            const qint64 vertices = u(24), shapes = u(28), mode = u(32);
            // A vertex takes 16 bytes from 36 on, so a record of 100 bytes has room for 4. In a
            // record shorter than 36 the right side is not positive and the test fails as well.
            if (vertices <= 0 || vertices > (qint64(size) - 36) / 16 ||
                !MetafileCanvas::withinRecord(vertices + shapes))
                break;
            if (!canvas.spend(vertices + shapes))
                goto stop;
            auto vertex = [&](qint64 k) { return point(36 + 16 * k); };
            auto vertexColour = [&](qint64 k) {
                // The colour follows the 8 bytes of the position with 16 bits per channel, of
                // which the upper 8 are kept: 0xFF00 becomes 255.
                const char* c = r + 36 + 16 * k + 8;
                return QColor(u16(c) >> 8, u16(c + 2) >> 8, u16(c + 4) >> 8);
            };
            // A triangle names three vertices in 12 bytes, a rectangle two in 8.
            const qint64 at = 36 + 16 * vertices, each = mode == 2 ? 12 : 8;
            const qint64 count = std::min<qint64>(shapes, (size - at) / each);
            for (qint64 k = 0; k < count; ++k) {
                const quint32 a = u(at + each * k), b = u(at + each * k + 4);
                // vertexColour reads without a bounds check, so a shape that names a missing
                // vertex is passed over.
                if (a >= vertices || b >= vertices)
                    continue;
                if (mode == 2) {
                    const quint32 c = u(at + each * k + 8);
                    if (c >= vertices)
                        continue;
                    const QColor ca = vertexColour(a), cb = vertexColour(b), cc = vertexColour(c);
                    // The mean of the three corners: reds of 255, 0 and 0 give 85.
                    fill(QColor((ca.red() + cb.red() + cc.red()) / 3,
                                (ca.green() + cb.green() + cc.green()) / 3,
                                (ca.blue() + cb.blue() + cc.blue()) / 3));
                    painter.drawPolygon(QPolygonF({vertex(a), vertex(b), vertex(c)}));
                } else {
                    const QRectF area = QRectF(vertex(a), vertex(b)).normalized();
                    // The second point shares y with the first for a gradient across and x for one
                    // down. It runs from vertex a to b even when a lies to the right or below, as
                    // the area alone is normalised.
                    QLinearGradient gradient(vertex(a), mode == 0 ? QPointF(vertex(b).x(), vertex(a).y())
                                                                  : QPointF(vertex(a).x(), vertex(b).y()));
                    gradient.setColorAt(0, vertexColour(a));
                    gradient.setColorAt(1, vertexColour(b));
                    fill(gradient);
                    painter.drawRect(area);
                }
            }
            break;
        }
        case EMR_EXTTEXTOUTA:
        case EMR_EXTTEXTOUTW: {
            const bool wide = type == EMR_EXTTEXTOUTW;
            const qint64 chars = u(44), textAt = u(48), options = u(52), dxAt = u(72);
            const qint64 unit = wide ? 2 : 1;
            // Divides instead of multiplying, and tests textAt first so that the difference is not
            // negative. Without usable characters an opaque box may still have to be filled.
            if (chars <= 0 || textAt > size || chars > (size - textAt) / unit) {
                if (options & 2) // an opaque box without text
                    painter.fillRect(box(56), s.bkColor);
                break;
            }
            if (!MetafileCanvas::withinRecord(chars))
                break;
            if (!canvas.spend(chars))
                goto stop;
            // Glyph numbers of a font are not characters: they are left out.
            if (options & 0x10)
                break;
            QString string;
            if (wide) {
                string.resize(qsizetype(chars));
                for (qint64 k = 0; k < chars; ++k)
                    string[qsizetype(k)] = QChar(u16(r + textAt + 2 * k));
            } else {
                // Charset 2 marks a symbol font, whose bytes are numbers of signs. Latin-1 keeps
                // those numbers, while the Cyrillic code page would change them.
                string = s.font.charset == 2 ? QString::fromLatin1(r + textAt, qsizetype(chars))
                                             : from1251(Bytes(r + textAt, size_t(chars)));
            }
            std::vector<qreal> dx;
            // With this option each character has an x and a y step, 8 bytes in all, of which the
            // x step is read.
            const qint64 dxStep = (options & 0x2000) ? 8 : 4;
            // The list is taken as a whole or not at all: if it is missing or does not fit in the
            // record, dx stays empty.
            if (dxAt > 0 && dxAt <= size && chars <= (size - dxAt) / dxStep) {
                dx.reserve(size_t(chars));
                for (qint64 k = 0; k < chars; ++k)
                    dx.push_back(i32(r + dxAt + dxStep * k));
            }
            // The text's background is filled where the record asks for it (an opaque box), not by the
            // background mode: pictures keep the look they have always had here.
            MetafileCanvas::Text text{string,      point(36),   std::move(dx), std::nullopt, std::nullopt,
                                      s.textAlign, s.textColor, false,         s.bkColor};
            // The opaque background and the clip share the rectangle at 56, and a record may ask
            // for both.
            if (options & 2)
                text.opaque = box(56);
            if (options & 4)
                text.clip = box(56);
            // With this bit the text starts at the current position instead of the record's point,
            // and then moves it on by the width drawn, so that the next text follows on.
            if (s.textAlign & 1)
                text.at = s.current;
            const qreal advance = canvas.drawText(std::move(text), s.font);
            if (s.textAlign & 1)
                s.current += QPointF(advance, 0);
            break;
        }
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
        case EMR_MASKBLT:
        case EMR_ALPHABLEND:
        case EMR_TRANSPARENTBLT:
        case EMR_STRETCHDIBITS:
        case EMR_SETDIBITSTODEVICE: {
            QRectF dest, source;
            // Stays a plain copy for the records without an operation code. In ALPHABLEND and
            // TRANSPARENTBLT the field at 40 holds the blend settings or the transparent colour
            // instead.
            quint32 rop = 0x00CC0020; // copy
            bool bottomUp = false;
            if (type == EMR_STRETCHDIBITS) {
                dest = QRectF(point(24), QSizeF(i(72), i(76)));
                source = QRectF(point(32), QSizeF(i(40), i(44)));
                rop = u(68);
                bottomUp = true;
            } else if (type == EMR_SETDIBITSTODEVICE) {
                // This record has no size of its own for the destination, so the source's size is
                // used and nothing is stretched.
                dest = QRectF(point(24), QSizeF(i(40), i(44)));
                source = QRectF(point(32), QSizeF(i(40), i(44)));
                bottomUp = true;
            } else {
                dest = QRectF(point(24), QSizeF(i(32), i(36)));
                // BITBLT and MASKBLT give no source size and take that of the destination. The
                // other kinds have it at 100 and 104.
                const bool stretch = type != EMR_BITBLT && type != EMR_MASKBLT;
                source = QRectF(point(44), stretch ? QSizeF(i(100), i(104)) : dest.size());
                if (type != EMR_ALPHABLEND && type != EMR_TRANSPARENTBLT)
                    rop = u(40);
            }
            // Without a source the operation can still paint the area, with the brush for
            // instance.
            if (rec.image < 0) {
                canvas.fillByRop(dest, rop, s.brush);
                break;
            }
            const QImage* image = &m_images[size_t(rec.image)];
            QImage masked;
            // Works on a copy: pixels of the given colour become transparent by way of an alpha
            // channel that is 0 there and 255 elsewhere.
            if (type == EMR_TRANSPARENTBLT) {
                masked = image->convertToFormat(QImage::Format_ARGB32);
                masked.setAlphaChannel(masked.createMaskFromColor(colour(40).rgb(), Qt::MaskOutColor)
                                           .convertToFormat(QImage::Format_Grayscale8));
                image = &masked;
            }
            if (type == EMR_ALPHABLEND)
                painter.setOpacity(quint8(r[std::min<quint32>(42, size - 1)]) / 255.0);
            // The opacity for ALPHABLEND comes from the byte at 42: 128 gives about 0.5. It is set
            // back to 1 before the result is tested, so it does not leak into later records or
            // past an early end.
            const bool drawn = canvas.drawBitmap(*image, dest, source, bottomUp, rop);
            painter.setOpacity(1);
            if (!drawn)
                goto stop;
            break;
        }
        case EMR_SELECTOBJECT: {
            const quint32 index = u(8);
            // The top bit marks a stock object, which has no slot in the table: 0 to 4 are brushes
            // from white to black, 5 is the hollow brush, 6 to 8 are the white, black and empty
            // pens. 10 to 17 are fonts except 15, the stock palette.
            if (index & 0x80000000u) {
                static const int greys[] = {255, 192, 128, 64, 0};
                const quint32 stock = index & 0x7FFFFFFFu;
                if (stock <= 4)
                    s.brush = QBrush(QColor(greys[stock], greys[stock], greys[stock]));
                else if (stock == 5)
                    s.brush = QBrush();
                else if (stock == 6 || stock == 7)
                    s.pen = QPen(stock == 6 ? Qt::white : Qt::black, 0);
                else if (stock == 8)
                    s.pen = QPen(Qt::NoPen);
                else if (stock >= 10 && stock <= 17 && stock != 15)
                    s.font = MetafileCanvas::Font();
                break;
            }
            // An unknown handle leaves the present tools selected.
            if (index >= objects.size())
                break;
            objects[index].select(&s.pen, &s.brush, &s.font);
            break;
        }
        case EMR_DELETEOBJECT:
            // Empties the slot. The state has its own copies of selected tools and goes on using
            // them.
            addObject(u(8), Object());
            break;
        case EMR_CREATEPEN: {
            Object o;
            o.type = Object::Pen;
            // The width is in logical units. Its sign is dropped and its size capped before the
            // pen is built.
            o.pen = metafilePen(u(12), std::min<qreal>(std::abs(i(16)), kMaxTransform), colour(24));
            addObject(u(8), std::move(o));
            break;
        }
        case EMR_EXTCREATEPEN: {
            Object o;
            o.type = Object::Pen;
            const quint32 style = u(28);
            o.pen = metafilePen(style, std::min<qreal>(u(32), kMaxTransform), colour(40));
            // Width 0 is raised by usePen when the pen is used, so the line is one pixel of the
            // reference device at whatever mapping then holds.
            if (!(style & 0x00010000)) // a cosmetic pen is one pixel wide
                o.pen.setWidthF(0);
            if (u(36) == 1) // a hollow brush draws nothing
                o.pen.setStyle(Qt::NoPen);
            else if (rec.image >= 0)
                o.pen.setBrush(QBrush(m_images[size_t(rec.image)]));
            addObject(u(8), std::move(o));
            break;
        }
        case EMR_CREATEBRUSHINDIRECT: {
            Object o;
            o.type = Object::Brush;
            o.brush = metafileBrush(u(12), colour(16), u(20));
            addObject(u(8), std::move(o));
            break;
        }
        case EMR_CREATEMONOBRUSH:
        case EMR_CREATEDIBPATTERNBRUSHPT: {
            Object o;
            o.type = Object::Brush;
            // A pattern that could not be decoded becomes plain grey, so the shape still shows as
            // filled.
            o.brush = rec.image >= 0 ? QBrush(m_images[size_t(rec.image)]) : QBrush(Qt::gray);
            addObject(u(8), std::move(o));
            break;
        }
        case EMR_EXTCREATEFONTINDIRECTW: {
            Object o;
            o.type = Object::Font;
            o.font.height = int(std::clamp<qreal>(i(12), -kMaxTransform, kMaxTransform));
            // Counted in tenths of a degree, so 3600 is a full turn and 4500 becomes 900.
            o.font.escapement = int(i(20)) % 3600;
            o.font.weight = int(std::clamp<qreal>(i(28), 0, 1000));
            // The style flags are single bytes that are read directly, so the size is tested
            // first. A shorter record keeps the font's defaults.
            if (size >= 40) {
                o.font.italic = r[32] != 0;
                o.font.underline = r[33] != 0;
                o.font.strikeOut = r[34] != 0;
                o.font.charset = quint8(r[35]);
            }
            QString face;
            // At most 32 UTF-16 units from 40 on, ending at a zero or at the end of the record. An
            // empty name keeps the default face.
            for (qint64 k = 0; k < 32 && 40 + 2 * k + 2 <= size; ++k) {
                const quint16 c = u16(r + 40 + 2 * k);
                if (c == 0)
                    break;
                face.append(QChar(c));
            }
            if (!face.isEmpty())
                o.font.face = face;
            addObject(u(8), std::move(o));
            break;
        }
        // Palettes are not used for drawing, but the handle is taken, so the slot no longer holds
        // what was there before.
        case EMR_CREATEPALETTE: {
            Object o;
            o.type = Object::Other;
            addObject(u(8), std::move(o));
            break;
        }
        default:
            break;
        }
    }
// The jumps come here because a break inside the switch would leave just the switch and go on with
// the next record.
stop:;
}

} // namespace examica
