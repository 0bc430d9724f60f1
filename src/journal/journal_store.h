#pragma once

// The results journal: every attempt at a test, recorded while it runs, in SQLite on one machine
// (JOURNAL/journal.db under the program folder) or in a PostgreSQL server shared by a school (the line
// journal= of examica.conf). One interface, two back ends; the testing model, the command-line tool and the
// journal window use only this header, never Qt SQL themselves.
//
// Texts are QString (stored as UTF-8). Times are QDateTime with their offset from UTC (Qt::OffsetFromUTC),
// as the machine that recorded them had it.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace examica::journal {

// Where the journal lives.
enum class Backend { Sqlite, Postgres };

// How an attempt stands: running (or cut short and not yet resumed or abandoned), finished, abandoned.
enum class AttemptState { Running = 0, Finished = 1, Abandoned = 2 };

// How an attempt ended; None while it runs.
enum class EndReason { None = 0, AllAnswered = 1, Stopped = 2, TimeUp = 3, Abandoned = 4 };

// The kind of a question by its answer key.
enum class QuestionKind { Text = 0, Number = 1, Date = 2, Choice = 3 };

// The settings in force for the attempt (the settings file's AINITEST values).
struct AttemptSettings {
    int ordering =
        1; // AINITEST[1]: 1 by number, 2 shuffled numbered in list order, 3 shuffled with test numbers
    int indication = 1; // AINITEST[2]
    int attempts = 1;   // AINITEST[5]: attempts per question, 0 … 3
    int timer = 0;      // AINITEST[4]: 1 when the test's time limit applies
    int hints = 0;      // AINITEST[7]: 1 when hints are allowed
    friend bool operator==(const AttemptSettings&, const AttemptSettings&) = default;
};

// One question of an attempt, in the order of the learner's question list.
struct QuestionRow {
    qint64 attemptId = 0;
    int position = 0; // 1-based place in the question list
    int number = 0;   // its number in the package
    QuestionKind kind = QuestionKind::Text;
    int status = 0;   // 0 not answered, 1 last answer wrong, 2 last answer right
    int attempts = 0; // answers given, 0 … 3
    QString answer1, answer2, answer3;
    int secondsOpen = 0;
    bool hintOpened = false;
    friend bool operator==(const QuestionRow&, const QuestionRow&) = default;
};

// A pause between a program that stopped in the middle of an attempt and the start that continued it.
struct Resume {
    QDateTime at;          // when the attempt was continued
    qint64 gapSeconds = 0; // how long no program ran the attempt (its time ran on meanwhile)
    QString host;          // the machine that continued it
};

// Minutes a teacher added to an attempt.
struct ExtraTime {
    int minutes = 0;
    QString grantedBy; // the teacher's user name (on a server also the role it logged in as)
    QDateTime at;
};

// One attempt: a learner's run through one test.
struct Attempt {
    qint64 id = 0;       // the journal's number of the attempt (0 until it is known)
    QString uid;         // the recording program's own identifier (a UUID): what makes a resend harmless
    QString learner;     // the name as typed (upper case, as the name box makes it)
    QString packageFile; // the package's file name, e.g. DEMO.EXQ
    QString packageHash; // SHA-256 of the package's content, hex: a renamed package is the same test
    QString title;
    QString host;      // the machine the attempt started on
    QDateTime started; // with its offset from UTC
    QDateTime ended;   // invalid while the attempt runs
    AttemptSettings settings;
    int timeLimitMinutes = 0; // the test's limit, 0 none
    int questionCount = 0;
    AttemptState state = AttemptState::Running;
    EndReason endReason = EndReason::None;
    int right = 0, wrong = 0, skipped = 0;
    QString protocolPath;      // empty when no protocol was written
    qint64 elapsedSeconds = 0; // the attempt's time on the wall since its start, gaps included
    QDateTime lastSeen;        // the last record from the running program (an answer, a tick, the start)
    int resumes = 0;
    int extraMinutes = 0; // added by teachers to the time limit
    QString leaseHost;    // the machine of the program that holds (or last held) the running attempt
    std::vector<Resume> resumeList;     // filled by Store::attempt()
    std::vector<ExtraTime> extraTimeList; // filled by Store::attempt()
    std::vector<QuestionRow> questions; // filled by Store::attempt() and Store::unfinished()
    QString token; // on a station's journal, the secret a new attempt is begun with (never read back)
};

// How a record names its attempt: by the recording program's uid, and on a station's journal
// (Config::station) by its secret token alone.
struct AttemptKey {
    AttemptKey(const QString& uid) : uid(uid) {} // NOLINT(google-explicit-constructor): a uid is a key
    AttemptKey(const QString& uid, const QString& token) : uid(uid), token(token) {}
    QString uid;
    QString token;
};

