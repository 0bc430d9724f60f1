// The recorder of a running test. Every record goes first into a local spool, a small SQLite file in the
// user's state folder, with one append and no flush on the caller's thread; a worker thread of the program
// makes the appends durable (one flush for all that came meanwhile) and sends them to the journal in batches,
// one transaction a batch. So a test never waits on the journal's lock, its disk or its network, and a large
// spool left by an outage is sent beside a running test instead of before it. Records are sent in the order
// they were made, and each carries its attempt's uid and sequence number, so that the journal applies it
// once even when it is sent twice (two programs sending the same spool, or a write whose answer was lost).
// A record the journal can never take (unreadable, of an unknown kind, with values of the wrong type, or
// refused for its values) is set aside in the spool, kept and counted, and the rest go on; a spool file that
// cannot be read at all is kept under a new name and a new one started.
#include "journal/journal_store.h"

#include "journal/sqlite_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace examica::journal {
namespace {

enum class Kind { Begin = 1, Answer = 2, Tick = 3, Finish = 4, Resume = 5 };

struct Event {
    Kind kind = Kind::Tick;
    QString uid;
    qint64 seq = 0;
    QJsonObject data;
};

QString iso(const QDateTime& t) {
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString();
}
QDateTime fromIso(const QString& s) {
    return s.isEmpty() ? QDateTime() : QDateTime::fromString(s, Qt::ISODate);
}

QString targetOf(const Config& c) {
    return c.backend == Backend::Postgres
               ? QStringLiteral("postgres:") + connectionWithoutPassword(c.connection)
               : QStringLiteral("sqlite:") + QFileInfo(c.sqlitePath).absoluteFilePath();
}

QJsonObject attemptJson(const Attempt& a) {
    QJsonArray numbers, kinds;
    for (const QuestionRow& r : a.questions) {
        numbers.append(r.number);
        kinds.append(int(r.kind));
    }
    return {{QStringLiteral("learner"), a.learner},
            {QStringLiteral("file"), a.packageFile},
            {QStringLiteral("hash"), a.packageHash},
            {QStringLiteral("title"), a.title},
            {QStringLiteral("host"), a.host},
            {QStringLiteral("started"), iso(a.started)},
            {QStringLiteral("ordering"), a.settings.ordering},
            {QStringLiteral("indication"), a.settings.indication},
            {QStringLiteral("attempts"), a.settings.attempts},
            {QStringLiteral("timer"), a.settings.timer},
            {QStringLiteral("hints"), a.settings.hints},
            {QStringLiteral("limit"), a.timeLimitMinutes},
            {QStringLiteral("numbers"), numbers},
            {QStringLiteral("kinds"), kinds}};
}

Attempt attemptOf(const QString& uid, const QJsonObject& o) {
    Attempt a;
    a.uid = uid;
    a.learner = o[QStringLiteral("learner")].toString();
    a.packageFile = o[QStringLiteral("file")].toString();
    a.packageHash = o[QStringLiteral("hash")].toString();
    a.title = o[QStringLiteral("title")].toString();
    a.host = o[QStringLiteral("host")].toString();
    a.started = fromIso(o[QStringLiteral("started")].toString());
    a.settings.ordering = o[QStringLiteral("ordering")].toInt();
    a.settings.indication = o[QStringLiteral("indication")].toInt();
    a.settings.attempts = o[QStringLiteral("attempts")].toInt();
    a.settings.timer = o[QStringLiteral("timer")].toInt();
    a.settings.hints = o[QStringLiteral("hints")].toInt();
    a.timeLimitMinutes = o[QStringLiteral("limit")].toInt();
    const QJsonArray numbers = o[QStringLiteral("numbers")].toArray(),
                     kinds = o[QStringLiteral("kinds")].toArray();
    for (qsizetype i = 0; i < numbers.size() && i < kinds.size(); ++i) {
        QuestionRow r;
        r.position = int(i) + 1;
        r.number = numbers[i].toInt();
        r.kind = QuestionKind(std::clamp(kinds[i].toInt(), 0, 3));
        a.questions.push_back(r);
    }
    return a;
}

bool apply(Store& store, const Event& e) {
    const QJsonObject& d = e.data;
    // on a station's journal every record names its attempt by the token (see SpoolingRecorder::submit)
    const AttemptKey key(e.uid, d[QStringLiteral("token")].toString());
    auto at = [&](const char* key) { return fromIso(d[QLatin1String(key)].toString()); };
    auto num = [&](const char* key) { return d[QLatin1String(key)].toInteger(); };
    switch (e.kind) {
    case Kind::Begin: {
        Attempt a = attemptOf(e.uid, d);
        a.token = key.token;
        return store.begin(&a);
    }
    case Kind::Answer: {
        QuestionRow r;
        r.position = int(num("position"));
        r.number = int(num("number"));
        r.status = int(num("status"));
        r.attempts = int(num("tries"));
        r.answer1 = d[QStringLiteral("a1")].toString();
        r.answer2 = d[QStringLiteral("a2")].toString();
        r.answer3 = d[QStringLiteral("a3")].toString();
        r.secondsOpen = int(num("seconds"));
        r.hintOpened = d[QStringLiteral("hint")].toBool();
        return store.answer(key, e.seq, r, int(num("right")), int(num("wrong")), num("elapsed"), at("at"));
    }
    case Kind::Tick:
        return store.tick(key, e.seq, num("elapsed"), at("at"));
    case Kind::Finish:
        return store.finish(key, e.seq, EndReason(std::clamp(int(num("reason")), 0, 4)), int(num("right")),
                            int(num("wrong")), int(num("skipped")), num("elapsed"), at("at"),
                            d[QStringLiteral("protocol")].toString());
    case Kind::Resume:
        return store.resume(key, e.seq, at("at"), d[QStringLiteral("host")].toString());
    }
    return false;
}

// --- checking a spooled record before it is sent

bool integral(const QJsonValue& v) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return d == std::floor(d) && std::abs(d) <= 9.0e15;
}

