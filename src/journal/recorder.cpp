// The recorder of a running test: writes to the journal, and to a local spool while the journal cannot be
// reached. The spool is a small SQLite file in the user's state folder; its records are sent in the order
// they were made, and each carries its attempt's uid and sequence number, so that the journal applies it once
// even when it is sent twice (two programs flushing the same spool, or a write whose answer was lost).
#include "journal/journal_store.h"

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
               ? QStringLiteral("postgres:") + c.connection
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
    auto at = [&](const char* key) { return fromIso(d[QLatin1String(key)].toString()); };
    auto num = [&](const char* key) { return d[QLatin1String(key)].toInteger(); };
    switch (e.kind) {
    case Kind::Begin: {
        Attempt a = attemptOf(e.uid, d);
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
        return store.answer(e.uid, e.seq, r, int(num("right")), int(num("wrong")), num("elapsed"), at("at"));
    }
    case Kind::Tick:
        return store.tick(e.uid, e.seq, num("elapsed"), at("at"));
    case Kind::Finish:
        return store.finish(e.uid, e.seq, EndReason(std::clamp(int(num("reason")), 0, 4)), int(num("right")),
                            int(num("wrong")), int(num("skipped")), num("elapsed"), at("at"),
                            d[QStringLiteral("protocol")].toString());
    case Kind::Resume:
        return store.resume(e.uid, e.seq, at("at"), d[QStringLiteral("host")].toString());
    }
    return false;
}

// The spool file, opened for one call and closed again, so that several programs share it.
class Spool {
  public:
    explicit Spool(const QString& path) {
        m_name = QStringLiteral("examica-spool-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QFileInfo file(path);
        if (!QDir().mkpath(file.absolutePath()))
            return;
        QFile::setPermissions(file.absolutePath(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(file.absoluteFilePath());
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
        if (!d.open())
            return;
        QSqlQuery q(d);
        m_ok =
            q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            q.exec(QStringLiteral("PRAGMA synchronous=FULL")) &&
            q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "target TEXT NOT NULL, uid TEXT NOT NULL, seq INTEGER NOT NULL, "
                                  "kind INTEGER NOT NULL, payload TEXT NOT NULL)"));
    }
    ~Spool() {
        {
            QSqlDatabase d = QSqlDatabase::database(m_name, false);
            if (d.isValid())
                d.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }
    bool add(const QString& target, const Event& e) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(
            QStringLiteral("INSERT INTO spool (target, uid, seq, kind, payload) VALUES (?, ?, ?, ?, ?)"));
        for (const QVariant& v :
             QVariantList{target, e.uid, e.seq, int(e.kind),
                          QString::fromUtf8(QJsonDocument(e.data).toJson(QJsonDocument::Compact))})
            q.addBindValue(v);
        return m_ok && q.exec();
    }
    qint64 count(const QString& target) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(QStringLiteral("SELECT count(*) FROM spool WHERE target = ?"));
        q.addBindValue(target);
        return m_ok && q.exec() && q.next() ? q.value(0).toLongLong() : -1;
    }
    // Sends the target's records in order; the number sent, -1 when one failed (it and the rest stay).
    qint64 flush(const QString& target, Store& store) {
        if (!m_ok)
            return -1;
        qint64 sent = 0;
        for (;;) {
            // a few at a time: the spool may be large after a long outage
            QSqlQuery q(QSqlDatabase::database(m_name, false));
            q.setForwardOnly(true);
            q.prepare(QStringLiteral(
                "SELECT id, uid, seq, kind, payload FROM spool WHERE target = ? ORDER BY id LIMIT 200"));
            q.addBindValue(target);
            if (!q.exec())
                return -1;
            std::vector<std::pair<qint64, Event>> batch;
            while (q.next()) {
                Event e;
                e.uid = q.value(1).toString();
                e.seq = q.value(2).toLongLong();
                e.kind = Kind(q.value(3).toInt());
                e.data = QJsonDocument::fromJson(q.value(4).toString().toUtf8()).object();
                batch.emplace_back(q.value(0).toLongLong(), std::move(e));
            }
            q.finish();
            if (batch.empty())
                return sent;
            for (const auto& [id, e] : batch) {
                if (!apply(store, e))
                    return -1;
                QSqlQuery del(QSqlDatabase::database(m_name, false));
                del.prepare(QStringLiteral("DELETE FROM spool WHERE id = ?"));
                del.addBindValue(id);
                if (!del.exec())
                    return -1;
                ++sent;
            }
        }
    }

