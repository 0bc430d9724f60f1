#include "media/sound_check.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace examica {

namespace {

quint32 le32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
quint16 le16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 be32(const char* p) {
    return qFromBigEndian<quint32>(p);
}
quint16 be16(const char* p) {
    return qFromBigEndian<quint16>(p);
}

SoundCheck failed(SoundKind kind, const char* why) {
    return {kind, false, QString::fromUtf8(why)};
}

SoundCheck checkWav(const QByteArray& bytes) {
    const SoundKind k = SoundKind::Wav;
    SoundCheck good{k, true, {}};
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    if (n < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return failed(k, "не файл WAV");
    bool haveFormat = false;
    qint64 pos = 12;
    while (pos + 8 <= n) {
        const QByteArray id(p + pos, 4);
        const qint64 size = le32(p + pos + 4);
        const qint64 body = pos + 8;
        if (size > n - body) {
            // Recorders that were stopped early leave the last data chunk's length too large; the decoders
            // then read to the end of the file, which is within it. Any other chunk must fit.
            if (id != "data" || !haveFormat)
                return failed(k, "часть файла WAV выходит за его конец");
            return good;
        }
        if (id == "fmt ") {
            if (size < 16)
                return failed(k, "описание формата WAV повреждено");
            const quint16 tag = le16(p + body), channels = le16(p + body + 2);
            const quint32 rate = le32(p + body + 4);
            const quint16 align = le16(p + body + 12), bits = le16(p + body + 14);
            const bool knownTag = tag == 1 || tag == 2 || tag == 3 || tag == 6 || tag == 7 || tag == 0x11 ||
                                  tag == 0x55 || tag == 0xFFFE;
            if (!knownTag)
                return failed(k, "формат WAV не поддерживается");
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000 || align == 0 || bits > 64 ||
                ((tag == 1 || tag == 3) && (bits == 0 || bits % 8 != 0 || align != channels * (bits / 8))))
                return failed(k, "описание формата WAV повреждено");
            haveFormat = true;
            good.sampleRate = int(rate);
            good.channels = channels;
        } else if (id == "data") {
            if (!haveFormat)
                return failed(k, "в файле WAV нет описания формата");
            return good;
        }
        pos = body + size + (size & 1);
    }
    return failed(k, haveFormat ? "в файле WAV нет звука" : "в файле WAV нет описания формата");
}

// The length of the MPEG audio frame whose header starts at p, or 0 when the header is not sane.
qint64 mpegFrameLength(const char* p) {
    const quint32 h = be32(p);
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return 0;
    const int version = (h >> 19) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (h >> 17) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = (h >> 12) & 15;
    const int rateIndex = (h >> 10) & 3;
    const int padding = (h >> 9) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kRates[3] = {44100, 48000, 32000};
    int rate = kRates[rateIndex];
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    static const int kBitrates[2][3][15] = {
        // MPEG 1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG 2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    const int layerIndex = 3 - layer; // 0: I, 1: II, 2: III
    const qint64 bitrate = qint64(kBitrates[version == 3 ? 0 : 1][layerIndex][bitrateIndex]) * 1000;
    if (layerIndex == 0)
        return (12 * bitrate / rate + padding) * 4;
    const int factor = (layerIndex == 2 && version != 3) ? 72 : 144;
    return factor * bitrate / rate + padding;
}

SoundCheck checkMp3(const QByteArray& bytes) {
    const SoundKind k = SoundKind::Mp3;
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    qint64 pos = 0;
    if (bytes.startsWith("ID3")) {
        if (n < 10)
            return failed(k, "метка ID3 повреждена");
        const quint8* s = reinterpret_cast<const quint8*>(p + 6);
        if ((s[0] | s[1] | s[2] | s[3]) & 0x80)
            return failed(k, "метка ID3 повреждена");
        const qint64 size = (qint64(s[0]) << 21) | (qint64(s[1]) << 14) | (qint64(s[2]) << 7) | s[3];
        const qint64 footer = (quint8(p[5]) & 0x10) ? 10 : 0;
        if (10 + size + footer > n)
            return failed(k, "метка ID3 выходит за конец файла");
        pos = 10 + size + footer;
    }
    // The first frame follows the tag, after at most a little padding.
    const qint64 searchEnd = std::min(n - 4, pos + 65536);
    qint64 first = -1;
    for (qint64 at = pos; at <= searchEnd; ++at) {
        if (quint8(p[at]) != 0xFF)
            continue;
        const qint64 len = mpegFrameLength(p + at);
        if (len <= 0)
            continue;
        // A frame counts when the next one follows it, or when it ends the file.
        if (at + len == n || (at + len + 4 <= n && mpegFrameLength(p + at + len) > 0)) {
            first = at;
            break;
        }
    }
    if (first < 0)
        return failed(k, "в файле MP3 нет звука");
    qint64 frames = 0;
    pos = first;
    while (pos + 4 <= n) {
        const qint64 len = mpegFrameLength(p + pos);
        if (len <= 0)
            break; // trailing tags (ID3v1, APE) or junk: the decoders stop there as well
        if (len > n - pos)
            break; // a last frame cut short
        ++frames;
        pos += len;
    }
    if (frames < 1)
        return failed(k, "в файле MP3 нет звука");
    return {k, true, {}};
}

// A MIDI variable-length number (at most four bytes) inside [pos, end); false when it does not fit.
bool readVarLen(const char* p, qint64& pos, qint64 end, quint32& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= end)
            return false;
        const quint8 b = quint8(p[pos++]);
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// What the tracks of a MIDI file hold, counted as they are checked.
struct MidiContent {
    qint64 events = 0;
    qint64 longestTrackTicks = 0;
    std::vector<std::pair<qint64, quint32>> tempos; // (tick, microseconds a quarter note)
};

bool checkTrackEvents(const char* p, qint64 pos, qint64 end, MidiContent& content) {
    quint8 status = 0;
    qint64 tick = 0;
    while (pos < end) {
        quint32 delta = 0;
        if (!readVarLen(p, pos, end, delta) || pos >= end)
            return false;
        tick += delta; // at most 2^28 a step, so no overflow within any file
        if (++content.events > kMidiMaxEvents)
            return true; // the caller refuses the file for its size
        quint8 b = quint8(p[pos]);
        if (b & 0x80) {
            ++pos;
            if (b < 0xF0)
                status = b;
        } else if (status == 0) {
            return false; // running status without a status before it
        } else {
            b = status;
        }
        if (b == 0xFF) {
            if (pos >= end)
                return false;
            const quint8 type = quint8(p[pos++]);
            quint32 len = 0;
            if (!readVarLen(p, pos, end, len) || len > quint64(end - pos))
                return false;
            if (type == 0x51 && len == 3) {
                const quint32 us =
                    (quint32(quint8(p[pos])) << 16) | (quint32(quint8(p[pos + 1])) << 8) | quint8(p[pos + 2]);
                content.tempos.emplace_back(tick, us);
            }
            pos += len;
        } else if (b == 0xF0 || b == 0xF7) {
            quint32 len = 0;
            if (!readVarLen(p, pos, end, len) || len > quint64(end - pos))
                return false;
            pos += len;
        } else if (b >= 0xF0) {
            return false; // system common and real-time messages have no place in a file
        } else {
            const int kind = b & 0xF0;
            const qint64 data = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (data > end - pos)
                return false;
            for (qint64 i = 0; i < data; ++i)
                if (quint8(p[pos + i]) & 0x80)
                    return false;
            pos += data;
        }
    }
    content.longestTrackTicks = std::max(content.longestTrackTicks, tick);
    return true;
}

// The playing time of the file in seconds: its longest track through the changes of tempo of all tracks
// (120 quarter notes a minute until the first), or in frames of SMPTE time.
double midiSeconds(quint16 division, MidiContent& content) {
    if (division & 0x8000) {
        const int fps = 256 - (division >> 8); // -24, -25, -29, -30 as a signed byte
        const int ticksPerFrame = division & 0xFF;
        return fps > 0 && ticksPerFrame > 0 ? double(content.longestTrackTicks) / (fps * ticksPerFrame) : 0;
    }
    std::stable_sort(content.tempos.begin(), content.tempos.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    double seconds = 0;
    qint64 at = 0;
    double secondsPerTick = 0.5 / division;
    for (const auto& [tick, us] : content.tempos) {
        if (tick >= content.longestTrackTicks)
            break;
        seconds += double(tick - at) * secondsPerTick;
        at = tick;
        secondsPerTick = us / 1e6 / division;
    }
    return seconds + double(content.longestTrackTicks - at) * secondsPerTick;
}

SoundCheck checkMidi(const QByteArray& bytes) {
    const SoundKind k = SoundKind::Midi;
    const char* p = bytes.constData();
    const qint64 n = bytes.size();
    if (n < 14 || !bytes.startsWith("MThd"))
        return failed(k, "не файл MIDI");
    const qint64 headerLength = be32(p + 4);
    if (headerLength < 6 || headerLength > n - 8)
        return failed(k, "заголовок MIDI повреждён");
    const quint16 format = be16(p + 8), declaredTracks = be16(p + 10), division = be16(p + 12);
    if (format > 2 || declaredTracks == 0 || division == 0 || (format == 0 && declaredTracks != 1))
        return failed(k, "заголовок MIDI повреждён");
    qint64 pos = 8 + headerLength;
    int tracks = 0;
    MidiContent content;
    while (pos + 8 <= n) {
        const qint64 length = be32(p + pos + 4);
        if (length > n - pos - 8)
            return failed(k, "дорожка MIDI выходит за конец файла");
        if (QByteArray::fromRawData(p + pos, 4) == "MTrk") {
            if (!checkTrackEvents(p, pos + 8, pos + 8 + length, content))
                return failed(k, "дорожка MIDI повреждена");
            if (content.events > kMidiMaxEvents)
                return {k, false,
                        QString::fromUtf8("в файле MIDI больше %1 событий: он слишком велик для проигрывания")
                            .arg(kMidiMaxEvents)};
            ++tracks;
        }
        pos += 8 + length;
    }
    if (pos != n && n - pos >= 8)
        return failed(k, "файл MIDI повреждён");
    if (tracks < declaredTracks)
        return failed(k, "в файле MIDI меньше дорожек, чем объявлено");
    // Format 2 plays its tracks one after another; 0 and 1 together. The longest track bounds both from
    // below, which is what matters here.
    const double seconds = midiSeconds(division, content);
    if (seconds > kMidiMaxSeconds)
        return {k, false,
                QString::fromUtf8("файл MIDI звучит %1 ч, дольше часа: он слишком длинный для проигрывания")
                    .arg(seconds / 3600, 0, 'f', 1)};
    return {k, true, {}};
}

} // namespace

SoundCheck checkSound(const QByteArray& bytes, const QString& name) {
    if (bytes.isEmpty())
        return failed(SoundKind::Unknown, "файл звука пуст");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE")
        return checkWav(bytes);
    if (bytes.startsWith("MThd"))
        return checkMidi(bytes);
    if (bytes.startsWith("ID3") || (bytes.size() >= 4 && mpegFrameLength(bytes.constData()) > 0))
        return checkMp3(bytes);
    const QString code = QFileInfo(name).suffix().toUpper();
    if (code == QLatin1String("WAV"))
        return checkWav(bytes);
    if (code == QLatin1String("MID") || code == QLatin1String("MIDI"))
        return checkMidi(bytes);
    if (code == QLatin1String("MP3"))
        return checkMp3(bytes);
    return failed(SoundKind::Unknown, "неизвестный формат звука");
}

} // namespace examica