// Empty when the record can be applied, else what is wrong with it; fills *out.
QString checkRecord(int kind, const QString& uid, qint64 seq, const QString& payload, Event* out) {
    if (kind < int(Kind::Begin) || kind > int(Kind::Resume))
        return QStringLiteral("unknown kind %1").arg(kind);
    if (uid.isEmpty())
        return QStringLiteral("no attempt identifier");
    if (seq < 1)
        return QStringLiteral("sequence number %1").arg(seq);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("the record is not a JSON object (%1)").arg(parse.errorString());
    const QJsonObject o = doc.object();
    auto need = [&](std::initializer_list<const char*> keys, auto&& ok, const char* what) -> QString {
        for (const char* key : keys)
            if (!ok(o.value(QLatin1String(key))))
                return QStringLiteral("field %1 is not %2").arg(QLatin1String(key), QLatin1String(what));
        return {};
    };
    auto isText = [](const QJsonValue& v) { return v.isString(); };
    auto isTime = [](const QJsonValue& v) { return v.isString() && fromIso(v.toString()).isValid(); };
    auto isIntegers = [](const QJsonValue& v) {
        if (!v.isArray())
            return false;
        for (const QJsonValue& x : v.toArray())
            if (!integral(x))
                return false;
        return true;
    };
    QString why;
    switch (Kind(kind)) {
    case Kind::Begin:
        why = need({"learner", "file", "hash", "title", "host"}, isText, "text");
        if (why.isEmpty())
            why = need({"started"}, isTime, "a time");
        if (why.isEmpty())
            why = need({"ordering", "indication", "attempts", "timer", "hints", "limit"}, integral,
                       "a whole number");
        if (why.isEmpty())
            why = need({"numbers", "kinds"}, isIntegers, "a list of whole numbers");
        break;
    case Kind::Answer:
        why = need({"position", "number", "status", "tries", "seconds", "right", "wrong", "elapsed"},
                   integral, "a whole number");
        if (why.isEmpty())
            why = need({"a1", "a2", "a3"}, isText, "text");
        if (why.isEmpty())
            why = need(
                {"hint"}, [](const QJsonValue& v) { return v.isBool(); }, "true or false");
        if (why.isEmpty())
            why = need({"at"}, isTime, "a time");
        break;
    case Kind::Tick:
        why = need({"elapsed"}, integral, "a whole number");
        if (why.isEmpty())
            why = need({"at"}, isTime, "a time");
        break;
    case Kind::Finish:
        why = need({"reason", "right", "wrong", "skipped", "elapsed"}, integral, "a whole number");
        if (why.isEmpty())
            why = need({"at"}, isTime, "a time");
        if (why.isEmpty())
            why = need({"protocol"}, isText, "text");
        break;
    case Kind::Resume:
        why = need({"at"}, isTime, "a time");
        if (why.isEmpty())
            why = need({"host"}, isText, "text");
        break;
    }
    if (!why.isEmpty())
        return why;
    out->kind = Kind(kind);
    out->uid = uid;
    out->seq = seq;
    out->data = o;
    return {};
}

QString payloadOf(const Event& e) {
    return QString::fromUtf8(QJsonDocument(e.data).toJson(QJsonDocument::Compact));
}

// --- the spool file

struct SpoolRow {
    qint64 id = 0;
    QString uid;
    qint64 seq = 0;
    int kind = 0;
    QString payload;
};

