// examica-media: the program's media helper. It decodes and draws pictures and plays sounds for the program,
// one request at a time over its standard input and output (see media/helper_protocol.h), under limits set
// before it reads anything: address space, CPU time (per picture, and for a sound a share of the time it
// plays) and a wall-clock watchdog. Whatever a hostile file does to a decoder ends here, with this process.

#include "editor/rich_document.h"
#include "editor/rtf_reader.h"
#include "media/helper_protocol.h"
#include "media/picture.h"
#include "media/sound_check.h"
#include "platform/fs.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QAudioOutput>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMediaPlayer>
#include <QMovie>
#include <QPainter>
#include <QSocketNotifier>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace examica;

namespace {

constexpr rlim_t kAddressSpaceBytes = rlim_t(1536) * 1024 * 1024;
// Wall time is the watchdog's: a busy machine stretches it, so it stands well above the CPU limit, which is
// what bounds a picture's work.
constexpr int kDrawWallMs = 10000;
constexpr rlim_t kDrawCpuSeconds = 4;
constexpr int kSoundLoadWallMs = 15000;
constexpr qint64 kMaxSoundBytes = 64LL * 1024 * 1024;
// An animated GIF is played by the program only when all its frames decode here within these.
constexpr int kMaxAnimationFrames = 2000;
constexpr qint64 kMaxAnimationPixels = 256LL * 1024 * 1024;

std::atomic<qint64> g_deadline{0}; // steady-clock milliseconds; 0: none
// The memory shared with the program (see helper_protocol.h), or null.
char* g_shared = nullptr;

// Maps the memory the program passed, when it is what the program promises: a memfd of the agreed size.
void mapShared(int argc, char** argv) {
    for (int k = 1; k + 1 < argc; ++k) {
        if (std::strcmp(argv[k], "--shared-memory") != 0)
            continue;
        const int fd = std::atoi(argv[k + 1]);
        struct stat st {};
        if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kHelperSharedBytes) {
            void* map =
                ::mmap(nullptr, size_t(kHelperSharedBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
                g_shared = static_cast<char*>(map);
        }
        if (fd > 2)
            ::close(fd);
    }
}

qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setDeadline(int ms) {
    g_deadline = ms > 0 ? nowMs() + ms : 0;
}

rlim_t cpuSecondsUsed() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return rlim_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1);
}

// The CPU limits as this helper last set them (only it sets them): picture after picture costs no call when
// the limit stays where it is.
rlimit g_cpuLimit{0, RLIM_INFINITY};

// The soft CPU limit, in seconds of the whole process: SIGXCPU ends the helper when it is spent.
void setCpuLimit(rlim_t total) {
    rlim_t soft = total;
    if (g_cpuLimit.rlim_max != RLIM_INFINITY && soft > g_cpuLimit.rlim_max)
        soft = g_cpuLimit.rlim_max;
    if (soft == g_cpuLimit.rlim_cur)
        return;
    rlimit r{soft, g_cpuLimit.rlim_max};
    if (setrlimit(RLIMIT_CPU, &r) == 0)
        g_cpuLimit = r;
}

void allowCpu(rlim_t seconds) {
    setCpuLimit(cpuSecondsUsed() + seconds);
}

void setLimits() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    rlimit as{kAddressSpaceBytes, kAddressSpaceBytes};
    setrlimit(RLIMIT_AS, &as);
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    g_cpuLimit = {0, cpu.rlim_max}; // 0: none set yet
    allowCpu(10);                   // starting up
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const qint64 d = g_deadline;
            if (d != 0 && nowMs() > d)
                _exit(3);
        }
    }).detach();
}

void writeAll(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0); // the program has gone
        p += n;
        left -= n;
    }
}

void answer(const HelperMessage& m) {
    writeAll(encodeHelperFrame(m));
}

// A regular file of at most limit bytes; a pipe or a device is refused before it is read.
QByteArray readBounded(const QString& path, qint64 limit, QString* error) {
    QByteArray bytes;
    if (!fs::readRegularFile(path, limit, &bytes, error))
        return {};
    return bytes;
}

// Whether every frame of an animated GIF decodes within the frame and pixel budgets.
bool animationDecodes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    qint64 pixels = 0;
    for (int frames = 0; frames < kMaxAnimationFrames; ++frames) {
        QImage frame;
        if (!reader.read(&frame))
            return frames > 1;
        pixels += qint64(frame.width()) * frame.height();
        if (pixels > kMaxAnimationPixels)
            return false;
    }
    return false;
}

