#include "media/media_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace examica {

namespace {

QPointer<MediaHelper> g_warm;

// A part of the shared memory larger than this is given back after use.
constexpr qint64 kReleaseAbove = 4 * 1024 * 1024;

constexpr qint64 kPage = 4096;

// What a picture wrapping a range of the output area holds: the memory, and where its range starts.
struct WrappedRange {
    std::shared_ptr<HelperSharedMemory> memory;
    qint64 offset;
};

void letGoOfRange(void* info) {
    auto* range = static_cast<WrappedRange*>(info);
    range->memory->unreserve(range->offset);
    delete range; // the last hold on the memory may go here, unmapping it
}

} // namespace

// The shared memory: a memfd of fixed size, sealed so that the helper can neither shrink it under the
// program's mapping nor grow it; its pages cost nothing until they are written.
std::shared_ptr<HelperSharedMemory> HelperSharedMemory::create() {
    const int fd = ::memfd_create("examica-media", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return {};
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(kHelperSharedBytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        map = ::mmap(nullptr, size_t(kHelperSharedBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return {};
    }
    return std::shared_ptr<HelperSharedMemory>(new HelperSharedMemory(fd, static_cast<char*>(map)));
}

HelperSharedMemory::~HelperSharedMemory() {
    ::munmap(m_data, size_t(kHelperSharedBytes));
    ::close(m_fd);
}

void HelperSharedMemory::release(qint64 offset, qint64 length) {
    if (offset >= 0 && length > 0 && offset <= kHelperSharedBytes - length)
        ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length));
}

qint64 HelperSharedMemory::reserve(qint64 bytes) {
    if (bytes <= 0 || bytes > kHelperSharedOutputBytes)
        return -1;
    const qint64 length = (bytes + kPage - 1) / kPage * kPage;
    const std::lock_guard<std::mutex> lock(m_mutex);
    qint64 from = 0;
    auto at = m_reserved.begin();
    for (; at != m_reserved.end(); ++at) {
        if (at->first - from >= length)
            break;
        from = at->first + at->second;
    }
    if (at == m_reserved.end() && kHelperSharedOutputBytes - from < length)
        return -1;
    m_reserved.insert(at, {from, length});
    return from;
}

void HelperSharedMemory::unreserve(qint64 offset) {
    qint64 length = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = std::lower_bound(m_reserved.begin(), m_reserved.end(), std::pair{offset, qint64(0)});
        if (at == m_reserved.end() || at->first != offset)
            return;
        length = at->second;
        m_reserved.erase(at);
    }
    if (length > kReleaseAbove)
        release(kHelperSharedInputBytes + offset, length);
}

qint64 HelperSharedMemory::reservedBytes() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    qint64 sum = 0;
    for (const auto& r : m_reserved)
        sum += r.second;
    return sum;
}

QImage HelperSharedMemory::wrap(qint64 offset, int width, int height, qint64 bytesPerLine) {
    qint64 length = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto at = std::lower_bound(m_reserved.begin(), m_reserved.end(), std::pair{offset, qint64(0)});
        if (at != m_reserved.end() && at->first == offset)
            length = at->second;
    }
    if (length == 0)
        return {};
    if (width <= 0 || height <= 0 || bytesPerLine % 4 != 0 || bytesPerLine < 4 * qint64(width) ||
        bytesPerLine > length / height) {
        unreserve(offset);
        return {};
    }
    auto* range = new WrappedRange{shared_from_this(), offset};
    // The helper could still write into these pixels while the picture is shown: it only ever controls the
    // pixels, as it does anyway by drawing them.
    QImage image(reinterpret_cast<uchar*>(m_data + kHelperSharedInputBytes + offset), width, height,
                 bytesPerLine, QImage::Format_ARGB32_Premultiplied, letGoOfRange, range);
    if (image.isNull())
        letGoOfRange(range);
    return image;
}

QString MediaHelper::program() {
    const QByteArray set = qgetenv("EXAMICA_MEDIA_HELPER");
    if (!set.isEmpty())
        return QString::fromLocal8Bit(set);
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("examica-media"));
}

MediaHelper::MediaHelper(QObject* parent) : QObject(parent) {
    start();
}

MediaHelper::~MediaHelper() {
    if (m_statFd >= 0)
        ::close(m_statFd);
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    // QProcess would wait for the process in its destructor: it is killed and let go when it has ended.
    QProcess* p = m_process;
    p->setParent(nullptr);
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->kill();
}