// The lock under which every connection of this process to one spool writes. The threads of one program
// (the exam service's tests, the worker) take their turns here rather than in SQLite's busy handler, which
// sleeps in growing steps and lets a writer wait many times as long as the writes before it took.
std::mutex& processWriteLock(const QString& path) {
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    std::unique_ptr<std::mutex>& m = locks[path];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

// One connection to the spool, used by one thread. No commit flushes, so that no write holds the spool's
// lock while a disk flushes: the caller's connection appends (and never checkpoints, which would flush); the
// worker makes the appends durable with sync(), then checkpoints outside any write. What the worker removes
// after sending needs no flush: a removal lost in a crash only sends those records once more, which the
// journal ignores.
class Spool {
  public:
    enum class Mode { Append, Send };

    Spool(const QString& path, Mode mode) : m_mode(mode) {
        m_name = QStringLiteral("examica-spool-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        guardSqliteFiles();
        const QFileInfo file(path);
        QString error;
        const QString folder = linkFreeFolder(file.absolutePath(), &error);
        if (folder.isEmpty()) {
            m_problem = error;
            return;
        }
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_path = folder + QLatin1Char('/') + file.fileName();
        m_writeLock = &processWriteLock(m_path);
        const std::lock_guard lock(*m_writeLock); // the first opening makes the tables
        for (int round = 0; round < 2 && !m_ok; ++round) {
            const auto before = identity();
            QString why;
            if (open(&why))
                break;
            close();
            if (!m_unreadable || identity() != before || !setAside()) {
                m_problem = why;
                break; // another program set it aside meanwhile, or it cannot be moved: try again later
            }
        }
    }
    ~Spool() { close(); }

    bool ok() const { return m_ok; }
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }
    // The name a spool that could not be read was kept under by this opening, if any.
    QString keptAs() const { return m_keptAs; }

    bool addAll(const QString& target, const std::vector<Event>& events) {
        std::vector<std::pair<const QString*, const Event*>> records;
        for (const Event& e : events)
            records.emplace_back(&target, &e);
        return addRecords(records);
    }
    // Records of any journals, in this order, in one transaction.
    bool addRecords(const std::vector<std::pair<const QString*, const Event*>>& records) {
        if (!m_ok || records.empty())
            return m_ok;
        const std::lock_guard lock(*m_writeLock);
        const bool one = records.size() == 1; // a statement of its own is its own transaction
        if (!one && !transaction())
            return false;
        QSqlQuery q(db());
        q.prepare(
            QStringLiteral("INSERT INTO spool (target, uid, seq, kind, payload) VALUES (?, ?, ?, ?, ?)"));
        for (const auto& [target, e] : records) {
            for (const QVariant& v : QVariantList{*target, e->uid, e->seq, int(e->kind), payloadOf(*e)})
                q.addBindValue(v);
            if (!q.exec())
                return one ? false : rollback();
        }
        return one || commit();
    }
    // Lets the log start again from its beginning once everything in it is in the file (the caller's
    // connection never does this, so that no append waits for a flush).
    void checkpoint() {
        if (m_ok)
            QSqlQuery(db()).exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    }
    qint64 count(const QString& target, const char* table = "spool") {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE target = ?").arg(QLatin1String(table)));
        q.addBindValue(target);
        return m_ok && q.exec() && q.next() ? q.value(0).toLongLong() : -1;
    }
    // The first records of the target in the order they were made.
    std::vector<SpoolRow> batch(const QString& target, int limit) {
        return rows(QStringLiteral("WHERE target = ? ORDER BY id LIMIT %1").arg(limit), {target});
    }
    // The records of one attempt, and the starts of every attempt that waits.
    std::vector<SpoolRow> rowsOf(const QString& target, const QString& uid) {
        return rows(QStringLiteral("WHERE uid = ? AND target = ? ORDER BY seq, id"), {uid, target});
    }
    std::vector<SpoolRow> begins(const QString& target) {
        return rows(QStringLiteral("WHERE kind = 1 AND target = ? ORDER BY id"), {target});
    }
    bool remove(const std::vector<qint64>& ids) {
        if (ids.empty())
            return m_ok;
        const std::lock_guard lock(*m_writeLock);
        if (!m_ok || !transaction())
            return false;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
        for (qint64 id : ids) {
            q.addBindValue(id);
            if (!q.exec())
                return rollback();
        }
        return commit();
    }
    // Moves records the journal can never take into spool_aside, each with the reason.
    bool setAsideRecords(const QString& target, const std::vector<std::pair<SpoolRow, QString>>& rows) {
        const std::lock_guard lock(*m_writeLock);
        if (!m_ok || !transaction())
            return false;
        QSqlQuery ins(db()), del(db());
        ins.prepare(
            QStringLiteral("INSERT INTO spool_aside (target, uid, seq, kind, payload, reason, set_aside) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        del.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
        const QString now = iso(QDateTime::currentDateTime());
        for (const auto& [r, reason] : rows) {
            for (const QVariant& v : QVariantList{target, r.uid, r.seq, r.kind, r.payload, reason, now})
                ins.addBindValue(v);
            del.addBindValue(r.id);
            if (!ins.exec() || !del.exec())
                return rollback();
        }
        return commit();
    }
    std::vector<SetAsideRecord> asideList(const QString& target, int limit) {
        std::vector<SetAsideRecord> out;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT uid, seq, kind, reason, set_aside FROM spool_aside WHERE target = ? "
                                 "ORDER BY id LIMIT %1")
                      .arg(limit));
        q.addBindValue(target);
        if (m_ok && q.exec())
            while (q.next())
                out.push_back({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toInt(),
                               q.value(3).toString(), q.value(4).toString()});
        return out;
    }
    // Makes every append so far durable (the caller's appends are not flushed).
    bool sync() { return m_ok && (syncFile(m_path + QStringLiteral("-wal")) || syncFile(m_path)); }

  private:
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool open(QString* why) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(m_path);
        d.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_mode == Mode::Append ? 1000 : 3000));
        auto failed = [&](const QSqlError& e) {
            const QString special = specialFileProblem(m_path);
            const int code = e.nativeErrorCode().toInt() & 0xff;
            // not a database (26), damaged (11), or not a regular file: it cannot be read, ever
            m_unreadable = !special.isEmpty() || code == 26 || code == 11;
            *why = special.isEmpty() ? e.text() : special;
            return false;
        };
        if (!d.open())
            return failed(d.lastError());
        QSqlQuery q(d);
        for (const char* sql :
             {"PRAGMA journal_mode=WAL",
              "CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "target TEXT NOT NULL, uid TEXT NOT NULL, seq INTEGER NOT NULL, "
              "kind INTEGER NOT NULL, payload TEXT NOT NULL)",
              "CREATE TABLE IF NOT EXISTS spool_aside (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "target TEXT NOT NULL, uid TEXT NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL, "
              "payload TEXT NOT NULL, reason TEXT NOT NULL, set_aside TEXT NOT NULL)",
              // an append touches the table and one index; the starts have a small index of their own
              "CREATE INDEX IF NOT EXISTS spool_uid ON spool (uid, seq)",
              "CREATE INDEX IF NOT EXISTS spool_begins ON spool (target) WHERE kind = 1"})
            if (!q.exec(QString::fromLatin1(sql)))
                return failed(q.lastError());
        // a table of the right name but other columns is no spool of ours either
        if (!q.exec(QStringLiteral("SELECT id, target, uid, seq, kind, payload FROM spool LIMIT 0"))) {
            failed(q.lastError());
            m_unreadable = true;
            return false;
        }
        // a write adds to the log and nothing else: no flush, no checkpoint inside a write
        for (const char* sql : {"PRAGMA synchronous=NORMAL", "PRAGMA wal_autocheckpoint=0"})
            if (!q.exec(QString::fromLatin1(sql)))
                return failed(q.lastError());
        m_ok = true;
        return true;
    }
    void close() {
        {
            QSqlDatabase d = QSqlDatabase::database(m_name, false);
            if (d.isValid())
                d.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_ok = false;
    }
    std::pair<qint64, qint64> identity() const {
        struct stat st {};
        if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
            return {-1, -1};
        return {qint64(st.st_dev), qint64(st.st_ino)};
    }
    // Keeps an unreadable spool (and its logs) under a new name beside it; the next open starts a new one.
    bool setAside() {
        const QFileInfo file(m_path);
        const QString stem = file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
                             QStringLiteral("-unreadable-") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) +
                             QLatin1Char('.') + file.suffix();
        bool moved = false;
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            struct stat st {};
            if (::lstat(QFile::encodeName(m_path + suffix).constData(), &st) != 0)
                continue;
            if (::rename(QFile::encodeName(m_path + suffix).constData(),
                         QFile::encodeName(stem + suffix).constData()) != 0)
                return false;
            moved = true;
        }
        if (moved) {
            m_keptAs = stem;
            qWarning("examica: the journal spool could not be read; it was kept as %s and a new one started",
                     qPrintable(stem));
        }
        m_unreadable = false;
        return moved;
    }
    std::vector<SpoolRow> rows(const QString& tail, const QVariantList& values) {
        std::vector<SpoolRow> out;
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT id, uid, seq, kind, payload FROM spool ") + tail);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!m_ok || !q.exec())
            return out;
        while (q.next())
            out.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong(),
                           q.value(3).toInt(), q.value(4).toString()});
        return out;
    }
    bool transaction() { return QSqlQuery(db()).exec(QStringLiteral("BEGIN IMMEDIATE")); }
    bool commit() {
        if (QSqlQuery(db()).exec(QStringLiteral("COMMIT")))
            return true;
        return rollback();
    }
    bool rollback() {
        QSqlQuery(db()).exec(QStringLiteral("ROLLBACK"));
        return false;
    }

    Mode m_mode;
    std::mutex* m_writeLock = nullptr;
    QString m_name, m_path, m_problem, m_keptAs;
    bool m_ok = false;
    bool m_unreadable = false;
};

// The appends of the threads of this process to one spool, made in groups: a thread that finds no append
// under way writes what every other thread has handed in meanwhile, its own record among them, in one
// transaction, and tells each how it went. The tests of the exam service then cost one write of the spool for
// many answers, and no thread waits behind a queue of the others' writes. Each thread waits for its own
// record, so the records of one attempt stay in their order.
class AppendGroup {
  public:
    bool append(Spool& spool, const QString& target, const Event& e) {
        std::unique_lock lock(m_mutex);
        const quint64 ticket = ++m_tickets;
        m_queue.push_back({ticket, &target, &e});
        for (;;) {
            if (const auto it = m_results.find(ticket); it != m_results.end()) {
                const bool ok = it->second;
                m_results.erase(it);
                return ok;
            }
            if (!m_writing)
                break;
            m_done.wait(lock);
        }
        m_writing = true;
        std::vector<Pending> group(m_queue.begin(), m_queue.end());
        m_queue.clear();
        lock.unlock();
        std::vector<std::pair<const QString*, const Event*>> records;
        for (const Pending& p : group)
            records.emplace_back(p.target, p.event);
        const bool ok = spool.addRecords(records); // the waiting threads keep their records alive
        lock.lock();
        for (const Pending& p : group)
            m_results[p.ticket] = ok;
        m_writing = false;
        m_done.notify_all();
        const bool mine = m_results[ticket];
        m_results.erase(ticket);
        return mine;
    }

  private:
    struct Pending {
        quint64 ticket;
        const QString* target;
        const Event* event;
    };
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Pending> m_queue;
    std::map<quint64, bool> m_results;
    quint64 m_tickets = 0;
    bool m_writing = false;
};

