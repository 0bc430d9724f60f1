// Pictures decoded and drawn (raster and metafiles, hostile files), the picture box and the sound player.
#include "../tools/metafile_writer.h"
#include "media/media_helper.h"
#include "media/picture.h"
#include "media/ui/picture_box.h"
#include "media/ui/sound_player.h"

#include <QAbstractButton>
#include <QAudioDevice>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMediaDevices>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace examica {
namespace {

const QString kFixtures = QStringLiteral(EXAMICA_MEDIA_FIXTURES);
const QString kDemo = QStringLiteral(EXAMICA_DEMO_MEDIA);

QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// How far a pixel is from a colour, summed over the channels.
int distance(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

int countNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += distance(image.pixel(x, y), colour) <= tolerance;
    return n;
}

void saveForInspection(const QImage& image, const QString& name) {
    const QByteArray dir = qgetenv("EXAMICA_SCREENSHOTS");
    if (!dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

// The test metafiles hold, in a 200 x 100 frame: a red triangle (10,60)-(50,10)-(90,60) outlined in black,
// green bold text "Wm" from (10,68), 25 units high, and a blue 8 x 8 bitmap stretched to (110,10)-(190,60).
void expectSamplePicture(const QImage& image, qreal scaleX, qreal scaleY) {
    auto at = [&](qreal x, qreal y) { return image.pixel(int(x * scaleX), int(y * scaleY)); };
    EXPECT_LE(distance(at(50, 45), Qt::red), 30) << "triangle";
    EXPECT_LE(distance(at(150, 35), Qt::blue), 30) << "bitmap";
    EXPECT_LE(distance(at(100, 35), Qt::white), 30) << "between the shapes";
    EXPECT_LE(distance(at(150, 85), Qt::white), 30) << "below the bitmap";
    EXPECT_LE(distance(at(5, 5), Qt::white), 30) << "corner";
    const QRect text(int(10 * scaleX), int(66 * scaleY), int(80 * scaleX), int(33 * scaleY));
    EXPECT_GT(countNear(image, text, QColor(0, 128, 0), 60), int(40 * scaleX * scaleY)) << "text";
    // The bitmap's edge is where the frame puts it, whatever the scale.
    EXPECT_LE(distance(at(112, 35), Qt::blue), 30);
    EXPECT_LE(distance(at(107, 35), Qt::white), 30);
}

TEST(PictureTest, MetafilesAreDrawnAtAnySize) {
    for (const char* name : {"picture.wmf", "picture.emf"}) {
        SCOPED_TRACE(name);
        const Picture picture = Picture::fromFile(kFixtures + QLatin1Char('/') + QLatin1String(name));
        ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
        EXPECT_TRUE(picture.isVector());
        EXPECT_NEAR(picture.size().width(), 200, 2);
        EXPECT_NEAR(picture.size().height(), 100, 2);
        const QImage doubled = picture.render(QSize(400, 200));
        saveForInspection(doubled, QLatin1String(name) + QStringLiteral(".png"));
        expectSamplePicture(doubled, 2, 2);
        // Stretched out of proportion, as a question area shows it.
        expectSamplePicture(picture.render(QSize(300, 300)), 1.5, 3);
    }
}

TEST(PictureTest, RasterPicturesKeepTheirPixels) {
    struct Case {
        const char* file;
        QPoint at;
        QColor colour;
    } cases[] = {
        {"krug.bmp", {160, 120}, QColor(120, 180, 240)},
        {"colours.jpg", {75, 120}, QColor(210, 30, 30)},
        {"\xD1\x88\xD0\xB5\xD1\x81\xD1\x82\xD0\xB8\xD1\x83\xD0\xB3\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBD\xD0\xB8"
         "\xD0\xBA.gif",
         {120, 120},
         QColor(240, 200, 0)},
    };
    for (const Case& c : cases) {
        const QString path = kDemo + QLatin1Char('/') + QString::fromUtf8(c.file);
        SCOPED_TRACE(path.toStdString());
        const Picture picture = Picture::fromFile(path);
        ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
        EXPECT_EQ(picture.kind(), Picture::Kind::Raster);
        const QImage image = picture.render(picture.size());
        EXPECT_LE(distance(image.pixel(c.at), c.colour), 40);
        EXPECT_LE(distance(image.pixel(2, 2), Qt::white), 40);
    }
}

TEST(PictureTest, ContentDecidesBeforeTheNameCode) {
    const QByteArray wmf = metafile::sampleWmf();
    for (const char* name : {"a.bmp", "a.MMF", "a.wmf", "noname"}) {
        const Picture picture = Picture::fromData(wmf, QString::fromLatin1(name));
        EXPECT_EQ(picture.kind(), Picture::Kind::Wmf) << name;
    }
    EXPECT_EQ(Picture::fromData(metafile::sampleEmf(), QStringLiteral("a.gif")).kind(), Picture::Kind::Emf);
    EXPECT_TRUE(Picture::fromData("just some text", QStringLiteral("a.txt")).isNull());
    EXPECT_TRUE(Picture::fromData("just some text", QStringLiteral("a.wmf")).isNull());
}

// The largest difference of one colour channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

QImage overWhite(const QImage& image) {
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter(&out).drawImage(0, 0, image);
    return out;
}

TEST(PictureTest, MaskedCopiesLookTheSameLeftTransparentAsOnWhite) {
    // Word's clip-art copies a bitmap through its mask (AND, then OR): on a transparent ground that came out
    // as a black square. Left transparent, a picture shown on white looks as drawn on white.
    const QByteArray masked = metafile::maskedWmf();
    for (const QSize size : {QSize(120, 120), QSize(300, 200)}) {
        SCOPED_TRACE(size.width());
        const Picture picture = Picture::fromData(masked, QStringLiteral("bulb.wmf"));
        ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
        const QImage onWhite = picture.render(size);
        const QImage transparent = picture.render(size, true);
        const int cx = size.width() / 2, cy = size.height() / 2;
        EXPECT_LE(distance(onWhite.pixel(cx - 20, cy - 20), QColor(0xFF, 0xE0, 0x20)), 40) << "the bulb";
        EXPECT_LE(distance(onWhite.pixel(cx, size.height() / 20), QColor(0, 0x80, 0xFF)), 40)
            << "the bar above the bitmap";
        EXPECT_LE(distance(onWhite.pixel(size.width() / 6, size.height() / 6), Qt::white), 10)
            << "the bitmap's corner keeps the ground";
        EXPECT_LE(largestDifference(overWhite(transparent), onWhite), 3);
        EXPECT_EQ(qAlpha(transparent.pixel(size.width() / 6, size.height() / 6)), 0)
            << "the ground the picture leaves stays transparent";
        EXPECT_EQ(qAlpha(transparent.pixel(cx - 20, cy - 20)), 255);
    }
    // A plain picture is drawn once, straight onto the transparent ground, as before.
    const Picture plain = Picture::fromData(metafile::sampleWmf());
    EXPECT_EQ(qAlpha(plain.render(QSize(200, 100), true).pixel(2, 2)), 0);
    EXPECT_LE(
        largestDifference(overWhite(plain.render(QSize(200, 100), true)), plain.render(QSize(200, 100))), 3);
}

QByteArray withU32(QByteArray bytes, qsizetype at, quint32 value) {
    qToLittleEndian<quint32>(value, bytes.data() + at);
    return bytes;
}

TEST(PictureTest, DamagedAndHostileFilesCannotBeShown) {
    const QByteArray wmf = metafile::sampleWmf();
    const QByteArray emf = metafile::sampleEmf();
    QByteArray manyRecords = wmf.left(40);
    for (int i = 0; i < kPictureMaxRecords + 1; ++i)
        manyRecords.append("\x03\x00\x00\x00\x1E\x00", 6); // SaveDC, over and over
    QByteArray hugeBmp("BM");
    hugeBmp.append(QByteArray(52, '\0'));
    hugeBmp = withU32(withU32(withU32(withU32(hugeBmp, 10, 54), 14, 40), 18, 100000), 22, 100000);
    hugeBmp[26] = 1;
    hugeBmp[28] = 24;
    // EMF record offsets: header 88, brush 24, select 12, pen 28, select 12, then the polygon.
    const qsizetype polygon = 88 + 24 + 12 + 28 + 12;
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* name;
    } cases[] = {
        {"empty", QByteArray(), "a.wmf"},
        {"WMF header only", wmf.left(40), "a.wmf"},
        {"WMF first record past the end", withU32(wmf, 40, 0x7FFFFFFF), "a.wmf"},
        {"WMF with millions of records", manyRecords, "a.wmf"},
        {"EMF without its end", emf.left(emf.size() - 20), "a.emf"},
        {"EMF record past the end", withU32(emf, polygon + 4, 0x10000000), "a.emf"},
        {"EMF polygon with more points than bytes", withU32(emf, polygon + 24, 0x40000000), "a.emf"},
        {"EMF header size past the end", withU32(emf, 4, 0x7FFFFFF0), "a.emf"},
        {"BMP of 10^10 pixels", hugeBmp, "a.bmp"},
        {"GIF header only", QByteArray("GIF89a\x10\x00\x10\x00", 10), "a.gif"},
        {"JPEG start only", QByteArray("\xFF\xD8\xFF\xE0", 4), "a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture picture = Picture::fromData(c.bytes, QString::fromLatin1(c.name));
        EXPECT_TRUE(picture.isNull());
        EXPECT_FALSE(picture.errorString().isEmpty());
        EXPECT_TRUE(picture.render(QSize(100, 50)).isNull());
    }
}

TEST(PictureTest, GlyphIndexTextInAnEmfLeavesTheFontsWorking) {
    // Text given as glyph numbers is left out (they are not characters); once it took the drawing through
    // fontconfig, which was shut down after use. The rest of such a picture and Qt's own text keep working.
    const qsizetype textRecord = 88 + 24 + 12 + 28 + 12 + 40 + 104 + 12 + 12 + 12;
    const QByteArray emf = withU32(metafile::sampleEmf(), textRecord + 52, 0xFF);
    for (int round = 0; round < 3; ++round) {
        const Picture wmf = Picture::fromData(metafile::sampleWmf());
        expectSamplePicture(wmf.render(QSize(200, 100)), 1, 1);
        const Picture picture = Picture::fromData(emf, QStringLiteral("a.emf"));
        ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
        const QImage image = picture.render(QSize(200, 100));
        EXPECT_LE(distance(image.pixel(50, 45), Qt::red), 30);
    }
}

QByteArray xform(std::initializer_list<float> values) {
    QByteArray b;
    for (float v : values) {
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        char le[4];
        qToLittleEndian<quint32>(bits, le);
        b.append(le, 4);
    }
    return b;
}

TEST(PictureTest, EmfMappingWorldTransformPathsAndClipping) {
    // Logical units of a tenth of a pixel (anisotropic mapping); a red rectangle top left; a blue one moved
    // to the bottom right by the world transform; a rectangle made into a path and selected as the clip, and
    // a green fill of everything that shows only inside it (top right).
    metafile::Emf e(200, 100);
    e.record(17, {8});          // SETMAPMODE anisotropic
    e.record(9, {2000, 1000});  // SETWINDOWEXTEX
    e.record(11, {200, 100});   // SETVIEWPORTEXTEX
    e.record(37, {0x80000008}); // the stock hollow pen
    e.brush(1, 0x000000FF);
    e.select(1);
    e.record(43, {0, 0, 1000, 500});
    e.brush(2, 0x00FF0000);
    e.select(2);
    e.record(35, xform({1, 0, 0, 1, 1000, 500})); // SETWORLDTRANSFORM
    e.record(43, {0, 0, 1000, 500});
    e.record(36, xform({1, 0, 0, 1, 0, 0}) + QByteArray("\x01\0\0\0", 4)); // back to identity
    e.record(59, QByteArray());                                            // BEGINPATH
    e.record(43, {1000, 0, 2000, 500});
    e.record(60, QByteArray()); // ENDPATH
    e.record(67, {5});          // SELECTCLIPPATH, copy
    e.brush(3, 0x0000FF00);
    e.select(3);
    e.record(43, {0, 0, 2000, 1000});
    const Picture picture = Picture::fromData(e.finish(), QStringLiteral("a.emf"));
    ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
    for (const QSize size : {QSize(200, 100), QSize(640, 330)}) {
        const QImage image = picture.render(size);
        const qreal sx = size.width() / 200.0, sy = size.height() / 100.0;
        auto at = [&](int x, int y) { return image.pixel(int(x * sx), int(y * sy)); };
        EXPECT_LE(distance(at(50, 25), Qt::red), 30);
        EXPECT_LE(distance(at(150, 75), Qt::blue), 30);
        EXPECT_LE(distance(at(150, 25), Qt::green), 30);
        EXPECT_LE(distance(at(50, 75), Qt::white), 30);
    }
}

TEST(PictureTest, MetafileRecordAboveItsOwnBoundIsLeftOutAndTheRestDrawn) {
    // One polypolygon of 1.2 million points filling the left half (each polygon its corners over and over),
    // then a blue rectangle on the right half: the polypolygon's work is above what one record may take.
    const int polygons = 20, each = 60000;
    std::vector<int> corners;
    for (int k = 0; k < each; ++k) {
        const int c = k % 4;
        corners.push_back(c == 1 || c == 2 ? 100 : 0);
        corners.push_back(c >= 2 ? 100 : 0);
    }
    metafile::Emf e(200, 100);
    e.brush(1, 0x000000FF);
    e.select(1);
    {
        metafile::Bytes b;
        for (int v : {0, 0, 100, 100, polygons, polygons * each})
            b.u32(v);
        for (int k = 0; k < polygons; ++k)
            b.u32(each);
        for (int k = 0; k < polygons; ++k)
            for (int v : corners)
                b.u16(v);
        e.record(91, b.b); // POLYPOLYGON16
    }
    e.brush(2, 0x00FF0000);
    e.select(2);
    e.record(43, {100, 0, 200, 100});
    metafile::Wmf w(200, 100, 2);
    w.brush(0x000000FF);
    w.select(0);
    std::vector<int> params{polygons};
    for (int k = 0; k < polygons; ++k)
        params.push_back(each);
    for (int k = 0; k < polygons; ++k)
        params.insert(params.end(), corners.begin(), corners.end());
    w.record(0x0538, params); // POLYPOLYGON
    w.brush(0x00FF0000);
    w.select(1);
    w.rectangle(100, 0, 200, 100);
    for (const QByteArray& bytes : {e.finish(), w.finish()}) {
        const Picture picture = Picture::fromData(bytes);
        ASSERT_FALSE(picture.isNull()) << picture.errorString().toStdString();
        SCOPED_TRACE(picture.kind() == Picture::Kind::Emf ? "EMF" : "WMF");
        const QImage image = picture.render(QSize(200, 100));
        EXPECT_LE(distance(image.pixel(50, 50), Qt::white), 10) << "the record is left out";
        EXPECT_LE(distance(image.pixel(150, 50), Qt::blue), 10) << "the rest is drawn";
    }
}

TEST(PictureTest, OversizedBitmapInAMetafileIsLeftOut) {
    metafile::Wmf w(200, 100, 1);
    QByteArray bitmap = metafile::dib(0, 0, 255);
    qToLittleEndian<quint32>(60000, bitmap.data() + 4);
    qToLittleEndian<quint32>(60000, bitmap.data() + 8);
    w.stretchDib(0, 0, 200, 100, bitmap, 60000, 60000);
    w.brush(0x000000FF);
    w.select(0);
    w.rectangle(50, 25, 150, 75);
    const Picture picture = Picture::fromData(w.finish());
    ASSERT_FALSE(picture.isNull());
    const QImage image = picture.render(QSize(200, 100));
    EXPECT_LE(distance(image.pixel(10, 10), Qt::white), 10);
    EXPECT_LE(distance(image.pixel(100, 50), Qt::red), 10);
}

// The picture as the helper draws it, through the service every picture box uses.
PictureResult throughHelper(const PictureJob& job) {
    PictureResult result;
    result.error = QStringLiteral("no answer within 15 s");
    QEventLoop loop;
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    const quint64 id = PictureService::instance().request(job, [&](const PictureResult& r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    PictureService::instance().cancel(id); // when it timed out
    return result;
}

TEST(PictureServiceTest, PicturesThroughTheHelperHaveTheSamePixelsAsDrawnHere) {
    // By bytes (through the shared memory) and by path, as pixels and as a PNG file (through the pipe), one
    // after the other through the same helper.
    struct Case {
        const char* what;
        QByteArray bytes;
        QString path;
        QString name;
        QSize box;
    } cases[] = {
        {"EMF", metafile::sampleEmf(), QString(), QStringLiteral("a.emf"), QSize(640, 330)},
        {"WMF", metafile::sampleWmf(), QString(), QStringLiteral("a.wmf"), QSize(97, 211)},
        {"WMF with masked copies", metafile::maskedWmf(), QString(), QStringLiteral("bulb.wmf"),
         QSize(150, 150)},
        {"BMP by path", QByteArray(), kDemo + QStringLiteral("/krug.bmp"), QStringLiteral("krug.bmp"),
         QSize(640, 330)},
        {"JPEG", readFile(kDemo + QStringLiteral("/colours.jpg")), QString(), QStringLiteral("colours.jpg"),
         QSize(333, 111)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture here =
            c.path.isEmpty() ? Picture::fromData(c.bytes, c.name) : Picture::fromFile(c.path);
        ASSERT_FALSE(here.isNull());
        const QImage expected = here.render(c.box, true);
        for (const bool png : {false, true}) {
            PictureJob job;
            job.bytes = c.bytes;
            job.path = c.path;
            job.name = c.name;
            job.box = c.box;
            job.png = png;
            const PictureResult r = throughHelper(job);
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            EXPECT_EQ(r.natural, here.size());
            const QImage image = png ? QImage::fromData(r.png, "PNG") : r.image;
            ASSERT_EQ(image.size(), c.box);
            EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected) << "png " << png;
        }
    }
}

TEST(HelperSharedMemoryTest, RangesAreTakenLowestFirstInWholePagesAndGivenBack) {
    const std::shared_ptr<HelperSharedMemory> memory = HelperSharedMemory::create();
    ASSERT_TRUE(memory);
    const qint64 page = 4096;
    // Each step reserves (bytes > 0) or gives back the range of an earlier step (its number, negated).
    struct Step {
        qint64 bytes;
        qint64 expected; // offset, -1: none free
    } steps[] = {
        {1, 0},                                          // 0: one page
        {3 * page + 1, page},                            // 1: four pages
        {page, 5 * page},                                // 2
        {-1, 0},                                         // 3: step 1 given back, a gap of four pages
        {2 * page, page},                                // 4: into the gap, at its start
        {3 * page, 6 * page},                            // 5: the gap's two pages left are too few
        {page, 3 * page},                                // 6: but hold one
        {kHelperSharedOutputBytes, -1},                  // 7: more than is free
        {0, -1},                                         // 8: nothing is no range
        {kHelperSharedOutputBytes - 9 * page, 9 * page}, // 9: the rest, to the last byte
        {1, 4 * page},                                   // 10: the last free page, in the gap
        {1, -1},                                         // 11: full
    };
    std::vector<qint64> at;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].bytes < 0) {
            memory->unreserve(at[size_t(-steps[i].bytes)]);
            at.push_back(-1);
            continue;
        }
        at.push_back(memory->reserve(steps[i].bytes));
        EXPECT_EQ(at.back(), steps[i].expected);
    }
    EXPECT_EQ(memory->reservedBytes(), kHelperSharedOutputBytes);
    // A large range's pages go back to the system when it is given back: it reads as zeros, costing nothing.
    char* const large = memory->data() + kHelperSharedInputBytes + at[9];
    std::memset(large, 0x5A, size_t(kHelperSharedOutputBytes - 9 * page));
    memory->unreserve(at[9]);
    EXPECT_EQ(large[0], 0);
    EXPECT_EQ(large[kHelperSharedOutputBytes - 9 * page - 1], 0);
    for (const qint64 offset : at)
        if (offset >= 0)
            memory->unreserve(offset);
    EXPECT_EQ(memory->reservedBytes(), 0);
    EXPECT_EQ(memory->reserve(kHelperSharedOutputBytes), 0);
}

TEST(HelperSharedMemoryTest, AWrappedPictureOutlivesItsHelperAndGivesItsRangeBackOnAnyThread) {
    std::shared_ptr<HelperSharedMemory> memory = HelperSharedMemory::create();
    ASSERT_TRUE(memory);
    const int w = 30, h = 20;
    const qint64 offset = memory->reserve(4 * w * h);
    ASSERT_GE(offset, 0);
    auto* pixels = reinterpret_cast<quint32*>(memory->data() + kHelperSharedInputBytes + offset);
    std::fill(pixels, pixels + w * h, 0xFF0000FFu);
    QImage image = memory->wrap(offset, w, h, 4 * w);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.constBits(), reinterpret_cast<const uchar*>(pixels)) << "wrapped, not copied";

    // Lines that would leave the range, or a range not reserved, give no picture (and the range back).
    const qint64 small = memory->reserve(1);
    EXPECT_TRUE(memory->wrap(small, 100, 100, 400).isNull());
    EXPECT_TRUE(memory->wrap(small + 8 * 4096, 1, 1, 4).isNull());
    EXPECT_TRUE(memory->wrap(offset + 4096, 1, 1, 4).isNull());
    EXPECT_EQ(memory->reservedBytes(), 4096) << "the picture's range only";

    // The helper goes: the picture still holds the memory, and lets go of it from another thread.
    const std::weak_ptr<HelperSharedMemory> held = memory;
    memory.reset();
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(image.pixel(w - 1, h - 1), 0xFF0000FFu);
    QImage copy = image;
    image = QImage();
    std::thread([copy = std::move(copy), held]() mutable {
        EXPECT_EQ(copy.pixel(0, 0), 0xFF0000FFu);
        copy = QImage();
        EXPECT_TRUE(held.expired());
    }).join();
    EXPECT_TRUE(held.expired());
}

// The address at which the next range of a picture drawn at size would start after image's, when both wrap
// the same shared memory.
const uchar* nextRange(const QImage& image) {
    return image.constBits() + (image.sizeInBytes() + 4095) / 4096 * 4096;
}

TEST(PictureServiceTest, PicturesKeepTheirPixelsWhereTheHelperDrewThemAndGiveTheRangesBack) {
    const QByteArray jpeg = readFile(kDemo + QStringLiteral("/colours.jpg"));
    const Picture here = Picture::fromData(jpeg, QStringLiteral("colours.jpg"));
    ASSERT_FALSE(here.isNull());
    auto draw = [&](QSize box) {
        PictureJob job;
        job.bytes = jpeg;
        job.name = QStringLiteral("colours.jpg");
        job.box = box;
        return throughHelper(job);
    };
    PictureResult first = draw(QSize(640, 330));
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    // Many pictures in a row at several sizes, a third of them kept and some that cannot be shown: each has
    // its own pixels, the kept ones side by side after the first.
    const QSize sizes[] = {{97, 211}, {1, 1}, {333, 111}, {640, 330}, {1280, 660}};
    std::map<int, QImage> expected;
    QList<std::pair<QImage, int>> kept{{first.image, 3}};
    expected[3] = here.render(sizes[3], true);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const int size = i % int(std::size(sizes));
        if (!expected.count(size))
            expected[size] = here.render(sizes[size], true);
        const PictureResult r = draw(sizes[size]);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(r.image, expected[size]);
        if (i % 3 == 0) {
            EXPECT_EQ(r.image.constBits(), nextRange(kept.last().first));
            kept.append({r.image, size});
        }
        if (i % 7 == 0) {
            // One that cannot be shown gives its range back as well.
            PictureJob broken;
            broken.bytes = QByteArray(5000, 'x');
            broken.name = QStringLiteral("broken.jpg");
            broken.box = sizes[size];
            EXPECT_FALSE(throughHelper(broken).ok);
        }
    }
    for (const auto& [image, size] : kept)
        EXPECT_EQ(image, expected[size]) << "a later drawing went into a range in use";
    const uchar* const start = first.image.constBits();
    kept.clear();
    first.image = QImage();
    const PictureResult again = draw(QSize(640, 330));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.image.constBits(), start) << "every range given back";
}

