/*
 * Packs a message, a list of byte fields, into a length-prefixed little-endian frame and unpacks
 * it again. The reader takes bytes in whatever pieces they arrive and queues a message for each
 * complete frame; an oversized or malformed frame empties its buffer and returns false.
 */
#include "media/helper_protocol.h"

#include <QtEndian>

namespace examica {

namespace {

void putLength(QByteArray& out, qint64 n) {
    char b[4];
    qToLittleEndian<quint32>(quint32(n), b);
    out.append(b, 4);
}

} // namespace

// For {"state", "1"} the outer length is 14, (4 + 5) + (4 + 1), without its own four bytes, so the
// frame takes 18.
QByteArray encodeHelperFrame(const HelperMessage& message) {
    qint64 size = 0;
    for (const QByteArray& f : message)
        size += 4 + f.size();
    QByteArray out;
    out.reserve(qsizetype(4 + size));
    putLength(out, size);
    for (const QByteArray& f : message) {
        putLength(out, f.size());
        out.append(f);
    }
    return out;
}

bool decodeHelperFields(const QByteArray& payload, HelperMessage* message) {
    message->clear();
    const char* p = payload.constData();
    const qint64 n = payload.size();
    qint64 pos = 0;
    while (pos < n) {
        if (n - pos < 4)
            return false;
        const qint64 len = qFromLittleEndian<quint32>(p + pos);
        pos += 4;
        if (len > n - pos)
            return false;
        // A deep copy: the payload may only borrow the reader's buffer, which changes once the
        // frame is removed.
        message->append(QByteArray(p + pos, qsizetype(len)));
        pos += len;
    }
    // A payload of length 0 fails too, so a decoded message has at least one field.
    return !message->isEmpty();
}

bool HelperFrameReader::append(const QByteArray& bytes) {
    m_buffer.append(bytes);
    while (m_buffer.size() >= 4) {
        const qint64 len = qFromLittleEndian<quint32>(m_buffer.constData());
        // Tested before the body is complete, so no room is reserved for a length over the limit.
        if (len > m_max) {
            m_buffer = QByteArray();
            return false;
        }
        if (m_buffer.size() - 4 < len) {
            // One allocation for the whole frame, now that its length is known and within the limit.
            if (m_buffer.capacity() < 4 + len)
                m_buffer.reserve(qsizetype(4 + len));
            return true;
        }
        HelperMessage message;
        if (!decodeHelperFields(QByteArray::fromRawData(m_buffer.constData() + 4, qsizetype(len)),
                                &message)) {
            m_buffer = QByteArray();
            return false;
        }
        m_messages.append(std::move(message));
        m_buffer.remove(0, qsizetype(4 + len));
        if (m_buffer.isEmpty())
            m_buffer = QByteArray(); // a large frame's room goes with it
    }
    return true;
}

} // namespace examica