// Where the program wants a drawing's pixels: a range of the shared output area (capacity 0: in the answer).
struct Output {
    qint64 offset = 0;
    qint64 capacity = 0;
    bool fits(const QSize& size) const { return qint64(size.width()) * size.height() <= capacity / 4; }
    QImage image(const QSize& size) const {
        return QImage(reinterpret_cast<uchar*>(g_shared + kHelperSharedInputBytes + offset), size.width(),
                      size.height(), 4 * size.width(), QImage::Format_ARGB32_Premultiplied);
    }
};

class Helper : public QObject {
  public:
    Helper() {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { readInput(); });
        m_cpuShare.setInterval(1000);
        connect(&m_cpuShare, &QTimer::timeout, this, [this] {
            // A sound or an animation may use half the time it has played, and ten seconds more; a decoder
            // that spins uses all.
            setCpuLimit(m_soundCpu + 10 + rlim_t(m_soundClock.elapsed() / 2000));
        });
        m_position.setInterval(200);
        connect(&m_position, &QTimer::timeout, this, [this] {
            if (m_player)
                answer({"position", QByteArray::number(m_player->position())});
        });
    }

  private:
    void readInput() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n == 0)
                _exit(0); // the program closed the pipe
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                _exit(0);
            }
            if (!m_reader.append(QByteArray(chunk, qsizetype(n))))
                _exit(2);
            if (size_t(n) < sizeof chunk)
                break; // the rest, if any comes, wakes this again
        }
        while (m_reader.hasMessage())
            handle(m_reader.takeMessage());
    }

    void handle(const HelperMessage& m) {
        const QByteArray what = m.value(0);
        if (what == "draw" && (m.size() == 9 || (m.size() == 12 && g_shared)))
            draw(m);
        else if (what == "sound" && m.size() == 2)
            loadSound(QString::fromUtf8(m[1]));
        else if (what == "decode" && m.size() == 2)
            decodeSound(QString::fromUtf8(m[1]));
        else if (what == "animate" && m.size() == 7)
            animate(m);
        else if (what == "play" && m_player)
            m_player->play();
        else if (what == "stop" && m_player) {
            m_player->stop();
            answer({"position", "0"});
        } else if (what == "seek" && m_player && m.size() == 2)
            m_player->setPosition(m.value(1).toLongLong());
        else
            _exit(2);
    }

    void draw(HelperMessage m) {
        setDeadline(kDrawWallMs);
        allowCpu(kDrawCpuSeconds);
        const QString name = QString::fromUtf8(m[1]);
        // Three more fields: the bytes wait in the shared memory, and the pixels go into the range of its
        // output area the program has set aside for them, when they fit.
        const bool shared = m.size() == 12;
        Output out;
        if (shared) {
            bool lengthOk = false, offsetOk = false, capacityOk = false;
            const qint64 length = m[9].toLongLong(&lengthOk);
            out.offset = m[10].toLongLong(&offsetOk);
            out.capacity = m[11].toLongLong(&capacityOk);
            if (!lengthOk || !offsetOk || !capacityOk || length < 0 || length > kHelperSharedInputBytes ||
                out.offset < 0 || out.capacity < 0 || out.offset > kHelperSharedOutputBytes - out.capacity)
                _exit(2);
            if (m[8].isEmpty()) {
                // The same picture as last time (a redraw at another size) is compared, not copied again.
                const QByteArray there = QByteArray::fromRawData(g_shared, qsizetype(length));
                m[2] = there == m_pictureBytes ? m_pictureBytes : QByteArray(g_shared, qsizetype(length));
            }
        }
        if (!m[8].isEmpty()) {
            QString error;
            m[2] = readBounded(QString::fromUtf8(m[8]), kPictureMaxFileBytes, &error);
            if (m[2].isEmpty()) {
                answer({"error", (error.isEmpty() ? QString::fromUtf8("файл пуст") : error).toUtf8()});
                setDeadline(0);
                return;
            }
        }
        const QSize box(m[3].toInt(), m[4].toInt());
        const bool keep = m[5] == "keep", transparent = m[6] == "1", png = m[7] == "png";
        if (m[5] == "document") {
            drawDocument(m[2], box, png, out);
            return;
        }
        const bool sameBytes = m_pictureBytes.isSharedWith(m[2]) || m_pictureBytes == m[2];
        if (!sameBytes || m_pictureName != name) {
            m_picture = Picture::fromData(m[2], name);
            m_pictureBytes = m[2];
            m_pictureName = name;
            m_animated = m_picture.isAnimated() && animationDecodes(m_pictureBytes);
        }
        if (m_picture.isNull()) {
            answer({"error", m_picture.errorString().toUtf8()});
            setDeadline(0);
            return;
        }
        QSize size = box;
        if (keep)
            size = m_picture.size().scaled(box, Qt::KeepAspectRatio);
        const QByteArray natural[] = {QByteArray::number(m_picture.size().width()),
                                      QByteArray::number(m_picture.size().height()), m_animated ? "1" : "0"};
        if (!png && !size.isEmpty() && qint64(size.width()) * size.height() <= kPictureMaxPixels &&
            out.fits(size)) {
            // Drawn straight into the shared memory: the answer only says how large.
            QImage image = out.image(size);
            m_picture.paint(image, transparent);
            answer({"image", natural[0], natural[1], natural[2], QByteArray::number(size.width()),
                    QByteArray::number(size.height()), QByteArray::number(4 * size.width()), QByteArray()});
        } else {
            QImage image;
            if (!size.isEmpty())
                image = m_picture.render(size, transparent);
            answerImage(image, natural, png);
        }
        setDeadline(0);
        allowCpu(kDrawCpuSeconds);
    }

    // The pixels (or a PNG file) in the answer itself.
    static void answerImage(QImage image, const QByteArray (&natural)[3], bool png) {
        QByteArray data;
        int stride = 0;
        if (!image.isNull()) {
            if (png) {
                QBuffer out(&data);
                out.open(QIODevice::WriteOnly);
                image.save(&out, "PNG");
            } else {
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                stride = int(image.bytesPerLine());
                data = QByteArray::fromRawData(reinterpret_cast<const char*>(image.constBits()),
                                               qsizetype(image.sizeInBytes()));
            }
        }
        answer({"image", natural[0], natural[1], natural[2], QByteArray::number(image.width()),
                QByteArray::number(image.height()), QByteArray::number(stride), data});
    }

    // An animated GIF played here, its frames sent as they come, each drawn at the box's size (keep: the
    // fitted size): the program only shows them, and never decodes the file itself. The animation is played
    // only when every frame decodes within the budgets; it then runs under the same share of CPU time as a
    // sound. Fields: name, bytes, path (instead of bytes), box width, box height, "keep" or "stretch".
    void animate(HelperMessage m) {
        if (m_movie || m_player)
            _exit(2);
        setDeadline(kDrawWallMs);
        allowCpu(kDrawCpuSeconds);
        if (!m[3].isEmpty()) {
            QString error;
            m[2] = readBounded(QString::fromUtf8(m[3]), kPictureMaxFileBytes, &error);
        }
        const QSize box = QSize(m[4].toInt(), m[5].toInt()).boundedTo(QSize(4096, 4096));
        if (m[2].isEmpty() || box.isEmpty() || !animationDecodes(m[2])) {
            answer({"error", "animation"});
            setDeadline(0);
            return;
        }
        m_animationBytes.setData(m[2]);
        m_animationBytes.open(QIODevice::ReadOnly);
        m_movie = new QMovie(&m_animationBytes, QByteArray(), this);
        m_movie->setCacheMode(QMovie::CacheNone);
        const bool keep = m[6] == "keep";
        connect(m_movie, &QMovie::frameChanged, this, [this, box, keep] {
            const QImage frame = m_movie->currentImage();
            if (frame.isNull())
                return;
            const QSize size =
                keep ? frame.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)) : box;
            const QImage image =
                (frame.size() == size ? frame
                                      : frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            answer({"frame", QByteArray::number(image.width()), QByteArray::number(image.height()),
                    QByteArray::number(image.bytesPerLine()),
                    QByteArray(reinterpret_cast<const char*>(image.constBits()),
                               qsizetype(image.sizeInBytes()))});
        });
        setDeadline(0);
        m_soundClock.start();
        m_soundCpu = cpuSecondsUsed();
        m_cpuShare.start();
        m_movie->start();
    }

    // An RTF document read as the display box reads it (the reader keeps to its own budgets for pictures) and
    // drawn from its top at the box's width.
    void drawDocument(const QByteArray& bytes, const QSize& box, bool png, const Output& out) {
        QTextDocument doc;
        ReadOptions options;
        options.edgeTolerance = kDisplayEdgeTolerance;
        options.maxTableLevels = kDisplayTableLevels;
        readRtf(fromQByteArray(bytes), &doc, options);
        separateTableBorders(&doc);
        doc.setTextWidth(box.width());
        const QSize natural = doc.size().toSize();
        const QByteArray sizes[] = {QByteArray::number(natural.width()), QByteArray::number(natural.height()),
                                    "0"};
        const bool inShared = !png && !box.isEmpty() && out.fits(box);
        QImage image = inShared ? out.image(box) : QImage(box, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            doc.drawContents(&painter, QRectF(QPointF(0, 0), QSizeF(box)));
            paintListLabels(&painter, &doc, QRectF(QPointF(0, 0), QSizeF(box)), QBrush(Qt::black));
        }
        if (inShared)
            answer({"image", sizes[0], sizes[1], sizes[2], QByteArray::number(box.width()),
                    QByteArray::number(box.height()), QByteArray::number(4 * box.width()), QByteArray()});
        else
            answerImage(image, sizes, png);
        setDeadline(0);
        allowCpu(kDrawCpuSeconds);
    }

    bool checkedSound(const QString& path, SoundCheck* passed = nullptr) {
        QString error;
        const QByteArray bytes = readBounded(path, kMaxSoundBytes, &error);
        if (bytes.isEmpty()) {
            answer({"error", (error.isEmpty() ? QString::fromUtf8("файл звука пуст") : error).toUtf8()});
            return false;
        }
        const SoundCheck check = checkSound(bytes, QFileInfo(path).fileName());
        if (!check.ok) {
            answer({"error", check.error.toUtf8()});
            return false;
        }
        if (passed)
            *passed = check;
        return true;
    }

    void loadSound(const QString& path) {
        if (m_player || m_movie || !checkedSound(path))
            return;
        setDeadline(kSoundLoadWallMs);
        m_soundClock.start();
        m_soundCpu = cpuSecondsUsed();
        m_cpuShare.start();
        m_player = new QMediaPlayer(this);
        auto* output = new QAudioOutput(m_player);
        m_player->setAudioOutput(output);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadedMedia && !m_loaded) {
                m_loaded = true;
                setDeadline(0);
                answer({"ready"});
            } else if (s == QMediaPlayer::EndOfMedia) {
                answer({"ended"});
            } else if (s == QMediaPlayer::InvalidMedia) {
                answer({"error", "invalid"});
            }
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [](QMediaPlayer::Error, const QString& text) {
            answer({"error", text.toUtf8()});
        });
        connect(m_player, &QMediaPlayer::durationChanged, this, [](qint64 ms) {
            answer({"duration", QByteArray::number(ms)});
        });
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            const bool playing = s == QMediaPlayer::PlayingState;
            answer({"state", playing ? "1" : "0"});
            if (playing)
                m_position.start();
            else
                m_position.stop();
        });
        m_player->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }

    // The sound checked and decoded to its end as fast as the decoder goes, into no output.
    void decodeSound(const QString& path) {
        SoundCheck check;
        if (!checkedSound(path, &check))
            return;
        setDeadline(kSoundLoadWallMs * 2);
        allowCpu(20);
        auto* decoder = new QAudioDecoder(this);
        if (check.kind == SoundKind::Wav && check.sampleRate > 0 && check.channels > 0) {
            // Asked for 16-bit samples at the file's own rate, the decoder converts 8- and 24-bit PCM too;
            // left to itself it fails on the first ("Internal data stream error") and yields nothing of the
            // second.
            QAudioFormat format;
            format.setSampleFormat(QAudioFormat::Int16);
            format.setSampleRate(check.sampleRate);
            format.setChannelCount(check.channels);
            decoder->setAudioFormat(format);
        }
        auto* decoded = new qint64(0);
        connect(decoder, &QAudioDecoder::bufferReady, this, [decoder, decoded] {
            const QAudioBuffer b = decoder->read();
            *decoded = std::max(*decoded, (b.startTime() + b.duration()) / 1000);
        });
        connect(decoder, &QAudioDecoder::finished, this, [decoded] {
            answer({"decoded", QByteArray::number(*decoded)});
            _exit(0);
        });
        connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), this, [decoder] {
            answer({"error", decoder->errorString().toUtf8()});
            _exit(0);
        });
        decoder->setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        decoder->start();
    }

    QSocketNotifier* m_input = nullptr;
    HelperFrameReader m_reader;
    Picture m_picture;
    QByteArray m_pictureBytes;
    QString m_pictureName;
    bool m_animated = false;
    QBuffer m_animationBytes;
    QMovie* m_movie = nullptr;
    QMediaPlayer* m_player = nullptr;
    bool m_loaded = false;
    QTimer m_cpuShare, m_position;
    QElapsedTimer m_soundClock;
    rlim_t m_soundCpu = 0;
};

} // namespace

int main(int argc, char** argv) {
    mapShared(argc, argv);
    setLimits();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Helper helper;
    answer({"hello"}); // started: the program's clock for each request runs from here
    return app.exec();
}
