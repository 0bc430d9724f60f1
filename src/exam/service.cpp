#include "exam/service.h"

#include "app/state.h"
#include "archive/archive.h"
#include "exam/exam_protocol.h"
#include "journal/journal_store.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "testing/texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace examica::exam {
namespace {

QString userName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(pw.pw_name);
    return QString::number(uid);
}

Bytes newHandle() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

// A journal attempt's identifier as the recorder makes it: a UUID, the only kind of name taken for a file.
bool plainUuid(const QString& s) {
    if (s.isEmpty() || s.size() > 64)
        return false;
    for (const QChar c : s)
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('-')))
            return false;
    return true;
}

} // namespace

namespace {

// The media entries the tests of the service have read, kept for all of them: a class at one question reads
// its picture from the package once, not once a learner. An entry is known by its package's path and that
// file's identity (device, inode, size, times of change), so a package written anew is read anew. What is
// kept is bounded; the oldest entries go first.
class MediaCache {
  public:
    EntryStatus read(const Bytes& package, const Bytes& password, const Bytes& entry, Bytes* data) {
        struct stat st {};
        const QByteArray path = QFile::encodeName(fs::resolve(package));
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return readEntry(package, password, entry, data, nullptr, kMaxMediaBytes);
        std::string key = path.toStdString();
        key += '\0';
        key += entry;
        for (const long long n :
             {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
              (long long)st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec, (long long)st.st_ctim.tv_nsec}) {
            key += '\0';
            key += std::to_string(n);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (const auto it = m_entries.find(key); it != m_entries.end()) {
                *data = *it->second;
                return EntryStatus::Ok;
            }
        }
        const EntryStatus status = readEntry(package, password, entry, data, nullptr, kMaxMediaBytes);
        if (status != EntryStatus::Ok || data->size() > kLargestKept)
            return status;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_entries.count(key))
            return status;
        while (!m_order.empty() && m_bytes + data->size() > kKeptBytes) {
            const auto old = m_entries.find(m_order.front());
            m_bytes -= old->second->size();
            m_entries.erase(old);
            m_order.pop_front();
        }
        m_entries.emplace(key, std::make_shared<const Bytes>(*data));
        m_order.push_back(key);
        m_bytes += data->size();
        return status;
    }

  private:
    static constexpr size_t kKeptBytes = 64u << 20, kLargestKept = 16u << 20;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const Bytes>> m_entries;
    std::deque<std::string> m_order;
    size_t m_bytes = 0;
};

} // namespace

// What every session shares: which account started which attempt (kept in files of the state folder, so that
// it outlives the service) and which attempts a session holds now.
class Registry {
  public:
    explicit Registry(QString folder) : m_folder(std::move(folder)) {}

    bool prepare() {
        if (m_folder.isEmpty())
            return false;
        QDir().mkpath(m_folder + QStringLiteral("/attempts"));
        if (::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0)
            return false;
        // the service holds the attempts it runs: one holder in the journal's leases, and the attempts'
        // tokens in its own folder, never sent to a learner
        const QString tokens = m_folder + QStringLiteral("/tokens");
        keeper = journal::folderTokenKeeper(tokens);
        holder = std::make_shared<journal::HolderIdentity>(tokens);
        return true;
    }
    std::shared_ptr<journal::TokenKeeper> keeper;
    std::shared_ptr<journal::HolderIdentity> holder;
    void own(const QString& attempt, uid_t uid) {
        if (!plainUuid(attempt))
            return;
        QSaveFile f(m_folder + QStringLiteral("/attempts/") + attempt);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QByteArray::number(uid));
            f.commit();
        }
    }
    bool ownedBy(const QString& attempt, uid_t uid) const {
        if (!plainUuid(attempt))
            return false;
        const Bytes path = fs::fromDisk(m_folder + QStringLiteral("/attempts/") + attempt);
        bool ok = false;
        const Bytes text = fs::readFile(path, &ok);
        return ok && text.size() < 16 && text == std::to_string(uid);
    }
    // Whether any account of this service began the attempt (else it began elsewhere: another machine, or a
    // program of a learner's own copy).
    bool ownedByAnyone(const QString& attempt) const {
        if (!plainUuid(attempt))
            return false;
        return fs::somethingAt(fs::fromDisk(m_folder + QStringLiteral("/attempts/") + attempt));
    }
    void forget(const QString& attempt) {
        if (plainUuid(attempt))
            QFile::remove(m_folder + QStringLiteral("/attempts/") + attempt);
    }
    // the media of the packages, read once for every session
    MediaCache media;
    // One holder per attempt: the session that began or continued it, until it ends or its program goes.
    bool hold(const QString& attempt, const void* holder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held.contains(attempt))
            return false;
        m_held.insert(attempt, holder);
        return true;
    }
    bool held(const QString& attempt) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held.contains(attempt);
    }
    void release(const QString& attempt, const void* holder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_held.value(attempt) == holder)
            m_held.remove(attempt);
    }
    // The program of holder has gone: what it held may be continued at once.
    void releaseHolder(const void* holder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_held.begin(); it != m_held.end();)
            it = it.value() == holder ? m_held.erase(it) : std::next(it);
    }

  private:
    QString m_folder;
    mutable std::mutex m_mutex;
    QHash<QString, const void*> m_held;
};