AppendGroup& appendGroup(const QString& spoolPath) {
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<AppendGroup>> groups;
    std::lock_guard lock(guard);
    std::unique_ptr<AppendGroup>& g = groups[spoolPath];
    if (!g)
        g = std::make_unique<AppendGroup>();
    return *g;
}

// --- sending

constexpr int kBatch = 500;

// The journal as a thread of the program reaches it: opened on demand (in that thread, which alone uses it),
// and after a failure tried again no sooner than config.retryMs later. A write or a question waits for another
// program's lock only a moment and is tried again later, so that between tries the spool is kept small and a
// test's thread is not held.
class JournalOnDemand {
  public:
    explicit JournalOnDemand(const Config& config) : m_config(config) {
        m_config.busyTimeoutMs = std::min(m_config.busyTimeoutMs, 1000);
    }
    Store* store() {
        if (m_store)
            return m_store.get();
        if (m_down.isValid() && m_down.elapsed() < m_config.retryMs)
            return nullptr;
        QString error;
        m_store = Store::open(m_config, &error);
        if (!m_store) {
            m_down.start();
            return nullptr;
        }
        m_down.invalidate();
        return m_store.get();
    }
    Store* current() const { return m_store.get(); }
    void lost() {
        m_store.reset();
        m_down.start();
    }
    void retryNow() { m_down.invalidate(); }
    void close() { m_store.reset(); }

  private:
    Config m_config;
    std::unique_ptr<Store> m_store;
    QElapsedTimer m_down;
};

// The sending side: the spool's records into the journal, in order.
class Delivery {
  public:
    explicit Delivery(const Config& config) : m_journal(config), m_target(targetOf(config)) {}

    Store* store() { return m_journal.store(); }
    void lost() { m_journal.lost(); }
    void retryNow() { m_journal.retryNow(); }

    // Sends the spool's records of this journal, a batch at a time, until none is left (true), the journal
    // fails (false) or stop() says so (false). *sent counts the records applied.
    bool sendSpool(Spool& spool, const std::function<bool()>& stop, qint64* sent) {
        for (;;) {
            if (stop && stop())
                return false;
            const std::vector<SpoolRow> rows = spool.batch(m_target, kBatch);
            if (rows.empty())
                return spool.count(m_target) == 0;
            std::vector<std::pair<SpoolRow, QString>> bad;
            std::vector<std::pair<qint64, Event>> good;
            for (const SpoolRow& r : rows) {
                Event e;
                const QString why = checkRecord(r.kind, r.uid, r.seq, r.payload, &e);
                if (why.isEmpty())
                    good.emplace_back(r.id, std::move(e));
                else
                    bad.emplace_back(r, why);
            }
            if (!bad.empty() && !spool.setAsideRecords(m_target, bad))
                return false;
            if (good.empty())
                continue;
            if (!store())
                return false;
            std::vector<qint64> done;
            if (applyAll(good)) {
                for (const auto& g : good)
                    done.push_back(g.first);
            } else {
                // a record the journal refuses, or the journal went away: find out one record at a time
                for (const auto& [id, e] : good) {
                    if (apply(*m_journal.current(), e)) {
                        done.push_back(id);
                        continue;
                    }
                    if (!m_journal.current()->lastErrorIsPermanent()) {
                        lost();
                        spool.remove(done);
                        *sent += qint64(done.size());
                        return false;
                    }
                    const auto row =
                        std::find_if(rows.begin(), rows.end(), [&](const SpoolRow& r) { return r.id == id; });
                    if (!spool.setAsideRecords(m_target, {{*row, m_journal.current()->lastError()}}))
                        return false;
                }
            }
            if (!spool.remove(done))
                return false;
            *sent += qint64(done.size());
        }
    }
    // Records that could not go into a spool: sent straight away; false leaves them all to try again.
    bool sendDirect(const std::vector<Event>& events) {
        if (events.empty())
            return true;
        if (!store())
            return false;
        std::vector<std::pair<qint64, Event>> all;
        for (const Event& e : events)
            all.emplace_back(0, e);
        if (applyAll(all))
            return true;
        lost();
        return false;
    }

  private:
    bool applyAll(const std::vector<std::pair<qint64, Event>>& events) {
        Store& store = *m_journal.current();
        if (!store.beginBatch())
            return false;
        for (const auto& item : events)
            if (!apply(store, item.second)) {
                store.endBatch(false);
                return false;
            }
        return store.endBatch(true);
    }

    JournalOnDemand m_journal;
    QString m_target;
};

// How long a lease lasts after its last renewal: two and a half minute ticks.
constexpr int kLeaseSeconds = 150;

// A running attempt this program holds, as the test's thread and the worker share it: the test's thread
// says what to renew with (its latest record's clock), the worker renews the lease in the journal after it
// has sent what waits and leaves here what the journal answered. Neither waits on the other for long.
struct HeldAttempt {
    std::mutex mutex;
    QString uid, token, holder, host;
    QString firstHash; // the token's hash, set with the first renewal of a new attempt
    QDateTime at;      // the clock of the latest record
    qint64 elapsed = 0;
    int extraMinutes = 0; // as the journal last told
    bool due = true;      // a record came since the last renewal: the lease is renewed in the next round
    std::chrono::steady_clock::time_point renewed{}; // the last renewal the journal granted or refused
    bool lost = false;    // another holder has taken the attempt over
    QString lostTo;       // its machine
};

