#pragma once

#include <QByteArray>
#include <QString>

namespace examica {

// The structure of a sound file checked by our own code before any decoder sees it: a decoder library that
// trusts a length in the file may crash or hang in a thread of its own, where nothing can catch it.
//   WAV: RIFF chunks inside the file, a sane "fmt " chunk before the "data" chunk;
//   MP3: an ID3v2 tag inside the file, then MPEG audio frames with sane headers, one after the other;
//   MIDI: a sane header chunk and every chunk inside the file, every track's events inside its track, and no
//         more to play than a synthesizer renders within seconds: at most kMidiMaxEvents events (changes of
//         tempo included) and at most kMidiMaxSeconds of playing time.
// The kind follows from the content first and from the name code second.
enum class SoundKind { Unknown, Wav, Mp3, Midi };

constexpr qint64 kMidiMaxEvents = 500000;
constexpr double kMidiMaxSeconds = 3600;

struct SoundCheck {
    SoundKind kind = SoundKind::Unknown;
    bool ok = false;
    QString error; // why the sound cannot be played, when !ok
    // WAV: the sample rate and channel count its format chunk gives
    int sampleRate = 0;
    int channels = 0;
};

SoundCheck checkSound(const QByteArray& bytes, const QString& name = QString());

} // namespace examica