namespace {

// The journal as a session records it: only attempts its own account started can be continued, never one
// that another connection holds, and nothing is recorded once the learner's program has gone (what the model
// does after that, the learner did not do).
class BoundRecorder : public journal::Recorder {
  public:
    BoundRecorder(std::unique_ptr<journal::Recorder> inner, Registry& registry, uid_t uid, const void* holder)
        : m_inner(std::move(inner)), m_registry(registry), m_uid(uid), m_holder(holder) {}
    ~BoundRecorder() override { releaseHeld(); }

    void mute() { m_muted = true; }

    std::optional<journal::Attempt> unfinished(const QString& learner, const QString& hash) override {
        if (m_muted || !m_inner)
            return std::nullopt;
        std::optional<journal::Attempt> a = m_inner->unfinished(learner, hash);
        // another account's attempt on this service is not this learner's; one begun elsewhere may be
        // continued here with a teacher's code
        if (a && ((!m_registry.ownedBy(a->uid, m_uid) && m_registry.ownedByAnyone(a->uid)) ||
                  m_registry.held(a->uid)))
            return std::nullopt;
        return a;
    }
    void begin(journal::Attempt* attempt) override {
        if (m_muted || !m_inner)
            return;
        m_inner->begin(attempt);
        m_registry.own(attempt->uid, m_uid);
        hold(attempt->uid);
    }
    void resume(const journal::Attempt& attempt, const QDateTime& at) override {
        if (m_muted || !m_inner)
            return;
        m_inner->resume(attempt, at);
        m_registry.own(attempt.uid, m_uid); // continued with a code: this account's from now on
        hold(attempt.uid);
    }
    void abandon(const journal::Attempt& attempt, const QDateTime& at) override {
        if (m_muted || !m_inner)
            return;
        m_inner->abandon(attempt, at);
        m_registry.forget(attempt.uid);
    }
    journal::Hold take(const journal::Attempt& attempt, const QString& code, const QDateTime& at) override {
        if (m_muted || !m_inner) {
            journal::Hold refused;
            refused.result = journal::HoldResult::Gone;
            return refused;
        }
        if (!m_registry.ownedBy(attempt.uid, m_uid) && code.isEmpty()) {
            // begun elsewhere: only a teacher's code lets it go on here
            journal::Hold ask;
            ask.result = journal::HoldResult::BadSecret;
            return ask;
        }
        return m_inner->take(attempt, code, at);
    }
    int extraMinutes() const override { return m_inner ? m_inner->extraMinutes() : 0; }
    QString takenBy() const override { return m_inner && !m_muted ? m_inner->takenBy() : QString(); }
    void answer(const journal::QuestionRow& row, int right, int wrong, qint64 elapsed,
                const QDateTime& at) override {
        if (!m_muted && m_inner)
            m_inner->answer(row, right, wrong, elapsed, at);
    }
    void tick(qint64 elapsed, const QDateTime& at) override {
        if (!m_muted && m_inner)
            m_inner->tick(elapsed, at);
    }
    void finish(journal::EndReason reason, int right, int wrong, int skipped, qint64 elapsed,
                const QDateTime& ended, const QString& protocolPath) override {
        if (m_muted || !m_inner)
            return;
        m_inner->finish(reason, right, wrong, skipped, elapsed, ended, protocolPath);
        m_registry.forget(m_held);
        releaseHeld();
    }

  private:
    void hold(const QString& attempt) {
        releaseHeld();
        if (m_registry.hold(attempt, m_holder))
            m_held = attempt;
    }
    void releaseHeld() {
        if (!m_held.isEmpty())
            m_registry.release(m_held, m_holder);
        m_held.clear();
    }