// Which attempts a query returns. Empty or invalid members do not filter.
struct AttemptFilter {
    QString packageFile; // the package's file name, any letter case
    QString packageHash; // with packageFile: attempts of either (the named file or any copy of its content)
    QString learner;     // a part of the learner's name, any letter case
    QDateTime from, to;  // started at or after from, before to
    std::optional<AttemptState> state;
    int offset = 0; // paging for a lazy model: skip offset rows …
    int limit = -1; // … and return at most limit (-1 all)
};

// Holding a running attempt: one program (or service) at a time records into it. The holder renews its lease
// at every minute tick and answer; another program may take the attempt over only with its secret (the token
// its holder keeps, or a one-time code a teacher gave) and only once the lease has run out or its holder is
// known to be gone.
enum class HoldResult { Granted = 0, Held = 1, BadSecret = 2, Gone = 3 };
struct HoldRequest {
    QString uid;
    QString secret;       // the attempt's token, or a teacher's one-time code
    QString newTokenHash; // the hash of the token the holder keeps from now on; empty keeps the old one
    QString holder;       // who holds: one running program or service, never the same twice
    QString host;         // its machine, named to a second program that is refused
    QString replace;      // a holder known to be gone (a program of this machine that no longer runs)
    int leaseSeconds = 150;
    qint64 elapsedSeconds =
        0;        // the holder's count since the start: starts the attempt's clock in the journal
    QDateTime at; // the holder's clock; PostgreSQL takes the server's
};
struct Hold {
    HoldResult result = HoldResult::Gone;
    QString host, holder;   // of the lease that refused (Held)
    int extraMinutes = 0;   // added by teachers
    qint64 wallSeconds = 0; // since the attempt's start on the journal's clock, gaps included (Granted)
    // Granted on a station's journal for an attempt whose answers the station could not read before it held
    // it (continued with a teacher's code): the attempt as the journal has it now
    std::optional<Attempt> attempt;
};
// The hash a token or code is kept under (SHA-256 of its UTF-8, hex).
QString secretHash(const QString& secret);

// Where a program keeps the secret tokens of the attempts it holds, so that it, and nobody else, can continue
// them after a crash. The program's own copy keeps them in the user's state folder; a service keeps its own.
class TokenKeeper {
  public:
    virtual ~TokenKeeper() = default;
    virtual QString token(const QString& uid) = 0; // empty when this keeper has none
    virtual bool keep(const QString& uid, const QString& token) = 0;
    virtual void forget(const QString& uid) = 0;
};
// Tokens as files named by the attempt's uid, mode 0600, in folder (made 0700); nothing is read or written
// through a link, and a name that is not a regular file of this user is no token.
std::shared_ptr<TokenKeeper> folderTokenKeeper(const QString& folder);

// One running holder of attempts (a program or a service): its name in the journal's leases, and whether a
// holder of this machine and user is still running. A holder stays alive as long as the object does, and
// for no longer than its process.
class HolderIdentity {
  public:
    explicit HolderIdentity(const QString& folder);
    ~HolderIdentity();
    HolderIdentity(const HolderIdentity&) = delete;
    HolderIdentity& operator=(const HolderIdentity&) = delete;
    QString name() const { return m_name; }
    QString host() const { return m_host; }
    // True when holder is one of this machine's and user's holders that no longer runs.
    bool isGone(const QString& holder) const;

  private:
    QString m_folder, m_name, m_host;
    int m_lock = -1;
};

// How a program reaches its journal.
struct Config {
    Backend backend = Backend::Sqlite;
    QString sqlitePath;       // JOURNAL/journal.db under the program folder
    QString connection;       // libpq connection string or URI (never with a password)
    QString spoolPath;        // the local spool: journal-spool.db in the user's state folder
    QString tokenFolder; // the tokens of the attempts this user's programs hold, and their holders' locks
    int retryMs = 30000;      // after a failure the journal is tried again no sooner than this
    int busyTimeoutMs = 3000; // SQLite: how long a write waits for another program's write
    // PostgreSQL: an exam service's connection as the station role (examica_station), which records through
    // the station's functions: attempts by their tokens, strictly in sequence, on the server's clock
    bool station = false;
};

// The journal of a program folder: journal= of examica.conf when it is there, else the SQLite file. The spool
// goes into $XDG_STATE_HOME/examica (by default ~/.local/state/examica). False with a message (in UTF-8,
// never holding a password) when the configured connection string is not acceptable (it names a password).
bool configFor(const QString& programFolder, const QString& journalLine, Config* config, QString* error);
// The connection string as it may be shown or kept on disk: without a password.
QString connectionWithoutPassword(const QString& connection);
// An exam service's journal: the connection of its own file (journal.conf, the station's, which may hold the
// station's password) when there is one, else as configFor; on PostgreSQL it records as a station.
bool stationConfigFor(const QString& programFolder, const QString& journalLine, const QString& stationLine,
                      Config* config, QString* error);

