/*
 * Builds both metafile formats in memory by appending little-endian fields to a byte buffer. Wmf
 * and Emf each own such a buffer: the constructor writes a header with zeros where the totals
 * belong, each drawing call appends one record, and finish() adds the end record and patches the
 * totals, so it must be called once and last. Objects have to be created before they are selected;
 * a WMF numbers them by the first free slot, while callers of Emf choose the index. Colours in
 * records are 0x00BBGGRR, whereas dibOf() takes 0xRRGGBB.
 */
#pragma once
// Metafiles written byte by byte for the tests, the fuzz seeds and the benchmark: a placeable WMF and an EMF
// with a filled polygon, text and an embedded bitmap, and large files of many shapes. Nothing comes from
// elsewhere and every run gives the same bytes.

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <cmath>
#include <cstdint>
#include <vector>

namespace metafile {

struct Bytes {
    QByteArray b;
    void u8(int v) { b.append(char(v & 0xFF)); }
    // Keeps the low 16 bits, so negative values come out in two's complement: -25 becomes E7 FF.
    void u16(int v) {
        u8(v);
        u8(v >> 8);
    }
    // The 64-bit parameter takes negative ints and full uint32_t values alike; only the low 32
    // bits are written.
    void u32(int64_t v) {
        u16(int(v & 0xFFFF));
        u16(int((v >> 16) & 0xFFFF));
    }
    void raw(const QByteArray& d) { b.append(d); }
    // Overwrites four bytes that must already be in the buffer; it does not grow b.
    void setU32(qsizetype at, uint32_t v) { qToLittleEndian<quint32>(v, b.data() + at); }
    void setU16(qsizetype at, uint16_t v) { qToLittleEndian<quint16>(v, b.data() + at); }
};

// An 8 x 8 bitmap of one colour, 24 bits a pixel, bottom-up, with its 40-byte header.
inline QByteArray dib(int r, int g, int bl, int w = 8, int h = 8) {
    Bytes d;
    // Rows are padded to a multiple of four bytes: 8 pixels need 24 bytes and no padding, 5 pixels
    // need 15 and get 16.
    const int stride = ((w * 24 + 31) / 32) * 4;
    d.u32(40);
    d.u32(w);
    d.u32(h);
    d.u16(1);
    d.u16(24);
    d.u32(0);
    d.u32(stride * h);
    d.u32(3780);
    d.u32(3780);
    d.u32(0);
    d.u32(0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // DIB pixels are stored blue first, then green, then red.
            d.u8(bl);
            d.u8(g);
            d.u8(r);
        }
        for (int pad = w * 3; pad < stride; ++pad)
            d.u8(0);
    }
    return d.b;
}

// A w x h bitmap, 24 bits a pixel, bottom-up, each pixel's colour (0xRRGGBB) given by colour(x, y) with y
// counted from the top.
template <typename Colour> inline QByteArray dibOf(int w, int h, Colour colour) {
    Bytes d;
    const int stride = ((w * 24 + 31) / 32) * 4;
    for (int v : {40, w, h})
        d.u32(v);
    d.u16(1);
    d.u16(24);
    for (int v : {0, stride * h, 3780, 3780, 0, 0})
        d.u32(v);
    // A positive height in the header means that the bottom row is stored first, so y runs
    // downwards to keep colour() counting from the top.
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            d.u8(int(c & 0xFF));
            d.u8(int((c >> 8) & 0xFF));
            d.u8(int((c >> 16) & 0xFF));
        }
        for (int pad = w * 3; pad < stride; ++pad)
            d.u8(0);
    }
    return d.b;
}

// ---- Windows metafiles
// -------------------------------------------------------------------------------------