TEST(PictureServiceTest, WhenTheSharedMemoryIsFullThePixelsComeThroughThePipe) {
    // Four drawings of 2048 x 2048 (16 MB each) fill the shared output area; the fifth comes in the answer.
    const QByteArray jpeg = readFile(kDemo + QStringLiteral("/colours.jpg"));
    const QSize box(2048, 2048);
    const QImage expected = Picture::fromData(jpeg, QStringLiteral("colours.jpg")).render(box, true);
    auto draw = [&] {
        PictureJob job;
        job.bytes = jpeg;
        job.name = QStringLiteral("colours.jpg");
        job.box = box;
        return throughHelper(job).image;
    };
    std::vector<QImage> images;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        images.push_back(draw());
        ASSERT_EQ(images.back(), expected);
        if (i > 0 && i < 4) {
            EXPECT_EQ(images[size_t(i)].constBits(), nextRange(images[size_t(i - 1)]));
        }
    }
    const auto fifth = quintptr(images[4].constBits());
    EXPECT_FALSE(fifth >= quintptr(images[0].constBits()) && fifth < quintptr(nextRange(images[3])))
        << "not in the shared memory";
    // One given back: the next drawing takes its place.
    const uchar* const freed = images[1].constBits();
    images[1] = QImage();
    images.push_back(draw());
    EXPECT_EQ(images.back(), expected);
    EXPECT_EQ(images.back().constBits(), freed);
}