// The store itself. Every call is synchronous; calls that write return false and set lastError() on failure
// (the Recorder below turns failures into spooled records). Not for use from several threads at once.
class Store {
  public:
    virtual ~Store() = default;

    // Opens (and on first use creates and upgrades) the journal. Null with *error set when it cannot be
    // reached or its schema cannot be brought up to date.
    static std::unique_ptr<Store> open(const Config& config, QString* error);

    virtual Backend backend() const = 0;
    virtual QString lastError() const = 0;
    // The schema version stored in the journal.
    virtual int schemaVersion() = 0;

    // --- recording (what the learners' role may do; idempotent by the attempt's uid and a sequence number)
    // Writes a new attempt with its question list (questions: position, number, kind). A begin whose uid is
    // already there changes nothing. Sets attempt->id.
    virtual bool begin(Attempt* attempt) = 0;
    // The state of one question after an answer (or the hint), and the attempt's counters and clock.
    // seq grows by one for every record of the attempt; a record whose seq was already applied is ignored.
    virtual bool answer(const AttemptKey& key, qint64 seq, const QuestionRow& row, int right, int wrong,
                        qint64 elapsedSeconds, const QDateTime& at) = 0;
    // The clock of the attempt at a minute tick.
    virtual bool tick(const AttemptKey& key, qint64 seq, qint64 elapsedSeconds, const QDateTime& at) = 0;
    // The end: how it ended, the counts, the end time and the protocol path.
    virtual bool finish(const AttemptKey& key, qint64 seq, EndReason reason, int right, int wrong,
                        int skipped, qint64 elapsedSeconds, const QDateTime& ended,
                        const QString& protocolPath) = 0;
    // The latest running attempt of this learner on this package content, with its question rows; nullopt
    // when there is none (or on failure: see lastError()). On a station's journal only its head: that it
    // runs, since when and where, without answers or counts (see running()).
    virtual std::optional<Attempt> unfinished(const QString& learner, const QString& packageHash) = 0;
    // On a station's journal: the running attempt the token holds, with its question rows; nullopt when there
    // is none (or on failure) and always elsewhere.
    virtual std::optional<Attempt> running(const QString& /*token*/) { return std::nullopt; }
    // The attempt continues (on this host): records the resume with the gap since its last record.
    virtual bool resume(const AttemptKey& key, qint64 seq, const QDateTime& at, const QString& host) = 0;
    // The highest sequence number applied for the attempt (0 none): where a resumed recording goes on.
    virtual qint64 lastSeq(const AttemptKey& key) = 0;
    // Takes or renews the lease of a running attempt (see HoldRequest); nullopt when the journal fails.
    virtual std::optional<Hold> hold(const HoldRequest& request) = 0;

    // --- reading and deleting (the teachers' role)
    virtual std::vector<Attempt> attempts(const AttemptFilter& filter) = 0; // newest first, no question rows
    virtual qint64 count(const AttemptFilter& filter) = 0;                  // ignores offset and limit
    virtual std::optional<Attempt> attempt(qint64 id) = 0;                  // with questions and resumes
    // Every question row of the matching attempts, ordered by attempt and position, without loading them all:
    // visit returns false to stop. The attempt passed has no question rows.
    virtual bool forEachQuestion(const AttemptFilter& filter,
                                 const std::function<bool(const Attempt&, const QuestionRow&)>& visit) = 0;
    // --- sending many records at once: one transaction for all between beginBatch() and endBatch(true);
    // endBatch(false) undoes them (after a record failed). Without batches every record is its own.
    virtual bool beginBatch() { return true; }
    virtual bool endBatch(bool) { return true; }
    // Whether the last failure was the record's own (a value the journal can never take) rather than the
    // journal's (unreachable, locked, full).
    virtual bool lastErrorIsPermanent() const { return false; }
    // The SQLite connection underneath (a sqlite3*), for a reader that streams millions of rows itself (the
    // export); null on PostgreSQL. Used only in the thread of the store, between its own calls.
    virtual void* sqliteConnection() { return nullptr; }

    // Gives a running attempt more minutes, recorded with who and when. False when it is not running.
    virtual bool addTime(qint64 id, int minutes, const QString& who, const QDateTime& at) = 0;
    // Lets the running attempt be continued by whoever types code (once, within validSeconds), on any
    // machine. False when it is not running.
    virtual bool permitElsewhere(qint64 id, const QString& code, int validSeconds, const QString& who,
                                 const QDateTime& at) = 0;
    virtual bool remove(qint64 id) = 0; // one attempt
    virtual qint64
    removeAll(const AttemptFilter& filter) = 0; // e.g. all of a test; the number removed, -1 fails
};

