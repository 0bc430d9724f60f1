// Draws the demo project's pictures and sound: make_demo_media FOLDER.
// BMP and JPEG through QImage, GIF through the small encoder below, WAV written by hand; no file comes from
// elsewhere, and every run gives the same bytes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// Paints three pictures and synthesises one sound, then writes the four files into the folder
// named on the command line. Each picture starts as a white canvas and is painted inside its own
// block, so that the painter has ended before the image is encoded. Qt's image writers save the
// circle and the coloured bars, while the hexagon goes through GifWriter and the beeps are
// assembled in memory, both as byte arrays that save writes out. A failed write does not stop the
// later ones but makes the exit code 1.
QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// The angle begins a quarter turn back and y grows downwards, so the corners run clockwise from
// the top. Centre (120, 120), radius 95 and 6 sides put the first corner at (120, 25) and the
// fourth at (120, 215).
QPolygonF regularPolygon(QPointF centre, double radius, int sides) {
    QPolygonF p;
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * M_PI * i / sides - M_PI / 2;
        p << centre + QPointF(radius * std::cos(a), radius * std::sin(a));
    }
    return p;
}

// GIF89a with a fixed 16-colour palette and plain LZW.
class GifWriter {
  public:
    explicit GifWriter(const QImage& img) : m_img(img.convertToFormat(QImage::Format_RGB32)) {
        // The number of entries is tied to the size bits of 0xF3 and to minCode in encode; change
        // them together.
        const QRgb palette[16] = {
            qRgb(255, 255, 255), qRgb(0, 0, 0),       qRgb(200, 30, 30),   qRgb(30, 150, 60),
            qRgb(30, 60, 200),   qRgb(240, 200, 0),   qRgb(128, 128, 128), qRgb(0, 160, 160),
            qRgb(160, 0, 160),   qRgb(255, 140, 0),   qRgb(200, 200, 200), qRgb(100, 60, 20),
            qRgb(255, 180, 180), qRgb(180, 255, 180), qRgb(180, 180, 255), qRgb(60, 60, 60)};
        m_palette.assign(palette, palette + 16);
    }

    QByteArray encode() {
        const int w = m_img.width(), h = m_img.height();
        QByteArray out("GIF89a");
        put16(out, w);
        put16(out, h);
        // 0x80 announces the palette, 0x70 is the colour depth, and the low bits 3 mean 2^(3+1) =
        // 16 entries.
        out.append(char(0xF3)); // global palette of 16 entries, 8 bits per primary
        out.append(char(0));
        out.append(char(0));
        for (QRgb c : m_palette) {
            out.append(char(qRed(c)));
            out.append(char(qGreen(c)));
            out.append(char(qBlue(c)));
        }
        out.append(',');
        put16(out, 0);
        put16(out, 0);
        put16(out, w);
        put16(out, h);
        out.append(char(0));
        const int minCode = 4;
        out.append(char(minCode));
        const QByteArray data = lzw(minCode);
        // The code stream travels in blocks of at most 255 bytes, each led by its length: 600
        // bytes become 255, 255 and 90. The zero length after the loop ends the stream.
        for (qsizetype i = 0; i < data.size(); i += 255) {
            const qsizetype n = std::min<qsizetype>(255, data.size() - i);
            out.append(char(n));
            out.append(data.mid(i, n));
        }
        out.append(char(0));
        out.append(';');
        return out;
    }

