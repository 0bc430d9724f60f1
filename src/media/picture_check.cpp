#include "media/picture_check.h"

namespace examica {

int jpegScanCount(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 n = bytes.size();
    int scans = 0;
    qint64 pos = 2; // after the start of image
    while (pos + 4 <= n && scans <= kJpegMaxScans) {
        if (p[pos] != 0xFF) {
            ++pos; // stray bytes between segments: decoders skip them too
            continue;
        }
        const unsigned char marker = p[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xD9)
            break; // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2; // markers without a length
            continue;
        }
        const qint64 length = (qint64(p[pos + 2]) << 8) | p[pos + 3];
        if (length < 2)
            break;
        pos += 2 + length;
        if (marker != 0xDA)
            continue;
        ++scans;
        // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
        while (pos + 1 < n) {
            if (p[pos] == 0xFF && p[pos + 1] != 0x00 && !(p[pos + 1] >= 0xD0 && p[pos + 1] <= 0xD7))
                break;
            ++pos;
        }
    }
    return scans;
}

} // namespace examica