void MediaHelper::start() {
    m_process = new QProcess(this);
    m_shared = HelperSharedMemory::create();
    QStringList arguments;
    if (m_shared) {
        // Only the helper inherits the memory: the descriptor is closed on exec everywhere else.
        const int fd = m_shared->fd();
        m_process->setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
        arguments << QStringLiteral("--shared-memory") << QString::number(fd);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    m_process->setProcessEnvironment(env);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        if (m_dead)
            return;
        if (!m_reader.append(m_process->readAllStandardOutput())) {
            lost(QString::fromUtf8("помощник ответил неверно"));
            return;
        }
        while (m_reader.hasMessage() && !m_dead) {
            const HelperMessage m = m_reader.takeMessage();
            if (!m_started && m.value(0) == "hello") {
                m_started = true;
                emit started();
                continue;
            }
            emit message(m);
        }
    });
    connect(m_process, &QProcess::finished, this, [this] { lost(QString::fromUtf8("помощник завершился")); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            lost(QString::fromUtf8("помощник не запустился"));
    });
    m_process->start(program(), arguments, QIODevice::ReadWrite);
    // Whether it still runs is then one read away, picture after picture. The process cannot be reaped before
    // the event loop runs, so the number is still its own.
    if (m_process->processId() > 0)
        m_statFd =
            ::open(QByteArray("/proc/" + QByteArray::number(m_process->processId()) + "/stat").constData(),
                   O_RDONLY | O_CLOEXEC);
}

bool MediaHelper::isAlive() const {
    if (m_dead || !m_process)
        return false;
    // A helper that has just died may not have been noticed yet: its process is then gone or a zombie.
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return m_process->state() == QProcess::Starting;
    QByteArray line;
    if (m_statFd >= 0) {
        char buffer[512];
        const ssize_t n = ::pread(m_statFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false; // reaped
        line = QByteArray(buffer, qsizetype(n));
    } else {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        line = stat.read(512);
    }
    const qsizetype end = line.lastIndexOf(')'); // the state follows the name in parentheses
    return end >= 0 && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X';
}

void MediaHelper::send(const HelperMessage& message) {
    if (m_dead || !m_process)
        return;
    // Field by field: a large field goes into the pipe's queue as it is, without a copy in the window's
    // thread.
    qint64 size = 0;
    for (const QByteArray& f : message)
        size += 4 + f.size();
    auto length = [](qint64 n) {
        QByteArray b(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(quint32(n), b.data());
        return b;
    };
    m_process->write(length(size));
    for (const QByteArray& f : message) {
        m_process->write(length(f.size()));
        m_process->write(f);
    }
}

void MediaHelper::kill() {
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    lost(QString::fromUtf8("помощник остановлен"));
}

void MediaHelper::lost(const QString& reason) {
    if (m_dead)
        return;
    m_dead = true;
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
    emit died(reason);
}

MediaHelper* MediaHelper::take(QObject* owner) {
    MediaHelper* helper = g_warm && g_warm->isAlive() ? g_warm.data() : nullptr;
    if (!helper) {
        delete g_warm.data();
        helper = new MediaHelper;
    }
    helper->setParent(owner);
    g_warm = new MediaHelper(QCoreApplication::instance());
    return helper;
}

PictureService& PictureService::instance() {
    static PictureService* service = [] {
        auto* s = new PictureService;
        s->setParent(QCoreApplication::instance());
        return s;
    }();
    return *service;
}

PictureService::PictureService() {
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setInterval(kAnswerLimitMs);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        dropHelper();
        finish({false, QString::fromUtf8("рисунок не нарисован вовремя"), {}, false, {}, {}});
    });
}

quint64 PictureService::request(const PictureJob& job, std::function<void(const PictureResult&)> done) {
    const quint64 id = m_nextId++;
    m_queue.append({id, job, std::move(done)});
    // Sent at once when the helper is free: the answer comes through the event loop all the same.
    next();
    return id;
}

void PictureService::cancel(quint64 id) {
    if (id == 0)
        return;
    if (m_current.id == id) {
        // The helper may be stuck on it: a fresh one takes the rest.
        m_current = {0, {}, {}};
        m_deadline->stop();
        freeSlot();
        dropHelper();
        QTimer::singleShot(0, this, [this] { next(); });
        return;
    }
    for (qsizetype i = 0; i < m_queue.size(); ++i)
        if (m_queue[i].id == id) {
            m_queue.removeAt(i);
            return;
        }
}

void PictureService::dropHelper() {
    m_lastInput = QByteArray();
    if (!m_helper)
        return;
    m_helper->disconnect(this);
    m_helper->deleteLater(); // kills it
    m_helper = nullptr;
}