    std::unique_ptr<journal::Recorder> m_inner;
    Registry& m_registry;
    uid_t m_uid;
    const void* m_holder;
    QString m_held;
    bool m_muted = false;
};

// A random source for the question order that a session owns (the program's own is for one thread).
class QRandomSource : public RandomSource {
  public:
    double next() override { return m_gen.generateDouble(); }

  private:
    QRandomGenerator m_gen{QRandomGenerator::securelySeeded()};
};

class Connection;

// One learner's program: the testing model in a thread of its own. Requests come from the connection; views,
// prompts and results go back to it; the clocks tick here, on the service's time.
class Session : public QObject, public Prompter {
  public:
    Session(uid_t uid, QPointer<Connection> connection, const ServiceConfig& config, Registry& registry)
        : m_uid(uid), m_connection(std::move(connection)), m_config(config), m_registry(registry) {}

    // In the session's thread.
    void hello(int font14, int font12);
    void request(const Message& m);
    void reply(qint64 id, int answer);
    void lost();

    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override;
    Bytes askText(const std::vector<Bytes>& lines) override;
    void replyText(qint64 id, const Bytes& text);

  private:
    void send(const Message& m, bool result = false);
    void sendFrame(const QByteArray& bytes, bool result);
    void fail(const QString& why);
    void sendView(const char* name);
    void syncClocks();
    void finishThread();
    bool ownAttempt(const Message& m);
    // Shows the learner's window a question (kind: its buttons, or TEXT) and runs the session's loop until
    // answered says it has its answer; false when the learner is gone meanwhile.
    bool prompt(const QByteArray& kind, const std::vector<Bytes>& lines, qint64 id,
                const std::function<bool()>& answered);

    uid_t m_uid;
    QPointer<Connection> m_connection; // dereferenced only in the service's main thread
    ServiceConfig m_config;
    Registry& m_registry;
    SettingsRecord m_settings; // this thread's settings, read when the learner's window opens
    std::unique_ptr<TestRun> m_run;
    BoundRecorder* m_recorder = nullptr;
    QRandomSource* m_random = nullptr;
    QTimer* m_minute = nullptr;
    int m_minuteMs = 60000; // a minute of the test's clock (a service for tests shortens it)
    QTimer* m_second = nullptr;
    Bytes m_handle;
    bool m_lost = false;
    int m_depth = 0; // calls into the model under way
    qint64 m_promptId = 0;
    std::map<qint64, int> m_answers; // answers to the questions still waiting
    std::map<qint64, Bytes> m_texts; // texts typed in answer to them
    std::set<qint64> m_waiting;
    std::vector<QEventLoop*> m_loops;
    // what the connection has of the open question's media
    quint64 m_media = 0;
    std::tuple<int, Bytes, Bytes, size_t> m_mediaKey{-2, {}, {}, 0};
};

// The service's side of one client's socket, in the main thread: frames in and out under the limits.
class Connection : public QObject {
  public:
    Connection(int fd, uid_t uid, Service::Private* service);
    ~Connection() override;
    void send(const QByteArray& bytes, bool result);
    void drop(const QString& why);
    uid_t uid() const { return m_uid; }

  private:
    void readable();
    void writable();
    void take(const Message& m);

    int m_fd;
    uid_t m_uid;
    Service::Private* m_service;
    HelperFrameReader m_reader{kMaxRequestBytes};
    QSocketNotifier* m_readNote = nullptr;
    QSocketNotifier* m_writeNote = nullptr;
    QTimer m_helloTimer, m_frameTimer;
    QByteArray m_out;
    qsizetype m_sent = 0; // of m_out
    Session* m_session = nullptr;
    QThread* m_thread = nullptr;
    int m_pending = 0;
    bool m_dropped = false;
    bool m_threadDone = false;
};

} // namespace

struct Service::Private {
    ServiceConfig config;
    Registry registry;
    int listenFd = -1;
    QSocketNotifier* acceptNote = nullptr;
    QSet<Connection*> live;
    std::map<uid_t, int> perUser;
    Service* q = nullptr;

    explicit Private(ServiceConfig c) : config(std::move(c)), registry(config.stateFolder) {}
    void accept();
    void gone(Connection* c) {
        if (live.remove(c) && --perUser[c->uid()] <= 0)
            perUser.erase(c->uid());
    }
};

