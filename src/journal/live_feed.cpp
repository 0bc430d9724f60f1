/*
 * Follows the journal on a connection of its own and passes changed attempts to the window from a
 * separate thread. SqlFeed loads a starting set, then asks cheaply whether anything changed and
 * fetches only those rows: by change number on SQLite, by notified ids on PostgreSQL. Worker
 * drives it from a timer: poll notes a change, reads at a limited rate, reloads now and then, and
 * after a failure discards the feed and opens a new one. LiveWatcher owns the thread; the worker
 * emits the watcher's signals, and the atomic statement count is the state other threads read from
 * it.
 */
#include "journal/live_feed.h"

#include "journal/schema.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QVariant>

#include <atomic>
#include <set>

#include <libpq-fe.h>

namespace examica::journal {
namespace {

// The columns of a live row: where the attempt stands, then the attempt itself.
constexpr int kLeadColumns = 4;
// The column order is a contract: change_no at 0, then the three values liveRow takes from 1 to 3,
// then the attempt from kLeadColumns on. A column added in front must move all of these. The text
// ends in a space so that callers can append their WHERE.
QString liveSelect() {
    // the question touched last: the answered (or hinted) row with the highest record number
    const QString last = QStringLiteral("(SELECT q.%1 FROM journal_questions q WHERE q.attempt_id = a.id AND "
                                        "(q.status > 0 OR q.hint_opened <> 0) ORDER BY q.seq DESC LIMIT 1)");
    return QStringLiteral("SELECT a.change_no, a.last_seq, %1, %2, %3 FROM journal_attempts a ")
        .arg(last.arg(QStringLiteral("number")), last.arg(QStringLiteral("position")),
             QLatin1String(kAttemptColumns));
}

// An attempt with no question touched yet has NULL in both subselects, which toInt turns into 0.
// The change number at index 0 is not kept here; read takes it itself.
LiveAttempt liveRow(const QSqlQuery& q) {
    LiveAttempt l;
    l.lastSeq = q.value(1).toLongLong();
    l.lastNumber = q.value(2).toInt();
    l.lastPosition = q.value(3).toInt();
    l.attempt = attemptFromQuery(q, kLeadColumns);
    return l;
}

class SqlFeed : public LiveFeed {
  public:
    // Qt registers connections by name for the whole process, so a random name lets several feeds
    // exist side by side.
    explicit SqlFeed(const Config& config) : m_config(config) {
        m_name = QStringLiteral("examica-live-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    ~SqlFeed() override {
        {
            // The inner scope destroys this handle before removeDatabase runs; Qt warns that the
            // connection is still in use if a copy is alive then. The false keeps the lookup from
            // opening the database.
            QSqlDatabase d = QSqlDatabase::database(m_name, false);
            if (d.isValid())
                d.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    bool connect(QString* error) {
        // the store makes the journal and brings its schema up to date; the feed only reads
        if (!Store::open(m_config, error))
            return false;
        QSqlDatabase d =
            QSqlDatabase::addDatabase(pg() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_name);
        if (pg()) {
            d.setConnectOptions(m_config.connection);
        } else {
            d.setDatabaseName(m_config.sqlitePath);
            d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_config.busyTimeoutMs));
        }
        if (!d.open()) {
            *error = QStringLiteral("the journal cannot be opened: ") + d.lastError().text();
            return false;
        }
        if (pg()) {
            // The variant holds a pointer to the connection, so constData is the address of that
            // pointer and is dereferenced once. The type name is checked first, because the cast
            // itself checks nothing. Qt's driver keeps ownership, so the feed never closes m_pg.
            const QVariant handle = d.driver()->handle();
            // Qt names the type after libpq's struct
            if (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0)
                m_pg = *static_cast<PGconn* const*>(handle.constData());
            if (!m_pg)
                m_error = QStringLiteral("no connection handle (%1)").arg(QLatin1String(handle.typeName()));
            // Listening starts before the first load, so a change committed while that load runs
            // is still announced and read afterwards.
            if (!m_pg || !statement(QStringLiteral("LISTEN journal_live"))) {
                *error = QStringLiteral("the journal's changes cannot be followed: ") + m_error;
                return false;
            }
        }
        return true;
    }

    // Pending ids are dropped before the select, not after it: the rows about to be read cover
    // them, while a notification collected later stays queued for the next read.
    bool load(const QDateTime& since, std::vector<LiveAttempt>* out) override {
        out->clear();
        m_pending.clear();
        m_overflow = false;
        // a watermark and the rows of one moment: one read transaction on SQLite
        if (!pg() && !statement(QStringLiteral("BEGIN")))
            return false;
        if (!pg()) {
            // The version is taken ahead of the rows, so a commit slipping in between costs one
            // needless read rather than a missed change.
            m_version = dataVersion();
            QSqlQuery w(db());
            ++m_statements;
            if (!w.exec(QStringLiteral("SELECT counter FROM journal_changes")) || !w.next())
                return abort(w);
            m_watermark = w.value(0).toLongLong();
        }
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(liveSelect() +
                  QStringLiteral("WHERE a.started_utc >= ? OR (a.state = 0 AND a.last_seen_utc "
                                 ">= ?) ORDER BY a.started_utc DESC, a.id DESC LIMIT ?"));
        // An invalid since becomes 0, which puts no lower bound on the start time. The value is
        // bound twice, once for each placeholder of the condition.
        const qint64 from = since.isValid() ? since.toSecsSinceEpoch() : 0;
        q.addBindValue(from);
        q.addBindValue(from);
        q.addBindValue(qint64(kBatch) * 5);
        ++m_statements;
        if (!q.exec())
            return abort(q);
        while (q.next())
            out->push_back(liveRow(q));
        // Ends the select before COMMIT, so that no open cursor holds on to the read transaction.
        q.finish();
        return pg() || statement(QStringLiteral("COMMIT"));
    }

    // On SQLite a new version is reported once, because it is stored at once; the caller has to
    // remember the answer until it reads. On PostgreSQL the answer stays true while ids are
    // pending. A lost connection also counts as a change, which leads the caller into read, where
    // the failure comes out.
    bool changed() override {
        if (pg()) {
            collectNotifications();
            return !m_pending.empty() || m_overflow || m_lost;
        }
        if (m_more)
            return true;
        const qint64 v = dataVersion();
        if (v == m_version)
            return false;
        m_version = v;
        return true;
    }

    // On SQLite the rows come in ascending change number, so a batch cut off by the limit leaves
    // only higher numbers for the next read. With 4500 changed attempts, three reads return 2000,
    // 2000 and 500 rows, and m_more is true, true and then false.
    bool read(std::vector<LiveAttempt>* out) override {
        out->clear();
        if (pg())
            return readNotified(out);
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(liveSelect() + QStringLiteral("WHERE a.change_no > ? ORDER BY a.change_no LIMIT ?"));
        q.addBindValue(m_watermark);
        q.addBindValue(kBatch);
        ++m_statements;
        if (!q.exec())
            return fail(q);
        while (q.next()) {
            m_watermark = std::max(m_watermark, q.value(0).toLongLong());
            out->push_back(liveRow(q));
        }
        m_more = out->size() >= size_t(kBatch);
        return true;
    }

    bool needsReload() const override { return m_overflow; }
    qint64 statements() const override { return m_statements; }
    qint64 probes() const override { return m_probes; }
    QString lastError() const override { return m_error; }

  private:
    bool pg() const { return m_config.backend == Backend::Postgres; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool fail(const QSqlQuery& q) {
        m_error = q.lastError().text();
        return false;
    }
    // The message is stored before the rollback, which runs in a query of its own and so cannot
    // replace it. On PostgreSQL load opens no transaction, so there is nothing to undo.
    bool abort(const QSqlQuery& q) {
        fail(q);
        if (!pg())
            QSqlQuery(db()).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    // For commands that read no journal table (BEGIN, COMMIT, LISTEN), which is why m_statements
    // is not raised.
    bool statement(const QString& sql) {
        QSqlQuery q(db());
        return q.exec(sql) || fail(q);
    }
    // SQLite's count of commits by other connections: read from the shared memory, no table touched.
    qint64 dataVersion() {
        ++m_probes;
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next()) {
            fail(q);
            return -1;
        }
        return q.value(0).toLongLong();
    }

    // Reads what the server has sent without asking it anything; the payload is the attempt's number.
    void collectNotifications() {
        if (!m_pg)
            return;
        // m_lost is never cleared: this feed is finished, and following goes on only with a newly
        // opened one.
        if (PQconsumeInput(m_pg) == 0 || PQstatus(m_pg) != CONNECTION_OK) {
            m_lost = true;
            m_error = QString::fromUtf8(PQerrorMessage(m_pg)).trimmed();
            return;
        }
        // libpq hands each notification over to the caller, so each is freed, also when its
        // payload is not a positive number and is skipped.
        while (PGnotify* n = PQnotifies(m_pg)) {
            bool ok = false;
            const qint64 id = QByteArray(n->extra).toLongLong(&ok);
            if (ok && id > 0) {
                // The set merges repeated notices of one attempt, so it is read once however often
                // it changed. At 10000 waiting ids the feed asks for a reload, and load empties
                // the set and clears the flag.
                if (m_pending.size() < size_t(kBatch) * 5)
                    m_pending.insert(id);
                else
                    m_overflow = true; // more than a class: read everything again
            }
            PQfreemem(n);
        }
    }

    bool readNotified(std::vector<LiveAttempt>* out) {
        if (m_lost)
            return false;
        if (m_pending.empty())
            return true;
        // Builds one array literal such as {3,17,42}, bound as a single parameter. Ids beyond
        // kBatch stay in m_pending and keep changed true; an id whose attempt is gone simply
        // yields no row.
        QString ids = QStringLiteral("{");
        int n = 0;
        while (!m_pending.empty() && n < kBatch) {
            if (n++)
                ids += QLatin1Char(',');
            ids += QString::number(*m_pending.begin());
            m_pending.erase(m_pending.begin());
        }
        ids += QLatin1Char('}');
        QSqlQuery q(db());
        q.setForwardOnly(true);
        q.prepare(liveSelect() + QStringLiteral("WHERE a.id = ANY(?::bigint[])"));
        q.addBindValue(ids);
        ++m_statements;
        if (!q.exec())
            return fail(q);
        while (q.next())
            out->push_back(liveRow(q));
        return true;
    }

    Config m_config;
    QString m_name, m_error;
    qint64 m_statements = 0, m_probes = 0;
    // SQLite: the last data_version seen and the highest change number read
    qint64 m_version = -1, m_watermark = 0;
    bool m_more = false;
    // PostgreSQL: the connection under Qt's driver, and the attempts notified and not yet read
    PGconn* m_pg = nullptr;
    std::set<qint64> m_pending;
    bool m_overflow = false, m_lost = false;
};

} // namespace

// The local message lets callers pass a null error. On failure the half-opened feed is destroyed
// on return, which also removes its named connection.
std::unique_ptr<LiveFeed> LiveFeed::open(const Config& config, QString* error) {
    auto feed = std::make_unique<SqlFeed>(config);
    QString message;
    if (!feed->connect(&message)) {
        if (error)
            *error = message;
        return nullptr;
    }
    return feed;
}

// ---------------------------------------------------------------------------------------------------------

class LiveWatcher::Worker : public QObject {
  public:
    // The upper limit of the wait before a failed journal is tried again: with reloadMs at 60000
    // it is 5000 ms, while a reloadMs of 1000 would win.
    static constexpr int kRetryMs = 5000;