  private:
    QString m_name;
    bool m_ok = false;
};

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

// How long a lease lasts after its last renewal: two and a half minute ticks.
constexpr int kLeaseSeconds = 150;

class SpoolingRecorder final : public Recorder {
  public:
    SpoolingRecorder(const Config& config, std::shared_ptr<TokenKeeper> keeper)
        : m_config(config), m_target(targetOf(config)),
          m_keeper(keeper ? std::move(keeper) : folderTokenKeeper(tokenFolderOf(config))),
          m_identity(tokenFolderOf(config)) {}

    std::optional<Attempt> unfinished(const QString& learner, const QString& packageHash) override {
        if (!flushPending())
            return std::nullopt;
        return m_store->unfinished(learner, packageHash);
    }
    void begin(Attempt* a) override {
        if (a->uid.isEmpty())
            a->uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (a->host.isEmpty())
            a->host = QSysInfo::machineHostName();
        m_uid = a->uid;
        m_seq = 1;
        m_token = newToken();
        m_extra = 0;
        if (!m_keeper->keep(m_uid, m_token))
            qWarning("examica: the token of a new attempt could not be kept");
        submit({Kind::Begin, m_uid, m_seq, attemptJson(*a)});
        renew(0, a->started, secretHash(m_token));
    }
    Hold take(const Attempt& a, const QString& code, const QDateTime& at) override {
        const QString kept = m_keeper->token(a.uid);
        auto offline = [&] {
            // no journal to ask: only the token this program kept lets it go on
            Hold h = Recorder::take(a, code, at);
            if (kept.isEmpty())
                h.result = HoldResult::BadSecret;
            else
                m_token = kept;
            return h;
        };
        if (!flushPending())
            return offline();
        const QString token = newToken();
        HoldRequest r;
        r.uid = a.uid;
        r.secret = code.isEmpty() ? kept : code;
        r.newTokenHash = secretHash(token);
        r.holder = m_identity.name();
        r.host = m_identity.host();
        r.leaseSeconds = kLeaseSeconds;
        r.elapsedSeconds = a.started.isValid() ? std::max<qint64>(0, a.started.secsTo(at)) : 0;
        r.at = at;
        std::optional<Hold> h = m_store->hold(r);
        if (h && h->result == HoldResult::Held && m_identity.isGone(h->holder)) {
            // the holder was a program of this machine and user that has died
            r.replace = h->holder;
            h = m_store->hold(r);
        }
        if (!h) {
            lost();
            return offline();
        }
        if (h->result == HoldResult::Granted) {
            m_token = token;
            m_extra = h->extraMinutes;
            if (!m_keeper->keep(a.uid, token))
                qWarning("examica: the token of a continued attempt could not be kept");
        }
        return *h;
    }
    int extraMinutes() const override { return m_extra; }
    void resume(const Attempt& a, const QDateTime& at) override {
        m_uid = a.uid;
        m_seq = m_store ? std::max<qint64>(m_store->lastSeq(a.uid), 1) : 1;
        submit({Kind::Resume,
                m_uid,
                ++m_seq,
                {{QStringLiteral("at"), iso(at)}, {QStringLiteral("host"), QSysInfo::machineHostName()}}});
    }
    void abandon(const Attempt& a, const QDateTime& at) override {
        m_keeper->forget(a.uid);
        const qint64 seq = (m_store ? std::max<qint64>(m_store->lastSeq(a.uid), 1) : 1) + 1;
        submit({Kind::Finish,
                a.uid,
                seq,
                {{QStringLiteral("reason"), int(EndReason::Abandoned)},
                 {QStringLiteral("right"), a.right},
                 {QStringLiteral("wrong"), a.wrong},
                 {QStringLiteral("skipped"), a.questionCount - a.right - a.wrong},
                 {QStringLiteral("elapsed"), a.elapsedSeconds},
                 {QStringLiteral("at"), iso(at)},
                 {QStringLiteral("protocol"), QString()}}});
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
        renew(elapsed, at);
    }
    void tick(qint64 elapsed, const QDateTime& at) override {
        if (m_uid.isEmpty())
            return;
        submit({Kind::Tick,
                m_uid,
                ++m_seq,
                {{QStringLiteral("elapsed"), elapsed}, {QStringLiteral("at"), iso(at)}}});
        renew(elapsed, at);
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
        m_uid.clear();
        m_token.clear();
    }