// The worker of a program that sends the spool of one journal: at once, whenever a record is added, and on
// a timer. One per journal and spool in a process, shared by the recorders and the modules that keep it.
class Sender {
  public:
    explicit Sender(const Config& config) : m_config(config) {
        m_thread = std::thread([this] { run(); });
    }
    ~Sender() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_wake = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Records the caller could not append to the spool; they are appended (or sent) by the worker, in order.
    void enqueue(const Event& e) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(e);
            m_wake = true;
        }
        m_cv.notify_all();
    }
    bool queueEmpty() {
        std::lock_guard lock(m_mutex);
        return m_queue.empty();
    }
    // The attempts whose leases this worker renews, and the one that no longer needs it.
    void hold(const std::shared_ptr<HeldAttempt>& held) {
        std::lock_guard lock(m_mutex);
        m_held[held->uid] = held;
    }
    void release(const std::shared_ptr<HeldAttempt>& held) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_held.find(held->uid); it != m_held.end() && it->second == held)
            m_held.erase(it);
    }
    // The attempts the recorders of this program ended (finished or abandoned).
    void markEnded(const QString& uid) {
        std::lock_guard lock(m_mutex);
        m_ended.insert(uid);
    }
    bool ended(const QString& uid) {
        std::lock_guard lock(m_mutex);
        return m_ended.count(uid) > 0;
    }
    void wake() {
        {
            std::lock_guard lock(m_mutex);
            m_wake = true;
        }
        m_cv.notify_all();
    }
    // Waits for a whole round of sending that began after this call; true when nothing waited after it.
    bool sendWaiting(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        std::unique_lock lock(m_mutex);
        for (;;) {
            const quint64 wanted = m_started + 1;
            m_wake = true;
            m_retryNow = true;
            m_cv.notify_all();
            const bool done = m_doneCv.wait_for(
                lock, std::chrono::milliseconds(std::max<qint64>(0, timeoutMs - clock.elapsed())),
                [&] { return m_finished >= wanted; });
            if (!done)
                return false;
            if (m_lastEmpty)
                return true;
            if (m_lastFailed || clock.elapsed() >= timeoutMs)
                return false;
        }
    }

  private:
    void run() {
        Delivery delivery(m_config);
        std::unique_ptr<Spool> spool;
        std::vector<Event> held; // records no spool could take, oldest first
        const auto period = std::chrono::milliseconds(m_config.retryMs > 0 ? m_config.retryMs : 1000);
        QElapsedTimer finalRound;
        for (bool last = false;;) {
            std::vector<Event> fresh;
            bool renewAll = false;
            {
                std::unique_lock lock(m_mutex);
                if (!last)
                    m_cv.wait_for(lock, period, [&] { return m_wake; });
                m_wake = false;
                last = m_stop;
                ++m_started;
                fresh.assign(m_queue.begin(), m_queue.end());
                m_queue.clear();
                renewAll = m_retryNow;
                if (m_retryNow || last) {
                    m_retryNow = false;
                    delivery.retryNow(); // asked to send now: the journal is tried again at once
                }
            }
            held.insert(held.end(), fresh.begin(), fresh.end());
            bool empty = false, failed = false;
            if (!spool && held.empty() && !QFileInfo::exists(m_config.spoolPath)) {
                empty = true; // nothing was ever spooled here: no spool is made for nothing
            } else {
                if (!spool || !spool->ok())
                    spool = std::make_unique<Spool>(m_config.spoolPath, Spool::Mode::Send);
                if (spool->ok()) {
                    if (spool->addAll(targetOf(m_config), held))
                        held.clear();
                    spool->sync(); // the caller's appends, all at once
                    qint64 sent = 0;
                    const bool allSent = delivery.sendSpool(
                        *spool, [&] { return pastFinalSend(finalRound); }, &sent);
                    failed = !allSent;
                    empty = allSent && held.empty();
                    spool->checkpoint();
                } else {
                    spool.reset();
                    failed = !delivery.sendDirect(held);
                    if (!failed)
                        held.clear();
                    empty = held.empty();
                }
            }
            if (!last)
                renewLeases(delivery, renewAll);
            {
                std::lock_guard lock(m_mutex);
                m_finished = m_started;
                m_lastEmpty = empty && m_queue.empty();
                m_lastFailed = failed;
                m_doneCv.notify_all();
            }
            if (last) {
                // the program ends: what waits is tried for a moment more (other programs may hold the
                // journal's lock just now); the rest goes at the next start
                if ((empty && queueEmpty()) || pastFinalSend(finalRound))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!held.empty())
            qWarning("examica: %d journal records could not be written nor spooled", int(held.size()));
    }

    // Renews the lease of every attempt this program holds, once what waits is in the journal, at every
    // round (a record, or the timer): on the holder's clock as of its latest record, so that on SQLite a
    // program whose test stands still holds no longer than its records say. What the journal answers (the
    // teachers' minutes, or another holder) goes back to the test's thread.
    static constexpr std::chrono::seconds kRenewEvery{20};
    void renewLeases(Delivery& delivery, bool everyone) {
        std::vector<std::shared_ptr<HeldAttempt>> held;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [uid, h] : m_held)
                held.push_back(h);
        }
        // The attempts that recorded something since their last renewal (an answer, a minute's tick, the
        // start), and the rest once in a while (so that a teacher's minutes arrive while a learner reads),
        // all in one transaction: a service that holds the attempts of a whole class writes the journal once
        // a round, not once per learner. Asked to send now, every lease is renewed.
        const auto now = std::chrono::steady_clock::now();
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const std::shared_ptr<HeldAttempt>& h) {
                                      std::lock_guard lock(h->mutex);
                                      return h->lost ||
                                             !(everyone || h->due || now - h->renewed >= kRenewEvery);
                                  }),
                   held.end());
        if (held.empty())
            return;
        Store* store = delivery.store();
        if (!store)
            return; // the journal is away: the leases are renewed once it is back
        const bool batch = held.size() > 1 && store->beginBatch();
        std::vector<std::pair<std::shared_ptr<HeldAttempt>, Hold>> answers;
        for (const std::shared_ptr<HeldAttempt>& h : held) {
            HoldRequest r;
            {
                std::lock_guard lock(h->mutex);
                h->due = false;
                r.uid = h->uid;
                r.secret = h->token;
                r.newTokenHash = h->firstHash;
                r.holder = h->holder;
                r.host = h->host;
                r.elapsedSeconds = h->elapsed;
                r.at = h->at;
            }
            r.leaseSeconds = kLeaseSeconds;
            std::optional<Hold> answer = store->hold(r);
            if (!answer) {
                if (batch)
                    store->endBatch(false);
                for (const std::shared_ptr<HeldAttempt>& again : held) {
                    std::lock_guard lock(again->mutex);
                    again->due = true; // renewed once the journal is back
                }
                delivery.lost();
                return;
            }
            answers.emplace_back(h, std::move(*answer));
        }
        if (batch && !store->endBatch(true)) {
            for (const std::shared_ptr<HeldAttempt>& again : held) {
                std::lock_guard lock(again->mutex);
                again->due = true;
            }
            delivery.lost();
            return;
        }
        for (auto& [h, answer] : answers) {
            std::lock_guard lock(h->mutex);
            h->renewed = now;
            switch (answer.result) {
            case HoldResult::Granted:
                h->firstHash.clear();
                h->extraMinutes = std::max(h->extraMinutes, answer.extraMinutes);
                break;
            case HoldResult::Held:
            case HoldResult::BadSecret:
                h->lost = true;
                h->lostTo = answer.host;
                break;
            case HoldResult::Gone:
                h->due = true; // not in the journal yet (its start waits in the spool), or ended
                break;
            }
        }
    }

    // At the end of a program what waits is still sent for a moment; the rest goes at the next start.
    bool pastFinalSend(QElapsedTimer& since) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_stop)
                return false;
        }
        if (!since.isValid())
            since.start();
        return since.elapsed() > kFinalSendMs;
    }
    static constexpr qint64 kFinalSendMs = 2000;

    Config m_config;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv, m_doneCv;
    std::deque<Event> m_queue;
    bool m_wake = true; // the first round sends what an earlier program left
    bool m_stop = false;
    bool m_retryNow = false;
    quint64 m_started = 0, m_finished = 0;
    bool m_lastEmpty = false, m_lastFailed = false;
    std::map<QString, std::shared_ptr<HeldAttempt>> m_held;
    std::set<QString> m_ended;
};

std::shared_ptr<Sender> senderFor(const Config& config) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<Sender>> senders;
    const QString key = targetOf(config) + QLatin1Char('\n') + QFileInfo(config.spoolPath).absoluteFilePath();
    std::lock_guard lock(mutex);
    if (std::shared_ptr<Sender> s = senders[key].lock())
        return s;
    auto s = std::make_shared<Sender>(config);
    senders[key] = s;
    return s;
}

