#pragma once

#include <QByteArray>
#include <QString>

namespace examica {

// The structure of a sound file checked by our own code before any decoder sees it: a decoder library that
// trusts a length in the file may crash or hang in a thread of its own, where nothing can catch it.
//   WAV: RIFF chunks inside the file, a sane "fmt " chunk before the "data" chunk;
//   MP3: an ID3v2 tag inside the file, then MPEG audio frames with sane headers, one after the other;
//   MIDI: a sane header chunk and every chunk inside the file, every track's events inside its track.
// The kind follows from the content first and from the name code second.
enum class SoundKind { Unknown, Wav, Mp3, Midi };

struct SoundCheck {
    SoundKind kind = SoundKind::Unknown;
    bool ok = false;
    QString error; // why the sound cannot be played, when !ok
};

SoundCheck checkSound(const QByteArray& bytes, const QString& name = QString());

} // namespace examica