QImage grabbed(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(PictureBoxTest, StretchFillsTheBoxAndKeepAspectCentres) {
    PictureBox box;
    box.resize(400, 400);
    box.setStyleSheet(QStringLiteral("background: white"));
    ASSERT_TRUE(box.setPictureFile(kFixtures + QStringLiteral("/picture.wmf")));
    box.show();
    QTRY_VERIFY_WITH_TIMEOUT(box.hasPicture() && !box.isPending(), 10000);
    EXPECT_EQ(box.pictureSize(), QSize(200, 100));
    // Stretched: the 200 x 100 frame fills 400 x 400.
    QImage image = grabbed(box);
    EXPECT_LE(distance(image.pixel(300, 140), Qt::blue), 30);
    EXPECT_LE(distance(image.pixel(100, 180), Qt::red), 30);
    // Proportions kept: 400 x 200, centred from y = 100.
    box.setFit(PictureBox::Fit::KeepAspect);
    QTRY_VERIFY_WITH_TIMEOUT(!box.isPending(), 10000);
    image = grabbed(box);
    saveForInspection(image, QStringLiteral("picture_box_keep_aspect.png"));
    EXPECT_LE(distance(image.pixel(300, 170), Qt::blue), 30);
    EXPECT_LE(distance(image.pixel(100, 190), Qt::red), 30);
    EXPECT_GT(distance(image.pixel(300, 60), Qt::blue), 100);
    EXPECT_GT(distance(image.pixel(300, 340), Qt::blue), 100);
}

// An animated GIF plays in the box as before, red, green and blue in turn, from frames its helper draws at
// the box's size: the box never decodes it. A helper killed in the middle leaves the last frame shown.
TEST(PictureBoxTest, AnimatedGifPlaysFromTheFramesOfItsHelper) {
    PictureBox box;
    box.resize(64, 48);
    box.show();
    ASSERT_TRUE(box.setPictureFile(kFixtures + QStringLiteral("/animated.gif")));
    QTRY_VERIFY_WITH_TIMEOUT(box.hasPicture(), 10000);
    EXPECT_EQ(box.pictureSize(), QSize(16, 16));
    QTRY_VERIFY_WITH_TIMEOUT(box.isAnimating(), 10000);
    std::set<QRgb> seen;
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage image = grabbed(box);
            for (const QRgb c : colours)
                if (distance(image.pixel(32, 24), c) <= 30 && distance(image.pixel(2, 2), c) <= 30 &&
                    distance(image.pixel(61, 45), c) <= 30)
                    seen.insert(c); // the whole box: stretched to its size
            return seen.size() == 3;
        }(),
        10000);
    // a new size: the frames are drawn anew at it
    MediaHelper* first = box.findChild<MediaHelper*>();
    box.resize(128, 96);
    QTRY_VERIFY_WITH_TIMEOUT(box.findChild<MediaHelper*>() != first && box.isAnimating(), 10000);
    seen.clear();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage image = grabbed(box);
            for (const QRgb c : colours)
                if (distance(image.pixel(64, 48), c) <= 30 && distance(image.pixel(125, 93), c) <= 30)
                    seen.insert(c);
            return seen.size() == 3;
        }(),
        10000);
    // the helper goes: the picture stays
    const QList<MediaHelper*> helpers = box.findChildren<MediaHelper*>();
    ASSERT_EQ(helpers.size(), 1);
    helpers.front()->kill();
    EXPECT_FALSE(box.isAnimating());
    EXPECT_TRUE(box.hasPicture());
    const QImage still = grabbed(box);
    EXPECT_TRUE(std::any_of(std::begin(colours), std::end(colours),
                            [&](QRgb c) { return distance(still.pixel(32, 24), c) <= 30; }));
}