// Applies spooled records of an attempt to it as the journal would.
void overlay(Attempt* a, const std::vector<SpoolRow>& rows, qint64* lastSeq) {
    for (const SpoolRow& r : rows) {
        Event e;
        if (!checkRecord(r.kind, r.uid, r.seq, r.payload, &e).isEmpty())
            continue;
        *lastSeq = std::max(*lastSeq, e.seq);
        const QJsonObject& d = e.data;
        auto num = [&](const char* key) { return d[QLatin1String(key)].toInteger(); };
        switch (e.kind) {
        case Kind::Begin:
            break;
        case Kind::Answer: {
            const int position = int(num("position"));
            if (position >= 1 && position <= int(a->questions.size())) {
                QuestionRow& q = a->questions[size_t(position - 1)];
                q.status = int(num("status"));
                q.attempts = int(num("tries"));
                q.answer1 = d[QStringLiteral("a1")].toString();
                q.answer2 = d[QStringLiteral("a2")].toString();
                q.answer3 = d[QStringLiteral("a3")].toString();
                q.secondsOpen = int(num("seconds"));
                q.hintOpened = d[QStringLiteral("hint")].toBool();
            }
            a->right = int(num("right"));
            a->wrong = int(num("wrong"));
            a->elapsedSeconds = num("elapsed");
            a->lastSeen = fromIso(d[QStringLiteral("at")].toString());
            break;
        }
        case Kind::Tick:
            a->elapsedSeconds = num("elapsed");
            a->lastSeen = fromIso(d[QStringLiteral("at")].toString());
            break;
        case Kind::Resume:
            ++a->resumes;
            a->lastSeen = fromIso(d[QStringLiteral("at")].toString());
            break;
        case Kind::Finish:
            a->state = EndReason(num("reason")) == EndReason::Abandoned ? AttemptState::Abandoned
                                                                        : AttemptState::Finished;
            break;
        }
    }
}

// The tokens' folder: the configured one, else beside the spool in the user's state folder.
QString tokenFolderOf(const Config& c) {
    if (!c.tokenFolder.isEmpty())
        return c.tokenFolder;
    return c.spoolPath.isEmpty() ? QString()
                                 : QFileInfo(c.spoolPath).absolutePath() + QStringLiteral("/attempts");
}

// A new secret token: 256 random bits as hex.
QString newToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// What the test's threads ask the journal themselves (an unfinished attempt, taking one over, where a
// recording goes on): one connection per program and journal, on a thread of its own that every recorder of
// the program shares, so that a service whose class starts at once opens one connection, not one a learner.
class Asker {
  public:
    explicit Asker(const Config& config) : m_journal(config) {
        m_thread = std::thread([this] { loop(); });
    }
    ~Asker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Runs f(*this) on the asker's thread, after the questions asked before it, and returns what f returns.
    template <class F> auto run(F f) -> decltype(f(std::declval<Asker&>())) {
        std::packaged_task<decltype(f(std::declval<Asker&>()))()> task([&] { return f(*this); });
        auto done = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.emplace_back([&task] { task(); });
        }
        m_cv.notify_all();
        return done.get();
    }
    // On the asker's thread: the journal (see JournalOnDemand).
    Store* store() { return m_journal.store(); }
    void lost() { m_journal.lost(); }

  private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
        m_journal.close(); // in the thread that opened it
    }

    JournalOnDemand m_journal;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
};

std::shared_ptr<Asker> askerFor(const Config& config) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<Asker>> askers;
    const QString key = targetOf(config);
    std::lock_guard lock(mutex);
    if (std::shared_ptr<Asker> a = askers[key].lock())
        return a;
    auto a = std::make_shared<Asker>(config);
    askers[key] = a;
    return a;
}

class SpoolingRecorder final : public Recorder {
  public:
    SpoolingRecorder(const Config& config, std::shared_ptr<TokenKeeper> keeper,
                     std::shared_ptr<HolderIdentity> identity)
        : m_config(config), m_target(targetOf(config)), m_sender(senderFor(config)),
          m_keeper(keeper ? std::move(keeper) : folderTokenKeeper(tokenFolderOf(config))),
          m_identity(identity ? std::move(identity)
                              : std::make_shared<HolderIdentity>(tokenFolderOf(config))),
          m_asker(askerFor(config)) {}
    ~SpoolingRecorder() override { releaseHeld(); }