void PictureService::next() {
    if (m_current.id != 0 || m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    if (!m_helper || !m_helper->isAlive()) {
        dropHelper();
        m_helper = MediaHelper::take(this);
        connect(m_helper, &MediaHelper::message, this, &PictureService::answered);
        connect(m_helper, &MediaHelper::died, this, [this](const QString& why) {
            dropHelper();
            if (m_current.id != 0)
                finish({false,
                        QString::fromUtf8("рисунок не удалось нарисовать (%1)").arg(why),
                        {},
                        false,
                        {},
                        {}});
        });
    }
    if (m_helper->isStarted()) {
        sendCurrent();
    } else {
        connect(m_helper, &MediaHelper::started, this, &PictureService::sendCurrent,
                Qt::SingleShotConnection);
        m_deadline->start(kStartLimitMs);
    }
}

void PictureService::sendCurrent() {
    if (m_current.id == 0 || !m_helper)
        return;
    const PictureJob& j = m_current.job;
    const QByteArray mode = j.document ? "document" : j.keepAspect ? "keep" : "stretch";
    // Pixels come back through the shared memory, and the picture's bytes go there, when there is one: a
    // picture then costs two small frames in the pipe and no copies on the way.
    const std::shared_ptr<HelperSharedMemory>& shared = m_helper->shared();
    m_current.shared = shared && !j.png && j.bytes.size() <= kHelperSharedInputBytes;
    if (!m_current.shared) {
        m_helper->send({QByteArrayLiteral("draw"), j.name.toUtf8(), j.bytes,
                        QByteArray::number(j.box.width()), QByteArray::number(j.box.height()), mode,
                        j.transparent ? "1" : "0", j.png ? "png" : "raw", j.path.toUtf8()});
        m_deadline->start(kAnswerLimitMs);
        return;
    }
    // The same bytes as last time are there still (compared with the program's own copy, not with the
    // memory, which the helper may write).
    if (!j.bytes.isEmpty() && !(j.bytes.isSharedWith(m_lastInput) || j.bytes == m_lastInput)) {
        std::memcpy(shared->data(), j.bytes.constData(), size_t(j.bytes.size()));
        m_lastInput = j.bytes.size() <= kReleaseAbove ? j.bytes : QByteArray();
    }
    // The pixels go into a range of their own, which the picture keeps; the pipe carries them when the box's
    // drawing does not fit in any free range.
    freeSlot();
    const qint64 boxBytes = 4 * qint64(std::max(j.box.width(), 0)) * std::max(j.box.height(), 0);
    const qint64 offset = shared->reserve(boxBytes);
    if (offset >= 0)
        m_slot = {shared, offset, (boxBytes + kPage - 1) / kPage * kPage};
    m_helper->send({QByteArrayLiteral("draw"), j.name.toUtf8(), QByteArray(),
                    QByteArray::number(j.box.width()), QByteArray::number(j.box.height()), mode,
                    j.transparent ? "1" : "0", "raw", j.path.toUtf8(), QByteArray::number(j.bytes.size()),
                    QByteArray::number(std::max(m_slot.offset, qint64(0))),
                    QByteArray::number(m_slot.capacity)});
    m_deadline->start(kAnswerLimitMs);
}

void PictureService::freeSlot() {
    if (m_slot.memory && m_slot.offset >= 0)
        m_slot.memory->unreserve(m_slot.offset);
    m_slot = {};
}

void PictureService::finish(const PictureResult& result) {
    m_deadline->stop();
    freeSlot();
    Pending done = std::move(m_current);
    m_current = {0, {}, {}};
    if (done.id != 0 && done.done)
        done.done(result);
    // A request made meanwhile has been sent already; one that waited goes from the event loop.
    if (!m_queue.isEmpty())
        QTimer::singleShot(0, this, [this] { next(); });
}

void PictureService::answered(const HelperMessage& m) {
    if (m_current.id == 0)
        return;
    PictureResult r;
    if (m.value(0) == "error") {
        r.error = QString::fromUtf8(m.value(1));
        finish(r);
        return;
    }
    // image, natural width, natural height, animated, width, height, bytes per line, pixels (or PNG)
    if (m.value(0) != "image" || m.size() != 8) {
        dropHelper();
        finish({false, QString::fromUtf8("помощник ответил неверно"), {}, false, {}, {}});
        return;
    }
    r.natural = QSize(m[1].toInt(), m[2].toInt());
    r.animated = m[3] == "1";
    const int w = m[4].toInt(), h = m[5].toInt(), stride = m[6].toInt();
    const QByteArray& pixels = m[7];
    if (m_current.job.png) {
        r.png = pixels;
        r.ok = !r.png.isEmpty();
    } else if (w > 0 && h > 0 && stride >= 4 * w) {
        if (pixels.isEmpty() && m_slot.memory) {
            // Drawn into the range reserved for it: the image keeps the range (checked to hold it).
            r.image = m_slot.memory->wrap(m_slot.offset, w, h, stride);
            m_slot = {};
            r.ok = !r.image.isNull();
        } else if (qint64(stride) * h == pixels.size()) {
            QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
            if (!image.isNull() && image.bytesPerLine() >= 4 * w) {
                if (image.bytesPerLine() == stride) {
                    std::memcpy(image.bits(), pixels.constData(), size_t(pixels.size()));
                } else {
                    for (int y = 0; y < h; ++y)
                        std::memcpy(image.scanLine(y), pixels.constData() + qint64(y) * stride,
                                    size_t(4 * w));
                }
                r.image = std::move(image);
                r.ok = true;
            }
        }
    }
    if (m_current.shared && m_current.job.bytes.size() > kReleaseAbove && m_helper && m_helper->shared())
        m_helper->shared()->release(0, m_current.job.bytes.size());
    if (!r.ok && r.error.isEmpty())
        r.error = QString::fromUtf8("рисунок повреждён");
    finish(r);
}

} // namespace examica
