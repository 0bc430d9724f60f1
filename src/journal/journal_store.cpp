/*
 * Records test attempts, their questions and their answers in a journal kept in SQLite or
 * PostgreSQL, and reads, filters and deletes them. Store::open makes a SqlStore, which connects,
 * brings the schema up to date, and is then ready for calls. A recording call takes one of three
 * paths: statements in a transaction on SQLite, a journal_ function on the server, or a station_
 * function keyed by a token instead of the uid. Records carry a rising sequence number, so one
 * that is sent twice changes nothing the second time. The calls share one named connection, the
 * last error with its permanent mark, and the batch flag, which turns the inner begin, commit and
 * rollback into no-ops.
 */
#include "journal/journal_store.h"

#include "journal/schema.h"
#include "journal/sqlite_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include <libpq-fe.h>

namespace examica::journal {
namespace {

// Added to a connection string that sets no connect_timeout of its own, so that an unreachable
// server does not hold the program up for long.
constexpr char kConnectTimeoutSeconds[] = "5";

// The time is moved to a fixed offset first because Qt::ISODate writes no offset for plain local
// time. The text then reads like 2024-05-01T10:00:00+03:00 and keeps its meaning on a machine in
// another zone. Milliseconds are dropped.
QString iso(const QDateTime& t) {
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

// Seconds since the epoch, the form that the SQL compares and sorts by; an invalid time becomes 0.
qint64 utc(const QDateTime& t) {
    return t.isValid() ? t.toSecsSinceEpoch() : 0;
}

// Reverses iso(): empty text, which is how an invalid time is stored, comes back as an invalid
// QDateTime.
QDateTime fromIso(const QString& text) {
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

// The learner and package columns compare in a folded form made here, so that both back ends match Cyrillic
// letters the same way.
QString learnerKey(const QString& name) {
    // begin() stores this key and where() folds the filter text the same way. A change of the
    // folding would stop filters from matching the rows already written.
    return name.toCaseFolded();
}
// Compared for equality in where(), so the stored key and the filter's key must both come from
// here.
QString packageKey(const QString& file) {
    return file.toUpper();
}

// A LIKE pattern for "contains text", with the pattern's own characters escaped.
QString containsPattern(const QString& text) {
    QString p;
    for (QChar c : text) {
        // The backslash has to be escaped as well, since the query names it as the ESCAPE
        // character. The text 50%_a gives the pattern %50\%\_a%.
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            p += QLatin1Char('\\');
        p += c;
    }
    return QLatin1Char('%') + p + QLatin1Char('%');
}

// Writes a PostgreSQL array literal, which is bound as text and cast to integer[] in the
// statement: 3, 1, 2 becomes {3,1,2} and an empty list becomes {}.
QString intArray(const std::vector<int>& values) {
    QString s = QStringLiteral("{");
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            s += QLatin1Char(',');
        s += QString::number(values[i]);
    }
    return s + QLatin1Char('}');
}

// A libpq connection string in key=value form with every value quoted.
QString quotedValue(const QString& v) {
    QString q = v;
    // Backslashes are doubled before quotes are escaped; in the other order the backslash put
    // before a quote would itself be doubled and the quote would end the value early.
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Binds values in order; a null string is bound as empty text, never as NULL.
void bindAll(QSqlQuery& q, const QVariantList& values) {
    // Values go to the placeholders by position, so the list must follow the order of the question
    // marks in the statement. Values added after this call take the placeholders that follow.
    for (const QVariant& v : values)
        q.addBindValue(
            v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(QStringLiteral("")) : v);
}

} // namespace

// The switch has no default, so a compiler can warn when a new state is left out; a number outside
// the enum gives a null string.
QString stateName(AttemptState state) {
    switch (state) {
    case AttemptState::Running:
        return QStringLiteral("running");
    case AttemptState::Finished:
        return QStringLiteral("finished");
    case AttemptState::Abandoned:
        return QStringLiteral("abandoned");
    }
    return {};
}

// An attempt with no end reason gives a null string, the same as a value outside the enum.
QString endReasonName(EndReason reason) {
    switch (reason) {
    case EndReason::None:
        return QString();
    case EndReason::AllAnswered:
        return QStringLiteral("all answered");
    case EndReason::Stopped:
        return QStringLiteral("stopped");
    case EndReason::TimeUp:
        return QStringLiteral("time up");
    case EndReason::Abandoned:
        return QStringLiteral("abandoned");
    }
    return {};
}

QString kindName(QuestionKind kind) {
    switch (kind) {
    case QuestionKind::Text:
        return QStringLiteral("text");
    case QuestionKind::Number:
        return QStringLiteral("number");
    case QuestionKind::Date:
        return QStringLiteral("date");
    case QuestionKind::Choice:
        return QStringLiteral("choice");
    }
    return {};
}

// Lower-case hex of the SHA-256 of the UTF-8 text. Tokens and transfer codes both go through it,
// which lets hold() compare one hash against either.
QString secretHash(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Hashes the file through the device, without first loading it whole. An empty result means that
// the file could not be opened or read, since an empty file still has a digest of 64 hex digits.
QString fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return {};
    return QString::fromLatin1(h.result().toHex());
}

// Parses the text with libpq and writes it again as quoted key=value parts, so that different
// spellings of one connection come out alike. The normalized text is written only on success, and
// error may be null. A password is refused unless passwordAllowed is set.
bool normalizeConnection(const QString& text, QString* normalized, QString* error,
                         bool passwordAllowed = false) {
    char* message = nullptr;
    // Fills in no defaults: options that the text does not name come back with a null value and
    // are skipped below. The returned array has to be freed with PQconninfoFree.
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &message);
    if (!options) {
        // libpq leaves the message null when it ran out of memory, hence the fallback text;
        // PQfreemem accepts null.
        if (error)
            *error = QString::fromUtf8("Строка journal= в файле examica.conf не является строкой подключения "
                                       "PostgreSQL: ") +
                     (message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory"));
        PQfreemem(message);
        return false;
    }
    QStringList parts;
    bool password = false, timeout = false, semicolon = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString key = QString::fromUtf8(o->keyword), value = QString::fromUtf8(o->val);
        // The password is noted rather than refused on the spot, so that the loop ends normally
        // and the options are freed in one place before the error returns.
        if (key == QLatin1String("password") && !passwordAllowed) {
            password = true;
            continue;
        }
        if (key == QLatin1String("connect_timeout"))
            timeout = true;
        // Qt separates connect options with semicolons, so one inside a value could not be passed
        // on unchanged.
        if (value.contains(QLatin1Char(';')))
            semicolon = true;
        parts << key + QLatin1Char('=') + quotedValue(value);
    }
    PQconninfoFree(options);
    if (password) {
        if (error)
            *error =
                QString::fromUtf8("Строка journal= в файле examica.conf содержит пароль: его место в файле "
                                  "паролей ~/.pgpass или в файле служб libpq !");
        return false;
    }
    if (semicolon) {
        if (error)
            *error = QString::fromUtf8("Строка journal= в файле examica.conf содержит знак \";\" !");
        return false;
    }
    // A timeout given in the text wins. With none, host=db is returned as host='db'
    // connect_timeout=5.
    if (!timeout)
        parts << QStringLiteral("connect_timeout=") + QLatin1String(kConnectTimeoutSeconds);
    *normalized = parts.join(QLatin1Char(' '));
    return true;
}

// XDG_STATE_HOME counts only when it is an absolute path; an empty or relative value falls back to
// .local/state in the home folder, giving ~/.local/state/examica/journal-spool.db.
QString defaultSpoolPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/examica/journal-spool.db");
}

// Works on a local Config, so the caller's one is left alone when the journal line is refused. An
// empty line keeps the default backend of Config; any other line selects PostgreSQL. The SQLite
// and spool paths are set in both cases.
bool configFor(const QString& programFolder, const QString& journalLine, Config* config, QString* error) {
    Config c;
    c.sqlitePath = QDir(programFolder).filePath(QStringLiteral("JOURNAL/journal.db"));
    c.spoolPath = defaultSpoolPath();
    // Lies beside the spool file, so it moves with XDG_STATE_HOME too.
    c.tokenFolder = QFileInfo(c.spoolPath).absolutePath() + QStringLiteral("/attempts");
    const QString line = journalLine.trimmed();
    if (!line.isEmpty()) {
        c.backend = Backend::Postgres;
        if (!normalizeConnection(line, &c.connection, error))
            return false;
    }
    *config = c;
    return true;
}

// Looks for a password first and rebuilds the string only when there is one; host='db'
// password='p' becomes host='db'. The early return matters because the result has to stay equal,
// character for character, to a string used before.
QString connectionWithoutPassword(const QString& connection) {
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), nullptr);
    if (!options)
        return connection;
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        password = password || (o->val && qstrcmp(o->keyword, "password") == 0);
    if (!password) {
        // as it stands: what a spool of an earlier program was kept under
        PQconninfoFree(options);
        return connection;
    }
    QStringList parts;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (o->val && qstrcmp(o->keyword, "password") != 0)
            parts << QString::fromUtf8(o->keyword) + QLatin1Char('=') +
                         quotedValue(QString::fromUtf8(o->val));
    PQconninfoFree(options);
    return parts.join(QLatin1Char(' '));
}

