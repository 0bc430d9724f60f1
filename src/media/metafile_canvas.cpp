#include "media/metafile_canvas.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace examica {

namespace {

// Device pixels one stroke may cover (its length times its width): beyond it the line is drawn one pixel
// wide.
constexpr double kMaxStrokePixels = 32e6;
// Dashes one stroke may have: beyond it the line is drawn solid.
constexpr double kMaxStrokeDashes = 100e3;
// Device pixels of length one stroke may have at all, and rows crossed by the edges of one fill.
constexpr double kMaxStrokeLength = 4e6;
constexpr double kMaxFillCrossings = 2e6;
// Device coordinates within which Qt's raster engine works without clipping a shape as a path, with a margin,
// and the points of a fill it may still clip so.
constexpr double kMaxCoordinate = 30000;
constexpr qsizetype kMaxClippedFill = 64;
// Device pixels of outline up to which a fill is antialiased.
constexpr double kMaxSmoothOutline = 50e3;

} // namespace

QColor metafileColor(quint32 c) {
    if ((c >> 24) == 1)
        return Qt::black;
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QPen metafilePen(quint32 style, qreal width, const QColor& color) {
    QPen pen(color, width);
    static const Qt::PenStyle styles[] = {Qt::SolidLine,      Qt::DashLine, Qt::DotLine,   Qt::DashDotLine,
                                          Qt::DashDotDotLine, Qt::NoPen,    Qt::SolidLine, Qt::SolidLine};
    pen.setStyle(styles[style & 7]);
    pen.setCapStyle((style & 0x0F00) == 0x0100   ? Qt::SquareCap
                    : (style & 0x0F00) == 0x0200 ? Qt::FlatCap
                                                 : Qt::RoundCap);
    pen.setJoinStyle((style & 0xF000) == 0x1000   ? Qt::BevelJoin
                     : (style & 0xF000) == 0x2000 ? Qt::MiterJoin
                                                  : Qt::RoundJoin);
    return pen;
}

QBrush metafileBrush(quint32 style, const QColor& color, quint32 hatch) {
    if (style == 1)
        return QBrush();
    if (style == 2) {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(color, hatch < 6 ? hatches[hatch] : Qt::SolidPattern);
    }
    return QBrush(color);
}

QSize metafileSize(QSizeF natural) {
    if (natural.width() > 4096 || natural.height() > 4096)
        natural.scale(4096, 4096, Qt::KeepAspectRatio);
    return QSize(std::max(1, qRound(natural.width())), std::max(1, qRound(natural.height())));
}

QTransform MetafileCanvas::fitting(const QRectF& frame, const QRectF& target) {
    const qreal fx = target.width() / frame.width(), fy = target.height() / frame.height();
    return QTransform(fx, 0, 0, fy, target.x() - frame.x() * fx, target.y() - frame.y() * fy);
}

MetafileCanvas::MetafileCanvas(QPainter& painter, const QRectF& target)
    : m_painter(painter), m_target(target), m_outer(painter.worldTransform()),
      m_targetSpan(std::max(target.width(), target.height())),
      m_rasterOps(painter.paintEngine() && painter.paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
    m_painter.save();
    m_painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                             QPainter::SmoothPixmapTransform);
    m_painter.setClipRect(target, Qt::IntersectClip);
    m_baseClip = m_painter.clipPath();
    m_clock.start();
}

MetafileCanvas::~MetafileCanvas() {
    m_painter.restore();
}

bool MetafileCanvas::spend(qint64 units) {
    m_work += units;
    return m_work <= kMaxPlayWork && m_clock.elapsed() <= kMaxPlayMs;
}

void MetafileCanvas::nextRecord() {
    if (m_roughShape) {
        m_painter.setRenderHint(QPainter::Antialiasing, true);
        m_roughShape = false;
    }
}

void MetafileCanvas::setMapping(const QTransform& logicalToTarget) {
    m_mapping = logicalToTarget;
    m_painter.setWorldTransform(m_mapping * m_outer);
}

void MetafileCanvas::setClip(const QPainterPath* clip) {
    m_painter.setWorldTransform(m_outer);
    m_painter.setClipPath(clip ? clip->intersected(m_baseClip) : m_baseClip);
    m_painter.setWorldTransform(m_mapping * m_outer);
}

void MetafileCanvas::usePen(const QPen& pen) {
    if (pen.style() == Qt::NoPen) {
        m_painter.setPen(Qt::NoPen);
        return;
    }
    QPen p = pen;
    const qreal scale = std::sqrt(std::abs(m_mapping.determinant()));
    if (p.widthF() * scale > 2 * m_targetSpan && scale > 0)
        p.setWidthF(2 * m_targetSpan / scale);
    m_painter.setPen(p);
}

