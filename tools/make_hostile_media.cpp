// Makes the hostile pictures and sounds the tests feed the program: make_hostile_media FOLDER [--small].
// Each file is one of the ways a picture or a sound from outside could crash, freeze or exhaust a decoder;
// the large ones are written here rather than kept in the repository. With --small it writes the small
// forms of the same cases, for the fuzz seeds.

#include "metafile_writer.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstdio>

namespace {

using metafile::Bytes;

QByteArray be32(quint32 v) {
    char b[4];
    qToBigEndian<quint32>(v, b);
    return QByteArray(b, 4);
}

QByteArray midiHeader(int format, int tracks) {
    QByteArray m("MThd");
    m += be32(6);
    for (int v : {format >> 8, format, tracks >> 8, tracks, 0, 96})
        m.append(char(v & 0xFF));
    return m;
}

// A track length of 0xFFFFFFFF in a 50-byte file.
QByteArray midiTrackBeyondEnd() {
    QByteArray m = midiHeader(0, 1) + "MTrk" + be32(0xFFFFFFFFu);
    for (int b : {0x00, 0x90, 60, 0x64, 0x60, 0x80, 60, 0x40, 0x00, 0xFF, 0x2F, 0x00})
        m.append(char(b));
    while (m.size() < 50)
        m.append('\0');
    return m;
}

// A header that promises many tracks where there is one.
QByteArray midiMissingTracks() {
    QByteArray events;
    for (int b : {0x00, 0x90, 60, 0x64, 0x60, 0x80, 60, 0x40, 0x00, 0xFF, 0x2F, 0x00})
        events.append(char(b));
    return midiHeader(1, 300) + "MTrk" + be32(quint32(events.size())) + events;
}

// A meta event whose length leaves its track.
QByteArray midiEventBeyondTrack() {
    QByteArray events;
    for (int b : {0x00, 0xFF, 0x03, 0x8F, 0xFF, 0xFF, 0x7F, int('A'), int('B')})
        events.append(char(b));
    return midiHeader(0, 1) + "MTrk" + be32(quint32(events.size())) + events;
}

QByteArray varLen(quint32 v) {
    QByteArray out(1, char(v & 0x7F));
    while (v >>= 7)
        out.prepend(char(0x80 | (v & 0x7F)));
    return out;
}

QByteArray midiTrack(const QByteArray& events) {
    const QByteArray all = events + QByteArray("\x00\xFF\x2F\x00", 4);
    return "MTrk" + be32(quint32(all.size())) + all;
}

// Notes and nothing wrong with them, only very many: some 12 MB.
QByteArray midiManyNotes(int notes) {
    QByteArray events;
    events.reserve(notes * 8);
    for (int i = 0; i < notes; ++i)
        events.append("\x00\x90\x3C\x40\x01\x80\x3C\x40", 8);
    return midiHeader(0, 1) + midiTrack(events);
}

// A change of tempo at every tick.
QByteArray midiManyTempos(int changes) {
    QByteArray events;
    for (int i = 0; i < changes; ++i)
        events.append(QByteArray("\x01\xFF\x51\x03\x07\xA1\x20", 7));
    return midiHeader(0, 1) + midiTrack(events);
}

// A few notes far apart: the largest delta time between each, some weeks of playing.
QByteArray midiLongDelays(int notes) {
    QByteArray events;
    for (int i = 0; i < notes; ++i)
        events += varLen(0x0FFFFFFF) + QByteArray("\x90\x3C\x40", 3) + varLen(0x0FFFFFFF) +
                  QByteArray("\x80\x3C\x40", 3);
    return midiHeader(0, 1) + midiTrack(events);
}

QByteArray wavChunkBeyondEnd() {
    Bytes w;
    w.raw("RIFF");
    w.u32(0x7FFFFFFF);
    w.raw("WAVE");
    w.raw("LIST");
    w.u32(0x7FFFFF00);
    w.raw(QByteArray(16, 'x'));
    return w.b;
}

QByteArray wavWithoutFormat() {
    Bytes w;
    w.raw("RIFF");
    w.u32(36);
    w.raw("WAVE");
    w.raw("data");
    w.u32(16);
    w.raw(QByteArray(16, '\0'));
    return w.b;
}

QByteArray mp3TagBeyondEnd() {
    QByteArray m("ID3\x04\x00\x00", 6);
    for (int v : {0x7F, 0x7F, 0x7F, 0x7F})
        m.append(char(v));
    m.append(QByteArray(64, '\xFF'));
    return m;
}

QByteArray mp3Noise() {
    QByteArray m;
    quint32 x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        m.append(char((x >> 16) & 0x7F)); // never a frame sync
    }
    return "\xFF\xFB\x90\x00" + m; // one plausible header, then nothing that follows it
}

// Many rectangles: each record small, all of them far beyond the drawing budget.
QByteArray emfRectangles(int count) {
    metafile::Emf e(640, 330);
    e.brush(1, 0x0000FF00);
    e.select(1);
    for (int i = 0; i < count; ++i)
        e.record(43, {i % 600, i % 300, i % 600 + 40, i % 300 + 30});
    return e.finish();
}