namespace {

Connection::Connection(int fd, uid_t uid, Service::Private* service)
    : m_fd(fd), m_uid(uid), m_service(service) {
    m_readNote = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNote, &QSocketNotifier::activated, this, [this] { readable(); });
    m_writeNote = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNote->setEnabled(false);
    connect(m_writeNote, &QSocketNotifier::activated, this, [this] { writable(); });
    m_helloTimer.setSingleShot(true);
    connect(&m_helloTimer, &QTimer::timeout, this, [this] { drop(QStringLiteral("no hello")); });
    m_helloTimer.start(service->config.helloTimeoutMs);
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { drop(QStringLiteral("frame not completed")); });
}

Connection::~Connection() {
    // the session's thread has finished: its objects go here
    delete m_session;
    delete m_thread;
    if (m_fd >= 0)
        ::close(m_fd);
}

void Connection::drop(const QString& why) {
    if (m_dropped)
        return;
    m_dropped = true;
    if (why != QLatin1String("closed") && why != QLatin1String("session ended"))
        std::fprintf(stderr, "examica-examd: a connection of uid %u dropped: %s\n", unsigned(m_uid),
                     why.toLocal8Bit().constData());
    m_readNote->setEnabled(false);
    m_writeNote->setEnabled(false);
    m_helloTimer.stop();
    m_frameTimer.stop();
    ::shutdown(m_fd, SHUT_RDWR);
    m_service->gone(this);
    if (m_session && !m_threadDone) {
        Session* s = m_session;
        m_service->registry.releaseHolder(s);
        QMetaObject::invokeMethod(
            s, [s] { s->lost(); }, Qt::QueuedConnection);
        return; // deleted once the session's thread has finished
    }
    deleteLater();
}

void Connection::send(const QByteArray& bytes, bool result) {
    if (m_dropped)
        return;
    if (result)
        --m_pending;
    // a program that reads nothing while the service writes costs only its connection
    if (m_out.size() - m_sent + bytes.size() > 2 * kMaxReplyBytes) {
        drop(QStringLiteral("not reading"));
        return;
    }
    if (m_sent > 0 && m_sent >= m_out.size() / 2) {
        m_out.remove(0, m_sent);
        m_sent = 0;
    }
    m_out.append(bytes);
    writable();
}

void Connection::writable() {
    while (m_sent < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_sent += qsizetype(n); // what is sent is dropped once all is (a picture is not moved about)
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writeNote->setEnabled(true);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        drop(QStringLiteral("write failed"));
        return;
    }
    m_out = QByteArray();
    m_sent = 0;
    m_writeNote->setEnabled(false);
}

void Connection::readable() {
    char buffer[65536];
    for (int round = 0; round < 16 && !m_dropped; ++round) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            drop(QStringLiteral("closed"));
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                drop(QStringLiteral("read failed"));
            break;
        }
        if (!m_reader.append(QByteArray(buffer, qsizetype(n)))) {
            drop(QStringLiteral("malformed frame"));
            return;
        }
        while (m_reader.hasMessage() && !m_dropped)
            take(m_reader.takeMessage());
    }
    if (m_dropped)
        return;
    if (m_reader.pendingBytes() > 0) {
        if (!m_frameTimer.isActive())
            m_frameTimer.start(m_service->config.frameTimeoutMs);
    } else {
        m_frameTimer.stop();
    }
}

