// What the program checks itself before a decoder sees a file: sound structure, JPEG scans, the helper's
// message frames, and files chosen from outside (regular files only, within a limit).
#include "media/helper_protocol.h"
#include "media/picture_check.h"
#include "media/sound_check.h"
#include "platform/fs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace examica {
namespace {

// Both macros have to be string literals set by the build, because QStringLiteral takes nothing
// else.
const QString kFixtures = QStringLiteral(EXAMICA_MEDIA_FIXTURES);
const QString kHostile = QStringLiteral(EXAMICA_HOSTILE_MEDIA);

// Uses EXPECT, since ASSERT can't be used in a function that returns a value. A file that won't
// open marks the test as failed and yields no bytes.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

TEST(SoundCheck, RealSoundsPassAndEveryHostileOneIsRefusedWithAReason) {
    struct Case {
        QString path;
        SoundKind kind;
        bool ok;
    } cases[] = {
        {kFixtures + QStringLiteral("/tone.wav"), SoundKind::Wav, true},
        {kFixtures + QStringLiteral("/tone.mp3"), SoundKind::Mp3, true},
        {kFixtures + QStringLiteral("/tune.mid"), SoundKind::Midi, true},
        {kHostile + QStringLiteral("/track_beyond_end.mid"), SoundKind::Midi, false},
        {kHostile + QStringLiteral("/missing_tracks.mid"), SoundKind::Midi, false},
        {kHostile + QStringLiteral("/event_beyond_track.mid"), SoundKind::Midi, false},
        {kHostile + QStringLiteral("/many_notes.mid"), SoundKind::Midi, false},
        {kHostile + QStringLiteral("/many_tempos.mid"), SoundKind::Midi, false},
        {kHostile + QStringLiteral("/long_delays.mid"), SoundKind::Midi, false},
        {kFixtures + QStringLiteral("/tone8.wav"), SoundKind::Wav, true},
        {kHostile + QStringLiteral("/chunk_beyond_end.wav"), SoundKind::Wav, false},
        {kHostile + QStringLiteral("/no_format.wav"), SoundKind::Wav, false},
        {kHostile + QStringLiteral("/tag_beyond_end.mp3"), SoundKind::Mp3, false},
        {kHostile + QStringLiteral("/noise.mp3"), SoundKind::Mp3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QByteArray bytes = readAll(c.path);
        const SoundCheck check = checkSound(bytes, c.path);
        // The kind is expected for refused files too: the damage is in the structure, and the
        // content still tells what the file is meant to be.
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.ok, c.ok) << check.error.toStdString();
        // The reason is there exactly when the sound is refused.
        EXPECT_EQ(check.error.isEmpty(), c.ok);
        // Cut anywhere, a sound never reads past its end (the sanitizers of the fuzz build see to the rest).
        for (qsizetype cut : {qsizetype(0), qsizetype(4), qsizetype(13), bytes.size() / 2, bytes.size() - 1})
            if (cut >= 0 && cut < bytes.size())
                checkSound(bytes.left(cut), c.path);
    }
    // The name code decides only when the content says nothing.
    EXPECT_EQ(checkSound("just text", QStringLiteral("a.WAV")).kind, SoundKind::Wav);
    EXPECT_EQ(checkSound("just text", QStringLiteral("a.txt")).kind, SoundKind::Unknown);
    EXPECT_FALSE(checkSound({}, QStringLiteral("a.wav")).ok);
}

// A MIDI file is bounded by what it holds: its events and its playing time through its changes of tempo.
TEST(SoundCheck, MidiIsBoundedByItsEventsAndItsPlayingTime) {
    // Builds a whole track: the events, then the end-of-track event after a delta of 0. The length
    // is big-endian and counts that end as well: one note with a one-byte delta is 8 bytes, so 12
    // is written. Binary literals are given their size, because without it they would stop at the
    // first zero byte.
    auto track = [](const QByteArray& events) {
        const QByteArray all = events + QByteArray("\x00\xFF\x2F\x00", 4);
        QByteArray length(4, '\0');
        qToBigEndian<quint32>(quint32(all.size()), length.data());
        return "MTrk" + length + all;
    };
    // format 0, 96 ticks a quarter note
    const QByteArray header("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14);
    // Each note is two events, on at once and off after delta, so the notes follow one another and
    // the playing time is count times delta.
    auto notes = [](int count, const QByteArray& delta) {
        QByteArray e;
        for (int i = 0; i < count; ++i)
            e += QByteArray("\x00\x90\x3C\x40", 4) + delta + QByteArray("\x80\x3C\x40", 3);
        return e;
    };
    // The three bytes after FF 51 03 are the microseconds in a quarter note: FFFFFF is 16777215.
    const QByteArray slowest = QByteArray("\x00\xFF\x51\x03\xFF\xFF\xFF", 7); // 16.7 s a quarter note
    const QByteArray fastest = QByteArray("\x00\xFF\x51\x03\x00\x00\x01", 7); // 1 us a quarter note
    // Deltas hold seven bits a byte, with the high bit set on all but the last. 87 40 is 7 * 128 +
    // 64 = 960 ticks, or 10 quarter notes: 168 s at the slowest tempo. 81 BB 40 is 16384 + 59 *
    // 128 + 64 = 24000 ticks, or 250 quarter notes: 4194 s. BF FF FF 7F is 134217727 ticks, about
    // 8 days at the default tempo but 1.4 s at the fastest.
    const struct {
        const char* what;
        QByteArray events;
        bool ok;
    } cases[] = {
        // 0x7F ticks = 0.66 s at 120 a minute: 5000 notes, 55 minutes
        {"55 minutes at the default tempo", notes(5000, "\x7F"), true},
        {"66 minutes at the default tempo", notes(6000, "\x7F"), false},
        {"one note held a week", notes(1, "\xBF\xFF\xFF\x7F"), false},
        {"at the slowest tempo 3 minutes", slowest + notes(1, "\x87\x40"), true},       // 960 ticks
        {"at the slowest tempo 70 minutes", slowest + notes(1, "\x81\xBB\x40"), false}, // 24000 ticks
        {"a week of ticks at the fastest tempo", fastest + notes(1, "\xBF\xFF\xFF\x7F"), true},
        {"the tempo slows only after the last note", notes(1, "\x60") + slowest, true},
        {"as many events as may be", notes(int(kMidiMaxEvents / 2) - 1, QByteArray(1, '\0')),
         true}, // and the end
        {"a few too many", notes(int(kMidiMaxEvents / 2) + 1, QByteArray(1, '\0')), false},
    };
    for (const auto& c : cases) {
        // No name is passed, so the kind has to come from the content.
        const SoundCheck check = checkSound(header + track(c.events));
        EXPECT_EQ(check.ok, c.ok) << c.what << ": " << check.error.toStdString();
        EXPECT_EQ(check.kind, SoundKind::Midi) << c.what;
        // The word ("too") marks a bound that was exceeded. Without this check a track built
        // wrongly here would be refused for its structure and pass for a correct refusal.
        if (!c.ok) {
            EXPECT_TRUE(check.error.contains(QStringLiteral("слишком")))
                << c.what << ": " << check.error.toStdString();
        }
    }
    // The table of hostile files checks just that these are refused; here it must be for their
    // size or length.
    for (const char* name : {"many_notes.mid", "many_tempos.mid", "long_delays.mid"})
        EXPECT_TRUE(checkSound(readAll(kHostile + QLatin1Char('/') + QLatin1String(name)))
                        .error.contains(QStringLiteral("слишком")))
            << name;
}

TEST(SoundCheck, ARecorderCutShortStillPlays) {
    // A WAV whose data chunk claims more than is there: players read to the end of the file.
    QByteArray wav = readAll(kFixtures + QStringLiteral("/tone.wav"));
    // The chunk's name and its size field take 4 bytes each, so the cut keeps 100 bytes of sound
    // while the size field still claims all of it. A result of -1 would mean that the fixture has
    // no such chunk.
    const qsizetype data = wav.indexOf("data");
    ASSERT_GT(data, 0);
    EXPECT_TRUE(checkSound(wav.left(data + 8 + 100)).ok);
}

TEST(JpegScans, ThousandsOfScansAreCountedPastTheLimit) {
    // It is enough that the count passes the limit; the exact number of scans is left open.
    EXPECT_GT(jpegScanCount(readAll(kHostile + QStringLiteral("/many_scans.jpg"))), kJpegMaxScans);
    const QByteArray head("\xFF\xD8\xFF\xDA", 4);
    // A start-of-scan marker with nothing behind it: whether it counts as a scan is left open, but
    // the count has to end there.
    EXPECT_LE(jpegScanCount(head), 1);
    EXPECT_EQ(jpegScanCount(QByteArray("\xFF\xD8", 2)), 0);
}

TEST(HelperFrames, MessagesRoundTripInPiecesAndBrokenFramesAreRefused) {
    const HelperMessage sent{"draw", QByteArray(100000, 'x'), QByteArray(), "640"};
    // Two frames in one stream, fed in pieces of 4093 bytes: the large field is spread over many
    // pieces, and the end of the first frame shares a piece with the start of the second. The
    // reader has to put the frames together and hand the messages out in order, the empty field
    // included.
    const QByteArray frame = encodeHelperFrame(sent) + encodeHelperFrame({"stop"});
    HelperFrameReader reader;
    for (qsizetype at = 0; at < frame.size(); at += 4093)
        ASSERT_TRUE(reader.append(frame.mid(at, 4093)));
    ASSERT_TRUE(reader.hasMessage());
    EXPECT_EQ(reader.takeMessage(), sent);
    ASSERT_TRUE(reader.hasMessage());
    EXPECT_EQ(reader.takeMessage(), HelperMessage{"stop"});
    EXPECT_FALSE(reader.hasMessage());

    // A length above the limit is refused before anything of it is kept.
    HelperFrameReader big;
    // Lengths are little-endian, so this one is 0x7FFFFFFF, close to 2 GB. Four bytes are enough
    // for the refusal. Each broken frame gets a fresh reader, so no result depends on an earlier
    // one.
    EXPECT_FALSE(big.append(QByteArray("\xFF\xFF\xFF\x7F", 4)));
    // A field that leaves its frame.
    HelperFrameReader field;
    // The frame says 8 bytes and has them, but its field claims 16 while 4 are left after the
    // field's own length.
    EXPECT_FALSE(field.append(QByteArray("\x08\x00\x00\x00\x10\x00\x00\x00"
                                         "abcd",
                                         12)));
    // An empty frame has no name.
    HelperFrameReader empty;
    EXPECT_FALSE(empty.append(QByteArray(4, '\0')));
}

TEST(ChosenFiles, OnlyRegularFilesWithinTheLimitAreRead) {
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("a.wav"));
    {
        // The block closes the file, so all 300000 bytes are written out before anything reads it.
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300000, 'a'));
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo.wav"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here: a reader
    // that opened it the plain way would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero.wav"));
    // Reached through a link, with a harmless name and no end to its data. The link to a regular
    // file below is accepted, so it is the target that decides.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    ASSERT_EQ(::symlink(QFile::encodeName(regular).constData(), QFile::encodeName(link).constData()), 0);
    // The limit is inclusive: 300000 bytes pass at 300000 and are refused at 299999.
    struct Case {
        QString path;
        qint64 limit;
        bool ok;
    } cases[] = {
        {regular, 300000, true},
        {link, 300000, true},
        {regular, 299999, false},
        {fifo, 1 << 20, false},
        {zero, 1 << 20, false},
        {dir.path(), 1 << 20, false},
        {dir.filePath(QStringLiteral("missing")), 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Starts with old content, so a refusal is seen to empty the buffer: the size must then be
        // 0, not 3.
        QByteArray data("old");
        QString why;
        EXPECT_EQ(fs::readRegularFile(c.path, c.limit, &data, &why), c.ok);
        EXPECT_EQ(data.size(), c.ok ? 300000 : 0);
        EXPECT_EQ(why.isEmpty(), c.ok);
    }
}

} // namespace
} // namespace examica
