#pragma once

#include <QByteArray>
#include <QList>

namespace examica {

// The messages between the program and its media helper (examica-media) over a pipe. A frame is a 32-bit
// little-endian length and that many bytes; the bytes are fields, each a 32-bit length and its bytes; the
// first field names the message. Both sides refuse a frame above the limit before reading it, and a field
// whose length leaves its frame.
using HelperMessage = QList<QByteArray>;

// A request carries at most a picture of the largest accepted file, an answer at most the largest picture
// drawn (four bytes a pixel), with room for the other fields.
inline constexpr qint64 kHelperMaxFrameBytes = 80LL * 1024 * 1024;

// Pictures may also travel through memory the program shares with its helper (a sealed memfd of fixed size,
// passed at start with --shared-memory FD): the picture's bytes in its input area at the start, the drawn
// pixels in its output area after it. A "draw" request then has three more fields: the length of the bytes in
// the input area, and the offset (from the start of the output area) and capacity of the range where the
// pixels go, four bytes a pixel, 4 * width bytes a line. The helper refuses a request whose range leaves the
// output area; a drawing larger than the capacity (0: none) comes in the answer as usual. The answer's pixel
// field is left empty when the pixels are in the range. The program keeps such a range for as long as the
// picture drawn there is in use, and never asks the helper to draw into a range in use.
inline constexpr qint64 kHelperSharedInputBytes = 32LL * 1024 * 1024;
inline constexpr qint64 kHelperSharedOutputBytes = 64LL * 1024 * 1024;
inline constexpr qint64 kHelperSharedBytes = kHelperSharedInputBytes + kHelperSharedOutputBytes;

QByteArray encodeHelperFrame(const HelperMessage& message);

// Takes whole frames off the front of a growing buffer.
class HelperFrameReader {
  public:
    // maxFrameBytes: the largest frame taken (the exam service reads its clients' frames under a far smaller
    // limit than the helper's pictures need).
    explicit HelperFrameReader(qint64 maxFrameBytes = kHelperMaxFrameBytes) : m_max(maxFrameBytes) {}
    // Adds bytes; false when the stream is broken (a frame too large or malformed): the peer is then dropped.
    bool append(const QByteArray& bytes);
    bool hasMessage() const { return !m_messages.isEmpty(); }
    HelperMessage takeMessage() { return m_messages.takeFirst(); }
    // Bytes of a frame not yet complete.
    qint64 pendingBytes() const { return m_buffer.size(); }

  private:
    qint64 m_max;
    QByteArray m_buffer;
    QList<HelperMessage> m_messages;
};

bool decodeHelperFields(const QByteArray& payload, HelperMessage* message);

} // namespace examica