class Wmf {
  public:
    explicit Wmf(int width, int height, int objects) {
        // Placeable header: bounding box in logical units, 96 units an inch.
        const int words[] = {int(0xCDD7), int(0x9AC6), 0, 0, 0, width, height, 96, 0, 0};
        int check = 0;
        // The checksum is the XOR of the ten words before it. For 200 x 100 the two key words give
        // 0x5711, and 200, 100 and 96 turn that into 0x57DD.
        for (int w : words)
            check ^= w;
        for (int w : words)
            m.u16(w);
        m.u16(check);
        // The placeable header takes 22 bytes. The sizes that finish() fills in do not count it,
        // so the start of the standard header is kept here.
        m_header = m.b.size();
        m.u16(1);
        m.u16(9);
        m.u16(0x0300);
        m.u32(0); // size, set by finish()
        m.u16(objects);
        m.u32(0); // largest record, set by finish()
        m.u16(0);
    }
    // Parameters go out in the order given, and for most calls WMF wants them last argument first,
    // which is why the callers below pass y before x and bottom before left.
    void record(int function, const std::vector<int>& params, const QByteArray& tail = QByteArray()) {
        // Sizes are counted in 16-bit words: two for the size itself, one for the function, then
        // the parameters and the tail rounded up. Text "Wm" has one parameter and a tail of 6
        // bytes, so 3 + 1 + 3 = 7.
        const int64_t words = 3 + int64_t(params.size()) + (tail.size() + 1) / 2;
        m.u32(words);
        m.u16(function);
        for (int p : params)
            m.u16(p);
        m.raw(tail);
        if (tail.size() % 2)
            m.u8(0);
        m_largest = std::max(m_largest, words);
    }
    QByteArray finish() {
        // The end record has to be in the buffer before the total is taken, as the file size
        // includes it.
        record(0, {});
        m.setU32(m_header + 6, uint32_t((m.b.size() - m_header) / 2));
        m.setU32(m_header + 12, uint32_t(m_largest));
        return m.b;
    }
    qsizetype size() const { return m.b.size(); }

    void windowOrg(int x, int y) { record(0x020B, {y, x}); }
    void windowExt(int x, int y) { record(0x020C, {y, x}); }
    // The colour is split into low and high words: 0x000000FF becomes 0x00FF and 0, which is red.
    void brush(uint32_t colorRef) { record(0x02FC, {0, int(colorRef & 0xFFFF), int(colorRef >> 16), 0}); }
    void pen(int width, uint32_t colorRef) {
        record(0x02FA, {0, width, 0, int(colorRef & 0xFFFF), int(colorRef >> 16)});
    }
    // A negative height asks for the character height rather than the cell height. The nine
    // parameters are the fixed part of the font description; the zero-terminated face name follows
    // as the tail.
    void font(int height, int weight, const char* face) {
        QByteArray tail(face);
        tail.append('\0');
        record(0x02FB, {height, 0, 0, 0, weight, 0, 0, 0, 0}, tail);
    }
    // The index is a slot in the object table. Creating an object takes the lowest free slot and
    // remove() frees it, so the order of creation decides the numbers.
    void select(int index) { record(0x012D, {index}); }
    void remove(int index) { record(0x01F0, {index}); }
    void textColor(uint32_t colorRef) { record(0x0209, {int(colorRef & 0xFFFF), int(colorRef >> 16)}); }
    void bkMode(int mode) { record(0x0102, {mode}); }
    void polygon(const std::vector<int>& xy, bool closed = true) {
        // The point count comes first, then the points as x, y in their natural order: six numbers
        // make three points and seven parameters.
        std::vector<int> p{int(xy.size() / 2)};
        p.insert(p.end(), xy.begin(), xy.end());
        record(closed ? 0x0324 : 0x0325, p);
    }
    void ellipse(int l, int t, int r, int b) { record(0x0418, {b, r, t, l}); }
    void rectangle(int l, int t, int r, int b) { record(0x041B, {b, r, t, l}); }
    void textOut(int x, int y, const QByteArray& text) {
        QByteArray t = text;
        // The string is padded here, not left to record(), because y and x follow it and must
        // start on a word boundary. The count stays unpadded: "Examica" is stored in 8 bytes with
        // a count of 7.
        if (t.size() % 2)
            t.append('\0');
        Bytes tail;
        tail.raw(t);
        tail.u16(y);
        tail.u16(x);
        record(0x0521, {int(text.size())}, tail.b);
    }
    void stretchDib(int x, int y, int w, int h, const QByteArray& bitmap, int srcW, int srcH,
                    uint32_t rop = 0x00CC0020) {
        record(0x0F43, {int(rop & 0xFFFF), int(rop >> 16), 0, srcH, srcW, 0, 0, h, w, y, x}, bitmap);
    }

  private:
    Bytes m;
    qsizetype m_header = 0;
    // Three words is the smallest record, one without parameters, such as the end record.
    int64_t m_largest = 3;
};