// One polygon of millions of 16-bit points.
QByteArray emfPolygon(qint64 points) {
    metafile::Emf e(640, 330);
    Bytes b;
    for (int v : {0, 0, 639, 329})
        b.u32(v);
    b.u32(points);
    QByteArray xy(qsizetype(points * 4), '\0');
    for (qint64 i = 0; i < points; ++i) {
        qToLittleEndian<quint16>(quint16(i % 640), xy.data() + 4 * i);
        qToLittleEndian<quint16>(quint16((i * 7) % 330), xy.data() + 4 * i + 2);
    }
    b.raw(xy);
    e.record(86, b.b);
    return e.finish();
}

// Bitmaps of width x height one bit a pixel, count of them, each drawn over the picture.
QByteArray emfBitmaps(int count, int width, int height) {
    metafile::Emf e(640, 330);
    const int stride = ((width + 31) / 32) * 4;
    for (int k = 0; k < count; ++k) {
        Bytes b;
        for (int v : {0, 0, 639, 329})
            b.u32(v);
        for (int v : {0, 0, 0, 0, width, height})
            b.u32(v);
        const int headerAt = 80, bitsAt = 80 + 48;
        b.u32(headerAt);
        b.u32(48);
        b.u32(bitsAt);
        b.u32(int64_t(stride) * height);
        b.u32(0);
        b.u32(0x00CC0020);
        b.u32(640);
        b.u32(330);
        for (int64_t v : std::initializer_list<int64_t>{40, width, height})
            b.u32(v);
        b.u16(1);
        b.u16(1);
        for (int64_t v : std::initializer_list<int64_t>{0, int64_t(stride) * height, 3780, 3780, 2, 0})
            b.u32(v);
        b.u32(0x00000000);
        b.u32(0x00FFFFFF);
        b.raw(QByteArray(qsizetype(stride) * height, char(0x55)));
        e.record(81, b.b);
    }
    return e.finish();
}

// A tangled polygon within the work the reader accepts: points zig-zagging across the whole picture, outlined
// with a wide dashed pen and filled by the winding rule, as a fuzzer found them to stall the drawing.
QByteArray emfTangled(int points) {
    metafile::Emf e(640, 330);
    e.record(95, {1, 0, 0, 0, 0, 0x00010001, 24, 0, 0x000000FF, 0, 0}); // a geometric dashed pen 24 wide
    e.select(1);
    e.brush(2, 0x0000FF00);
    e.select(2);
    e.record(19, {2}); // winding fill
    Bytes b;
    for (int v : {0, 0, 639, 329})
        b.u32(v);
    b.u32(points);
    for (int i = 0; i < points; ++i) {
        b.u32((i * 7919) % 640);
        b.u32((i % 2) ? 329 : (i * 13) % 40);
    }
    e.record(3, b.b);
    return e.finish();
}

// A polyline of many points zig-zagging across the whole picture with a pen as wide as the picture.
QByteArray wmfWidePolyline(int points) {
    metafile::Wmf w(640, 330, 2);
    w.windowOrg(0, 0);
    w.windowExt(32000, 16000);
    w.record(0x02FA, {0, 8000, 0, 0, 0}); // a solid pen 8000 units wide
    w.select(0);
    std::vector<int> params{points};
    for (int i = 0; i < points; ++i) {
        params.push_back((i % 2) ? 32000 : 0);
        params.push_back((i * 37) % 16000);
    }
    w.record(0x0325, params);
    return w.finish();
}

// A polygon of many points across the picture outlined with a dashed pen.
QByteArray wmfDashedPolygon(int points) {
    metafile::Wmf w(640, 330, 2);
    w.windowOrg(0, 0);
    w.windowExt(32000, 16000);
    w.record(0x02FA, {1, 0, 0, 0, 0}); // a dashed pen, one pixel
    w.select(0);
    std::vector<int> params{points};
    for (int i = 0; i < points; ++i) {
        params.push_back((i * 7919) % 32000);
        params.push_back((i % 2) ? 16000 : 0);
    }
    w.record(0x0324, params);
    return w.finish();
}

// One polypolygon record of millions of points.
QByteArray wmfPolyPolygon(qint64 points) {
    metafile::Wmf w(640, 330, 1);
    w.windowOrg(0, 0);
    w.windowExt(640, 330);
    const int perPolygon = 60000;
    const int polygons = int((points + perPolygon - 1) / perPolygon);
    Bytes b;
    b.u16(polygons);
    qint64 left = points;
    for (int i = 0; i < polygons; ++i) {
        b.u16(int(std::min<qint64>(perPolygon, left)));
        left -= perPolygon;
    }
    QByteArray xy(qsizetype(points * 4), '\0');
    for (qint64 i = 0; i < points; ++i) {
        qToLittleEndian<quint16>(quint16(i % 640), xy.data() + 4 * i);
        qToLittleEndian<quint16>(quint16((i * 13) % 330), xy.data() + 4 * i + 2);
    }
    b.raw(xy);
    w.record(0x0538, {}, b.b);
    return w.finish();
}