    // The journal's unfinished attempt with what still waits in the spool for it, or one that so far exists
    // only in the spool: the spool is read first, so that a record sent meanwhile is in the journal.
    std::optional<Attempt> unfinished(const QString& learner, const QString& packageHash) override {
        std::vector<Attempt> candidates;
        if (Spool* spool = appendSpool())
            for (const SpoolRow& r : spool->begins(m_target)) {
                Event e;
                if (!checkRecord(r.kind, r.uid, r.seq, r.payload, &e).isEmpty())
                    continue;
                Attempt a = attemptOf(e.uid, e.data);
                if (a.learner == learner && a.packageHash == packageHash) {
                    a.questionCount = int(a.questions.size());
                    a.lastSeen = a.started;
                    candidates.push_back(std::move(a));
                }
            }
        {
            std::optional<Attempt> a = storeUnfinished(learner, packageHash);
            if (a) {
                candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                                [&](const Attempt& c) { return c.uid == a->uid; }),
                                 candidates.end());
                candidates.push_back(std::move(*a));
            }
        }
        // The latest that still runs once its spooled records are applied (of two started at once, the one
        // found last): the newest first, and only as far as needed, since the spool may hold the starts of
        // many running attempts (the exam service's) and each costs two reads.
        std::reverse(candidates.begin(), candidates.end());
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Attempt& x, const Attempt& y) { return x.started > y.started; });
        for (Attempt& a : candidates) {
            // one this program ended itself (any of its recorders: the service's sessions), whose end may
            // not yet be in the journal nor even in the spool
            if (m_sender->ended(a.uid))
                continue;
            std::vector<SpoolRow> rows;
            if (Spool* spool = appendSpool())
                rows = spool->rowsOf(m_target, a.uid);
            const bool begunHere = std::any_of(rows.begin(), rows.end(),
                                               [](const SpoolRow& r) { return r.kind == int(Kind::Begin); });
            qint64 last = 1;
            if (a.id > 0 || !begunHere) {
                // The journal again, after the spool: what the worker took out of the spool since the first
                // read (its end, its latest answers) is in the journal now. One whose start has left the
                // spool for a journal that cannot be asked now is not offered: it may have ended there.
                std::optional<Attempt> fresh = storeUnfinished(learner, packageHash);
                if (fresh && fresh->uid == a.uid) {
                    a = std::move(*fresh);
                    last = std::max<qint64>(storeLastSeq(keyOf(a.uid)), 1);
                } else {
                    continue;
                }
            }
            overlay(&a, rows, &last);
            m_lastSeq[a.uid] = last;
            if (a.state == AttemptState::Running)
                return std::move(a);
        }
        return std::nullopt;
    }
    void begin(Attempt* a) override {
        if (a->uid.isEmpty())
            a->uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (a->host.isEmpty())
            a->host = QSysInfo::machineHostName();
        m_uid = a->uid;
        m_seq = 1;
        const QString token = newToken();
        if (!m_keeper->keep(m_uid, token))
            qWarning("examica: the token of a new attempt could not be kept");
        submit({Kind::Begin, m_uid, m_seq, attemptJson(*a)}, token);
        // the worker takes the lease with the start's record, and the journal keeps the token's hash
        holdAttempt(m_uid, token, secretHash(token), a->started, 0);
    }
    Hold take(const Attempt& a, const QString& code, const QDateTime& at) override {
        const QString kept = m_keeper->token(a.uid);
        const qint64 elapsed = a.started.isValid() ? std::max<qint64>(0, a.started.secsTo(at)) : 0;
        // The attempt is only in this user's spool, or the journal cannot be asked: only the token this
        // user's program kept lets it go on, on this program's clock. Without it the attempt is left as it
        // is and a new one starts.
        auto offline = [&] {
            Hold h = Recorder::take(a, code, at);
            if (kept.isEmpty())
                h.result = HoldResult::Gone;
            else
                m_taken = {a.uid, kept};
            return h;
        };
        if (a.id <= 0 || !reachStore())
            return offline();
        const QString token = newToken();
        HoldRequest r;
        r.uid = a.uid;
        r.secret = code.isEmpty() ? kept : code;
        r.newTokenHash = secretHash(token);
        r.holder = m_identity->name();
        r.host = m_identity->host();
        r.leaseSeconds = kLeaseSeconds;
        r.elapsedSeconds = elapsed;
        r.at = at;
        std::optional<Hold> h = storeHold(r);
        if (h && h->result == HoldResult::Held && m_identity->isGone(h->holder)) {
            // the holder was a program of this machine and user that has died
            r.replace = h->holder;
            h = storeHold(r);
        }
        if (!h) {
            lost();
            return offline();
        }
        if (h->result == HoldResult::Granted) {
            m_taken = {a.uid, token};
            if (!m_keeper->keep(a.uid, token))
                qWarning("examica: the token of a continued attempt could not be kept");
            if (m_config.station && a.questions.empty()) {
                // continued with a code: its answers can be read now that this station holds it
                h->attempt = m_asker->run([&](Asker& k) {
                    Store* s = k.store();
                    return s ? s->running(token) : std::optional<Attempt>();
                });
                if (h->attempt) {
                    qint64 last = std::max<qint64>(storeLastSeq(AttemptKey(a.uid, token)), 1);
                    if (Spool* spool = appendSpool())
                        overlay(&*h->attempt, spool->rowsOf(m_target, a.uid), &last);
                    m_lastSeq[a.uid] = last;
                }
            }
        }
        return *h;
    }
    int extraMinutes() const override {
        if (!m_held)
            return 0;
        std::lock_guard lock(m_held->mutex);
        return m_held->extraMinutes;
    }
    QString takenBy() const override {
        if (!m_held)
            return {};
        std::lock_guard lock(m_held->mutex);
        return m_held->lost ? (m_held->lostTo.isEmpty() ? QStringLiteral("?") : m_held->lostTo) : QString();
    }
    void resume(const Attempt& a, const QDateTime& at) override {
        m_uid = a.uid;
        if (m_taken.first == a.uid)
            holdAttempt(a.uid, m_taken.second, QString(), at, a.elapsedSeconds);
        m_seq = lastSeqOf(a.uid);
        submit({Kind::Resume,
                m_uid,
                ++m_seq,
                {{QStringLiteral("at"), iso(at)}, {QStringLiteral("host"), QSysInfo::machineHostName()}}});
    }
    void abandon(const Attempt& a, const QDateTime& at) override {
        const QString token = keyOf(a.uid).token;
        m_keeper->forget(a.uid);
        m_sender->markEnded(a.uid);
        const qint64 seq = lastSeqOf(a.uid) + 1;
        submit({Kind::Finish,
                a.uid,
                seq,
                {{QStringLiteral("reason"), int(EndReason::Abandoned)},
                 {QStringLiteral("right"), a.right},
                 {QStringLiteral("wrong"), a.wrong},
                 {QStringLiteral("skipped"), a.questionCount - a.right - a.wrong},
                 {QStringLiteral("elapsed"), a.elapsedSeconds},
                 {QStringLiteral("at"), iso(at)},
                 {QStringLiteral("protocol"), QString()}}},
               token);
    }
    void answer(const QuestionRow& r, int right, int wrong, qint64 elapsed, const QDateTime& at) override {
        if (m_uid.isEmpty())
            return;
        submit({Kind::Answer,
                m_uid,
                ++m_seq,
                {{QStringLiteral("position"), r.position},
                 {QStringLiteral("number"), r.number},
                 {QStringLiteral("status"), r.status},
                 {QStringLiteral("tries"), r.attempts},
                 {QStringLiteral("a1"), r.answer1},
                 {QStringLiteral("a2"), r.answer2},
                 {QStringLiteral("a3"), r.answer3},
                 {QStringLiteral("seconds"), r.secondsOpen},
                 {QStringLiteral("hint"), r.hintOpened},
                 {QStringLiteral("right"), right},
                 {QStringLiteral("wrong"), wrong},
                 {QStringLiteral("elapsed"), elapsed},
                 {QStringLiteral("at"), iso(at)}}});
    }
    void tick(qint64 elapsed, const QDateTime& at) override {
        if (m_uid.isEmpty())
            return;
        submit({Kind::Tick,
                m_uid,
                ++m_seq,
                {{QStringLiteral("elapsed"), elapsed}, {QStringLiteral("at"), iso(at)}}});
    }
    void finish(EndReason reason, int right, int wrong, int skipped, qint64 elapsed, const QDateTime& ended,
                const QString& protocolPath) override {
        if (m_uid.isEmpty())
            return;
        submit({Kind::Finish,
                m_uid,
                ++m_seq,
                {{QStringLiteral("reason"), int(reason)},
                 {QStringLiteral("right"), right},
                 {QStringLiteral("wrong"), wrong},
                 {QStringLiteral("skipped"), skipped},
                 {QStringLiteral("elapsed"), elapsed},
                 {QStringLiteral("at"), iso(ended)},
                 {QStringLiteral("protocol"), protocolPath}}});
        m_keeper->forget(m_uid);
        m_sender->markEnded(m_uid);
        releaseHeld();
        m_uid.clear();
    }
    bool sendWaiting(int timeoutMs) override { return m_sender->sendWaiting(timeoutMs); }

  private:
    // The journal's running attempt of this learner and test; a station's with its answers only when it
    // keeps its token.
    std::optional<Attempt> storeUnfinished(const QString& learner, const QString& packageHash) {
        return m_asker->run([&](Asker& k) -> std::optional<Attempt> {
            Store* s = k.store();
            if (!s)
                return std::nullopt;
            std::optional<Attempt> a = s->unfinished(learner, packageHash);
            if (!a && !s->lastError().isEmpty()) {
                k.lost();
                return std::nullopt;
            }
            if (a && m_config.station)
                if (std::optional<Attempt> whole = s->running(m_keeper->token(a->uid)))
                    a = std::move(whole);
            return a;
        });
    }
    // The highest sequence number the journal applied for a running attempt; 0 when there is none or the
    // journal cannot be asked.
    qint64 storeLastSeq(const AttemptKey& key) {
        return m_asker->run([&](Asker& k) -> qint64 {
            Store* s = k.store();
            return s ? s->lastSeq(key) : 0;
        });
    }
    std::optional<Hold> storeHold(const HoldRequest& r) {
        return m_asker->run([&](Asker& k) -> std::optional<Hold> {
            Store* s = k.store();
            return s ? s->hold(r) : std::nullopt;
        });
    }
    // The caller's own connection to the spool, opened at the first need (a spool that cannot be read is
    // then set aside and a new one started).
    Spool* appendSpool() {
        if (!m_spool || !m_spool->ok()) {
            if (m_spoolDown.isValid() && m_spoolDown.elapsed() < 1000)
                return nullptr;
            m_spool = std::make_unique<Spool>(m_config.spoolPath, Spool::Mode::Append);
            if (!m_spool->ok()) {
                m_spool.reset();
                m_spoolDown.start();
                return nullptr;
            }
        }
        return m_spool.get();
    }
    // One append to the spool, and the worker does the rest; while the worker holds records that could not
    // be appended here, the next ones join them so that the order stays.
    void submit(Event e, const QString& token = QString()) {
        if (m_config.station)
            e.data[QStringLiteral("token")] = token.isEmpty() ? keyOf(e.uid).token : token;
        if (m_held && e.uid == m_held->uid) {
            // the lease is renewed with this record, by the worker, once it is in the journal
            std::lock_guard lock(m_held->mutex);
            if (m_held->lost)
                return; // another program holds the attempt now: nothing more of this one is recorded
            m_held->due = true;
            m_held->at = fromIso(e.data[QStringLiteral("at")].toString());
            if (!m_held->at.isValid())
                m_held->at = fromIso(e.data[QStringLiteral("started")].toString());
            if (e.data.contains(QStringLiteral("elapsed")))
                m_held->elapsed = e.data[QStringLiteral("elapsed")].toInteger();
        }
        if (m_sender->queueEmpty())
            if (Spool* spool = appendSpool();
                spool && appendGroup(spool->path()).append(*spool, m_target, e)) {
                m_sender->wake();
                return;
            }
        m_sender->enqueue(e);
    }
    // Whether the journal can be asked now (see Asker::store).
    bool reachStore() {
        return m_asker->run([](Asker& k) { return k.store() != nullptr; });
    }
    void lost() {
        m_asker->run([](Asker& k) {
            k.lost();
            return true;
        });
    }
    // From now on the worker renews this program's lease on the attempt with every record of it.
    void holdAttempt(const QString& uid, const QString& token, const QString& firstHash, const QDateTime& at,
                     qint64 elapsed) {
        releaseHeld();
        auto h = std::make_shared<HeldAttempt>();
        h->uid = uid;
        h->token = token;
        h->firstHash = firstHash;
        h->holder = m_identity->name();
        h->host = m_identity->host();
        h->at = at;
        h->elapsed = elapsed;
        m_held = h;
        m_sender->hold(h);
    }
    void releaseHeld() {
        if (m_held)
            m_sender->release(m_held);
        m_held.reset();
    }
    qint64 lastSeqOf(const QString& uid) {
        if (const auto it = m_lastSeq.find(uid); it != m_lastSeq.end())
            return it->second;
        return std::max<qint64>(storeLastSeq(keyOf(uid)), 1);
    }
    // The attempt with the token this recorder holds it by: the one it took last, the one it records, or
    // the one its keeper kept.
    AttemptKey keyOf(const QString& uid) const {
        if (m_taken.first == uid)
            return {uid, m_taken.second};
        if (m_held && m_held->uid == uid)
            return {uid, m_held->token};
        return {uid, m_keeper->token(uid)};
    }

    Config m_config;
    QString m_target;
    std::shared_ptr<Sender> m_sender;
    std::unique_ptr<Spool> m_spool;
    QElapsedTimer m_spoolDown;
    std::map<QString, qint64> m_lastSeq;
    QString m_uid;
    qint64 m_seq = 0;
    std::shared_ptr<TokenKeeper> m_keeper;
    std::shared_ptr<HolderIdentity> m_identity;
    std::pair<QString, QString> m_taken; // the attempt take() granted, and its token from now on
    std::shared_ptr<HeldAttempt> m_held; // the attempt this program holds and records
    std::shared_ptr<Asker> m_asker;
};

} // namespace