TEST(PictureBoxTest, UndecodablePictureShowsItsNameAndReason) {
    PictureBox box;
    box.resize(300, 200);
    ASSERT_TRUE(box.setPictureFile(kFixtures + QStringLiteral("/picture.emf")));
    QTRY_VERIFY_WITH_TIMEOUT(box.hasPicture(), 10000);
    QSignalSpy failed(&box, &PictureBox::pictureFailed);
    EXPECT_TRUE(box.setPictureData("not a picture at all", QStringLiteral("broken.gif"))) << "on its way";
    EXPECT_FALSE(box.hasPicture()) << "the previous picture goes at once";
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    EXPECT_FALSE(box.hasPicture());
    EXPECT_FALSE(box.errorString().isEmpty());
    box.show();
    const QImage image = grabbed(box);
    saveForInspection(image, QStringLiteral("picture_box_broken.png"));
    const QColor background = box.palette().color(QPalette::Window);
    const QColor text = box.palette().color(QPalette::WindowText);
    EXPECT_GT(countNear(image, image.rect(), text, 60), 20) << "the name and the reason are written";
    EXPECT_EQ(countNear(image, image.rect(), Qt::blue, 60), 0) << "nothing of the previous picture";
    EXPECT_GT(countNear(image, image.rect(), background, 10), 300 * 200 / 2);
    EXPECT_FALSE(box.setPictureFile(kFixtures + QStringLiteral("/no such.bmp")));
    EXPECT_FALSE(box.errorString().isEmpty());
}

