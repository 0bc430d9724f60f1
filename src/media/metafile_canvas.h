#pragma once

#include <QBrush>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <optional>
#include <vector>

namespace examica {

// What the metafile players (WMF and EMF) share: the painter they draw on, the mapping from the file's
// logical coordinates to the target, and the budgets every playing keeps to. Drawing stops when the wall
// clock or the total work runs out (what is drawn by then stays), a single record above its own bound is left
// out, and a shape whose cost on the device would explode is drawn more simply.
class MetafileCanvas {
  public:
    // Drawing stops after this long: what is drawn by then is shown, the window does not freeze.
    static constexpr qint64 kMaxPlayMs = 4000;
    // The work of one playing, counted as it grows: points of lines and shapes, glyphs of text and bitmap
    // pixels drawn (a sixteenth each).
    static constexpr qint64 kMaxPlayWork = 4'000'000;
    // The work of one record: a record above it is left out.
    static constexpr qint64 kMaxRecordWork = 1'000'000;
    // Points drawn as one polyline at a time, with the clock looked at between the pieces.
    static constexpr qint64 kPolylinePiece = 4096;

    struct Font {
        int height = 0; // logical units; negative: the character height, positive: the cell height
        int escapement = 0;
        int weight = 400;
        bool italic = false;
        bool underline = false;
        bool strikeOut = false;
        int charset = 0;
        QString face = QStringLiteral("Arial");
    };

    // The transform that makes frame fill target.
    static QTransform fitting(const QRectF& frame, const QRectF& target);

    // Saves the painter's state and clips to target; the destructor gives the state back.
    MetafileCanvas(QPainter& painter, const QRectF& target);
    ~MetafileCanvas();
    MetafileCanvas(const MetafileCanvas&) = delete;
    MetafileCanvas& operator=(const MetafileCanvas&) = delete;

    QPainter& painter() { return m_painter; }
    const QRectF& target() const { return m_target; }

    // Adds to the total work; false when the total or the time has run out: the playing then stops.
    bool spend(qint64 units);
    bool inTime() const { return m_clock.elapsed() <= kMaxPlayMs; }
    // Whether one record's work stays within its own bound.
    static bool withinRecord(qint64 units) { return units >= 0 && units <= kMaxRecordWork; }
    // Called before every record: a shape drawn roughly gets antialiasing back.
    void nextRecord();

    // Logical coordinates to target coordinates; the painter draws in logical coordinates from then on.
    void setMapping(const QTransform& logicalToTarget);
    const QTransform& mapping() const { return m_mapping; }
    // The clip as a path in target coordinates, intersected with the target; null: the target only.
    void setClip(const QPainterPath* clip);

    // The pen (a pen wider than the whole picture is kept within it) or none.
    void usePen(const QPen& pen);
    void useBrush(const QBrush& brush) { m_painter.setBrush(brush); }
    // Called after usePen/useBrush and before a shape is drawn: its line is drawn thinner, solid or not at
    // all and its fill left out or not antialiased when they would cost too much on the device.
    void limitShape(const QPolygonF& poly, bool closed);
    // An open line drawn in pieces, with the clock looked at between them; false when time ran out.
    bool drawPolyline(const QPolygonF& poly);
    // An elliptic arc in box from the ray through start to the ray through end, counter-clockwise unless
    // clockwise: open, closed by a chord, or a pie slice.
    enum class Arc { Open, Chord, Pie };
    static QPainterPath arc(const QRectF& box, const QPointF& start, const QPointF& end, Arc kind,
                            bool clockwise = false);
    // A path's outline through limitShape, then the path.
    void drawPath(const QPainterPath& path, bool closed);