// The test picture, 200 x 100: a red triangle outlined in black on the left, green text "Wm" below it, a blue
// bitmap on the right.
inline QByteArray sampleWmf() {
    // The third argument is the size of the object table; brush, pen and font take slots 0, 1 and
    // 2 in that order.
    Wmf w(200, 100, 3);
    w.windowOrg(0, 0);
    w.windowExt(200, 100);
    w.brush(0x000000FF);
    w.select(0);
    w.pen(1, 0);
    w.select(1);
    w.polygon({10, 60, 50, 10, 90, 60});
    w.font(-25, 700, "Arial");
    w.select(2);
    w.textColor(0x00008000);
    w.bkMode(1);
    w.textOut(10, 68, "Wm");
    w.stretchDib(110, 10, 80, 50, dib(0, 0, 255), 8, 8);
    return w.finish();
}

// A bulb drawn as Word draws clip-art, 120 x 120: a black outline, then a bitmap copied through its mask (the
// mask ANDed in: black where the bulb is, white around it; then the picture ORed in: the bulb in yellow on
// black), so that the bitmap's corners leave what is under them as it was.
inline QByteArray maskedWmf() {
    Wmf w(120, 120, 2);
    w.windowOrg(0, 0);
    w.windowExt(120, 120);
    w.pen(3, 0x00000000);
    w.select(0);
    w.brush(0x00FF8000); // blue
    w.select(1);
    // The strip runs from 0 to 120 while the bitmap covers 10 to 110, so it shows above and below
    // the bulb.
    w.rectangle(50, 0, 70, 120);
    auto inBulb = [](int x, int y) { return (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 14 * 14; };
    const QByteArray mask = dibOf(32, 32, [&](int x, int y) { return inBulb(x, y) ? 0x000000u : 0xFFFFFFu; });
    const QByteArray bulb = dibOf(
        32, 32, [&](int x, int y) { return inBulb(x, y) ? (y < 16 ? 0xFFE020u : 0xE0A000u) : 0x000000u; });
    // The mask must come first: ANDing clears the bulb's area to black and keeps the rest, then
    // ORing puts the colours into the cleared area while black changes nothing. In the other order
    // the bulb would end up black.
    w.stretchDib(10, 10, 100, 100, mask, 32, 32, 0x008800C6); // SRCAND
    w.stretchDib(10, 10, 100, 100, bulb, 32, 32, 0x00EE0086); // SRCPAINT
    return w.finish();
}

// About `bytes` of shapes in many colours: polygons, polylines, ellipses and text, as clip-art has them.
inline QByteArray largeWmf(qsizetype bytes) {
    Wmf w(2000, 1000, 8);
    w.windowOrg(0, 0);
    w.windowExt(2000, 1000);
    w.font(-40, 400, "Arial");
    w.select(0);
    // The size is checked before each round, so the result is at least `bytes` long and overshoots
    // by up to one round of records and the end record.
    for (int i = 0; w.size() < bytes; ++i) {
        // Unsigned multiplication wraps, which spreads successive i over the colours: 0 gives 0
        // and 1 gives 0x3779B1. The pen gets the complement, so outline and fill differ.
        const uint32_t colour = uint32_t((i * 2654435761u) & 0xFFFFFF);
        w.brush(colour);
        w.select(1);
        w.pen(1 + i % 3, ~colour & 0xFFFFFF);
        w.select(2);
        // Centres lie in 50..1949 and 50..949. The radius below cycles through 20, 32 and 44, so
        // the polygons stay inside the 2000 x 1000 window.
        const int cx = (i * 37) % 1900 + 50, cy = (i * 53) % 900 + 50;
        std::vector<int> xy;
        for (int k = 0; k < 24; ++k) {
            const double a = 2 * M_PI * k / 24;
            const int r = 20 + (k % 3) * 12;
            xy.push_back(cx + int(r * std::cos(a)));
            xy.push_back(cy + int(r * std::sin(a)));
        }
        w.polygon(xy);
        w.polygon(xy, false);
        w.ellipse(cx - 10, cy - 10, cx + 10, cy + 10);
        if (i % 8 == 0)
            w.textOut(cx, cy, "Examica");
        // Freeing both slots lets the next round's brush and pen take 1 and 2 again; the font
        // keeps slot 0.
        w.remove(1);
        w.remove(2);
    }
    return w.finish();
}

// ---- Enhanced metafiles
// ------------------------------------------------------------------------------------

class Emf {
  public:
    Emf(int width, int height) : m_width(width), m_height(height) {
        m.u32(1);
        m.u32(88);
        for (int v : {0, 0, width - 1, height - 1})
            m.u32(v); // bounds in device pixels
        // At 96 pixels an inch, 200 pixels become 200 * 2540 / 96 = 5291. The device size further
        // down, 1024 x 768 pixels on 271 x 203 mm, gives the same resolution.
        for (int v : {0, 0, width * 2540 / 96, height * 2540 / 96})
            m.u32(v); // frame in hundredths of a millimetre
        m.u32(0x464D4520);
        m.u32(0x10000);
        m.u32(0); // bytes, set by finish()
        m.u32(0); // records, set by finish()
        // The handle count includes index 0, which is reserved for the metafile itself, so objects
        // use 1 to 15.
        m.u16(16);
        m.u16(0);
        m.u32(0);
        m.u32(0);
        m.u32(0);
        m.u32(1024);
        m.u32(768);
        m.u32(271);
        m.u32(203);
        // The header counts as a record.
        m_records = 1;
    }
    // The size is in bytes and includes the 8 bytes of type and size. EMF records must be
    // multiples of four bytes long, so callers pad the body themselves.
    void record(int type, const QByteArray& body) {
        m.u32(type);
        m.u32(8 + body.size());
        m.raw(body);
        ++m_records;
    }
    void record(int type, std::initializer_list<int64_t> values) {
        Bytes b;
        for (int64_t v : values)
            b.u32(v);
        record(type, b.b);
    }
    QByteArray finish() {
        // No palette entries; the last value repeats the record's own size, 8 + 12 = 20 bytes.
        record(14, {0, 16, 20});
        // Offsets 48 and 52 are the two zero fields left by the constructor.
        m.setU32(48, uint32_t(m.b.size()));
        m.setU32(52, uint32_t(m_records));
        return m.b;
    }
    qsizetype size() const { return m.b.size(); }

    void brush(int index, uint32_t colorRef) { record(39, {index, 0, colorRef, 0}); }
    void pen(int index, int width, uint32_t colorRef) { record(38, {index, 0, width, 0, colorRef}); }
    void select(int index) { record(37, {index}); }
    void remove(int index) { record(40, {index}); }
    void textColor(uint32_t colorRef) { record(24, {colorRef}); }
    void bkMode(int mode) { record(18, {mode}); }
    void font(int index, int height, int weight, const QString& face) {
        Bytes b;
        b.u32(index);
        for (int64_t v : {int64_t(height), int64_t(0), int64_t(0), int64_t(0), int64_t(weight)})
            b.u32(v);
        for (int k = 0; k < 8; ++k)
            b.u8(0);
        // The face name field is always 32 UTF-16 units, filled up with zeros; a name of at most
        // 31 units keeps its terminator.
        for (int k = 0; k < 32; ++k)
            b.u16(k < face.size() ? face.at(k).unicode() : 0);
        record(82, b.b);
    }
    void polygon(const std::vector<int>& xy, bool closed = true) {
        Bytes b;
        // The record starts with the bounding box of its points, which is gathered first: the
        // sample triangle gives 10, 10, 90, 60.
        int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, bo = INT32_MIN;
        for (size_t k = 0; k + 1 < xy.size(); k += 2) {
            l = std::min(l, xy[k]);
            r = std::max(r, xy[k]);
            t = std::min(t, xy[k + 1]);
            bo = std::max(bo, xy[k + 1]);
        }
        for (int v : {l, t, r, bo})
            b.u32(v);
        b.u32(int64_t(xy.size() / 2));
        // These are the record types with 16-bit points, so coordinates must fit a signed 16-bit
        // number.
        for (int v : xy)
            b.u16(v);
        if (b.b.size() % 4)
            b.u16(0);
        record(closed ? 86 : 87, b.b);
    }
    void ellipse(int l, int t, int r, int bo) { record(42, {l, t, r, bo}); }
    void textOut(int x, int y, const QString& text, int advance) {
        Bytes b;
        for (int v : {0, 0, m_width, m_height})
            b.u32(v);
        b.u32(1); // graphics mode
        b.u32(0); // x scale (float 0)
        b.u32(0); // y scale
        b.u32(x);
        b.u32(y);
        b.u32(text.size());
        // Offsets count from the start of the record: 8 bytes of type and size plus the 68 bytes
        // of fixed fields written in this method.
        const int stringAt = 8 + 68;
        // The advances must start on a four-byte boundary. "Examica" takes 14 bytes, padded to 16,
        // so they start at 76 + 16 = 92; the padding loop below has to agree with this.
        const int padded = int((text.size() * 2 + 3) / 4 * 4);
        b.u32(stringAt);
        b.u32(0); // options
        for (int v : {0, 0, -1, -1})
            b.u32(v);
        b.u32(stringAt + padded);
        for (QChar c : text)
            b.u16(c.unicode());
        while ((b.b.size() + 8) % 4)
            b.u8(0);
        // One advance for each UTF-16 unit, all equal, so the layout does not depend on the font's
        // own widths.
        for (qsizetype k = 0; k < text.size(); ++k)
            b.u32(advance);
        record(84, b.b);
    }
    void stretchDib(int x, int y, int w, int h, const QByteArray& bitmap, int srcW, int srcH) {
        Bytes b;
        // Bounds include their last pixel, hence the -1: x 110 and width 80 give 110 to 189.
        for (int v : {x, y, x + w - 1, y + h - 1})
            b.u32(v);
        for (int v : {x, y, 0, 0, srcW, srcH})
            b.u32(v);
        // The bitmap follows 80 bytes of record fields. Its pixels are taken to start right after
        // a 40-byte header, so it must have no colour table, as with dib() and dibOf().
        const int headerAt = 80, bitsAt = 80 + 40;
        b.u32(headerAt);
        b.u32(40);
        b.u32(bitsAt);
        b.u32(bitmap.size() - 40);
        b.u32(0);
        b.u32(0x00CC0020);
        b.u32(w);
        b.u32(h);
        b.raw(bitmap);
        while (b.b.size() % 4)
            b.u8(0);
        record(81, b.b);
    }

  private:
    Bytes m;
    int m_width, m_height;
    int m_records = 0;
};

// The same test picture as sampleWmf(), as an enhanced metafile.
inline QByteArray sampleEmf() {
    Emf e(200, 100);
    // Indices are chosen here, from 1 upwards, and each select() has to name the one just created.
    e.brush(1, 0x000000FF);
    e.select(1);
    e.pen(2, 1, 0);
    e.select(2);
    e.polygon({10, 60, 50, 10, 90, 60});
    e.font(3, -25, 700, QStringLiteral("Arial"));
    e.select(3);
    e.textColor(0x00008000);
    e.bkMode(1);
    e.textOut(10, 68, QStringLiteral("Wm"), 20);
    e.stretchDib(110, 10, 80, 50, dib(0, 0, 255), 8, 8);
    return e.finish();
}

// Draws the same shapes as largeWmf() and stops by the same size check. Brush and pen reuse
// indices 1 and 2, freed at the end of each round, while the font keeps 3.
inline QByteArray largeEmf(qsizetype bytes) {
    Emf e(2000, 1000);
    e.font(3, -40, 400, QStringLiteral("Arial"));
    e.select(3);
    for (int i = 0; e.size() < bytes; ++i) {
        const uint32_t colour = uint32_t((i * 2654435761u) & 0xFFFFFF);
        e.brush(1, colour);
        e.select(1);
        e.pen(2, 1 + i % 3, ~colour & 0xFFFFFF);
        e.select(2);
        const int cx = (i * 37) % 1900 + 50, cy = (i * 53) % 900 + 50;
        std::vector<int> xy;
        for (int k = 0; k < 24; ++k) {
            const double a = 2 * M_PI * k / 24;
            const int r = 20 + (k % 3) * 12;
            xy.push_back(cx + int(r * std::cos(a)));
            xy.push_back(cy + int(r * std::sin(a)));
        }
        e.polygon(xy);
        e.polygon(xy, false);
        e.ellipse(cx - 10, cy - 10, cx + 10, cy + 10);
        if (i % 8 == 0)
            e.textOut(cx, cy, QStringLiteral("Examica"), 22);
        e.remove(1);
        e.remove(2);
    }
    return e.finish();
}

} // namespace metafile