void Connection::take(const Message& m) {
    const QByteArray& name = m.first();
    if (!m_session) {
        // the first frame must be hello with this version
        // hello VERSION [FONT14 FONT12]: the learner's screen decides the size of the window's fixed texts
        const bool shape = name == "hello" && (m.size() == 2 || m.size() == 4);
        const auto version = shape ? number(m[1], 0, 1000000) : std::nullopt;
        const auto font14 = shape && m.size() == 4 ? number(m[2], 4, 96) : std::optional<qint64>(14);
        const auto font12 = shape && m.size() == 4 ? number(m[3], 4, 96) : std::optional<qint64>(12);
        if (!version || *version != kProtocolVersion || !font14 || !font12) {
            send(frame({"error", "expected hello " + field(kProtocolVersion)}), false);
            drop(QStringLiteral("no hello"));
            return;
        }
        m_helloTimer.stop();
        m_thread = new QThread;
        m_session = new Session(m_uid, QPointer<Connection>(this), m_service->config, m_service->registry);
        m_session->moveToThread(m_thread);
        Session* s = m_session;
        QThread* t = m_thread;
        connect(t, &QThread::finished, this, [this] {
            m_threadDone = true;
            if (m_dropped)
                deleteLater();
            else
                drop(QStringLiteral("session ended"));
        });
        t->start();
        ++m_pending;
        QMetaObject::invokeMethod(
            s, [s, f14 = int(*font14), f12 = int(*font12)] { s->hello(f14, f12); }, Qt::QueuedConnection);
        return;
    }
    if (m_threadDone) {
        drop(QStringLiteral("session ended"));
        return;
    }
    Session* s = m_session;
    if (name == "reply") {
        const auto id = m.size() == 3 ? number(m[1], 1, qint64(1) << 60) : std::nullopt;
        const auto answer = m.size() == 3 ? number(m[2], 1, 2) : std::nullopt;
        if (!id || !answer) {
            drop(QStringLiteral("bad reply"));
            return;
        }
        QMetaObject::invokeMethod(
            s, [s, i = *id, a = int(*answer)] { s->reply(i, a); }, Qt::QueuedConnection);
        return;
    }
    if (name == "replyText") {
        // a short text typed in answer to a question of the service (a teacher's code)
        const auto id = m.size() == 3 ? number(m[1], 1, qint64(1) << 60) : std::nullopt;
        if (!id || m[2].size() > 200) {
            drop(QStringLiteral("bad reply"));
            return;
        }
        QMetaObject::invokeMethod(
            s, [s, i = *id, t = bytes(m[2])] { s->replyText(i, t); }, Qt::QueuedConnection);
        return;
    }
    if (++m_pending > m_service->config.maxQueuedRequests) {
        drop(QStringLiteral("flooding"));
        return;
    }
    QMetaObject::invokeMethod(
        s, [s, m] { s->request(m); }, Qt::QueuedConnection);
}

// ---- the session, in its thread

void Session::send(const Message& m, bool result) {
    sendFrame(frame(m), result);
}

void Session::sendFrame(const QByteArray& bytes, bool result) {
    QPointer<Connection> c = m_connection;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [c, bytes, result] {
            if (c)
                c->send(bytes, result);
        },
        Qt::QueuedConnection);
}

void Session::fail(const QString& why) {
    send({"error", why.toUtf8()});
    QPointer<Connection> c = m_connection;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [c, why] {
            if (c)
                c->drop(why);
        },
        Qt::QueuedConnection);
    lost();
}

void Session::hello(int font14, int font12) {
    std::fprintf(stderr, "examica-examd: a session of %s (uid %u)\n",
                 userName(m_uid).toLocal8Bit().constData(), unsigned(m_uid));
    // the settings as they are when the learner's window opens, in this thread only
    useThreadSettings(&m_settings);
    if (!fs::somethingAt(state().FILEINI) || !READINI()) {
        send({"refused", field(cp(fs::somethingAt(state().FILEINI) ? "Нарушена структура файла настройки !"
                                                                   : "Отсутствует файл настройки !"))},
             true);
        finishThread();
        return;
    }
    m_random = new QRandomSource;
    m_run = std::make_unique<TestRun>(*this, *m_random);
    m_run->readMediaEntry = [cache = &m_registry.media,
                             key = state().CPASSW](const Bytes& package, const Bytes& entry, Bytes* data) {
        return cache->read(package, key, entry, data);
    };
    journal::Config config;
    QString error;
    std::unique_ptr<journal::Recorder> inner;
    if (journal::stationConfigFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL),
                                  m_config.stationConnection, &config, &error)) {
        inner = journal::makeRecorder(config, m_registry.keeper, m_registry.holder);
    }
    auto bound = std::make_shared<BoundRecorder>(std::move(inner), m_registry, m_uid, this);
    m_recorder = bound.get();
    m_run->setRecorder(bound);
    m_run->TESTER();
    // the fixed texts at the sizes of the learner's screen
    m_run->ctitv = CTITV(font14);
    m_run->ctitmain = CTITMAIN(font14, font12);
    m_run->CNONSCR = m_run->display.Edit1 = m_run->ctitmain;
    m_minute = new QTimer(this);
    m_minute->setSingleShot(true);
    connect(m_minute, &QTimer::timeout, this, [this] {
        m_minute->stop();
        if (m_lost || !m_run)
            return;
        ++m_depth;
        m_run->TIMERTST();
        --m_depth;
        if (m_lost) {
            finishThread();
            return;
        }
        syncClocks();
        sendView("view");
    });
    m_second = new QTimer(this);
    m_second->setInterval(1000);
    connect(m_second, &QTimer::timeout, this, [this] {
        m_second->stop();
        if (m_lost || !m_run)
            return;
        m_run->TIMERQ();
        syncClocks();
    });
    Message welcome{"welcome", field(kProtocolVersion)};
    for (size_t i = 0; i < m_run->list.size(); ++i)
        welcome << field(m_run->list.AFILETEMA[i].packageFile) << field(m_run->list.AFILETEMA[i].mainEntry)
                << field(m_run->list.AVIBTEMA[i]);
    welcome << field(state().CWWW); // the school's web address for the learner's launcher, after the tests
    send(welcome);
    sendView("result");
}

