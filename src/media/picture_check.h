#pragma once

#include <QByteArray>

namespace examica {

// A progressive JPEG is decoded once per scan: thousands of scans in a small file hold a decoder for tens of
// seconds. Real pictures have a dozen at most.
inline constexpr int kJpegMaxScans = 64;

// The scans (start-of-scan segments) of a JPEG file, counted by walking its segments up to the end of the
// image or of the bytes; stops counting a little above kJpegMaxScans.
int jpegScanCount(const QByteArray& bytes);

} // namespace examica
