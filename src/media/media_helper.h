#pragma once

#include "media/helper_protocol.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QProcess;

namespace examica {

// The memory shared with one helper (kHelperSharedBytes, see helper_protocol.h): a sealed memfd mapped here,
// and the ranges of its output area that pictures still hold. A picture drawn there keeps its pixels where
// the helper drew them (the image wraps them, no copy), so the mapping lives as long as its helper or the
// last such picture, whichever goes last; a picture may go on any thread.
class HelperSharedMemory : public std::enable_shared_from_this<HelperSharedMemory> {
  public:
    // Null when no memory could be made: the pipe then carries everything.
    static std::shared_ptr<HelperSharedMemory> create();
    ~HelperSharedMemory();
    HelperSharedMemory(const HelperSharedMemory&) = delete;
    HelperSharedMemory& operator=(const HelperSharedMemory&) = delete;

    int fd() const { return m_fd; }
    char* data() const { return m_data; }
    // Gives the pages of a part of the memory back to the system (after a large picture).
    void release(qint64 offset, qint64 length);

    // A range of the output area of at least bytes, page-aligned: the lowest free one, whose pages are most
    // likely in use already. -1 when none is free.
    qint64 reserve(qint64 bytes);
    // Gives a reserved range back; the pages of a large one go back to the system.
    void unreserve(qint64 offset);
    // The image of the pixels drawn at offset in the output area, within the reserved range there (bytes per
    // line a multiple of 4, at least 4 * width): the range is then the image's, given back when its last copy
    // goes. A null image, and the range given back, when the pixels do not fit.
    QImage wrap(qint64 offset, int width, int height, qint64 bytesPerLine);
    qint64 reservedBytes() const;

  private:
    HelperSharedMemory(int fd, char* data) : m_fd(fd), m_data(data) {}
    int m_fd;
    char* m_data;
    mutable std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_reserved; // offset in the output area, length; by offset
};

// One running media helper: the small program examica-media, installed beside the program, that decodes and
// draws pictures and plays sounds under limits on its memory, CPU and wall time, so that a hostile file costs
// a helper, never the program. Everything is asynchronous: nothing here ever waits on the helper.
class MediaHelper : public QObject {
    Q_OBJECT
  public:
    // The helper's file: $EXAMICA_MEDIA_HELPER, else examica-media beside the running program.
    static QString program();

    explicit MediaHelper(QObject* parent = nullptr);
    // Kills a helper that still runs; the process is reaped later, without waiting.
    ~MediaHelper() override;

    bool isAlive() const;
    // The helper has started and said so; requests sent before wait in the pipe.
    bool isStarted() const { return m_started; }
    void send(const HelperMessage& message);
    // Kills the helper at once (SIGKILL); died() follows.
    void kill();
    // The memory shared with the helper, or null when none could be made: the pipe then carries everything.
    const std::shared_ptr<HelperSharedMemory>& shared() const { return m_shared; }

    // A started helper for owner: the warm one kept in reserve when there is one; another is started at once
    // to take its place.
    static MediaHelper* take(QObject* owner);

  signals:
    void started();
    void message(const examica::HelperMessage& message);
    void died(const QString& reason);

  private:
    void start();
    void lost(const QString& reason);

    QProcess* m_process = nullptr;
    HelperFrameReader m_reader;
    std::shared_ptr<HelperSharedMemory> m_shared;
    int m_statFd = -1; // the process's /proc/PID/stat
    bool m_dead = false;
    bool m_started = false;
};

// A picture to decode and draw in the helper at the size of its box.
struct PictureJob {
    QByteArray bytes;
    QString path; // instead of bytes: the helper reads the file itself (a regular file, within the limit)
    QString name; // gives the kind by its name code when the content does not tell
    QSize box;    // the box's size in pixels
    bool keepAspect = false;
    bool transparent = true;
    bool png = false;      // the answer as a PNG file instead of pixels
    bool document = false; // bytes are an RTF document: it is drawn, pictures and all, at the box's width
};

struct PictureResult {
    bool ok = false;
    QString error; // why it cannot be shown
    QSize natural; // the picture's own size
    bool animated = false;
    QImage image;   // the drawing at the box's size (keepAspect: the fitted size), when !png
    QByteArray png; // the drawing as a PNG file, when asked for
};

// The pictures of the whole program go through one helper, one at a time. A helper that dies, exceeds its
// limits or does not answer within the time limit costs the picture it was drawing ("cannot show"), and the
// next picture goes to a fresh helper.
class PictureService : public QObject {
    Q_OBJECT
  public:
    static PictureService& instance();
    // Longest a picture may take, from the request to the answer (the helper stops itself after 4 s of CPU
    // time or 10 s of wall time), and longest a helper may take to start.
    static constexpr int kAnswerLimitMs = 12000;
    static constexpr int kStartLimitMs = 30000;

    // done runs later, in the event loop, unless the request is cancelled first.
    quint64 request(const PictureJob& job, std::function<void(const PictureResult&)> done);
    void cancel(quint64 id);

  private:
    PictureService();
    struct Pending {
        quint64 id;
        PictureJob job;
        std::function<void(const PictureResult&)> done;
        bool shared = false; // sent through the shared memory
    };
    // The range of the helper's output area reserved for the current picture's pixels.
    struct Slot {
        std::shared_ptr<HelperSharedMemory> memory;
        qint64 offset = -1;
        qint64 capacity = 0;
    };
    void next();
    void sendCurrent();
    void finish(const PictureResult& result);
    void answered(const HelperMessage& message);
    void dropHelper();
    void freeSlot();

    MediaHelper* m_helper = nullptr;
    QList<Pending> m_queue;
    Pending m_current{0, {}, {}};
    Slot m_slot;
    // The bytes last put into the helper's input area, while they are still there: the same bytes asked for
    // again (a redraw at another size) are not copied again.
    QByteArray m_lastInput;
    quint64 m_nextId = 1;
    class QTimer* m_deadline = nullptr;
};

} // namespace examica