void Session::syncClocks() {
    if (!m_run)
        return;
    const bool minute = (m_run->tmrTSTEnabled || m_run->keepAliveEnabled) && m_run->LTEMA && !m_lost;
    const bool second = m_run->tmrQEnabled && m_run->LTEMA && !m_lost;
    // the next whole minute of the attempt's wall time, which after a continuation may be near
    if (minute && !m_minute->isActive())
        m_minute->start(int(std::max<qint64>(1, qint64(m_run->msToNextTick()) * m_minuteMs / 60000)));
    else if (!minute)
        m_minute->stop();
    if (second != m_second->isActive())
        second ? m_second->start() : m_second->stop();
    if (!m_run->LTEMA)
        m_handle.clear();
}

void Session::sendView(const char* name) {
    if (m_lost || !m_run)
        return;
    TestRun& r = *m_run;
    View v;
    // the display without its picture: the picture goes with the media, and then without a copy
    Bytes picture;
    picture.swap(r.display.picture);
    v.display = r.display;
    picture.swap(r.display.picture);
    v.display.pictureFile.clear();
    v.grid = r.AGRID;
    for (size_t i = 0; i < r.AGRID.size() && i < r.AUSER.size(); ++i)
        v.numbers.push_back(r.AUSER[i].numberInPackage);
    v.protocolAsked = settings().AINIPROT[1] > 0;
    v.indicationMode = r.indicationMode;
    v.testing = r.LTEMA;
    v.selectedRow = r.selectedRow;
    v.shownText = r.CNONSCR;
    v.hintAvailable = r.hintAvailable();
    v.attempt = r.LTEMA ? m_handle : Bytes();
    v.questions = r.NQW;
    v.right = r.NQWR;
    v.wrong = r.NQWN;
    v.learnerName = r.learnerName;
    v.protocolPath = r.protocolPath;
    // the picture and the sound travel only when they have changed
    const auto key =
        std::make_tuple(r.openRow, r.display.pictureName, r.display.soundFile, r.display.picture.size());
    const bool withMedia = key != m_mediaKey;
    if (withMedia) {
        m_mediaKey = key;
        ++m_media;
        if (!r.display.soundFile.empty()) {
            v.soundName = r.FILEWAVE;
            bool ok = false;
            v.sound = fs::readFile(r.display.soundFile, &ok);
            if (!ok || v.sound.size() > size_t(kMaxMediaBytes))
                v.sound.clear();
        }
    }
    v.media = m_media;
    if (withMedia)
        v.display.picture.swap(r.display.picture);
    sendFrame(viewFrame(name, v, withMedia), std::strcmp(name, "result") == 0);
    if (withMedia)
        v.display.picture.swap(r.display.picture);
    r.takeFocus(); // the window has it now
}

bool Session::prompt(const QByteArray& kind, const std::vector<Bytes>& lines, qint64 id,
                     const std::function<bool()>& answered) {
    sendView("view");
    Message m{"prompt", field(id), kind};
    for (const Bytes& l : lines)
        m << field(l);
    send(m);
    m_waiting.insert(id);
    while (!m_lost && !answered()) {
        QEventLoop loop;
        m_loops.push_back(&loop);
        loop.exec();
        m_loops.pop_back();
    }
    m_waiting.erase(id);
    return !m_lost;
}

int Session::message(const std::vector<Bytes>& lines, const Bytes& buttons) {
    if (m_lost)
        return 2;
    const qint64 id = ++m_promptId;
    if (!prompt(field(buttons), lines, id, [&] { return m_answers.count(id) > 0; }))
        return 2;
    const int answer = m_answers[id];
    m_answers.erase(id);
    return answer;
}

Bytes Session::askText(const std::vector<Bytes>& lines) {
    if (m_lost)
        return {};
    const qint64 id = ++m_promptId;
    if (!prompt(QByteArray("TEXT"), lines, id, [&] { return m_texts.count(id) > 0; }))
        return {};
    Bytes text = std::move(m_texts[id]);
    m_texts.erase(id);
    return text;
}