    // Text at a logical point: the font's logical height, alignment flags of the metafile formats (update
    // current position 1, right 2, centre 6, bottom 8, baseline 24), the advances of the characters in
    // logical units (or the font's own when their count differs), an opaque box and a clip in logical units.
    // Returns the advance of the whole text in logical units.
    struct Text {
        QString string;
        QPointF at;
        std::vector<qreal> dx;
        std::optional<QRectF> opaque, clip;
        int align = 0;
        QColor color = Qt::black;
        bool opaqueBackground = false;
        QColor background = Qt::white;
    };
    qreal drawText(Text text, const Font& font);

    // A bitmap, or the part of it given by source (rows counted from its bottom when bottomUp), drawn into
    // dest with a raster operation; false when the work budget has run out.
    bool drawBitmap(const QImage& image, const QRectF& dest, const QRectF& source, bool bottomUp,
                    quint32 rop);
    // Whether a raster operation's result depends on what is drawn already (masked copies: AND, OR, XOR). A
    // picture with such copies must be drawn on an opaque ground to come out as it does on paper.
    static bool readsDestination(quint32 rop) {
        const quint32 code = (rop >> 16) & 0xFF;
        return ((code >> 1) ^ code) & 0x55;
    }
    // The raster operations that need no bitmap: black, white and the brush. False for others.
    bool fillByRop(const QRectF& box, quint32 rop, const QBrush& brush);

  private:
    QPainter& m_painter;
    QRectF m_target;
    QTransform m_outer, m_mapping;
    QPainterPath m_baseClip;
    qreal m_targetSpan = 0;
    bool m_rasterOps = false;
    bool m_roughShape = false;
    QElapsedTimer m_clock;
    qint64 m_work = 0;
};

// A pen, a brush or a font of a metafile's object table (or another kind of object, which only takes a
// place).
struct MetafileObject {
    enum Type { Empty, Pen, Brush, Font, Other } type = Empty;
    QPen pen;
    QBrush brush;
    MetafileCanvas::Font font;

    // Selected: the pen, brush or font it holds takes the place of the one in use.
    void select(QPen* penInUse, QBrush* brushInUse, MetafileCanvas::Font* fontInUse) const {
        if (type == Pen)
            *penInUse = pen;
        else if (type == Brush)
            *brushInUse = brush;
        else if (type == Font)
            *fontInUse = font;
    }
};

// A picture's own size in pixels from its natural size: at least one pixel, at most 4096 either way.
QSize metafileSize(QSizeF natural);

// The saved states of a metafile's device context (SaveDC, RestoreDC): a few hundred are kept, further saves
// are only counted, so that restores still pair with them.
template <typename State> class SavedStates {
  public:
    void save(const State& state) {
        if (m_saved.size() < kMaxSaved)
            m_saved.push_back(state);
        else
            ++m_skipped;
    }
    // which < 0 goes back that many saves, which > 0 names a save by its number from the first. False when
    // there is none to go back to (or only counted ones): state then stays as it is.
    bool restore(qint64 which, State* state) {
        qint64 count = which < 0 ? -which : qint64(m_saved.size()) + m_skipped - which + 1;
        for (; count > 0 && m_skipped > 0; --count)
            --m_skipped;
        if (count <= 0 || m_saved.empty())
            return false;
        count = std::min<qint64>(count, qint64(m_saved.size()));
        *state = m_saved[m_saved.size() - size_t(count)];
        m_saved.resize(m_saved.size() - size_t(count));
        return true;
    }

  private:
    static constexpr size_t kMaxSaved = 256;
    std::vector<State> m_saved;
    qint64 m_skipped = 0;
};

// A COLORREF: red, green, blue in the low three bytes; a palette index (high byte 1) is drawn black.
QColor metafileColor(quint32 colorRef);
// A pen of the metafile formats: style (dashes in the low bits, caps and joins above), width, colour.
QPen metafilePen(quint32 style, qreal width, const QColor& color);
// A plain brush: solid, hollow (style 1) or hatched (style 2).
QBrush metafileBrush(quint32 style, const QColor& color, quint32 hatch);

} // namespace examica