// Whether this process still has the file open.
bool isOpenHere(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

TEST(SoundPlayerTest, SoundsLoadWithoutStartingThenPlayToTheEndAndLetGo) {
    ASSERT_EQ(qgetenv("EXAMICA_SOUND_OUTPUT"), "null") << "the tests play into a silent output";
    struct Case {
        const char* file;
        qint64 duration;
    } cases[] = {{"tone.wav", 1000}, {"tone.mp3", 1000}, {"tune.mid", 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(QFile::copy(kFixtures + QLatin1Char('/') + QLatin1String(c.file), path));
        SoundPlayer player;
        player.resize(280, 30);
        player.show();
        QSignalSpy finished(&player, &SoundPlayer::finished);
        ASSERT_TRUE(player.setFile(path)) << player.errorString().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(player.isReady() || !player.errorString().isEmpty(), 15000);
        ASSERT_TRUE(player.isReady()) << player.errorString().toStdString();
        EXPECT_TRUE(player.isEnabled());
        EXPECT_FALSE(player.isPlaying()) << "never starts by itself";
        EXPECT_EQ(player.position(), 0);

        auto* button = player.findChild<QAbstractButton*>(QStringLiteral("playButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
        // the decoder knows the length of an MP3 only once it plays
        QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0, 5000);
        EXPECT_NEAR(double(player.duration()), double(c.duration), c.duration * 0.2);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, int(c.duration) + 15000);
        EXPECT_FALSE(player.isPlaying());

        player.release();
        EXPECT_FALSE(isOpenHere(path));
        EXPECT_TRUE(QFile::remove(path));
        EXPECT_FALSE(player.isEnabled());
    }
}

TEST(SoundPlayerTest, StopReturnsToTheStartAndReleaseDuringPlay) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tune.mid"));
    ASSERT_TRUE(QFile::copy(kFixtures + QStringLiteral("/tune.mid"), path));
    SoundPlayer player;
    ASSERT_TRUE(player.setFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(player.isReady(), 15000);
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.position(), 0);
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 5000);
    player.release();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(isOpenHere(path));
    EXPECT_TRUE(QFile::remove(path));
}