// A progressive JPEG of 4096 x 2048 pixels with thousands of scans: every scan makes the decoder walk all
// 131,072 blocks, while it takes 15 bytes (runs of 16,384 empty blocks).
QByteArray jpegManyScans(int scans) {
    QByteArray j("\xFF\xD8", 2);
    auto segment = [&](int marker, const QByteArray& body) {
        j.append(char(0xFF));
        j.append(char(marker));
        j.append(char((body.size() + 2) >> 8));
        j.append(char((body.size() + 2) & 0xFF));
        j.append(body);
    };
    constexpr int blocks = 4096 / 8 * (2048 / 8);
    segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));          // quantisation table
    segment(0xC2, QByteArray("\x08\x08\x00\x10\x00\x01\x01\x11\x00", 9)); // progressive, 1 component
    QByteArray dht("\x00", 1);                                            // DC table 0: one code, value 0
    dht += QByteArray("\x01", 1) + QByteArray(15, '\0') + QByteArray(1, '\0');
    segment(0xC4, dht);
    QByteArray aht("\x10", 1); // AC table 0: one code, a run of empty blocks of 2^14 and 14 more bits
    aht += QByteArray("\x01", 1) + QByteArray(15, '\0') + QByteArray(1, '\xE0');
    segment(0xC4, aht);
    segment(0xDA, QByteArray("\x01\x01\x00\x00\x00\x00", 6)); // DC first scan: one 0 bit a block
    j.append(QByteArray(blocks / 8, '\0'));
    for (int i = 1; i < scans; ++i) {
        segment(0xDA, QByteArray("\x01\x01\x00\x01\x3F\x00", 6)); // AC scans again and again
        j.append(QByteArray(blocks / 16384 * 15 / 8, '\0'));      // 15 bits a run
    }
    j.append("\xFF\xD9", 2);
    return j;
}

// An RTF document that holds a picture as its bytes in hexadecimal.
QByteArray rtfWithJpeg(const QByteArray& jpeg) {
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard A picture: "
           "{\\pict\\jpegblip\\picw8\\pich8\\picwgoal600\\pichgoal600 " +
           jpeg.toHex() + "}\\par}";
}

bool save(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_hostile_media FOLDER [--small]\n");
        return 64;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const bool small = argc > 2 && QByteArray(argv[2]) == "--small";
    QDir().mkpath(dir);
    bool ok = save(dir + QStringLiteral("track_beyond_end.mid"), midiTrackBeyondEnd());
    ok &= save(dir + QStringLiteral("missing_tracks.mid"), midiMissingTracks());
    ok &= save(dir + QStringLiteral("event_beyond_track.mid"), midiEventBeyondTrack());
    ok &= save(dir + QStringLiteral("many_notes.mid"), midiManyNotes(small ? 2000 : 1'500'000));
    ok &= save(dir + QStringLiteral("many_tempos.mid"), midiManyTempos(small ? 2000 : 1'000'000));
    ok &= save(dir + QStringLiteral("long_delays.mid"), midiLongDelays(small ? 2 : 100));
    ok &= save(dir + QStringLiteral("chunk_beyond_end.wav"), wavChunkBeyondEnd());
    ok &= save(dir + QStringLiteral("no_format.wav"), wavWithoutFormat());
    ok &= save(dir + QStringLiteral("tag_beyond_end.mp3"), mp3TagBeyondEnd());
    ok &= save(dir + QStringLiteral("noise.mp3"), mp3Noise());
    ok &= save(dir + QStringLiteral("many_scans.jpg"), jpegManyScans(small ? 300 : 5000));
    ok &= save(dir + QStringLiteral("many_scans.rtf"), rtfWithJpeg(jpegManyScans(small ? 300 : 5000)));
    ok &= save(dir + QStringLiteral("rectangles.emf"), emfRectangles(small ? 300 : 1'300'000));
    ok &= save(dir + QStringLiteral("polygon.emf"), emfPolygon(small ? 1500 : 7'900'000));
    ok &= save(dir + QStringLiteral("bitmaps.emf"),
               small ? emfBitmaps(2, 4000, 4000 / 64) : emfBitmaps(8, 4000, 4000));
    ok &= save(dir + QStringLiteral("tangled.emf"), emfTangled(small ? 1500 : 400'000));
    ok &= save(dir + QStringLiteral("wide_polyline.wmf"), wmfWidePolyline(small ? 1500 : 65535));
    ok &= save(dir + QStringLiteral("dashed_polygon.wmf"), wmfDashedPolygon(small ? 1500 : 65535));
    ok &= save(dir + QStringLiteral("polypolygon.wmf"), wmfPolyPolygon(small ? 1500 : 7'900'000));
    if (!ok) {
        std::fprintf(stderr, "make_hostile_media: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