std::unique_ptr<Recorder> makeRecorder(const Config& config, std::shared_ptr<TokenKeeper> keeper,
                                       std::shared_ptr<HolderIdentity> holder) {
    return std::make_unique<SpoolingRecorder>(config, std::move(keeper), std::move(holder));
}

std::shared_ptr<void> keepSendingSpool(const Config& config) {
    return senderFor(config);
}

qint64 spooledRecords(const Config& config) {
    if (!QFileInfo::exists(config.spoolPath))
        return 0; // nothing was ever spooled here
    Spool spool(config.spoolPath, Spool::Mode::Send);
    return spool.ok() ? spool.count(targetOf(config)) : -1;
}

SpoolState spoolState(const Config& config) {
    SpoolState s;
    const QFileInfo file(config.spoolPath);
    s.path = file.absoluteFilePath();
    QDir folder = file.absoluteDir();
    const QStringList kept =
        folder.entryList({file.completeBaseName() + QStringLiteral("-unreadable-*.") + file.suffix()},
                         QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString& k : kept)
        s.keptAside << folder.filePath(k);
    struct stat st {};
    if (::lstat(QFile::encodeName(s.path).constData(), &st) != 0)
        return s; // nothing was ever spooled here
    Spool spool(config.spoolPath, Spool::Mode::Send);
    if (!spool.keptAs().isEmpty() && !s.keptAside.contains(spool.keptAs()))
        s.keptAside << spool.keptAs();
    if (!spool.ok()) {
        s.waiting = -1;
        s.problem = spool.problem();
        return s;
    }
    const QString target = targetOf(config);
    s.waiting = spool.count(target);
    s.setAside = spool.count(target, "spool_aside");
    s.asideRecords = spool.asideList(target, 20);
    return s;
}

qint64 flushSpool(const Config& config) {
    Spool spool(config.spoolPath, Spool::Mode::Send);
    if (!spool.ok())
        return -1;
    Delivery delivery(config);
    qint64 sent = 0;
    return delivery.sendSpool(spool, {}, &sent) ? sent : -1;
}

} // namespace examica::journal
