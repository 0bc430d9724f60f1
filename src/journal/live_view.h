#pragma once

// The running class as the teacher watches it: one row an attempt of the last hours, with who has started,
// the question touched last, right and wrong so far (as the journal has them, whatever the learners were
// shown), the time left, who finished, who was interrupted and continued, and whose program has gone
// silent. The rows come from a LiveWatcher (or any LiveFeed); the time-dependent columns follow an injected
// clock.

#include "journal/live_feed.h"

#include <QAbstractTableModel>

#include <functional>
#include <optional>
#include <unordered_map>

namespace examica::journal {

enum class LiveColumn {
    Learner,
    Test,
    Machine,
    Started,
    Question,
    Answered,
    Right,
    Wrong,
    TimeLeft,
    State,
    LastRecord
};
inline constexpr int kLiveColumns = 11;

// How an attempt stands now.
enum class LiveStatus { Running, Resumed, Silent, Finished, Abandoned };

// A running program records at least a minute tick (an untimed test a keep-alive tick) every minute: a
// running attempt is silent after this long without a record (the lease of its program has run out).
inline constexpr qint64 kSilentSeconds = 150;

// Whether the attempt's time limit applies.
bool ticks(const Attempt& a);
// Seconds left of the attempt's time limit, with the minutes teachers added, when its last record was heard
// `sinceRecord` seconds ago: the time runs on the wall, a silent program's too (the time a program was not
// running counts). nullopt when no limit applies or the attempt has ended. The one place that knows how time
// is counted.
std::optional<qint64> timeLeftSeconds(const Attempt& a, qint64 sinceRecord);

class LiveModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // The attempt's number, and a value that sorts the column (numbers as numbers).
    static constexpr int IdRole = Qt::UserRole + 1;
    static constexpr int SortRole = Qt::UserRole + 2;
    static constexpr int StatusRole = Qt::UserRole + 3;

    explicit LiveModel(std::function<QDateTime()> clock, QObject* parent = nullptr);

    // Every attempt of the view: rows not in the list are removed (deleted from the journal).
    void load(const std::vector<LiveAttempt>& attempts);
    // Attempts that changed: updated, or added at the end.
    void apply(const std::vector<LiveAttempt>& attempts);
    // The clock moved on: time left, silence and the age of the last record again. The model reads its
    // clock here and when rows come, not for every cell it shows.
    void tick();
    // Follows a watcher: its loads and changes, its failures in error().
    void follow(LiveWatcher* watcher);
    QString error() const { return m_error; }
    // "Идут: 3, молчат: 1, завершили: 2" over the rows.
    QString summary() const;

    const LiveAttempt* attemptAt(int row) const;
    int rowOf(qint64 id) const;
    LiveStatus status(int row) const;
    // Seconds since the view last heard of the attempt.
    qint64 sinceRecord(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static QString statusText(LiveStatus status, const Attempt& a, qint64 sinceRecord);

  signals:
    void errorChanged(const QString& message);

  private:
    struct Row {
        LiveAttempt live;
        // when the view last learned of a record of the attempt (its own clock, seconds since 1970)
        std::optional<qint64> heard;
        QString started; // the start as the column shows it
    };
    void set(Row& row, const LiveAttempt& a, bool fresh);
    void readClock();

    std::function<QDateTime()> m_clock;
    qint64 m_nowSecs = 0;
    std::vector<Row> m_rows;
    std::unordered_map<qint64, int> m_index;
    QString m_error;
};

} // namespace examica::journal