  private:
    static void put16(QByteArray& b, int v) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }

    // Compares squared RGB distances; the strict test lets the lower index win a tie.
    int nearest(QRgb c) const {
        int best = 0, bestDist = INT_MAX;
        for (size_t i = 0; i < m_palette.size(); ++i) {
            const int dr = qRed(c) - qRed(m_palette[i]), dg = qGreen(c) - qGreen(m_palette[i]),
                      db = qBlue(c) - qBlue(m_palette[i]);
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDist) {
                bestDist = d;
                best = int(i);
            }
        }
        return best;
    }

    // Grows the longest pixel string already in the table and emits its code when the next pixel
    // breaks it. For a run of index 0, the second pixel emits 0 and stores (0, 0) as 18; the third
    // turns the prefix into 18; the fourth emits 18 and stores (18, 0) as 19.
    QByteArray lzw(int minCode) {
        QByteArray out;
        uint32_t bits = 0;
        int nbits = 0;
        int codeSize = minCode + 1;
        auto putCode = [&](int code) {
            // Codes are packed from the lowest bit up. Fewer than 8 bits remain between calls, so
            // a 12-bit code needs at most 19 of the 32.
            bits |= uint32_t(code) << nbits;
            nbits += codeSize;
            while (nbits >= 8) {
                out.append(char(bits & 0xFF));
                bits >>= 8;
                nbits -= 8;
            }
        };
        const int clear = 1 << minCode, end = clear + 1;
        std::map<std::pair<int, int>, int> dict;
        int next = end + 1;
        putCode(clear);
        int prefix = -1;
        for (int y = 0; y < m_img.height(); ++y) {
            for (int x = 0; x < m_img.width(); ++x) {
                const int k = nearest(m_img.pixel(x, y));
                if (prefix < 0) {
                    prefix = k;
                    continue;
                }
                auto it = dict.find({prefix, k});
                if (it != dict.end()) {
                    prefix = it->second;
                    continue;
                }
                putCode(prefix);
                if (next < 4096) {
                    dict[{prefix, k}] = next++;
                    // The decoder's table runs one entry behind, so the width grows only once next
                    // has passed the power of two: storing entry 32 makes next 33 and moves 5-bit
                    // codes to 6.
                    if (next > (1 << codeSize) && codeSize < 12)
                        ++codeSize;
                } else {
                    // The clear code must go out at the old width, before codeSize is reset. The
                    // current pixel is not lost, as it becomes the new prefix.
                    putCode(clear);
                    dict.clear();
                    next = end + 1;
                    codeSize = minCode + 1;
                }
                prefix = k;
            }
        }
        if (prefix >= 0)
            putCode(prefix);
        putCode(end);
        if (nbits > 0)
            out.append(char(bits & 0xFF));
        return out;
    }

    QImage m_img;
    std::vector<QRgb> m_palette;
};

// Three short beeps, 16-bit mono PCM at 22050 Hz.
QByteArray beeps() {
    const int rate = 22050;
    std::vector<int16_t> samples;
    for (int beep = 0; beep < 3; ++beep) {
        for (int i = 0; i < rate / 4; ++i) {
            // Ramps the volume over 400 samples at both ends, because an abrupt start or stop
            // would click.
            const double envelope = std::min(1.0, std::min(i, rate / 4 - i) / 400.0);
            samples.push_back(int16_t(12000 * envelope * std::sin(2 * M_PI * 880 * i / rate)));
        }
        samples.insert(samples.end(), rate / 4, 0);
    }
    QByteArray wav;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.append(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](uint16_t v) {
        wav.append(char(v & 0xFF));
        wav.append(char(v >> 8));
    };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44 header bytes. Here 33072
    // samples give 66144 data bytes and a size of 66180.
    put32(36 + dataBytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(dataBytes);
    for (int16_t s : samples)
        put16(uint16_t(s));
    return wav;
}

bool save(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char* argv[]) {
    // Must precede the application object, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_media FOLDER\n");
        return 64;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = true;

    QImage circle = canvas(320, 240);
    {
        QPainter p(&circle);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(20, 40, 120), 6));
        p.setBrush(QColor(120, 180, 240));
        p.drawEllipse(QPointF(160, 120), 90, 90);
    }
    ok &= circle.save(dir + QStringLiteral("/krug.bmp"), "BMP");

    QImage colours = canvas(360, 240);
    {
        QPainter p(&colours);
        p.fillRect(30, 40, 90, 160, QColor(210, 30, 30));
        p.fillRect(135, 40, 90, 160, QColor(250, 250, 250));
        p.fillRect(240, 40, 90, 160, QColor(30, 60, 200));
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(30, 40, 300, 160);
    }
    ok &= colours.save(dir + QStringLiteral("/colours.jpg"), "JPG", 90);

    QImage hexagon = canvas(240, 240);
    {
        QPainter p(&hexagon);
        p.setPen(QPen(Qt::black, 4));
        p.setBrush(QColor(240, 200, 0));
        p.drawPolygon(regularPolygon(QPointF(120, 120), 95, 6));
    }
    ok &= save(dir + QString::fromUtf8("/шестиугольник.gif"), GifWriter(hexagon).encode());
    ok &= save(dir + QStringLiteral("/beeps.wav"), beeps());
    if (!ok) {
        std::fprintf(stderr, "make_demo_media: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
