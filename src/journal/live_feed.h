#pragma once

// What a view of a running class reads from the journal: the attempts of the last hours once, and then only
// the attempts that changed. Watching costs the journal next to nothing: on SQLite the connection's
// data_version (no table is read), on PostgreSQL the notifications of the channel journal_live, which the
// journal sends with the attempt's number when a change commits.

#include "journal/journal_store.h"

#include <QObject>

#include <memory>
#include <vector>

namespace examica::journal {

// One attempt as the view of a class shows it: the attempt (without question rows) and where it stands.
struct LiveAttempt {
    Attempt attempt;
    qint64 lastSeq = 0;   // the number of its last record applied
    int lastNumber = 0;   // the package number of the question answered last; 0 none yet
    int lastPosition = 0; // its place in the learner's question list
};

// A synchronous reader over a connection of its own. Not for use from several threads at once.
class LiveFeed {
  public:
    // At most this many attempts in one answer; the rest come with the next read.
    static constexpr int kBatch = 2000;

    virtual ~LiveFeed() = default;
    // Opens the journal (bringing its schema up to date) and starts watching it. Null with *error set when
    // it cannot be reached.
    static std::unique_ptr<LiveFeed> open(const Config& config, QString* error);

    // Every attempt started at or after since, or still running and heard from since (at most kBatch*5,
    // newest first); watching goes on from here.
    virtual bool load(const QDateTime& since, std::vector<LiveAttempt>* out) = 0;
    // Whether attempts may have changed since the last load or read: asks no table of the journal.
    virtual bool changed() = 0;
    // The attempts that changed since the last load or read (any age: a resumed old attempt too).
    virtual bool read(std::vector<LiveAttempt>* out) = 0;
    // More changed at once than a class makes: load again instead of reading.
    virtual bool needsReload() const = 0;
    // Statements that read the journal's tables so far, and the cheap checks of changed() (SQLite's
    // data_version, read from shared memory; none on PostgreSQL, whose server sends what changed).
    virtual qint64 statements() const = 0;
    virtual qint64 probes() const = 0;
    // The message of the last failure.
    virtual QString lastError() const = 0;
};

// A feed run in a thread of its own, so the window never waits on the journal: it loads, then checks for
// changes every pollMs and reads them at most once a readMs, and loads again every reloadMs (which also
// drops attempts deleted meanwhile). After a failure it opens the journal again a few seconds later.
class LiveWatcher : public QObject {
    Q_OBJECT
  public:
    struct Timing {
        int pollMs = 250;
        int readMs = 1000;
        int reloadMs = 60000;
    };
    LiveWatcher(const Config& config, const QDateTime& since, Timing timing, QObject* parent = nullptr);
    ~LiveWatcher() override;
    // Statements the feed has sent to the journal so far (read from any thread).
    qint64 statements() const;

  signals:
    // Every attempt of the view (after a load: the ones missing were deleted) or the changed ones.
    void loaded(const std::vector<examica::journal::LiveAttempt>& attempts);
    void changed(const std::vector<examica::journal::LiveAttempt>& attempts);
    // The journal cannot be read (the message), or can again (empty).
    void failed(const QString& message);

  private:
    class Worker;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};

} // namespace examica::journal

Q_DECLARE_METATYPE(std::vector<examica::journal::LiveAttempt>)
