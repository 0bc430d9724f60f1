#include "media/media_helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace examica {

namespace {

QPointer<MediaHelper> g_warm;

// A part of the shared memory larger than this is given back after use.
constexpr qint64 kReleaseAbove = 4 * 1024 * 1024;

} // namespace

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
    if (m_shared)
        ::munmap(m_shared, size_t(kHelperSharedBytes));
    if (m_sharedFd >= 0)
        ::close(m_sharedFd);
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

// The shared memory: a memfd of fixed size, sealed so that the helper can neither shrink it under the
// program's mapping nor grow it; its pages cost nothing until they are written.
void MediaHelper::makeShared() {
    const int fd = ::memfd_create("examica-media", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, off_t(kHelperSharedBytes)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        map = ::mmap(nullptr, size_t(kHelperSharedBytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        return;
    }
    m_sharedFd = fd;
    m_shared = static_cast<char*>(map);
}

void MediaHelper::releaseShared(qint64 offset, qint64 length) {
    if (m_sharedFd >= 0 && offset >= 0 && length > 0 && offset + length <= kHelperSharedBytes)
        ::fallocate(m_sharedFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(length));
}

void MediaHelper::start() {
    m_process = new QProcess(this);
    makeShared();
    QStringList arguments;
    if (m_sharedFd >= 0) {
        // Only the helper inherits the memory: the descriptor is closed on exec everywhere else.
        const int fd = m_sharedFd;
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
}

bool MediaHelper::isAlive() const {
    if (m_dead || !m_process)
        return false;
    // A helper that has just died may not have been noticed yet: its process is then gone or a zombie.
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return m_process->state() == QProcess::Starting;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(512);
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
    char* shared = m_helper->shared();
    m_current.shared = shared && !j.png && j.bytes.size() <= kHelperSharedInputBytes;
    if (m_current.shared) {
        if (!j.bytes.isEmpty())
            std::memcpy(shared, j.bytes.constData(), size_t(j.bytes.size()));
        m_helper->send({QByteArrayLiteral("draw"), j.name.toUtf8(), QByteArray(),
                        QByteArray::number(j.box.width()), QByteArray::number(j.box.height()), mode,
                        j.transparent ? "1" : "0", "raw", j.path.toUtf8(),
                        QByteArray::number(j.bytes.size())});
    } else {
        m_helper->send({QByteArrayLiteral("draw"), j.name.toUtf8(), j.bytes,
                        QByteArray::number(j.box.width()), QByteArray::number(j.box.height()), mode,
                        j.transparent ? "1" : "0", j.png ? "png" : "raw", j.path.toUtf8()});
    }
    m_deadline->start(kAnswerLimitMs);
}

void PictureService::finish(const PictureResult& result) {
    m_deadline->stop();
    Pending done = std::move(m_current);
    m_current = {0, {}, {}};
    if (done.id != 0 && done.done)
        done.done(result);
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
        // The pixels in the frame, or in the shared memory after the picture's bytes.
        const char* from = nullptr;
        const qint64 bytes = qint64(stride) * h;
        if (!pixels.isEmpty() && bytes == pixels.size())
            from = pixels.constData();
        else if (pixels.isEmpty() && m_current.shared && m_helper && m_helper->shared() &&
                 bytes <= kHelperSharedOutputBytes)
            from = m_helper->shared() + kHelperSharedInputBytes;
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        if (from && !image.isNull() && image.bytesPerLine() >= 4 * w) {
            if (image.bytesPerLine() == stride) {
                std::memcpy(image.bits(), from, size_t(bytes));
            } else {
                for (int y = 0; y < h; ++y)
                    std::memcpy(image.scanLine(y), from + qint64(y) * stride, size_t(4 * w));
            }
            r.image = std::move(image);
            r.ok = true;
        }
        if (from && pixels.isEmpty() && bytes > kReleaseAbove)
            m_helper->releaseShared(kHelperSharedInputBytes, bytes);
    }
    if (m_current.shared && m_current.job.bytes.size() > kReleaseAbove && m_helper)
        m_helper->releaseShared(0, m_current.job.bytes.size());
    if (!r.ok && r.error.isEmpty())
        r.error = QString::fromUtf8("рисунок повреждён");
    finish(r);
}

} // namespace examica