void Session::replyText(qint64 id, const Bytes& text) {
    if (m_lost)
        return;
    if (!m_waiting.count(id) || m_texts.count(id) || m_answers.count(id)) {
        fail(QStringLiteral("reply to no question"));
        return;
    }
    m_texts[id] = text;
    for (QEventLoop* l : m_loops)
        l->quit();
}

void Session::reply(qint64 id, int answer) {
    if (m_lost)
        return;
    // only a question that waits is answered, and once
    if (!m_waiting.count(id) || m_answers.count(id) || m_texts.count(id)) {
        fail(QStringLiteral("reply to no question"));
        return;
    }
    m_answers[id] = answer;
    for (QEventLoop* l : m_loops)
        l->quit();
}

bool Session::ownAttempt(const Message& m) {
    // the handle of the connection's own running test, or none while no test runs
    if (m.size() < 2 || bytes(m[1]) != (m_run->LTEMA ? m_handle : Bytes())) {
        fail(QStringLiteral("not this connection's attempt"));
        return false;
    }
    return true;
}

void Session::request(const Message& m) {
    if (m_lost || !m_run)
        return;
    if (!m_loops.empty()) {
        fail(QStringLiteral("a request while a question waits for its answer"));
        return;
    }
    TestRun& r = *m_run;
    const QByteArray& name = m.first();
    bool ok = false;
    ++m_depth;
    if (name == "start" && m.size() == 3) {
        const auto chosen = number(m[2], 0, 1000000);
        if (!chosen || m[1].size() > 1000) {
            --m_depth;
            fail(QStringLiteral("bad start"));
            return;
        }
        if (!r.LTEMA) {
            m_handle = newHandle(); // before the model records anything
            ok = r.STARTTEMA(bytes(m[1]), int(*chosen));
        }
    } else if (name == "select" && m.size() == 3) {
        const auto row = number(m[2], -1, 1000000000);
        if (!row) {
            --m_depth;
            fail(QStringLiteral("bad row"));
            return;
        }
        if (!ownAttempt(m)) {
            --m_depth;
            return;
        }
        r.selectRow(int(*row));
        ok = true;
    } else if (name == "open" && m.size() == 2) {
        if (ownAttempt(m))
            ok = r.CLICKBIL();
    } else if (name == "answer" && m.size() == 4) {
        if (ownAttempt(m)) {
            AnswerInput input;
            input.typed = bytes(m[2]);
            for (qsizetype i = 0; i < 6 && i < m[3].size(); ++i)
                input.pressed[size_t(i)] = m[3][i] == '1';
            ok = r.OTREADY(input);
        }
    } else if (name == "stop" && m.size() == 2) {
        if (ownAttempt(m))
            ok = r.ENDTEMA(0);
    } else if (name == "hint" && m.size() == 2) {
        if (ownAttempt(m) && r.hintAvailable()) {
            send({"hint", field(r.hintCaption()), field(r.hintText())});
            r.hintOpening(); // its window opens now: the journal has it from this moment
            ok = true;
        }
    } else if (name == "hintClosed" && m.size() == 2) {
        if (ownAttempt(m)) {
            r.hintClosed();
            ok = true;
        }
    } else if (name == "close" && m.size() == 1) {
        ok = r.ALTX();
    } else if (name == "clocks" && m.size() == 3 && m_config.testClocks) {
        const auto minute = number(m[1], 10, 3600000), second = number(m[2], 10, 3600000);
        if (minute && second) {
            m_minuteMs = int(*minute);
            m_minute->stop(); // started again below at its new period
            m_second->setInterval(int(*second));
            ok = true;
        }
    } else {
        --m_depth;
        fail(QStringLiteral("unknown request"));
        return;
    }
    --m_depth;
    if (m_lost) {
        if (m_depth == 0)
            finishThread();
        return;
    }
    syncClocks();
    if (!r.LTEMA)
        m_handle.clear();
    send({"ok", field(ok)});
    sendView("result");
}

void Session::lost() {
    if (m_lost)
        return;
    m_lost = true;
    // the test stays in the journal as the learner left it: a restart continues it
    if (m_recorder)
        m_recorder->mute();
    if (m_minute)
        m_minute->stop();
    if (m_second)
        m_second->stop();
    for (QEventLoop* l : m_loops)
        l->quit();
    if (m_depth == 0 && m_loops.empty())
        finishThread();
}