// What the testing model calls while a test runs. Writes go to the store when it can be reached and into the
// local spool when it cannot; the spool is sent, in order and once, when the store is reachable again.
// Recording never stops the test: no call reports a failure to the learner.
class Recorder {
  public:
    virtual ~Recorder() = default;
    // The unfinished attempt to offer for resuming, if any.
    virtual std::optional<Attempt> unfinished(const QString& learner, const QString& packageHash) = 0;
    // Starts recording a new attempt (attempt->uid is made when empty).
    virtual void begin(Attempt* attempt) = 0;
    // Continues an unfinished attempt (as unfinished() returned it).
    virtual void resume(const Attempt& attempt, const QDateTime& at) = 0;
    // Closes an unfinished attempt as abandoned.
    virtual void abandon(const Attempt& attempt, const QDateTime& at) = 0;
    // Takes an unfinished attempt over before it is continued or abandoned: with the token this program's
    // keeper has for it, or with code, a teacher's one-time code. Refused (Held) while another program holds
    // it. A journal that cannot be reached grants it on the token alone, with the clock as the attempt says.
    virtual Hold take(const Attempt& attempt, const QString& /*code*/, const QDateTime& at) {
        Hold h;
        h.result = HoldResult::Granted;
        h.wallSeconds = attempt.started.isValid() ? std::max<qint64>(0, attempt.started.secsTo(at)) : 0;
        h.extraMinutes = attempt.extraMinutes;
        return h;
    }
    // The minutes teachers have added to the attempt being recorded, as the journal last told.
    virtual int extraMinutes() const { return 0; }
    // The machine of the program that has taken the attempt being recorded over from this one (its lease had
    // run out), once the journal has said so; empty while this program holds it. Nothing more of the
    // attempt is recorded from then on.
    virtual QString takenBy() const { return {}; }
    virtual void answer(const QuestionRow& row, int right, int wrong, qint64 elapsedSeconds,
                        const QDateTime& at) = 0;
    virtual void tick(qint64 elapsedSeconds, const QDateTime& at) = 0;
    virtual void finish(EndReason reason, int right, int wrong, int skipped, qint64 elapsedSeconds,
                        const QDateTime& ended, const QString& protocolPath) = 0;
    // Has the worker send what waits now and waits for it at most timeoutMs: true when nothing of this
    // journal waits any more. Never needed for recording (the worker sends by itself); for tests and tools.
    virtual bool sendWaiting(int timeoutMs) { return timeoutMs >= 0; }
};

// The recorder of a program: the store of config, opened lazily, with the spool at config.spoolPath and the
// tokens in config.tokenFolder. A service passes its own keeper and holder, one for all its sessions: it
// holds every attempt it runs.
std::unique_ptr<Recorder> makeRecorder(const Config& config, std::shared_ptr<TokenKeeper> keeper = nullptr,
                                       std::shared_ptr<HolderIdentity> holder = nullptr);

// Keeps this program sending the spool of config's journal in the background, at once and then on a timer
// (every config.retryMs), for as long as the handle is held: each module and examica-cli hold one.
std::shared_ptr<void> keepSendingSpool(const Config& config);

// The spool's size: records waiting to be sent to the journal of config (-1 when it cannot be read).
qint64 spooledRecords(const Config& config);

// A record the journal can never take, set aside in the spool.
struct SetAsideRecord {
    QString uid;
    qint64 seq = 0;
    int kind = 0; // 1 start, 2 answer, 3 minute tick, 4 end, 5 resume
    QString reason;
    QString when; // when it was set aside
};

// What the spool holds for config's journal, for `journal check`.
struct SpoolState {
    QString path;
    qint64 waiting = 0;                       // records waiting to be sent; -1 when the spool cannot be read
    QString problem;                          // why it cannot be read
    qint64 setAside = 0;                      // records the journal can never take, kept in the spool
    std::vector<SetAsideRecord> asideRecords; // the first of them
    QStringList keptAside;                    // spool files that could not be read, kept under these names
};
SpoolState spoolState(const Config& config);
// Sends what waits in the spool for config's journal; the number sent, -1 when the journal is not reachable.
qint64 flushSpool(const Config& config);

// SHA-256 of a file's content in hex, read in pieces; empty when it cannot be read.
QString fileHash(const QString& path);

// Texts of the states and end reasons as the command line prints them: running, finished, abandoned.
QString stateName(AttemptState state);
QString endReasonName(EndReason reason);
QString kindName(QuestionKind kind);

} // namespace examica::journal
