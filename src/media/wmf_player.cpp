/*
 * Reads a Windows metafile into a list of checked records and replays them on a QPainter at
 * whatever size is asked for. load() walks the file once, bounds every record, decodes the
 * embedded bitmaps through decodeDib() within a pixel budget and settles the frame and natural
 * size. play() then runs the records against a device state and an object table built anew for
 * each call, drawing through MetafileCanvas, whose work budget can end the replay early. Records
 * hold offsets into m_bytes, so the two must stay together.
 */
#include "media/wmf_player.h"

#include "media/metafile_canvas.h"
#include "media/picture.h"
#include "platform/codepage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <optional>

namespace examica {

namespace {

// Record functions of the metafile format.
enum : quint16 {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_RESTOREDC = 0x0127,
    META_SETBKCOLOR = 0x0201,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_SETROP2 = 0x0104,
    META_SETPOLYFILLMODE = 0x0106,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTALIGN = 0x012E,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_SETVIEWPORTORG = 0x020D,
    META_SETVIEWPORTEXT = 0x020E,
    META_OFFSETWINDOWORG = 0x020F,
    META_SCALEWINDOWEXT = 0x0410,
    META_OFFSETVIEWPORTORG = 0x0211,
    META_SCALEVIEWPORTEXT = 0x0412,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_EXCLUDECLIPRECT = 0x0415,
    META_INTERSECTCLIPRECT = 0x0416,
    META_ARC = 0x0817,
    META_ELLIPSE = 0x0418,
    META_PIE = 0x081A,
    META_RECTANGLE = 0x041B,
    META_ROUNDRECT = 0x061C,
    META_PATBLT = 0x061D,
    META_SETPIXEL = 0x041F,
    META_TEXTOUT = 0x0521,
    META_POLYGON = 0x0324,
    META_POLYLINE = 0x0325,
    META_POLYPOLYGON = 0x0538,
    META_CHORD = 0x0830,
    META_EXTTEXTOUT = 0x0A32,
    META_SELECTOBJECT = 0x012D,
    META_SELECTCLIPREGION = 0x012C,
    META_DELETEOBJECT = 0x01F0,
    META_CREATEPALETTE = 0x00F7,
    META_CREATEPATTERNBRUSH = 0x01F9,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_CREATEREGION = 0x06FF,
    META_DIBCREATEPATTERNBRUSH = 0x0142,
    META_DIBBITBLT = 0x0940,
    META_DIBSTRETCHBLT = 0x0B41,
    META_STRETCHDIB = 0x0F43,
};

// Read as a little-endian number, so the file itself begins with the bytes D7 CD C6 9A.
constexpr quint32 kPlaceableKey = 0x9AC6CDD7u;
// Clip changes cost more as the clip grows; a hostile file could pile up thousands of them.
constexpr int kMaxClipChanges = 1024;
// These readers check no bounds: the caller must know that the bytes at p lie inside the data.
// They accept any alignment and give the same value on any host byte order.
quint16 u16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
qint16 i16(const char* p) {
    return qFromLittleEndian<qint16>(p);
}
quint32 u32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

QColor colorRef(quint32 c) {
    return metafileColor(c);
}

using FontSpec = MetafileCanvas::Font;

using Object = MetafileObject;

// What SAVEDC stores and RESTOREDC brings back. Pen, brush and font are held by value, so deleting
// an object from the table does not disturb the one in use. The object table itself is not part of
// this state.
struct DcState {
    QPen pen{QBrush(Qt::black), 0.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin};
    QBrush brush{Qt::white};
    FontSpec font;
    QColor textColor = Qt::black;
    QColor bkColor = Qt::white;
    int bkMode = 2; // opaque
    int textAlign = 0;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    QPointF winOrg, winExt, vpOrg, vpExt;
    QPointF current;
    // Kept in target coordinates so that a later change of window or viewport does not move a clip
    // already set. It has a meaning only while clipped is true.
    QPainterPath clip; // in target coordinates
    bool clipped = false;
};

} // namespace

// Decodes a bitmap stored without its file header. The sizes are checked against length and
// maxPixels before Qt sees the data, so a forged header cannot cause a huge allocation. Returns a
// null image for whatever it refuses.
QImage decodeDib(const char* data, qint64 length, qint64 maxPixels) {
    if (length < 12)
        return {};
    const quint32 headerSize = u32(data);
    qint64 width = 0, height = 0;
    int bitCount = 0;
    quint32 compression = 0, colorsUsed = 0;
    int paletteEntry = 4;
    // The old 12-byte header has 16-bit sizes and palette entries of three bytes; the longer ones
    // have 32-bit sizes and entries of four.
    if (headerSize == 12) {
        width = u16(data + 4);
        height = i16(data + 6);
        bitCount = u16(data + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 124 && headerSize <= length) {
        width = qint32(u32(data + 4));
        height = qint32(u32(data + 8));
        bitCount = u16(data + 14);
        compression = u32(data + 16);
        colorsUsed = u32(data + 32);
    } else {
        return {};
    }
    // A negative height marks rows stored from the top down. The sum is done in 64 bits, so even
    // the lowest 32-bit height can be negated; the limit of 65535 then refuses it. A maxPixels of
    // zero refuses every bitmap.
    const qint64 rows = height < 0 ? -height : height;
    if (width <= 0 || rows <= 0 || width > 65535 || rows > 65535 || width * rows > maxPixels)
        return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return {};
    qint64 colors = 0;
    if (bitCount <= 8) {
        // Zero colours used means a full palette: 16 entries for 4 bits, 256 for 8. More entries
        // than the bit depth can address are refused.
        colors = colorsUsed ? qint64(colorsUsed) : (qint64(1) << bitCount);
        if (colors > (qint64(1) << bitCount))
            return {};
    }
    qint64 offset = headerSize + colors * paletteEntry;
    // Only the 40-byte header is followed by separate masks; longer headers hold them inside and
    // are already counted in headerSize.
    if (compression == 3 && headerSize == 40)
        offset += 12; // the three colour masks
    if (compression == 0 || compression == 3) {
        // Rows are padded to a multiple of four bytes: 10 pixels of 24 bits are 240 bits, which
        // round up to 8 words of 32 bits, so 32 bytes.
        const qint64 stride = ((width * bitCount + 31) / 32) * 4;
        if (offset + stride * rows > length)
            return {};
    } else if (compression == 1 || compression == 2) {
        // The size of run-length data is not known before decoding, so only the matching bit
        // depth, the bottom-up order and the presence of some data are checked here.
        if ((compression == 1 && bitCount != 8) || (compression == 2 && bitCount != 4) || height < 0 ||
            offset >= length)
            return {};
    } else {
        return {};
    }
    if (offset > length)
        return {};
    // Qt reads the bitmap once it has a file header in front of it.
    QByteArray file;
    file.reserve(qsizetype(14 + length));
    // The header holds the signature, the file size at byte 2 and the start of the pixels at byte
    // 10. For a 40-byte header with 256 colours offset is 40 + 1024 = 1064, so 1078 is written.
    char head[14] = {'B', 'M'};
    qToLittleEndian<quint32>(quint32(14 + length), head + 2);
    qToLittleEndian<quint32>(quint32(14 + offset), head + 10);
    file.append(head, 14);
    file.append(data, qsizetype(length));
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}

// A quick test by content. The placeable key is enough by itself; a bare header must have the
// exact size of 9 words and a known version. load() checks on its own and is looser: it accepts
// longer headers and does not look at the version.
bool WmfPlayer::looksLikeWmf(const QByteArray& bytes) {
    if (bytes.size() >= 4 && u32(bytes.constData()) == kPlaceableKey)
        return true;
    if (bytes.size() < 18)
        return false;
    const char* p = bytes.constData();
    return (u16(p) == 1 || u16(p) == 2) && u16(p + 2) == 9 && (u16(p + 4) == 0x0300 || u16(p + 4) == 0x0100);
}

// Starts from a fresh object, so nothing of an earlier file survives. When it fails, m_error holds
// the reason and m_records is empty, which makes play() draw nothing.
bool WmfPlayer::load(const QByteArray& bytes) {
    *this = WmfPlayer();
    if (bytes.size() > kPictureMaxFileBytes) {
        m_error = QString::fromUtf8("файл слишком велик");
        return false;
    }
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    qint64 pos = 0;
    std::optional<QRectF> placeable;
    int inch = 1440;
    // The optional 22-byte placeable header gives the frame and the units per inch. A zero there
    // becomes 1440, because the natural size is divided by it below.
    if (n >= 22 && u32(p) == kPlaceableKey) {
        const qreal left = i16(p + 6), top = i16(p + 8), right = i16(p + 10), bottom = i16(p + 12);
        inch = u16(p + 14);
        if (inch == 0)
            inch = 1440;
        placeable = QRectF(QPointF(left, top), QPointF(right, bottom));
        pos = 22;
    }
    if (n - pos < 18) {
        m_error = QString::fromUtf8("не метафайл");
        return false;
    }
    // The header gives its own length in 16-bit words, so it is doubled before it is compared with
    // the bytes left.
    const quint16 headerWords = u16(p + pos + 2);
    if (u16(p + pos) > 2 || headerWords < 9 || qint64(headerWords) * 2 > n - pos) {
        m_error = QString::fromUtf8("заголовок метафайла повреждён");
        return false;
    }
    // The size of the object table, at least one slot. The field has 16 bits, so play() never
    // allocates more than 65535 slots.
    m_objects = std::max<int>(1, u16(p + pos + 10));
    pos += qint64(headerWords) * 2;

    std::optional<QPointF> windowOrg, windowExt;
    QRectF extent; // of the drawing, when the file names no window
    auto takePoint = [&](qreal x, qreal y) {
        extent = extent.isNull() ? QRectF(x, y, 0, 0) : extent.united(QRectF(x, y, 0, 0));
    };
    qint64 pixels = 0;
    // A record begins with its length in words (4 bytes) and its function (2 bytes). The length
    // counts these 6 bytes too, so anything under 3 words is damaged; a zero would also keep pos
    // from moving and the loop from ending.
    while (pos + 6 <= n) {
        const quint32 words = u32(p + pos);
        const quint16 function = u16(p + pos + 4);
        if (words < 3 || qint64(words) * 2 > n - pos)
            break; // a damaged tail: keep what came before
        if (function == META_EOF)
            break;
        if (int(m_records.size()) >= kPictureMaxRecords) {
            m_error = QString::fromUtf8("слишком много записей");
            m_records.clear();
            return false;
        }
        // Only the place of the parameters is stored, past the 6 bytes of the record's head: a
        // record of 5 words has 10 bytes and leaves 4 for parameters. An image of -1 means that no
        // bitmap was decoded.
        Record r{quint32(pos + 6), quint32(words * 2 - 6), function, -1};
        const char* a = p + r.offset;
        const qint64 len = r.length;
        // Reads the k-th signed parameter word, or 0 when the record is too short. Most drawing
        // records store their arguments last first, so y comes before x: a point is (param(1),
        // param(0)).
        auto param = [&](int k) -> qreal { return 2 * k + 2 <= len ? qreal(i16(a + 2 * k)) : 0.0; };
        qint64 dibAt = -1;
        switch (function) {
        // Only the first window origin and extent can name the frame; later ones take effect
        // during the replay.
        case META_SETWINDOWORG:
            if (!windowOrg)
                windowOrg = QPointF(param(1), param(0));
            break;
        case META_SETWINDOWEXT:
            if (!windowExt)
                windowExt = QPointF(param(1), param(0));
            break;
        case META_RECTANGLE:
        case META_ELLIPSE:
        case META_ROUNDRECT:
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            const int k = function == META_ROUNDRECT                                                 ? 2
                          : (function == META_ARC || function == META_PIE || function == META_CHORD) ? 4
                                                                                                     : 0;
            takePoint(param(k + 3), param(k + 2));
            takePoint(param(k + 1), param(k));
            break;
        }
        case META_POLYGON:
        case META_POLYLINE: {
            const qint64 count = std::min<qint64>(len >= 2 ? u16(a) : 0, (len - 2) / 4);
            for (qint64 i = 0; i < count; ++i)
                takePoint(i16(a + 2 + 4 * i), i16(a + 4 + 4 * i));
            break;
        }
        // The bitmap follows the fixed parameters: here 11 words, 22 bytes.
        case META_STRETCHDIB:
            dibAt = 22;
            break;
        // With a bitmap there are 10 words of parameters, so it starts at byte 20. The form
        // without one is 11 words long, so only a record of more than 22 bytes can hold a bitmap.
        // DIBBITBLT follows the same pattern with 16 and 18.
        case META_DIBSTRETCHBLT:
            dibAt = len > 22 ? 20 : -1;
            break;
        case META_DIBBITBLT:
            dibAt = len > 18 ? 16 : -1;
            break;
        case META_DIBCREATEPATTERNBRUSH:
            dibAt = 4;
            break;
        default:
            break;
        }
        // One such record sets the flag for the whole metafile; later records cannot clear it.
        if (function == META_STRETCHDIB || function == META_DIBSTRETCHBLT || function == META_DIBBITBLT)
            m_readsDestination |= len >= 4 && MetafileCanvas::readsDestination(u32(a));
        if (dibAt >= 0 && dibAt < len) {
            // Each bitmap may use the limit for one picture or what is left of the limit for all
            // of them, whichever is less. A bitmap that is refused leaves image at -1 and the
            // record stays in the list.
            QImage image = decodeDib(a + dibAt, len - dibAt,
                                     std::min(kPictureMaxPixels, kPictureMaxTotalPixels - pixels));
            if (!image.isNull()) {
                pixels += qint64(image.width()) * image.height();
                r.image = qint32(m_images.size());
                m_images.push_back(std::move(image));
            }
        }
        m_records.push_back(r);
        pos += qint64(words) * 2;
    }
    if (m_records.empty()) {
        m_error = QString::fromUtf8("метафайл пуст");
        return false;
    }

    // The placeable frame wins over the window. The width or height may be negative when an axis
    // runs the other way, which is why the checks below use absolute values.
    if (placeable) {
        m_frame = *placeable;
    } else if (windowExt) {
        m_frame = QRectF(windowOrg.value_or(QPointF()), QSizeF(windowExt->x(), windowExt->y()));
    } else {
        m_frame = extent;
    }
    if (std::abs(m_frame.width()) < 1 || std::abs(m_frame.height()) < 1) {
        m_records.clear();
        m_images.clear();
        m_error = QString::fromUtf8("в метафайле нет области рисунка");
        return false;
    }
    // A placeable file gives its true size at 96 pixels per inch: 2880 units at 1440 per inch make
    // 192 pixels. Without that header a unit counts as a pixel, and a drawing over 2048 on a side
    // is fitted into 1024 by 1024: 4000 by 2000 becomes 1024 by 512.
    QSizeF natural(std::abs(m_frame.width()), std::abs(m_frame.height()));
    if (placeable)
        natural *= 96.0 / inch;
    else if (natural.width() > 2048 || natural.height() > 2048)
        natural.scale(1024, 1024, Qt::KeepAspectRatio);
    m_size = metafileSize(natural);
    m_bytes = bytes;
    return true;
}

// Changes nothing in the player, so one loaded file can be drawn repeatedly and at different
// sizes.
void WmfPlayer::play(QPainter& painter, const QRectF& target) const {
    if (m_records.empty() || target.isEmpty())
        return;
    const QTransform frameToTarget = MetafileCanvas::fitting(m_frame, target);
    MetafileCanvas canvas(painter, target);

    DcState s;
    // Window and viewport both start as the frame, so they cancel out and only frameToTarget
    // remains. A file that sets just its window is then scaled against the frame: a window of 2000
    // units over a frame of 1000 draws at half size.
    s.winOrg = s.vpOrg = m_frame.topLeft();
    s.winExt = s.vpExt = QPointF(m_frame.width(), m_frame.height());
    SavedStates<DcState> saved;
    std::vector<Object> objects(static_cast<size_t>(m_objects));

    // Maps x to (x - winOrg) * vpExt / winExt + vpOrg and then into the target. With window origin
    // 100 and extent 200 and a viewport of origin 0 and extent 400, x = 150 gives 100. A zero
    // window extent counts as 1 to avoid dividing by zero. It must be called after each change to
    // the four values.
    auto updateMapping = [&]() {
        const qreal wx = s.winExt.x() ? s.winExt.x() : 1, wy = s.winExt.y() ? s.winExt.y() : 1;
        const qreal sx = s.vpExt.x() / wx, sy = s.vpExt.y() / wy;
        canvas.setMapping(
            QTransform(sx, 0, 0, sy, s.vpOrg.x() - s.winOrg.x() * sx, s.vpOrg.y() - s.winOrg.y() * sy) *
            frameToTarget);
    };
    auto applyClip = [&]() { canvas.setClip(s.clipped ? &s.clip : nullptr); };
    auto usePen = [&](bool withPen) { canvas.usePen(withPen ? s.pen : QPen(Qt::NoPen)); };
    auto limitShape = [&](const QPolygonF& poly, bool closed) { canvas.limitShape(poly, closed); };
    auto useBrush = [&](bool withBrush) { painter.setBrush(withBrush ? s.brush : QBrush()); };
    // Takes the lowest free slot, because later records name objects by that index: after a pen in
    // slot 0 and a brush in slot 1, deleting 0 puts the next object into 0. Every create record
    // must therefore fill a slot, even for a kind that is not drawn. When the table is full the
    // object is dropped.
    auto addObject = [&](Object o) {
        for (Object& slot : objects) {
            if (slot.type == Object::Empty) {
                slot = std::move(o);
                return;
            }
        }
    };
    // Corners may come in either order, so the rectangle is normalized.
    auto rectFrom = [](qreal left, qreal top, qreal right, qreal bottom) {
        return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
    };

    updateMapping();
    const char* base = m_bytes.constData();
    int clipChanges = 0;
    auto spend = [&](qint64 units) { return canvas.spend(units); };
    for (const Record& r : m_records) {
        // Each record costs a unit, and points and characters cost more below. Once the budget is
        // gone the replay ends and what has been drawn stays.
        if (!spend(1))
            break;
        canvas.nextRecord();
        const QTransform& mapping = canvas.mapping();
        const char* a = base + r.offset;
        const qint64 len = r.length;
        auto param = [&](int k) -> qreal { return 2 * k + 2 <= len ? qreal(i16(a + 2 * k)) : 0.0; };
        auto uparam = [&](int k) -> quint32 { return 2 * k + 2 <= len ? u16(a + 2 * k) : 0u; };
        // Takes two words starting at word k, low word first; used for colours and raster
        // operations.
        auto param32 = [&](int k) -> quint32 { return 2 * k + 4 <= len ? u32(a + 2 * k) : 0u; };
        // Points are stored x first, unlike the parameters. It checks no bounds, so count must
        // already be cut to what the record holds.
        auto points = [&](const char* at, qint64 count) {
            QPolygonF poly;
            poly.reserve(qsizetype(count));
            for (qint64 i = 0; i < count; ++i)
                poly.append(QPointF(i16(at + 4 * i), i16(at + 4 * i + 2)));
            return poly;
        };

        switch (r.function) {
        case META_SAVEDC:
            saved.save(s);
            break;
        case META_RESTOREDC:
            // The mapping and clip also live in the canvas, so a restored state must be applied
            // there again. Pen and brush need no such step, as they are set before each shape.
            if (saved.restore(qint16(param(0)), &s)) {
                updateMapping();
                applyClip();
            }
            break;
        case META_SETBKCOLOR:
            s.bkColor = colorRef(param32(0));
            break;
        case META_SETBKMODE:
            s.bkMode = int(uparam(0));
            break;
        case META_SETTEXTCOLOR:
            s.textColor = colorRef(param32(0));
            break;
        case META_SETTEXTALIGN:
            s.textAlign = int(uparam(0));
            break;
        case META_SETPOLYFILLMODE:
            s.fillRule = uparam(0) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
            break;
        case META_SETWINDOWORG:
            s.winOrg = QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_SETWINDOWEXT:
            s.winExt = QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_SETVIEWPORTORG:
            s.vpOrg = QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_SETVIEWPORTEXT:
            s.vpExt = QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_OFFSETWINDOWORG:
            s.winOrg += QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_OFFSETVIEWPORTORG:
            s.vpOrg += QPointF(param(1), param(0));
            updateMapping();
            break;
        case META_SCALEWINDOWEXT:
        case META_SCALEVIEWPORTEXT: {
            QPointF& ext = r.function == META_SCALEWINDOWEXT ? s.winExt : s.vpExt;
            // The words are y denominator, y numerator, x denominator, x numerator. Scaling by 1/2
            // turns an extent of 1000 by 500 into 500 by 250. A zero denominator leaves the extent
            // alone, and the clamp keeps a long chain of scalings from growing without end.
            if (param(0) != 0 && param(2) != 0) {
                ext = QPointF(ext.x() * param(3) / param(2), ext.y() * param(1) / param(0));
                ext = QPointF(std::clamp<qreal>(ext.x(), -1e6, 1e6), std::clamp<qreal>(ext.y(), -1e6, 1e6));
                updateMapping();
            }
            break;
        }
        case META_MOVETO:
            s.current = QPointF(param(1), param(0));
            break;
        case META_LINETO: {
            const QPointF to(param(1), param(0));
            usePen(true);
            painter.drawLine(s.current, to);
            s.current = to;
            break;
        }
        case META_INTERSECTCLIPRECT:
        case META_EXCLUDECLIPRECT: {
            // Past the limit a clip change is skipped, but the records after it are still drawn.
            if (++clipChanges > kMaxClipChanges)
                break;
            QPainterPath rect;
            rect.addRect(rectFrom(param(3), param(2), param(1), param(0)));
            rect = mapping.map(rect);
            // The first clip change starts from the whole target; excluding a rectangle from an
            // empty path would leave nothing to draw on.
            if (!s.clipped) {
                s.clip = QPainterPath();
                s.clip.addRect(target);
                s.clipped = true;
            }
            s.clip =
                r.function == META_INTERSECTCLIPRECT ? s.clip.intersected(rect) : s.clip.subtracted(rect);
            applyClip();
            break;
        }
        // Regions are kept only as placeholders in the table, so this record lifts the clip
        // whatever index it names.
        case META_SELECTCLIPREGION:
            s.clipped = false;
            applyClip();
            break;
        case META_RECTANGLE:
        case META_ELLIPSE: {
            const QRectF box = rectFrom(param(3), param(2), param(1), param(0));
            usePen(true);
            useBrush(true);
            if (r.function == META_RECTANGLE)
                painter.drawRect(box);
            else
                painter.drawEllipse(box);
            break;
        }
        case META_ROUNDRECT: {
            const QRectF box = rectFrom(param(5), param(4), param(3), param(2));
            usePen(true);
            useBrush(true);
            // The record gives the full width and height of the corner ellipse while Qt wants
            // radii: a width of 20 becomes a radius of 10.
            painter.drawRoundedRect(box, std::abs(param(1)) / 2, std::abs(param(0)) / 2);
            break;
        }
        case META_ARC:
        case META_PIE:
        case META_CHORD: {
            const QRectF box = rectFrom(param(7), param(6), param(5), param(4));
            // The points in words 3 and 2 and in words 1 and 0 mark where the curve starts and
            // ends; the box comes after them.
            const QPainterPath path =
                MetafileCanvas::arc(box, QPointF(param(3), param(2)), QPointF(param(1), param(0)),
                                    r.function == META_ARC   ? MetafileCanvas::Arc::Open
                                    : r.function == META_PIE ? MetafileCanvas::Arc::Pie
                                                             : MetafileCanvas::Arc::Chord);
            usePen(true);
            // drawPath() would also fill an open curve, so a plain arc gets no brush.
            useBrush(r.function != META_ARC);
            painter.drawPath(path);
            break;
        }
        case META_SETPIXEL:
            // A pixel is one logical unit square, so it grows and shrinks with the picture.
            painter.fillRect(QRectF(param(3), param(2), 1, 1), colorRef(param32(0)));
            break;
        case META_POLYGON:
        case META_POLYLINE: {
            // The stated count is believed only as far as the record reaches: 10 bytes of
            // parameters hold at most (10 - 2) / 4 = 2 points, even if the count says 100.
            const qint64 count = std::min<qint64>(uparam(0), (len - 2) / 4);
            if (count <= 0)
                break;
            if (!spend(count))
                goto stop;
            const QPolygonF poly = points(a + 2, count);
            usePen(true);
            useBrush(r.function == META_POLYGON);
            limitShape(poly, r.function == META_POLYGON);
            if (r.function == META_POLYGON) {
                painter.drawPolygon(poly, s.fillRule);
            } else {
                if (!canvas.drawPolyline(poly))
                    goto stop;
            }
            break;
        }
        case META_POLYPOLYGON: {
            const qint64 polys = uparam(0);
            if (polys <= 0 || 2 + 2 * polys > len)
                break;
            // The record holds the number of polygons, a count for each, then all the points in
            // one run. Two polygons of 4 and 3 points take 2 + 4 + 28 = 34 bytes, and (34 - 2 - 4)
            // / 4 gives the 7 points back.
            qint64 available = (len - 2 - 2 * polys) / 4;
            const char* at = a + 2 + 2 * polys;
            QPainterPath path;
            path.setFillRule(s.fillRule);
            QPolygonF outline;
            // A record above its own bound is left out before anything is built.
            qint64 recordWork = 0;
            for (qint64 i = 0, left = available; i < polys && left > 0; ++i) {
                const qint64 count = std::min<qint64>(u16(a + 2 + 2 * i), left);
                recordWork += count + 1;
                left -= count;
            }
            // Leaves out this record alone and goes on with the next, unlike an exhausted budget,
            // which ends the replay.
            if (!MetafileCanvas::withinRecord(recordWork))
                break;
            for (qint64 i = 0; i < polys && available > 0; ++i) {
                const qint64 count = std::min<qint64>(u16(a + 2 + 2 * i), available);
                if (!spend(count + 1))
                    goto stop;
                QPolygonF poly = points(at, count);
                outline += poly;
                // addPolygon() does not close the outline, so the first point is repeated at the
                // end. All polygons go into one path so that the fill rule works across them and
                // an inner one can cut a hole.
                if (!poly.isEmpty())
                    poly.append(poly.first());
                path.addPolygon(poly);
                at += 4 * count;
                available -= count;
            }
            usePen(true);
            useBrush(true);
            limitShape(outline, true);
            painter.drawPath(path);
            break;
        }
        case META_TEXTOUT:
        case META_EXTTEXTOUT: {
            QPointF at;
            QByteArray text;
            std::vector<qreal> dx;
            std::optional<QRectF> opaque, clipRect;
            if (r.function == META_TEXTOUT) {
                const qint64 count = std::min<qint64>(uparam(0), std::max<qint64>(0, len - 6));
                text = QByteArray(a + 2, qsizetype(count));
                // The text is padded to an even length, and y and x follow it: 5 characters take 6
                // bytes, so y is at byte 8 and x at byte 10.
                const qint64 after = 2 + ((count + 1) & ~qint64(1));
                at =
                    QPointF(after + 4 <= len ? i16(a + after + 2) : 0, after + 2 <= len ? i16(a + after) : 0);
            } else {
                at = QPointF(param(1), param(0));
                qint64 count = uparam(2);
                const quint32 options = uparam(3);
                qint64 textAt = 8;
                // The rectangle is present only when one of these two option bits is set, and it
                // moves the text from byte 8 to byte 16. Its sides are stored left, top, right,
                // bottom, not in reverse as in other records.
                if ((options & 0x0006) && len >= 16) {
                    const QRectF box = rectFrom(param(4), param(5), param(6), param(7));
                    if (options & 0x0002)
                        opaque = box;
                    if (options & 0x0004)
                        clipRect = box;
                    textAt = 16;
                }
                count = std::min<qint64>(count, std::max<qint64>(0, len - textAt));
                text = QByteArray(a + textAt, qsizetype(count));
                const qint64 dxAt = textAt + ((count + 1) & ~qint64(1));
                // The spacing is optional and is used only when there is a value for every byte of
                // text. With 5 characters from byte 8 it starts at byte 14 and needs a record of
                // 24 bytes.
                if (count > 0 && dxAt + 2 * count <= len) {
                    for (qint64 i = 0; i < count; ++i)
                        dx.push_back(i16(a + dxAt + 2 * i));
                }
            }
            // With this bit the text starts at the current position and the record's own point is
            // ignored; after drawing, the position moves on by the advance, so the next such text
            // continues the line.
            if (s.textAlign & 1)
                at = s.current;
            if (!spend(text.size()))
                goto stop;
            // Charset 2 is the symbol set: its bytes are glyph codes and not Cyrillic letters, so
            // they pass through unchanged.
            const QString string = s.font.charset == 2
                                       ? QString::fromLatin1(text)
                                       : from1251(Bytes(text.constData(), size_t(text.size())));
            const qreal advance = canvas.drawText({string, at, std::move(dx), opaque, clipRect, s.textAlign,
                                                   s.textColor, s.bkMode == 2, s.bkColor},
                                                  s.font);
            if (s.textAlign & 1)
                s.current += QPointF(advance, 0);
            break;
        }
        case META_PATBLT: {
            // The record gives a corner and a size, which are turned into two corners; a negative
            // size then works too.
            const QRectF box = rectFrom(param(5), param(4), param(5) + param(3), param(4) + param(2));
            canvas.fillByRop(box, param32(0), s.brush);
            break;
        }
        case META_STRETCHDIB:
        case META_DIBSTRETCHBLT:
        case META_DIBBITBLT: {
            const quint32 rop = param32(0);
            QRectF dest;
            QRectF source;
            if (r.function == META_STRETCHDIB) {
                // Built from position and size without normalizing, so the signs of width and
                // height reach the canvas as stored.
                dest = QRectF(param(10), param(9), param(8), param(7));
                source = QRectF(param(6), param(5), param(4), param(3));
            } else if (r.function == META_DIBSTRETCHBLT) {
                const int k = r.image >= 0 ? 0 : 1;
                dest = QRectF(param(9 + k), param(8 + k), param(7 + k), param(6 + k));
                source = QRectF(param(5), param(4), param(3), param(2));
            } else {
                const int k = r.image >= 0 ? 0 : 1;
                dest = QRectF(param(7 + k), param(6 + k), param(5 + k), param(4 + k));
                source = QRectF(param(3), param(2), dest.width(), dest.height());
            }
            if (r.image < 0) {
                canvas.fillByRop(dest, rop, s.brush);
                break;
            }
            // Source rows count from the bottom of the bitmap.
            if (!canvas.drawBitmap(m_images[size_t(r.image)], dest, source, true, rop))
                goto stop;
            break;
        }
        case META_SELECTOBJECT: {
            const quint32 index = uparam(0);
            // The index comes from the file, so one outside the table is ignored.
            if (index >= objects.size())
                break;
            objects[index].select(&s.pen, &s.brush, &s.font);
            break;
        }
        case META_DELETEOBJECT: {
            const quint32 index = uparam(0);
            if (index < objects.size())
                objects[index] = Object();
            break;
        }
        case META_CREATEPENINDIRECT: {
            Object o;
            o.type = Object::Pen;
            // Word 2, the height of the pen's width point, is not used; the colour takes words 3
            // and 4.
            o.pen = metafilePen(uparam(0), std::abs(param(1)), colorRef(param32(3)));
            addObject(std::move(o));
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            Object o;
            o.type = Object::Brush;
            o.brush = metafileBrush(uparam(0), colorRef(param32(1)), uparam(3));
            addObject(std::move(o));
            break;
        }
        case META_DIBCREATEPATTERNBRUSH: {
            Object o;
            o.type = Object::Brush;
            // Without a usable bitmap a grey brush fills the slot, so that the objects created
            // later keep their numbers.
            o.brush = r.image >= 0 ? QBrush(m_images[size_t(r.image)]) : QBrush(Qt::gray);
            addObject(std::move(o));
            break;
        }
        case META_CREATEPATTERNBRUSH: {
            Object o;
            o.type = Object::Brush;
            // The record's own pattern is not read; an even grey dither stands in for it.
            o.brush = QBrush(Qt::gray, Qt::Dense4Pattern);
            addObject(std::move(o));
            break;
        }
        case META_CREATEFONTINDIRECT: {
            Object o;
            o.type = Object::Font;
            o.font.height = int(param(0));
            o.font.escapement = int(param(2));
            o.font.weight = int(param(4));
            // The style bytes and the face name are read only when the fixed 18 bytes are all
            // there; a shorter record keeps the defaults of the font.
            if (len >= 18) {
                o.font.italic = a[10] != 0;
                o.font.underline = a[11] != 0;
                o.font.strikeOut = a[12] != 0;
                o.font.charset = quint8(a[13]);
                // The name takes at most 32 bytes and need not end in a zero byte, so it is cut at
                // the record's end or at the first zero. An empty name keeps the default face.
                const qint64 faceLength = std::min<qint64>(32, len - 18);
                QByteArray face(a + 18, qsizetype(faceLength));
                const qsizetype end = face.indexOf('\0');
                if (end >= 0)
                    face.truncate(end);
                if (!face.isEmpty())
                    o.font.face = from1251(Bytes(face.constData(), size_t(face.size())));
            }
            addObject(std::move(o));
            break;
        }
        // Never drawn, but they must take a slot, or each later index would point to the wrong
        // object.
        case META_CREATEPALETTE:
        case META_CREATEREGION: {
            Object o;
            o.type = Object::Other;
            addObject(std::move(o));
            break;
        }
        default:
            break;
        }
    }
stop:;
}

} // namespace examica