// The cost of a shape grows with its size on the device, not with its points: a few thousand points
// zig-zagging across the picture with a wide or dashed pen take minutes to stroke, and as many edges crossing
// every row take as long to fill. Beyond the bounds a line is drawn thin and solid, or not at all, and a fill
// is left out.
void MetafileCanvas::limitShape(const QPolygonF& poly, bool closed) {
    QPen pen = m_painter.pen();
    if (poly.size() < 2)
        return;
    const QTransform device = m_painter.combinedTransform();
    double length = 0, crossings = 0, reach = 0;
    QPointF last = device.map(closed ? poly.last() : poly.first());
    for (const QPointF& p : poly) {
        const QPointF here = device.map(p);
        length += std::hypot(here.x() - last.x(), here.y() - last.y());
        crossings += std::abs(here.y() - last.y());
        reach = std::max({reach, std::abs(here.x()), std::abs(here.y())});
        last = here;
    }
    // Beyond the raster's coordinate range Qt clips a shape as a path, which takes seconds for a long
    // outline: such a shape keeps a one-pixel line (clipped segment by segment) and, when long, loses its
    // fill.
    const bool beyondRange = !(reach <= kMaxCoordinate);
    if (closed && (crossings > kMaxFillCrossings || (beyondRange && poly.size() > kMaxClippedFill)))
        m_painter.setBrush(QBrush());
    // Antialiased filling goes back over the outline again and again once its cells overflow: a long,
    // tangled outline is filled without it.
    if (closed && length > kMaxSmoothOutline && m_painter.brush().style() != Qt::NoBrush) {
        m_painter.setRenderHint(QPainter::Antialiasing, false);
        m_roughShape = true;
    }
    if (pen.style() == Qt::NoPen)
        return;
    const qreal scale = std::sqrt(std::abs(device.determinant()));
    const double width =
        pen.isCosmetic() ? std::max<qreal>(1, pen.widthF()) : std::max<qreal>(1, pen.widthF() * scale);
    if (pen.style() != Qt::SolidLine && length / width > kMaxStrokeDashes)
        pen.setStyle(Qt::SolidLine);
    if (length * width > kMaxStrokePixels || beyondRange) {
        pen.setWidthF(0);
        pen.setCosmetic(true);
    }
    if (length > kMaxStrokeLength)
        pen = QPen(Qt::NoPen);
    m_painter.setPen(pen);
}

bool MetafileCanvas::drawPolyline(const QPolygonF& poly) {
    const qint64 count = poly.size();
    for (qint64 from = 0; from + 1 < count; from += kPolylinePiece) {
        if (!inTime())
            return false;
        m_painter.drawPolyline(poly.constData() + from, int(std::min(kPolylinePiece + 1, count - from)));
    }
    return true;
}

QPainterPath MetafileCanvas::arc(const QRectF& box, const QPointF& start, const QPointF& end, Arc kind,
                                 bool clockwise) {
    auto angle = [&](const QPointF& p) {
        const qreal rx = box.width() / 2, ry = box.height() / 2;
        if (rx <= 0 || ry <= 0)
            return 0.0;
        return std::atan2(-(p.y() - box.center().y()) / ry, (p.x() - box.center().x()) / rx) * 180.0 / M_PI;
    };
    const qreal from = angle(start);
    qreal span = angle(end) - from;
    if (!clockwise && span <= 0)
        span += 360;
    else if (clockwise && span >= 0)
        span -= 360;
    QPainterPath path;
    if (kind == Arc::Pie)
        path.moveTo(box.center());
    else
        path.arcMoveTo(box, from);
    path.arcTo(box, from, span);
    if (kind != Arc::Open)
        path.closeSubpath();
    return path;
}

void MetafileCanvas::drawPath(const QPainterPath& path, bool closed) {
    // The outline the limits judge: the path's own polygons, one after the other.
    QPolygonF outline;
    for (const QPolygonF& poly : path.toSubpathPolygons())
        outline += poly;
    limitShape(outline, closed);
    if (!closed)
        m_painter.setBrush(QBrush());
    m_painter.drawPath(path);
}

