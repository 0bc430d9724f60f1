// libFuzzer target for the program's own sound checks: every input is checked as a WAV, an MP3 and a MIDI
// file (by content, and by each name code). No input may crash, hang or read outside itself.
#include "media/sound_check.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* name : {"x.wav", "x.mp3", "x.mid", "x.bin"})
        (void)examica::checkSound(input, QLatin1String(name));
    return 0;
}
