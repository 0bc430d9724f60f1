#pragma once

#include "media/helper_protocol.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

class QProcess;

namespace examica {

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
    // The memory shared with the helper (kHelperSharedBytes; see helper_protocol.h), or null when none could
    // be made: the pipe then carries everything.
    char* shared() const { return m_shared; }
    // Gives the pages of a part of the shared memory back to the system (after a large picture).
    void releaseShared(qint64 offset, qint64 length);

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

    void makeShared();

    QProcess* m_process = nullptr;
    HelperFrameReader m_reader;
    int m_sharedFd = -1;
    char* m_shared = nullptr;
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
    void next();
    void sendCurrent();
    void finish(const PictureResult& result);
    void answered(const HelperMessage& message);
    void dropHelper();

    MediaHelper* m_helper = nullptr;
    QList<Pending> m_queue;
    Pending m_current{0, {}, {}};
    quint64 m_nextId = 1;
    class QTimer* m_deadline = nullptr;
};

} // namespace examica