  private:
    // Renews this program's lease on the attempt it records, and learns the minutes teachers added. Only
    // while the journal answers and nothing of this program waits in the spool (the lease is the journal's).
    void renew(qint64 elapsed, const QDateTime& at, const QString& newTokenHash = QString()) {
        if (m_uid.isEmpty() || m_token.isEmpty() || !m_store || m_spooled)
            return;
        HoldRequest r;
        r.uid = m_uid;
        r.secret = m_token;
        r.newTokenHash = newTokenHash;
        r.holder = m_identity.name();
        r.host = m_identity.host();
        r.leaseSeconds = kLeaseSeconds;
        r.elapsedSeconds = elapsed;
        r.at = at;
        const std::optional<Hold> h = m_store->hold(r);
        if (!h) {
            lost();
            return;
        }
        if (h->result == HoldResult::Granted)
            m_extra = std::max(m_extra, h->extraMinutes);
    }
    // The store when it can be reached; after a failure it is tried again no sooner than kRetryMs later.
    bool reachStore() {
        if (m_store)
            return true;
        if (m_down.isValid() && m_down.elapsed() < m_config.retryMs)
            return false;
        QString error;
        m_store = Store::open(m_config, &error);
        if (!m_store) {
            m_down.start();
            return false;
        }
        m_down.invalidate();
        return true;
    }
    void lost() {
        m_store.reset();
        m_down.start();
    }
    // Sends what waits in the spool for this journal (at the first call, and while this program has spooled);
    // false while anything is left.
    bool flushPending() {
        if (!reachStore())
            return false;
        if (!m_checkedSpool || m_spooled) {
            Spool spool(m_config.spoolPath);
            if (!spool.ok()) {
                // no spool to send from: nothing of this program can be waiting in it either
                m_checkedSpool = true;
                return !m_spooled;
            }
            if (spool.flush(m_target, *m_store) < 0) {
                lost();
                return false;
            }
            m_checkedSpool = true;
            m_spooled = false;
        }
        return true;
    }
    void submit(const Event& e) {
        if (flushPending() && apply(*m_store, e))
            return;
        if (m_store && !m_store->lastError().isEmpty())
            lost();
        Spool spool(m_config.spoolPath);
        if (spool.add(m_target, e))
            m_spooled = true;
        else
            qWarning("examica: a journal record could not be written nor spooled");
    }

    Config m_config;
    QString m_target;
    std::unique_ptr<Store> m_store;
    QElapsedTimer m_down;
    bool m_checkedSpool = false;
    bool m_spooled = false;
    QString m_uid;
    qint64 m_seq = 0;
    std::shared_ptr<TokenKeeper> m_keeper;
    HolderIdentity m_identity;
    QString m_token; // of the attempt being recorded
    int m_extra = 0;
};

} // namespace

std::unique_ptr<Recorder> makeRecorder(const Config& config, std::shared_ptr<TokenKeeper> keeper) {
    return std::make_unique<SpoolingRecorder>(config, std::move(keeper));
}

qint64 spooledRecords(const Config& config) {
    if (!QFileInfo::exists(config.spoolPath))
        return 0; // nothing was ever spooled here
    Spool spool(config.spoolPath);
    return spool.ok() ? spool.count(targetOf(config)) : -1;
}

qint64 flushSpool(const Config& config) {
    QString error;
    std::unique_ptr<Store> store = Store::open(config, &error);
    if (!store)
        return -1;
    Spool spool(config.spoolPath);
    return spool.ok() ? spool.flush(targetOf(config), *store) : -1;
}

} // namespace examica::journal
