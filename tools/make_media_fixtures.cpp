// Makes the media the picture and sound tests use: make_media_fixtures FOLDER.
// A short WAV, the same tone as MP3 (LAME), a MIDI tune, a placeable WMF and an EMF, all written by our own
// code; every run gives the same bytes.
#include "metafile_writer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <lame/lame.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 22050;

// One second of a 440 Hz tone, 16-bit mono.
std::vector<short> tone() {
    std::vector<short> samples(kRate);
    for (int i = 0; i < kRate; ++i) {
        const double envelope = std::min(1.0, std::min(i, kRate - i) / 500.0);
        samples[size_t(i)] = short(10000 * envelope * std::sin(2 * M_PI * 440 * i / kRate));
    }
    return samples;
}

QByteArray wav(const std::vector<short>& samples) {
    metafile::Bytes w;
    const int data = int(samples.size() * 2);
    w.raw("RIFF");
    w.u32(36 + data);
    w.raw("WAVEfmt ");
    w.u32(16);
    w.u16(1);
    w.u16(1);
    w.u32(kRate);
    w.u32(kRate * 2);
    w.u16(2);
    w.u16(16);
    w.raw("data");
    w.u32(data);
    for (short s : samples)
        w.u16(s);
    return w.b;
}

// The same tone in 8-bit unsigned samples, as old recorders wrote it.
QByteArray wav8(const std::vector<short>& samples) {
    metafile::Bytes w;
    const int data = int(samples.size());
    w.raw("RIFF");
    w.u32(36 + data + (data & 1));
    w.raw("WAVEfmt ");
    w.u32(16);
    w.u16(1);
    w.u16(1);
    w.u32(kRate);
    w.u32(kRate);
    w.u16(1);
    w.u16(8);
    w.raw("data");
    w.u32(data);
    for (short s : samples)
        w.b.append(char(128 + s / 256));
    if (data & 1)
        w.b.append('\0');
    return w.b;
}

QByteArray mp3(std::vector<short> samples) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, kRate);
    lame_set_out_samplerate(lame, kRate);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 32);
    lame_set_bWriteVbrTag(lame, 0);
    QByteArray out;
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return out;
    }
    std::vector<unsigned char> buffer(samples.size() * 5 / 4 + 7200);
    int n = lame_encode_buffer(lame, samples.data(), samples.data(), int(samples.size()), buffer.data(),
                               int(buffer.size()));
    if (n > 0)
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    n = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
    if (n > 0)
        out.append(reinterpret_cast<const char*>(buffer.data()), n);
    lame_close(lame);
    return out;
}

// Four quarter notes at 120 beats a minute on a piano: two seconds.
QByteArray midi() {
    QByteArray track;
    auto event = [&](std::initializer_list<int> bytes) {
        for (int b : bytes)
            track.append(char(b));
    };
    event({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    event({0x00, 0xC0, 0x00});
    for (int note : {60, 64, 67, 72}) {
        event({0x00, 0x90, note, 0x64});
        event({0x60, 0x80, note, 0x40});
    }
    event({0x00, 0xFF, 0x2F, 0x00});
    QByteArray m("MThd");
    for (int b : {0, 0, 0, 6, 0, 0, 0, 1, 0, 96})
        m.append(char(b));
    m.append("MTrk");
    for (int shift : {24, 16, 8, 0})
        m.append(char((track.size() >> shift) & 0xFF));
    m.append(track);
    return m;
}

// An animated GIF of 16 x 16 pixels that loops for ever: three frames of 100 ms, red, green and blue. The
// picture data is written without compression: a clear code before every two pixels keeps the codes at
// three bits.
QByteArray animatedGif() {
    QByteArray g("GIF89a", 6);
    auto le16 = [&](int v) {
        g.append(char(v & 0xFF));
        g.append(char(v >> 8));
    };
    le16(16);
    le16(16);
    g.append("\xF1\x00\x00", 3);                                      // a table of four colours
    g.append("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12); // red, green, blue, white
    g.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);      // loop for ever
    for (int colour = 0; colour < 3; ++colour) {
        g.append("\x21\xF9\x04\x04", 4); // graphic control: keep the frame, 10 hundredths of a second
        le16(10);
        g.append("\x00\x00", 2);
        g.append("\x2C", 1);
        le16(0);
        le16(0);
        le16(16);
        le16(16);
        g.append("\x00\x02", 2); // no own colours; codes start at two bits and a half
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        auto put = [&](int code) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int pixel = 0; pixel < 16 * 16; pixel += 2) {
            put(4); // clear
            put(colour);
            put(colour);
        }
        put(5); // end
        if (count > 0)
            data.append(char(bits & 0xFF));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            g.append(char(block.size()));
            g.append(block);
        }
        g.append("\x00", 1);
    }
    g.append("\x3B", 1);
    return g;
}

bool save(const QString& path, const QByteArray& data) {
    QFile f(path);
    return !data.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media_fixtures FOLDER\n");
        return 64;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const std::vector<short> samples = tone();
    bool ok = save(dir + QStringLiteral("/tone.wav"), wav(samples));
    ok &= save(dir + QStringLiteral("/tone8.wav"), wav8(samples));
    ok &= save(dir + QStringLiteral("/tone.mp3"), mp3(samples));
    ok &= save(dir + QStringLiteral("/tune.mid"), midi());
    ok &= save(dir + QStringLiteral("/picture.wmf"), metafile::sampleWmf());
    ok &= save(dir + QStringLiteral("/picture.emf"), metafile::sampleEmf());
    ok &= save(dir + QStringLiteral("/animated.gif"), animatedGif());
    if (!ok) {
        std::fprintf(stderr, "make_media_fixtures: could not write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