TEST(SoundPlayerTest, ReleaseFromTheFinishedSignal) {
    // A window lets go of the sound as soon as it has played, from inside the player's own signal.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(QFile::copy(kFixtures + QStringLiteral("/tone.wav"), path));
    SoundPlayer player;
    bool released = false;
    QObject::connect(&player, &SoundPlayer::finished, [&] {
        player.release();
        released = true;
    });
    ASSERT_TRUE(player.setFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(player.isReady(), 15000);
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(released, 20000);
    EXPECT_FALSE(isOpenHere(path));
    EXPECT_TRUE(QFile::remove(path));
    EXPECT_FALSE(player.isReady());
}

TEST(SoundPlayerTest, UnplayableSoundsDisableTheBarWithAReason) {
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("broken.wav"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5A'));
    }
    for (const QString& path : {junk, dir.filePath(QStringLiteral("missing.mp3"))}) {
        SCOPED_TRACE(path.toStdString());
        SoundPlayer player;
        player.show();
        QSignalSpy failed(&player, &SoundPlayer::failed);
        player.setFile(path);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() == 1, 20000);
        EXPECT_FALSE(player.isReady());
        EXPECT_FALSE(player.isEnabled());
        EXPECT_FALSE(player.toolTip().isEmpty());
        player.play();
        EXPECT_FALSE(player.isPlaying());
        player.release();
        EXPECT_FALSE(isOpenHere(path));
    }
}

TEST(SoundPlayerTest, WithoutASoundDeviceTheBarSaysSo) {
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has a sound device";
    const QByteArray saved = qgetenv("EXAMICA_SOUND_OUTPUT");
    qunsetenv("EXAMICA_SOUND_OUTPUT");
    SoundPlayer player;
    EXPECT_FALSE(player.setFile(kFixtures + QStringLiteral("/tone.wav")));
    qputenv("EXAMICA_SOUND_OUTPUT", saved);
    EXPECT_FALSE(player.isEnabled());
    EXPECT_EQ(player.toolTip(), QString::fromUtf8("Нет звукового устройства"));
}

} // namespace
} // namespace examica