void Session::finishThread() {
    // the model and its journal connections go in the thread that made them
    m_run.reset();
    m_recorder = nullptr;
    delete m_random;
    m_random = nullptr;
    if (m_minute)
        m_minute->stop();
    if (m_second)
        m_second->stop();
    useThreadSettings(nullptr);
    QThread::currentThread()->quit();
}

} // namespace

void Service::Private::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
            ::close(fd);
            continue;
        }
        // who is asking comes from the kernel; the limits keep one account from taking the service
        if (int(live.size()) >= config.maxConnections || perUser[cred.uid] >= config.maxPerUser) {
            if (perUser[cred.uid] == 0)
                perUser.erase(cred.uid);
            ::close(fd);
            continue;
        }
        ++perUser[cred.uid];
        auto* c = new Connection(fd, cred.uid, this);
        live.insert(c);
    }
}

Service::Service(ServiceConfig config, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(config))) {
    d->q = this;
}

Service::~Service() {
    for (Connection* c : QSet<Connection*>(d->live))
        c->drop(QStringLiteral("service ends"));
    if (d->listenFd >= 0)
        ::close(d->listenFd);
}

int Service::connections() const {
    return int(d->live.size());
}

bool readStationConnection(const QString& path, QString* line, QString* error) {
    line->clear();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    QByteArray text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *error = path + QStringLiteral(" is not a regular file");
    char buffer[4096];
    constexpr qsizetype kLimit = 64 * 1024;
    while (ok && text.size() <= kLimit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
        }
        if (n <= 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    if (ok && text.size() > kLimit) {
        *error = path + QStringLiteral(" is larger than 64 KiB");
        ok = false;
    }
    if (!ok)
        return false;
    for (const QByteArray& raw : text.split('\n')) {
        const QString l = QString::fromUtf8(raw).trimmed();
        if (l.startsWith(QLatin1String("journal="))) {
            *line = l.mid(8).trimmed();
            break;
        }
    }
    if (!line->isEmpty() && (st.st_mode & S_IROTH) && line->contains(QLatin1String("password"))) {
        line->clear();
        *error = path + QStringLiteral(" holds a password and everyone may read it (chmod o-r): not used");
        return false;
    }
    return true;
}

bool Service::listen(QString* error) {
    if (!d->config.journalConf.isEmpty()) {
        QString problem;
        if (!readStationConnection(d->config.journalConf, &d->config.stationConnection, &problem))
            std::fprintf(stderr, "examica-examd: %s\n", problem.toLocal8Bit().constData());
    }
    if (!d->registry.prepare()) {
        *error = QStringLiteral("cannot use the state folder ") + d->config.stateFolder;
        return false;
    }
    int fd = -1;
    const QByteArray listenPid = qgetenv("LISTEN_PID");
    if (d->config.socketPath.isEmpty()) {
        // socket activation: systemd passes the listening socket as descriptor 3
        if (listenPid.toLongLong() != qint64(::getpid()) || qgetenv("LISTEN_FDS").toInt() < 1) {
            *error = QStringLiteral("no socket: give --socket PATH or start through the socket unit");
            return false;
        }
        fd = 3;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        const QByteArray path = QFile::encodeName(d->config.socketPath);
        // The socket is bound and listening under a name of its own first and then renamed into place, so
        // that a client that finds the name can always connect (between bind and listen it would be refused).
        const QByteArray fresh = path + ".new" + QByteArray::number(qint64(::getpid()));
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (size_t(fresh.size()) >= sizeof addr.sun_path) {
            *error = QStringLiteral("socket path too long: ") + d->config.socketPath;
            return false;
        }
        std::memcpy(addr.sun_path, fresh.constData(), size_t(fresh.size()));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                *error = QStringLiteral("not a socket, left as it is: ") + d->config.socketPath;
                return false;
            }
            ::unlink(path.constData());
        }
        ::unlink(fresh.constData()); // a socket this process id left before, never anything else's name
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!bound || ::listen(fd, 256) != 0 || ::rename(fresh.constData(), path.constData()) != 0) {
            *error = QStringLiteral("cannot listen on ") + d->config.socketPath + QStringLiteral(": ") +
                     QString::fromLocal8Bit(std::strerror(errno));
            if (bound)
                ::unlink(fresh.constData());
            if (fd >= 0)
                ::close(fd);
            return false;
        }
    }
    d->listenFd = fd;
    d->acceptNote = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->acceptNote, &QSocketNotifier::activated, this, [this] { d->accept(); });
    return true;
}

} // namespace examica::exam