    // Runs in the creator's thread, so it opens no feed: a Qt SQL connection belongs to the thread
    // that created it. The timer is a child of the worker and therefore moves to the new thread
    // with it.
    Worker(LiveWatcher* owner, const Config& config, const QDateTime& since, Timing timing)
        : m_owner(owner), m_config(config), m_since(since), m_timing(timing), m_timer(new QTimer(this)) {
        m_timer->setInterval(timing.pollMs);
        QObject::connect(m_timer, &QTimer::timeout, this, &Worker::poll);
    }
    void start() {
        reload();
        m_timer->start();
    }
    std::atomic<qint64> statements{0};

  private:
    void reload() {
        // Restarted before anything can fail, so that a failed open also waits out the retry time.
        m_sinceReload.start();
        std::vector<LiveAttempt> rows;
        QString error;
        if (!m_feed) {
            m_feed = LiveFeed::open(m_config, &error);
            if (!m_feed) {
                report(error);
                return;
            }
        }
        if (!m_feed->load(m_since, &rows)) {
            drop();
            return;
        }
        count();
        m_sinceRead.start();
        // A full load already contains any change noticed before it, so no separate read is owed.
        m_pending = false;
        report(QString());
        emit m_owner->loaded(rows);
    }
    void poll() {
        if (!m_feed) {
            // a journal that failed is tried again a while later
            if (m_sinceReload.hasExpired(std::min(m_timing.reloadMs, kRetryMs)))
                reload();
            return;
        }
        if (m_sinceReload.hasExpired(m_timing.reloadMs) || m_feed->needsReload()) {
            reload();
            return;
        }
        // The flag is only ever raised here, since a change may be reported once and yet fall
        // inside the readMs pause. With the default times, a change seen 250 ms after a read waits
        // until more than 1000 ms have passed.
        if (m_feed->changed())
            m_pending = true;
        if (!m_pending || !m_sinceRead.hasExpired(m_timing.readMs))
            return;
        std::vector<LiveAttempt> rows;
        m_sinceRead.start();
        m_pending = false;
        if (!m_feed->read(&rows)) {
            drop();
            return;
        }
        count();
        // A read may find nothing, for example when a commit moved SQLite's version without
        // touching an attempt.
        if (!rows.empty())
            emit m_owner->changed(rows);
    }
    // The message and the statement count are taken before the feed is destroyed. Adding the count
    // to m_closed keeps the published total from falling when a new feed starts at 0.
    void drop() {
        report(m_feed ? m_feed->lastError() : QString());
        if (m_feed)
            m_closed += m_feed->statements();
        m_feed.reset();
        count();
        m_sinceReload.start();
    }
    void count() { statements = m_feed ? m_feed->statements() + m_closed : m_closed; }
    // Signals only a change of state: the same message at every retry is sent once, and a first
    // load that succeeds sends nothing, as m_lastReport starts empty.
    void report(const QString& error) {
        if (error == m_lastReport)
            return;
        m_lastReport = error;
        emit m_owner->failed(error);
    }