qreal MetafileCanvas::drawText(Text t, const Font& f) {
    if (t.opaque)
        m_painter.fillRect(*t.opaque, t.background);
    if (t.string.isEmpty())
        return 0;
    // Text stands upright at its device size, whichever way the axes run.
    const qreal scaleX = std::hypot(m_mapping.m11(), m_mapping.m12());
    const qreal scaleY = std::hypot(m_mapping.m21(), m_mapping.m22());
    qreal logical = f.height < 0 ? -qreal(f.height) : f.height * 0.8;
    if (f.height == 0)
        logical = scaleY > 0 ? 13 / scaleY : 13;
    const qreal pixels = logical * scaleY;
    if (pixels < 0.5 || pixels > 4 * m_targetSpan)
        return 0;
    QFont font(f.face);
    font.setPixelSize(std::max(1, qRound(pixels)));
    font.setWeight(QFont::Weight(std::clamp(f.weight ? f.weight : 400, 100, 900)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    const QFontMetricsF metrics(font);
    const qreal stretch = scaleY > 0 ? std::clamp(scaleX / scaleY, 0.05, 20.0) : 1.0;
    qreal width = 0;
    if (t.dx.size() == size_t(t.string.size())) {
        for (qreal step : t.dx)
            width += step * scaleX / stretch;
    } else {
        t.dx.clear();
        width = metrics.horizontalAdvance(t.string);
    }
    qreal x = 0, y = 0;
    if ((t.align & 6) == 6)
        x = -width / 2;
    else if (t.align & 2)
        x = -width;
    if ((t.align & 24) == 24)
        y = 0;
    else if (t.align & 8)
        y = -metrics.descent();
    else
        y = metrics.ascent();
    const QPointF device = m_mapping.map(t.at);
    QTransform place;
    place.scale(stretch, 1);
    place.rotate(-f.escapement / 10.0);
    place *= QTransform::fromTranslate(device.x(), device.y());
    if (t.clip) {
        m_painter.save();
        m_painter.setClipRect(*t.clip, Qt::IntersectClip);
    }
    m_painter.setWorldTransform(place * m_outer);
    if (t.opaqueBackground)
        m_painter.fillRect(QRectF(x, y - metrics.ascent(), width, metrics.ascent() + metrics.descent()),
                           t.background);
    m_painter.setFont(font);
    m_painter.setPen(t.color);
    if (t.dx.empty()) {
        m_painter.drawText(QPointF(x, y), t.string);
    } else {
        for (qsizetype i = 0; i < t.string.size(); ++i) {
            m_painter.drawText(QPointF(x, y), t.string.mid(i, 1));
            x += t.dx[size_t(i)] * scaleX / stretch;
        }
    }
    if (t.clip)
        m_painter.restore();
    m_painter.setWorldTransform(m_mapping * m_outer);
    return width / (scaleX > 0 ? scaleX : 1);
}

bool MetafileCanvas::drawBitmap(const QImage& image, const QRectF& dest, const QRectF& source, bool bottomUp,
                                quint32 rop) {
    QRectF src(source.x(), bottomUp ? image.height() - source.y() - std::abs(source.height()) : source.y(),
               std::abs(source.width()), std::abs(source.height()));
    src = src.intersected(QRectF(image.rect()));
    if (src.isEmpty())
        src = QRectF(image.rect());
    const qint64 work = qint64(src.width() * src.height()) / 16;
    if (!withinRecord(work))
        return true;
    if (!spend(work))
        return false;
    QImage piece = image.copy(src.toAlignedRect());
    const bool flipX = (dest.width() < 0) != (source.width() < 0);
    const bool flipY = (dest.height() < 0) != (source.height() < 0);
    if (flipX || flipY)
        piece = piece.mirrored(flipX, flipY);
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    if (m_rasterOps) {
        if (rop == 0x008800C6)
            mode = QPainter::RasterOp_SourceAndDestination;
        else if (rop == 0x00EE0086)
            mode = QPainter::RasterOp_SourceOrDestination;
        else if (rop == 0x00660046)
            mode = QPainter::RasterOp_SourceXorDestination;
    }
    if (rop == 0x00330008)
        piece.invertPixels();
    m_painter.setCompositionMode(mode);
    m_painter.drawImage(dest.normalized(), piece);
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return true;
}

bool MetafileCanvas::fillByRop(const QRectF& box, quint32 rop, const QBrush& brush) {
    if (rop == 0x00000042)
        m_painter.fillRect(box.normalized(), Qt::black);
    else if (rop == 0x00FF0062)
        m_painter.fillRect(box.normalized(), Qt::white);
    else if (rop == 0x00F00021)
        m_painter.fillRect(box.normalized(), brush);
    else
        return false;
    return true;
}

} // namespace examica