// A station line takes the place of the journal line, which is then not even parsed, and it may
// contain a password.
bool stationConfigFor(const QString& programFolder, const QString& journalLine, const QString& stationLine,
                      Config* config, QString* error) {
    const QString station = stationLine.trimmed();
    if (station.isEmpty()) {
        if (!configFor(programFolder, journalLine, config, error))
            return false;
    } else {
        // Called with an empty journal line just to fill in the paths; backend and connection are
        // set right after.
        if (!configFor(programFolder, QString(), config, error))
            return false;
        config->backend = Backend::Postgres;
        // By now config already has its paths and backend, so its contents count only when the
        // function returns true.
        if (!normalizeConnection(station, &config->connection, error, true))
            return false;
    }
    // Set for a server named by the journal line as well as by the station line: with this
    // configuration, PostgreSQL always means the station functions.
    config->station = config->backend == Backend::Postgres;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The store on Qt SQL. Reading is the same SQL on both back ends; recording is plain statements on SQLite and
// the server's functions on PostgreSQL (the learners' role has no rights on the tables).

class SqlStore final : public Store {
  public:
    // Qt keeps connections in a registry under their names, and adding a second one with the same
    // name would replace the first. The UUID lets several stores be open at once.
    SqlStore(const Config& config) : m_config(config) {
        m_name = QStringLiteral("examica-journal-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    ~SqlStore() override {
        {
            // The handle lives in its own block because removeDatabase needs every QSqlDatabase
            // copy to be gone. The false argument keeps Qt from opening a closed connection just
            // to close it.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    bool connect(QString* error);

    Backend backend() const override { return m_config.backend; }
    QString lastError() const override { return m_error; }
    int schemaVersion() override;

    bool begin(Attempt* attempt) override;
    bool answer(const AttemptKey& key, qint64 seq, const QuestionRow& row, int right, int wrong,
                qint64 elapsedSeconds, const QDateTime& at) override;
    bool tick(const AttemptKey& key, qint64 seq, qint64 elapsedSeconds, const QDateTime& at) override;
    bool finish(const AttemptKey& key, qint64 seq, EndReason reason, int right, int wrong, int skipped,
                qint64 elapsedSeconds, const QDateTime& ended, const QString& protocolPath) override;
    std::optional<Attempt> unfinished(const QString& learner, const QString& packageHash) override;
    std::optional<Attempt> running(const QString& token) override;
    bool resume(const AttemptKey& key, qint64 seq, const QDateTime& at, const QString& host) override;
    qint64 lastSeq(const AttemptKey& key) override;
    std::optional<Hold> hold(const HoldRequest& request) override;

    std::vector<Attempt> attempts(const AttemptFilter& filter) override;
    qint64 count(const AttemptFilter& filter) override;
    std::optional<Attempt> attempt(qint64 id) override;
    bool forEachQuestion(const AttemptFilter& filter,
                         const std::function<bool(const Attempt&, const QuestionRow&)>& visit) override;
    bool addTime(qint64 id, int minutes, const QString& who, const QDateTime& at) override;
    bool permitElsewhere(qint64 id, const QString& code, int validSeconds, const QString& who,
                         const QDateTime& at) override;
    bool remove(qint64 id) override;
    qint64 removeAll(const AttemptFilter& filter) override;

    bool beginBatch() override;
    bool endBatch(bool commit) override;
    bool lastErrorIsPermanent() const override { return m_permanent; }
    // Hands out the raw sqlite3 pointer, or null on PostgreSQL or when the driver reports another
    // handle type. The pointer belongs to Qt's driver and must not be closed by the caller or used
    // after this store is gone.
    void* sqliteConnection() override {
        if (pg())
            return nullptr;
        const QVariant handle = db().driver()->handle();
        return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                   ? *static_cast<void* const*>(handle.constData())
                   : nullptr;
    }

  private:
    // Looked up by name on each use instead of being kept as a member, which would still hold the
    // connection when the destructor removes it.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool pg() const { return m_config.backend == Backend::Postgres; }
    bool station() const { return pg() && m_config.station; }
    // A station's record: applied (0) or already applied before (1) is done; a refusal (the server logs
    // it) is the record's own failure, never to be sent again.
    bool stationRecord(const QString& call, const QVariantList& values, const char* what);
    // Returns false in every case, so callers can write it as the right side of an || or return it
    // directly. Both error fields are set together.
    bool fail(const QSqlQuery& q) {
        m_error = q.lastError().text();
        m_permanent = permanent(q.lastError());
        return false;
    }
    // For failures that have no SQL error code to judge. It clears the permanent mark, so code
    // that reports a lasting refusal sets both fields itself, as begin() and stationRecord() do.
    bool fail(const QString& message) {
        m_error = message;
        m_permanent = false;
        return false;
    }
    // Whether a failed statement fails for what it carries (a value of the wrong type, a broken constraint,
    // a refusal of the server's function) rather than for the journal's state (a lock, a full disk, a lost
    // connection): the same record would fail again however often it is sent.
    bool permanent(const QSqlError& e) const {
        // On PostgreSQL this is the five-character SQLSTATE, where class 22 is bad data, class 23
        // a broken constraint, and P0001 an exception raised by a function.
        const QString code = e.nativeErrorCode();
        if (pg())
            return code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")) ||
                   code == QLatin1String("P0001");
        bool number = false;
        // SQLite's extended codes keep the primary code in the low byte: 1555 is 6 * 256 + 19, so
        // the mask leaves 19, a broken constraint. A busy database has primary code 5 and
        // therefore does not count as permanent.
        const int primary = code.toInt(&number) & 0xff;
        return number && (primary == 18 || primary == 19 || primary == 20 || primary == 25);
    }
    // A success leaves m_error as it was, so lastError() has meaning only after a call that
    // reported failure.
    bool exec(QSqlQuery& q) { return q.exec() || fail(q); }
    bool execText(const QString& sql) {
        QSqlQuery q(db());
        return q.exec(sql) || fail(q);
    }
    // A write transaction; on SQLite it takes the write lock at once, so that two programs never deadlock.
    bool beginWrite() {
        if (m_batch)
            return true; // the batch's transaction holds every record
        if (pg())
            return db().transaction() || fail(db().lastError().text());
        // Sent as text because Qt's transaction() issues a plain BEGIN on SQLite, which takes no
        // write lock until the first write.
        return execText(QStringLiteral("BEGIN IMMEDIATE"));
    }
    bool commit() {
        if (m_batch)
            return true;
        if (pg())
            return db().commit() || fail(db().lastError().text());
        return execText(QStringLiteral("COMMIT"));
    }
    // Reports nothing and leaves m_error untouched, so the error that led to the rollback is still
    // there for the caller. This is why the SQLite branch does not go through execText().
    void rollback() {
        if (m_batch)
            return; // the batch fails as a whole
        if (pg())
            db().rollback();
        else
            QSqlQuery(db()).exec(QStringLiteral("ROLLBACK"));
    }
    bool migrate(QString* error);
    int readVersion(bool* ok);
    QString where(const AttemptFilter& f, std::vector<QVariant>* values) const;
    Attempt readAttempt(const QSqlQuery& q) const;
    QuestionRow readQuestion(const QSqlQuery& q) const;
    bool loadQuestions(Attempt* a, bool viaFunction);

    Config m_config;
    QString m_name;
    QString m_error;
    // Belongs to the error in m_error: true when sending the same record again would fail again.
    bool m_permanent = false;
    // True between beginBatch() and endBatch(); meanwhile beginWrite(), commit() and rollback() do
    // nothing, so that the single calls join one transaction.
    bool m_batch = false;
};

// Opens the back end, sets up the session and ends with migrate(), so a store that connects has
// the schema this program knows. On failure error holds the reason.
bool SqlStore::connect(QString* error) {
    if (pg()) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        // The whole libpq string goes in as connect options, including host, database and user,
        // which are therefore not set on the handle one by one.
        d.setConnectOptions(m_config.connection);
        if (!d.open()) {
            *error = QStringLiteral("the journal server cannot be reached: ") + d.lastError().text();
            return false;
        }
        QSqlQuery(d).exec(QStringLiteral("SET client_min_messages = warning"));
        // a write waits for another session's lock as long as SQLite's would, then fails (and is tried again)
        QSqlQuery(d).exec(QStringLiteral("SET lock_timeout = %1").arg(qMax(1, m_config.busyTimeoutMs)));
        if (m_config.station) {
            // the server's clock, written with this machine's offset from UTC as the program writes it
            const int offset = QDateTime::currentDateTime().offsetFromUtc();
            // Sign, hours and minutes are worked out apart from the absolute value, so negative
            // offsets divide properly: 19800 seconds gives +05:30 and -12600 gives -03:30. The
            // offset is taken once, when the connection is made.
            QSqlQuery(d).exec(QStringLiteral("SET TIME ZONE INTERVAL '%1%2:%3' HOUR TO MINUTE")
                                  .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                  .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                  .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0')));
        }
    } else {
        // the journal's folder, made with the modes of the program folder so that a group-shared copy stays
        // shared; SQLite gets a path without links, and the files in it are opened only if regular
        guardSqliteFiles();
        const QFileInfo file(m_config.sqlitePath);
        const QString wanted = file.absolutePath();
        // Asked before linkFreeFolder is called, because the permissions are copied from the
        // parent only for a folder that was not there before.
        const bool made = !QFileInfo::exists(wanted);
        QString problem;
        const QString folder = linkFreeFolder(wanted, &problem);
        if (folder.isEmpty()) {
            *error = QStringLiteral("the journal folder cannot be used: ") + problem;
            return false;
        }
        if (made)
            QFile::setPermissions(folder, QFileInfo(QFileInfo(folder).absolutePath()).permissions());
        const QString path = folder + QLatin1Char('/') + file.fileName();
        // If the path turns out to be a special file, that explanation replaces the driver's
        // message, which would not name the real cause.
        auto refused = [&](const QString& why) {
            const QString special = specialFileProblem(path);
            *error = special.isEmpty() ? QStringLiteral("the journal cannot be opened: ") + why
                                       : QStringLiteral("the journal is not used: ") + special;
            return false;
        };
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(path);
        // Has to come before open(), which is when the driver reads its options.
        d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_config.busyTimeoutMs));
        if (!d.open())
            return refused(d.lastError().text());
        // Run before migrate() because SQLite does not change these settings inside a transaction.
        // Enforcement of foreign keys belongs to the connection and not to the file, so it has to
        // be switched on at each connect.
        for (const char* pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"})
            if (!execText(QString::fromLatin1(pragma)))
                return refused(m_error);
        // in a group-writable folder the database and its log are group-writable too
        if (QFileInfo(folder).permissions() & QFileDevice::WriteGroup)
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                addGroupReadWrite(path + suffix);
    }
    return migrate(error);
}

// Sets ok to false when the version cannot be read, and then returns 0. It runs the query directly
// and not through exec(), so that the missing table of a new journal does not leave an error
// behind.
int SqlStore::readVersion(bool* ok) {
    QSqlQuery q(db());
    *ok = true;
    if (!q.exec(QStringLiteral("SELECT version FROM journal_schema"))) {
        // no table yet: a new journal
        *ok = false;
        return 0;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

// Checks the version without a lock first, which is enough on an up-to-date journal. Otherwise it
// takes the write transaction, reads the version again and runs the missing steps, all of them or
// none.
bool SqlStore::migrate(QString* error) {
    bool ok = false;
    int version = readVersion(&ok);
    if (ok && version == currentSchemaVersion())
        return true;
    // There are no steps back to an older schema, so a newer journal is refused instead of being
    // written to.
    if (version > currentSchemaVersion()) {
        *error =
            QStringLiteral("the journal was written by a newer program (schema %1, this program knows %2)")
                .arg(version)
                .arg(currentSchemaVersion());
        return false;
    }
    if (!beginWrite()) {
        *error = QStringLiteral("the journal's schema cannot be made: ") + m_error;
        return false;
    }
    // Copies the text into error before rolling back, and returns false so that each failing step
    // can leave with a single return.
    auto abort = [&](const QString& what) {
        *error = QStringLiteral("the journal's schema cannot be made: ") + what;
        rollback();
        return false;
    };
    if (pg()) {
        // one program at a time makes the schema; its objects belong to examica_owner when the server has it
        if (!execText(QStringLiteral("SELECT pg_advisory_xact_lock(7245190318)")))
            return abort(m_error);
        // SET LOCAL ends with the transaction, so the session goes back to its own role after
        // commit or rollback. The advisory lock taken above is released at the same moment.
        QSqlQuery owner(db());
        if (owner.exec(QStringLiteral("SELECT 1 FROM pg_roles r WHERE r.rolname = 'examica_owner' AND "
                                      "pg_has_role(current_user, r.oid, 'MEMBER')")) &&
            owner.next() && !execText(QStringLiteral("SET LOCAL ROLE examica_owner")))
            return abort(m_error);
    }
    if (!execText(QStringLiteral("CREATE TABLE IF NOT EXISTS journal_schema (version INTEGER NOT NULL)")))
        return abort(m_error);
    QSqlQuery q(db());
    // Read again under the lock, since another program may have finished the migration between the
    // first check and this point.
    if (!q.exec(QStringLiteral("SELECT version FROM journal_schema")))
        return abort(q.lastError().text());
    const bool hasRow = q.next();
    version = hasRow ? q.value(0).toInt() : 0;
    // Ends the read before the steps run, so that no open cursor on the table stands in the way of
    // a schema change.
    q.finish();
    // The table is kept at one row, which the UPDATE below relies on as it has no WHERE.
    if (!hasRow && !execText(QStringLiteral("INSERT INTO journal_schema (version) VALUES (0)")))
        return abort(m_error);
    // Steps have to be listed in rising order, because the last one run leaves its number as the
    // version. With version 2 stored and steps 1 to 4 listed, 1 and 2 are skipped and 3 and 4 run;
    // if 4 fails, 3 is undone as well.
    for (const SchemaStep& step : schemaSteps()) {
        if (step.version <= version)
            continue;
        for (const QString& sql : pg() ? step.postgres : step.sqlite)
            if (!execText(sql))
                return abort(m_error);
        QSqlQuery v(db());
        v.prepare(QStringLiteral("UPDATE journal_schema SET version = ?"));
        v.addBindValue(step.version);
        if (!v.exec())
            return abort(v.lastError().text());
    }
    if (!commit())
        return abort(m_error);
    return true;
}

// A version that cannot be read is reported as 0, the same as a journal without a schema.
int SqlStore::schemaVersion() {
    bool ok = false;
    return readVersion(&ok);
}

// Stores an attempt with its question list and fills in its id and questionCount. The order of the
// questions vector sets their positions, counted from 1. Calling it again with the same uid on
// SQLite adds nothing and finds the existing id.
bool SqlStore::begin(Attempt* a) {
    std::vector<int> numbers, kinds;
    for (const QuestionRow& r : a->questions) {
        numbers.push_back(r.number);
        kinds.push_back(int(r.kind));
    }
    a->questionCount = int(a->questions.size());
    // These sixteen values fill the first placeholders of both journal_begin and the SQLite
    // INSERT, so their order is tied to both statements.
    const QVariantList head{a->uid,
                            a->learner,
                            learnerKey(a->learner),
                            a->packageFile,
                            packageKey(a->packageFile),
                            a->packageHash,
                            a->title,
                            a->host,
                            iso(a->started),
                            utc(a->started),
                            a->settings.ordering,
                            a->settings.indication,
                            a->settings.attempts,
                            a->settings.timer,
                            a->settings.hints,
                            a->timeLimitMinutes};
    if (station()) {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT station_begin(?::text, ?::text, ?::text, ?::text, ?::text, ?::text, "
                                 "?::text, ?::text, ?::text, ?::integer, ?::integer, ?::integer, ?::integer, "
                                 "?::integer, ?::integer, ?::integer[], ?::integer[])"));
        // Sends the token in front of the uid and leaves out both start times, which the other two
        // paths pass.
        bindAll(q, QVariantList{a->token, a->uid, a->learner, learnerKey(a->learner), a->packageFile,
                                packageKey(a->packageFile), a->packageHash, a->title, a->host,
                                a->settings.ordering, a->settings.indication, a->settings.attempts,
                                a->settings.timer, a->settings.hints, a->timeLimitMinutes});
        q.addBindValue(intArray(numbers));
        q.addBindValue(intArray(kinds));
        if (!exec(q) || !q.next())
            return fail(q);
        // A null id is the server's refusal and not an SQL error, so the message and the permanent
        // mark are set by hand.
        if (q.value(0).isNull()) {
            m_permanent = true;
            m_error = QStringLiteral("the journal refused the start of attempt %1 (not this station's)")
                          .arg(a->uid);
            return false;
        }
        a->id = q.value(0).toLongLong();
        return true;
    }
    if (pg()) {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT journal_begin(?::text, ?::text, ?::text, ?::text, ?::text, ?::text, "
                                 "?::text, ?::text, ?::text, "
                                 "?::bigint, ?::integer, ?::integer, ?::integer, ?::integer, ?::integer, "
                                 "?::integer, ?::integer[], "
                                 "?::integer[])"));
        bindAll(q, head);
        q.addBindValue(intArray(numbers));
        q.addBindValue(intArray(kinds));
        if (!exec(q) || !q.next())
            return fail(q);
        a->id = q.value(0).toLongLong();
        return true;
    }
    if (!beginWrite())
        return false;
    QSqlQuery q(db());
    q.prepare(QStringLiteral(
        "INSERT INTO journal_attempts (uid, learner, learner_key, package_file, package_key, package_hash, "
        "title, "
        "host, started, started_utc, ordering, indication, attempts_allowed, timer, hints, time_limit, "
        "question_count, skipped_count, last_seen, last_seen_utc, last_seq) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1) ON CONFLICT (uid) DO "
        "NOTHING"));
    bindAll(q, head);
    // The count is bound twice, as question_count and as skipped_count, because at the start no
    // question has been answered. last_seq is written as 1, so the records that follow need 2 or
    // more to be accepted.
    q.addBindValue(a->questionCount);
    q.addBindValue(a->questionCount);
    q.addBindValue(iso(a->started));
    q.addBindValue(utc(a->started));
    if (!exec(q)) {
        rollback();
        return false;
    }
    // Zero when the uid was already there and ON CONFLICT skipped the insert. The id is still
    // read, but the question rows must not be inserted a second time.
    const bool inserted = q.numRowsAffected() > 0;
    QSqlQuery id(db());
    id.prepare(QStringLiteral("SELECT id FROM journal_attempts WHERE uid = ?"));
    id.addBindValue(a->uid);
    if (!exec(id) || !id.next()) {
        rollback();
        return fail(id);
    }
    a->id = id.value(0).toLongLong();
    if (inserted) {
        QSqlQuery r(db());
        r.prepare(QStringLiteral("INSERT INTO journal_questions (attempt_id, position, number, kind, seq) "
                                 "VALUES (?, ?, ?, ?, 1)"));
        // The statement is prepared once and bound again for each question. Rows start with seq 1,
        // the number of the begin record, so that the first answer, with a higher one, replaces
        // them.
        for (size_t i = 0; i < numbers.size(); ++i) {
            r.bindValue(0, a->id);
            r.bindValue(1, int(i) + 1);
            r.bindValue(2, numbers[i]);
            r.bindValue(3, kinds[i]);
            if (!exec(r)) {
                rollback();
                return false;
            }
        }
    }
    return commit();
}

// Runs one station function and reads its result code. The call text is a fixed fragment, and the
// second entry of values has to be the sequence number, since the refusal message takes it from
// there.
bool SqlStore::stationRecord(const QString& call, const QVariantList& values, const char* what) {
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT ") + call);
    bindAll(q, values);
    if (!exec(q) || !q.next())
        return fail(q);
    // Both codes count as success, so a record whose reply was lost can be sent again without
    // harm.
    if (q.value(0).toInt() <= 1)
        return true;
    m_permanent = true;
    m_error = QStringLiteral("the journal refused a %1 record out of sequence or for an attempt that is not "
                             "this station's (seq %2)")
                  .arg(QLatin1String(what))
                  .arg(values.value(1).toLongLong());
    return false;
}

// Replaces the stored state of one question and the totals of its attempt. On SQLite both updates
// share a transaction, so the totals cannot be saved without the answer they count.
bool SqlStore::answer(const AttemptKey& key, qint64 seq, const QuestionRow& row, int right, int wrong,
                      qint64 elapsedSeconds, const QDateTime& at) {
    const QString& uid = key.uid;
    if (station())
        return stationRecord(QStringLiteral("station_answer(?::text, ?::bigint, ?::integer, ?::integer, "
                                            "?::integer, ?::text, ?::text, ?::text, ?::integer, ?::integer, "
                                            "?::integer, ?::integer, ?::bigint)"),
                             {key.token, seq, row.position, row.status, row.attempts, row.answer1,
                              row.answer2, row.answer3, row.secondsOpen, int(row.hintOpened), right, wrong,
                              elapsedSeconds},
                             "answer");
    if (pg()) {
        QSqlQuery q(db());
        q.prepare(
            QStringLiteral("SELECT journal_answer(?::text, ?::bigint, ?::integer, ?::integer, ?::integer, "
                           "?::text, ?::text, ?::text, ?::integer, ?::integer, ?::integer, ?::integer, "
                           "?::bigint, ?::text, ?::bigint)"));
        bindAll(q, QVariantList{uid, seq, row.position, row.status, row.attempts, row.answer1, row.answer2,
                                row.answer3, row.secondsOpen, int(row.hintOpened), right, wrong,
                                elapsedSeconds, iso(at), utc(at)});
        return exec(q);
    }
    if (!beginWrite())
        return false;
    QSqlQuery a(db());
    // State 0 is a running attempt. When none is found, the empty transaction is committed and the
    // call succeeds, so a late answer to an ended attempt is dropped and not retried.
    a.prepare(QStringLiteral("SELECT id FROM journal_attempts WHERE uid = ? AND state = 0"));
    a.addBindValue(uid);
    if (!exec(a)) {
        rollback();
        return false;
    }
    if (a.next()) {
        const qint64 id = a.value(0).toLongLong();
        a.finish();
        QSqlQuery q(db());
        q.prepare(
            QStringLiteral("UPDATE journal_questions SET status = ?, attempts = ?, answer1 = ?, answer2 = ?, "
                           "answer3 = ?, seconds_open = ?, hint_opened = ?, seq = ? "
                           "WHERE attempt_id = ? AND position = ? AND seq < ?"));
        // The sequence number is bound twice, once to be stored and once for the comparison. The
        // comparison is with the question's own number: record 7 for question 3 still lands after
        // record 8 for question 4, while the totals keep what record 8 wrote.
        bindAll(q, QVariantList{row.status, row.attempts, row.answer1, row.answer2, row.answer3,
                                row.secondsOpen, int(row.hintOpened), seq, id, row.position, seq});
        QSqlQuery t(db());
        t.prepare(
            QStringLiteral("UPDATE journal_attempts SET right_count = ?, wrong_count = ?, "
                           "skipped_count = question_count - ? - ?, elapsed_seconds = ?, last_seen = ?, "
                           "last_seen_utc = ?, last_seq = ? WHERE id = ? AND last_seq < ?"));
        // Right and wrong are bound a second time because skipped is derived from them: 20
        // questions with 12 right and 5 wrong leave 3 skipped.
        bindAll(t, QVariantList{right, wrong, right, wrong, elapsedSeconds, iso(at), utc(at), seq, id, seq});
        if (!exec(q) || !exec(t)) {
            rollback();
            return false;
        }
    }
    return commit();
}

// Stores the elapsed time and the moment of the last sign of life. An old sequence number or an
// ended attempt matches no row on SQLite, and this still counts as success.
bool SqlStore::tick(const AttemptKey& key, qint64 seq, qint64 elapsedSeconds, const QDateTime& at) {
    const QString& uid = key.uid;
    if (station())
        return stationRecord(QStringLiteral("station_tick(?::text, ?::bigint, ?::bigint)"),
                             {key.token, seq, elapsedSeconds}, "tick");
    QSqlQuery q(db());
    if (pg()) {
        q.prepare(QStringLiteral("SELECT journal_tick(?::text, ?::bigint, ?::bigint, ?::text, ?::bigint)"));
        bindAll(q, QVariantList{uid, seq, elapsedSeconds, iso(at), utc(at)});
    } else {
        // A single statement needs no transaction of its own; within a batch it joins the one that
        // is open.
        q.prepare(QStringLiteral(
            "UPDATE journal_attempts SET elapsed_seconds = ?, last_seen = ?, last_seen_utc = ?, "
            "last_seq = ? WHERE uid = ? AND state = 0 AND last_seq < ?"));
        bindAll(q, QVariantList{elapsedSeconds, iso(at), utc(at), seq, uid, seq});
    }
    return exec(q);
}

// Closes a running attempt with its final totals. On SQLite the state condition lets the first
// finish stand, and a repeated one matches no row.
bool SqlStore::finish(const AttemptKey& key, qint64 seq, EndReason reason, int right, int wrong, int skipped,
                      qint64 elapsedSeconds, const QDateTime& ended, const QString& protocolPath) {
    const QString& uid = key.uid;
    if (station())
        return stationRecord(
            QStringLiteral("station_finish(?::text, ?::bigint, ?::integer, ?::integer, "
                           "?::integer, ?::integer, ?::bigint, ?::text)"),
            {key.token, seq, int(reason), right, wrong, skipped, elapsedSeconds, protocolPath}, "finish");
    QSqlQuery q(db());
    if (pg()) {
        q.prepare(
            QStringLiteral("SELECT journal_finish(?::text, ?::bigint, ?::integer, ?::integer, ?::integer, "
                           "?::integer, ?::bigint, ?::text, ?::bigint, ?::text)"));
        bindAll(q, QVariantList{uid, seq, int(reason), right, wrong, skipped, elapsedSeconds, iso(ended),
                                utc(ended), protocolPath});
    } else {
        // Unlike the other updates this one does not compare last_seq, so a running attempt is
        // closed whatever the number is. The max() calls keep values from going back: with 600
        // seconds stored, a finish that says 590 leaves 600.
        q.prepare(
            QStringLiteral("UPDATE journal_attempts SET state = ?, end_reason = ?, right_count = ?, "
                           "wrong_count = ?, skipped_count = ?, elapsed_seconds = max(elapsed_seconds, ?), "
                           "ended = ?, ended_utc = ?, protocol_path = ?, last_seen = ?, last_seen_utc = ?, "
                           "last_seq = max(last_seq, ?) WHERE uid = ? AND state = 0"));
        // Abandoned is stored as state 2 and every other reason as state 1, while the reason
        // itself goes into its own column.
        bindAll(q, QVariantList{reason == EndReason::Abandoned ? 2 : 1, int(reason), right, wrong, skipped,
                                elapsedSeconds, iso(ended), utc(ended), protocolPath, iso(ended), utc(ended),
                                seq, uid});
    }
    return exec(q);
}

// Notes that an attempt was taken up again, with the host and the length of the break. The row in
// journal_resumes and the counter on the attempt are written in one transaction.
bool SqlStore::resume(const AttemptKey& key, qint64 seq, const QDateTime& at, const QString& host) {
    const QString& uid = key.uid;
    if (station())
        return stationRecord(QStringLiteral("station_resume(?::text, ?::bigint, ?::text)"),
                             {key.token, seq, host}, "resume");
    if (pg()) {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT journal_resume(?::text, ?::bigint, ?::text, ?::bigint, ?::text)"));
        bindAll(q, QVariantList{uid, seq, iso(at), utc(at), host});
        return exec(q);
    }
    if (!beginWrite())
        return false;
    QSqlQuery a(db());
    a.prepare(QStringLiteral(
        "SELECT id, last_seen_utc, last_seq FROM journal_attempts WHERE uid = ? AND state = 0"));
    a.addBindValue(uid);
    if (!exec(a)) {
        rollback();
        return false;
    }
    // A number that is not above last_seq means the record was already applied; skipping it keeps
    // the same resume from being counted twice. The call still commits and succeeds.
    if (a.next() && a.value(2).toLongLong() < seq) {
        const qint64 id = a.value(0).toLongLong(), seen = a.value(1).toLongLong();
        a.finish();
        QSqlQuery r(db());
        r.prepare(
            QStringLiteral("INSERT INTO journal_resumes (attempt_id, seq, at, at_utc, gap_seconds, host) "
                           "VALUES (?, ?, ?, ?, ?, ?)"));
        // The break is measured from the last sign of life: seen at 1000 and resumed at 1600 gives
        // 600. A clock that was set back gives 0 and not a negative gap.
        bindAll(r, QVariantList{id, seq, iso(at), utc(at), std::max<qint64>(0, utc(at) - seen), host});
        QSqlQuery u(db());
        u.prepare(QStringLiteral(
            "UPDATE journal_attempts SET resumes = resumes + 1, last_seen = ?, last_seen_utc = ?, "
            "last_seq = ? WHERE id = ?"));
        bindAll(u, QVariantList{iso(at), utc(at), seq, id});
        if (!exec(r) || !exec(u)) {
            rollback();
            return false;
        }
    }
    return commit();
}

// Returns -1 when the query fails and 0 when no row is found, so a caller can tell a lost journal
// from an attempt it does not know.
qint64 SqlStore::lastSeq(const AttemptKey& key) {
    QSqlQuery q(db());
    q.prepare(station() ? QStringLiteral("SELECT station_last_seq(?::text)")
              : pg()    ? QStringLiteral("SELECT journal_last_seq(?::text)")
                     : QStringLiteral("SELECT last_seq FROM journal_attempts WHERE uid = ? AND state = 0"));
    q.addBindValue(station() ? key.token : key.uid);
    if (!exec(q))
        return -1;
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Gives one program the lease on a running attempt, or says why not. An empty optional means the
// journal could not decide because a statement failed; a refusal is a filled Hold with its own
// result.
std::optional<Hold> SqlStore::hold(const HoldRequest& h) {
    Hold out;
    if (pg()) {
        QSqlQuery q(db());
        q.prepare(
            QStringLiteral("SELECT o_result, o_host, o_holder, o_extra, o_wall FROM journal_hold(?::text, "
                           "?::text, ?::text, ?::text, ?::text, ?::integer, ?::text, ?::bigint)"));
        bindAll(q, QVariantList{h.uid, h.secret, h.newTokenHash, h.holder, h.host, h.leaseSeconds, h.replace,
                                h.elapsedSeconds});
        if (!exec(q) || !q.next()) {
            fail(q);
            return std::nullopt;
        }
        // The clamp keeps an unexpected number from the server within the range of the enum.
        out.result = HoldResult(std::clamp(q.value(0).toInt(), 0, 3));
        out.host = q.value(1).toString();
        out.holder = q.value(2).toString();
        out.extraMinutes = q.value(3).toInt();
        out.wallSeconds = q.value(4).toLongLong();
        return out;
    }
    // the same rules as the server's journal_hold, on the holder's clock
    const qint64 now = utc(h.at);
    if (!beginWrite())
        return std::nullopt;
    // Keeps the statement's error before the transaction is undone, and returns the empty optional
    // that stands for a failure rather than a refusal.
    auto failed = [&](QSqlQuery& q) -> std::optional<Hold> {
        fail(q);
        rollback();
        return std::nullopt;
    };
    QSqlQuery a(db());
    a.prepare(
        QStringLiteral("SELECT id, token_hash, lease_holder, lease_host, lease_until_utc, extra_minutes, "
                       "clock_start_utc FROM journal_attempts WHERE uid = ? AND state = 0"));
    a.addBindValue(h.uid);
    if (!a.exec())
        return failed(a);
    if (!a.next()) {
        rollback();
        return out; // Gone
    }
    const qint64 id = a.value(0).toLongLong();
    const QString token = a.value(1).toString(), holder = a.value(2).toString(), host = a.value(3).toString();
    const qint64 until = a.value(4).toLongLong();
    out.extraMinutes = a.value(5).toInt();
    qint64 clockStart = a.value(6).toLongLong();
    // Closes the read before the same transaction goes on to write to that row.
    a.finish();
    // Refused only if another holder is named, its lease has not run out, and the caller did not
    // name it as the one to replace. A lease until 1000 still holds at 1000 and is free at 1001.
    // This comes before the secret is looked at, so asking while the attempt is held uses up no
    // try.
    if (!holder.isEmpty() && holder != h.holder && until >= now && holder != h.replace) {
        rollback();
        out.result = HoldResult::Held;
        out.host = host;
        out.holder = holder;
        // The minutes were filled in from the row above; a refusal does not report them.
        out.extraMinutes = 0;
        return out;
    }
    const QString hash = secretHash(h.secret);
    bool byCode = false;
    // The secret may be the attempt's token or a transfer code. The token is compared first, and
    // an attempt with no token hash stored yet skips the check.
    if (!token.isEmpty() && token != hash) {
        QSqlQuery c(db());
        // A code works up to and including its last second and while fewer than 5 wrong tries are
        // counted. After the fifth, even the right code fails until permitElsewhere() issues a new
        // one and sets the count back to 0.
        c.prepare(QStringLiteral("SELECT 1 FROM journal_transfers WHERE attempt_id = ? AND code_hash = ? AND "
                                 "until_utc >= ? AND tries < 5"));
        bindAll(c, QVariantList{id, hash, now});
        if (!c.exec())
            return failed(c);
        byCode = c.next();
        c.finish();
        if (!byCode) {
            QSqlQuery t(db());
            t.prepare(QStringLiteral("UPDATE journal_transfers SET tries = tries + 1 WHERE attempt_id = ?"));
            t.addBindValue(id);
            if (!h.secret.isEmpty() && !t.exec()) // a guess, not a program that simply has no token
                return failed(t);
            out.result = HoldResult::BadSecret;
            out.host = host; // the machine that holds it now
            out.extraMinutes = 0;
            // Committed although the request is refused, because a rollback would lose the try
            // just counted.
            return commit() ? std::optional<Hold>(out) : std::nullopt;
        }
    }
    // A code is good for one move: it is deleted in the transaction that hands over the lease, so
    // a failure further down brings it back.
    if (byCode) {
        QSqlQuery d(db());
        d.prepare(QStringLiteral("DELETE FROM journal_transfers WHERE attempt_id = ?"));
        d.addBindValue(id);
        if (!d.exec())
            return failed(d);
    }
    // A zero start means the clock has not been set. It is placed back by the time already spent:
    // at 10000 with 300 seconds elapsed it becomes 9700, and later calls keep that value, so
    // breaks count in wallSeconds.
    if (clockStart == 0)
        clockStart = now - std::max<qint64>(0, h.elapsedSeconds);
    QSqlQuery u(db());
    u.prepare(
        QStringLiteral("UPDATE journal_attempts SET token_hash = ?, clock_start_utc = ?, lease_holder = ?, "
                       "lease_host = ?, lease_until_utc = ? WHERE id = ?"));
    // An empty new hash keeps the old token. A negative lease length counts as 0, which leaves a
    // lease that ends with the current second.
    bindAll(u, QVariantList{h.newTokenHash.isEmpty() ? token : h.newTokenHash, clockStart, h.holder, h.host,
                            now + std::max(0, h.leaseSeconds), id});
    if (!u.exec())
        return failed(u);
    if (!commit())
        return std::nullopt;
    out.result = HoldResult::Granted;
    out.host = h.host;
    out.holder = h.holder;
    // Measured from the stored start, and held at 0 if this machine's clock is behind it.
    out.wallSeconds = std::max<qint64>(0, now - clockStart);
    return out;
}

// Grants extra minutes to a running attempt and notes who gave them. On SQLite the sum on the
// attempt and the entry in journal_extra_time are written together, so the two agree.
bool SqlStore::addTime(qint64 id, int minutes, const QString& who, const QDateTime& at) {
    if (pg()) {
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT journal_add_time(?::bigint, ?::integer, ?::text)"));
        bindAll(q, QVariantList{id, minutes, who});
        if (!exec(q) || !q.next())
            return false;
        // The server function answers null when the attempt is not running, which is turned into
        // an error here.
        return !q.value(0).isNull() || fail(QStringLiteral("the attempt is not running"));
    }
    if (!beginWrite())
        return false;
    QSqlQuery u(db());
    u.prepare(QStringLiteral(
        "UPDATE journal_attempts SET extra_minutes = extra_minutes + ? WHERE id = ? AND state = 0"));
    bindAll(u, QVariantList{minutes, id});
    if (!exec(u)) {
        rollback();
        return false;
    }
    // No row changed means that the id is unknown or the attempt has ended, and no entry may be
    // logged for it.
    if (u.numRowsAffected() < 1) {
        rollback();
        return fail(QStringLiteral("the attempt is not running"));
    }
    QSqlQuery i(db());
    i.prepare(QStringLiteral("INSERT INTO journal_extra_time (attempt_id, minutes, granted_by, at, at_utc) "
                             "VALUES (?, ?, ?, ?, ?)"));
    bindAll(i, QVariantList{id, minutes, who, iso(at), utc(at)});
    if (!exec(i)) {
        rollback();
        return false;
    }
    return commit();
}

// Stores a code that lets a running attempt move to another machine; hold() checks it. The journal
// receives its hash and not the code itself.
bool SqlStore::permitElsewhere(qint64 id, const QString& code, int validSeconds, const QString& who,
                               const QDateTime& at) {
    QSqlQuery q(db());
    if (pg()) {
        q.prepare(QStringLiteral("SELECT journal_permit(?::bigint, ?::text, ?::integer, ?::text)"));
        bindAll(q, QVariantList{id, secretHash(code), validSeconds, who});
        if (!exec(q) || !q.next())
            return false;
        return q.value(0).toBool() || fail(QStringLiteral("the attempt is not running"));
    }
    // The SELECT yields a row only for a running attempt, so the check and the insert are one
    // statement and need no explicit transaction. An attempt has one code at a time: a new one
    // overwrites the old and starts its tries at 0.
    q.prepare(QStringLiteral(
        "INSERT INTO journal_transfers (attempt_id, code_hash, until_utc, tries, granted_by, at) "
        "SELECT id, ?, ?, 0, ?, ? FROM journal_attempts WHERE id = ? AND state = 0 "
        "ON CONFLICT (attempt_id) DO UPDATE SET code_hash = excluded.code_hash, until_utc = "
        "excluded.until_utc, "
        "tries = 0, granted_by = excluded.granted_by, at = excluded.at"));
    // The end is counted from the given time: issued at 1000 for 600 seconds, the code is accepted
    // up to 1600.
    bindAll(q, QVariantList{secretHash(code), utc(at) + validSeconds, who, iso(at), id});
    if (!exec(q))
        return false;
    return q.numRowsAffected() > 0 || fail(QStringLiteral("the attempt is not running"));
}

Attempt SqlStore::readAttempt(const QSqlQuery& q) const {
    return attemptFromQuery(q, 0);
}

// Reads the columns by position, so the order here must be that of kAttemptColumns; a column added
// there needs its line at the same place. The argument first lets a query put other columns in
// front. Questions, resumes and extra time are not filled in.
Attempt attemptFromQuery(const QSqlQuery& q, int first) {
    Attempt a;
    int i = first;
    a.id = q.value(i++).toLongLong();
    a.uid = q.value(i++).toString();
    a.learner = q.value(i++).toString();
    a.packageFile = q.value(i++).toString();
    a.packageHash = q.value(i++).toString();
    a.title = q.value(i++).toString();
    a.host = q.value(i++).toString();
    a.started = fromIso(q.value(i++).toString());
    a.ended = fromIso(q.value(i++).toString());
    a.settings.ordering = q.value(i++).toInt();
    a.settings.indication = q.value(i++).toInt();
    a.settings.attempts = q.value(i++).toInt();
    a.settings.timer = q.value(i++).toInt();
    a.settings.hints = q.value(i++).toInt();
    a.timeLimitMinutes = q.value(i++).toInt();
    a.questionCount = q.value(i++).toInt();
    // The stored number is clamped before the cast, so an unexpected value becomes the nearest
    // known state and not an enum value that no switch handles.
    a.state = AttemptState(std::clamp(q.value(i++).toInt(), 0, 2));
    a.endReason = EndReason(std::clamp(q.value(i++).toInt(), 0, 4));
    a.right = q.value(i++).toInt();
    a.wrong = q.value(i++).toInt();
    a.skipped = q.value(i++).toInt();
    a.protocolPath = q.value(i++).toString();
    a.elapsedSeconds = q.value(i++).toLongLong();
    a.lastSeen = fromIso(q.value(i++).toString());
    a.resumes = q.value(i++).toInt();
    a.extraMinutes = q.value(i++).toInt();
    a.leaseHost = q.value(i++).toString();
    return a;
}

// Follows the order of kQuestionColumns by position, and clamps the kind in the way the attempt's
// state is clamped.
QuestionRow SqlStore::readQuestion(const QSqlQuery& q) const {
    QuestionRow r;
    int i = 0;
    r.attemptId = q.value(i++).toLongLong();
    r.position = q.value(i++).toInt();
    r.number = q.value(i++).toInt();
    r.kind = QuestionKind(std::clamp(q.value(i++).toInt(), 0, 3));
    r.status = q.value(i++).toInt();
    r.attempts = q.value(i++).toInt();
    r.answer1 = q.value(i++).toString();
    r.answer2 = q.value(i++).toString();
    r.answer3 = q.value(i++).toString();
    r.secondsOpen = q.value(i++).toInt();
    r.hintOpened = q.value(i++).toInt() != 0;
    return r;
}

// With viaFunction on PostgreSQL the rows come from a server function that is given the uid, for a
// role that cannot read the tables. In other cases the table is read by attempt id.
bool SqlStore::loadQuestions(Attempt* a, bool viaFunction) {
    QSqlQuery q(db());
    q.setForwardOnly(true);
    if (viaFunction && pg()) {
        q.prepare(QStringLiteral("SELECT %1 FROM journal_unfinished_questions(?::text)")
                      .arg(QLatin1String(kQuestionColumns)));
        q.addBindValue(a->uid);
    } else {
        q.prepare(QStringLiteral("SELECT %1 FROM journal_questions WHERE attempt_id = ? ORDER BY position")
                      .arg(QLatin1String(kQuestionColumns)));
        q.addBindValue(a->id);
    }
    if (!exec(q))
        return false;
    // Emptied only after the query has succeeded, so a failed load leaves the earlier list in
    // place.
    a->questions.clear();
    while (q.next())
        a->questions.push_back(readQuestion(q));
    return true;
}

// Finds an attempt that this learner can take up again for this package. An empty result stands
// both for nothing found and for a failed query.
std::optional<Attempt> SqlStore::unfinished(const QString& learner, const QString& packageHash) {
    QSqlQuery q(db());
    q.setForwardOnly(true);
    // On SQLite the learner's name is compared exactly, not in folded form. If several attempts
    // are running, the latest start wins, and the higher id decides between equal starts.
    q.prepare(
        station() ? QStringLiteral("SELECT %1 FROM station_unfinished(?::text, ?::text)")
                        .arg(QLatin1String(kAttemptColumns))
        : pg() ? QStringLiteral("SELECT %1 FROM journal_unfinished(?::text, ?::text)")
                     .arg(QLatin1String(kAttemptColumns))
               : QStringLiteral("SELECT %1 FROM journal_attempts WHERE learner = ? AND package_hash = ? AND "
                                "state = 0 ORDER BY started_utc DESC, id DESC LIMIT 1")
                     .arg(QLatin1String(kAttemptColumns)));
    q.addBindValue(learner);
    q.addBindValue(packageHash);
    if (!exec(q) || !q.next())
        return std::nullopt;
    Attempt a = readAttempt(q);
    q.finish();
    if (station())
        return a; // its questions only for the holder of its token
    if (!loadQuestions(&a, true))
        return std::nullopt;
    return a;
}

// Fetches a station's attempt together with its questions, for the holder of the token. Without a
// station or a token it returns nothing and does not ask the server.
std::optional<Attempt> SqlStore::running(const QString& token) {
    if (!station() || token.isEmpty())
        return std::nullopt;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM station_attempt(?::text)").arg(QLatin1String(kAttemptColumns)));
    q.addBindValue(token);
    if (!exec(q) || !q.next())
        return std::nullopt;
    Attempt a = readAttempt(q);
    q.finish();
    QSqlQuery r(db());
    r.setForwardOnly(true);
    r.prepare(
        QStringLiteral("SELECT %1 FROM station_questions(?::text)").arg(QLatin1String(kQuestionColumns)));
    r.addBindValue(token);
    if (!exec(r))
        return std::nullopt;
    while (r.next())
        a.questions.push_back(readQuestion(r));
    return a;
}

// The WHERE clause of a filter: fixed fragments, every value bound.
QString SqlStore::where(const AttemptFilter& f, std::vector<QVariant>* values) const {
    // Each fragment is added together with its values, so that question marks and values stay in
    // step; callers must bind them in this order and before values of their own. The filter's
    // limit and offset are not part of the clause.
    QStringList parts;
    // With both given, either may match, which finds a package that was renamed as well as one
    // whose content changed under the same name.
    if (!f.packageFile.isEmpty() && !f.packageHash.isEmpty()) {
        parts << QStringLiteral("(package_key = ? OR package_hash = ?)");
        values->push_back(packageKey(f.packageFile));
        values->push_back(f.packageHash);
    } else if (!f.packageFile.isEmpty()) {
        parts << QStringLiteral("package_key = ?");
        values->push_back(packageKey(f.packageFile));
    } else if (!f.packageHash.isEmpty()) {
        parts << QStringLiteral("package_hash = ?");
        values->push_back(f.packageHash);
    }
    if (!f.learner.isEmpty()) {
        parts << QStringLiteral("learner_key LIKE ? ESCAPE '\\'");
        values->push_back(containsPattern(learnerKey(f.learner)));
    }
    if (f.from.isValid()) {
        parts << QStringLiteral("started_utc >= ?");
        values->push_back(utc(f.from));
    }
    // The start of the range is included and the end is not, so adjoining periods never count an
    // attempt twice.
    if (f.to.isValid()) {
        parts << QStringLiteral("started_utc < ?");
        values->push_back(utc(f.to));
    }
    if (f.state) {
        parts << QStringLiteral("state = ?");
        values->push_back(int(*f.state));
    }
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

// Lists the matching attempts, newest first and without their questions. A failed query gives an
// empty list, which only lastError() tells apart from no matches.
std::vector<Attempt> SqlStore::attempts(const AttemptFilter& filter) {
    std::vector<QVariant> values;
    QString sql = QStringLiteral("SELECT %1 FROM journal_attempts").arg(QLatin1String(kAttemptColumns)) +
                  where(filter, &values) + QStringLiteral(" ORDER BY started_utc DESC, id DESC");
    if (filter.limit >= 0 || filter.offset > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        // SQLite accepts OFFSET only after a LIMIT, so an offset without a limit is paired with
        // the largest possible one.
        values.push_back(filter.limit >= 0 ? qint64(filter.limit) : std::numeric_limits<qint64>::max());
        values.push_back(qint64(std::max(0, filter.offset)));
    }
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    std::vector<Attempt> out;
    if (!exec(q))
        return out;
    while (q.next())
        out.push_back(readAttempt(q));
    return out;
}

// Counts all matches whatever the filter's limit and offset are, which gives the total for a paged
// list. Returns -1 when the query fails.
qint64 SqlStore::count(const AttemptFilter& filter) {
    std::vector<QVariant> values;
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT count(*) FROM journal_attempts") + where(filter, &values));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!exec(q) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Reads one attempt in full: its row, its questions, its resumes and its extra time. If any of
// these reads fails nothing is returned, so a caller never gets an attempt with a part left out.
std::optional<Attempt> SqlStore::attempt(qint64 id) {
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT %1 FROM journal_attempts WHERE id = ?").arg(QLatin1String(kAttemptColumns)));
    q.addBindValue(id);
    if (!exec(q) || !q.next())
        return std::nullopt;
    Attempt a = readAttempt(q);
    q.finish();
    if (!loadQuestions(&a, false))
        return std::nullopt;
    QSqlQuery r(db());
    r.setForwardOnly(true);
    r.prepare(QStringLiteral(
        "SELECT at, gap_seconds, host FROM journal_resumes WHERE attempt_id = ? ORDER BY seq"));
    r.addBindValue(id);
    if (!exec(r))
        return std::nullopt;
    while (r.next())
        a.resumeList.push_back(
            {fromIso(r.value(0).toString()), r.value(1).toLongLong(), r.value(2).toString()});
    r.finish();
    QSqlQuery x(db());
    x.setForwardOnly(true);
    x.prepare(QStringLiteral("SELECT minutes, granted_by, at FROM journal_extra_time WHERE attempt_id = ? "
                             "ORDER BY at_utc"));
    x.addBindValue(id);
    if (!exec(x))
        return std::nullopt;
    while (x.next())
        a.extraTimeList.push_back(
            {x.value(0).toInt(), x.value(1).toString(), fromIso(x.value(2).toString())});
    return a;
}

bool SqlStore::forEachQuestion(const AttemptFilter& filter,
                               const std::function<bool(const Attempt&, const QuestionRow&)>& visit) {
    // The attempts first (small), then their question rows in one forward-only pass.
    m_error.clear();
    std::vector<Attempt> list = attempts(filter);
    // attempts() returns an empty list for a failure too, so the error text cleared above is what
    // shows the difference.
    if (!m_error.isEmpty())
        return false;
    // Put in the order of the question query below, so that the two can be walked side by side
    // without a search for each row.
    std::sort(list.begin(), list.end(), [](const Attempt& a, const Attempt& b) { return a.id < b.id; });
    if (list.empty())
        return true;
    std::vector<QVariant> values;
    // The subquery does not apply limit or offset, so rows may arrive for attempts that are not in
    // the list; the walk below passes over them.
    const QString sub = QStringLiteral("SELECT id FROM journal_attempts") + where(filter, &values);
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
                  "SELECT %1 FROM journal_questions WHERE attempt_id IN (%2) ORDER BY attempt_id, position")
                  .arg(QLatin1String(kQuestionColumns), sub));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!exec(q))
        return false;
    size_t at = 0;
    while (q.next()) {
        const QuestionRow row = readQuestion(q);
        // With attempts 3 and 7 in the list, a row of attempt 5 moves the position to 7 and is
        // skipped because the ids differ; the next row of attempt 7 is then visited.
        while (at < list.size() && list[at].id < row.attemptId)
            ++at;
        if (at == list.size())
            break;
        if (list[at].id != row.attemptId)
            continue; // an attempt that came after the list was read
        // A visitor that returns false ends the walk early, and the call still reports success.
        if (!visit(list[at], row))
            break;
    }
    return true;
}

// The rows that refer to the attempt go first, because foreign keys are enforced and would stop
// the attempt's own row from being deleted. An unknown id deletes nothing and succeeds.
bool SqlStore::remove(qint64 id) {
    if (!beginWrite())
        return false;
    for (const char* sql :
         {"DELETE FROM journal_questions WHERE attempt_id = ?",
          "DELETE FROM journal_resumes WHERE attempt_id = ?", "DELETE FROM journal_attempts WHERE id = ?"}) {
        QSqlQuery q(db());
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(id);
        if (!exec(q)) {
            rollback();
            return false;
        }
    }
    return commit();
}

qint64 SqlStore::removeAll(const AttemptFilter& filter) {
    // Paging is taken off the copy: the deletion covers every match and not one page of them.
    AttemptFilter f = filter;
    f.offset = 0;
    f.limit = -1;
    std::vector<QVariant> values;
    const QString sub = QStringLiteral("SELECT id FROM journal_attempts") + where(f, &values);
    if (!beginWrite())
        return -1;
    qint64 removed = 0;
    // The attempts go last not just for the foreign keys: the subquery finds the other rows
    // through them, and would match nothing once they were gone.
    const QString statements[] = {
        QStringLiteral("DELETE FROM journal_questions WHERE attempt_id IN (%1)").arg(sub),
        QStringLiteral("DELETE FROM journal_resumes WHERE attempt_id IN (%1)").arg(sub),
        QStringLiteral("DELETE FROM journal_attempts WHERE id IN (%1)").arg(sub)};
    for (const QString& sql : statements) {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!exec(q)) {
            rollback();
            return -1;
        }
        // Overwritten on each round, so what remains after the loop is the number of attempts and
        // not of their questions or resumes.
        removed = q.numRowsAffected();
    }
    return commit() ? removed : -1;
}

// Opens one transaction for many records. The flag is set after beginWrite(), which would
// otherwise take the batch as already open and start nothing.
bool SqlStore::beginBatch() {
    if (m_batch)
        return fail(QStringLiteral("a batch is already open"));
    if (!beginWrite())
        return false;
    m_batch = true;
    return true;
}

bool SqlStore::endBatch(bool commitIt) {
    if (!m_batch)
        return fail(QStringLiteral("no batch is open"));
    // Cleared before the end of the transaction, because commit() and rollback() do nothing while
    // it is set.
    m_batch = false;
    if (commitIt)
        return commit();
    // Both fields are kept across the rollback so that the caller can still ask whether the failed
    // record is worth sending again. A batch rolled back on request returns true.
    const QString error = m_error;
    const bool permanent = m_permanent;
    rollback();
    m_error = error, m_permanent = permanent; // the error of the record that failed
    return true;
}

// Returns a connected store with an up-to-date schema, or null with the reason in error, which may
// itself be null. After a failure the half-made store is destroyed here, which closes and removes
// its connection.
std::unique_ptr<Store> Store::open(const Config& config, QString* error) {
    QString message;
    auto store = std::make_unique<SqlStore>(config);
    if (!store->connect(&message)) {
        if (error)
            *error = message;
        return nullptr;
    }
    return store;
}

} // namespace examica::journal