    LiveWatcher* m_owner;
    Config m_config;
    QDateTime m_since;
    Timing m_timing;
    QTimer* m_timer;
    std::unique_ptr<LiveFeed> m_feed;
    QElapsedTimer m_sinceReload, m_sinceRead;
    bool m_pending = false;
    qint64 m_closed = 0;
    QString m_lastReport;
};

LiveWatcher::LiveWatcher(const Config& config, const QDateTime& since, Timing timing, QObject* parent)
    : QObject(parent) {
    // The signals cross threads, and Qt can queue their arguments only for a registered type.
    qRegisterMetaType<std::vector<LiveAttempt>>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("journal-live"));
    m_worker = new Worker(this, config, since, timing);
    m_worker->moveToThread(m_thread);
    // Deferred deletion at the thread's end destroys the worker, its timer and its SQL connection
    // in the thread that used them.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    Worker* worker = m_worker;
    // The worker as context object makes the lambda run in the worker's thread, where its timer
    // has to be started.
    QObject::connect(m_thread, &QThread::started, m_worker, [worker] { worker->start(); });
    m_thread->start();
}

LiveWatcher::~LiveWatcher() {
    // quit takes effect once the running poll or load returns, and wait blocks until then. The
    // worker emits through its owner, so the owner must not go away earlier.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_worker = nullptr;
}

qint64 LiveWatcher::statements() const {
    return m_worker ? m_worker->statements.load() : 0;
}

} // namespace examica::journal
