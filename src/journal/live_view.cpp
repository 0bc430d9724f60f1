/*
 * Keeps a table of attempts up to date for a view, one row per attempt. load brings the rows in
 * line with a full list, apply merges changed attempts, and tick moves the time on; each first
 * reads the clock into m_nowSecs, from which ages, silence and time left are worked out. Rows live
 * in m_rows, and m_index maps an attempt's id to its row, so both have to change together. follow
 * connects the model to a LiveWatcher, and data turns a row into text, sort values and roles.
 */
#include "journal/live_view.h"

#include "journal/journal_queries.h"

#include <limits>

namespace examica::journal {
namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Whole minutes, rounded down: 119 seconds give 1.
QString minutesText(qint64 seconds) {
    return QString::number(seconds / 60) + text(" мин");
}

// The unit changes at 60 and 3600 seconds and each value is rounded down: 59 stays in seconds,
// 3599 gives 59 minutes, 7199 gives 1 hour. Negative ages show as 0.
QString ageText(qint64 seconds) {
    if (seconds < 60)
        return QString::number(std::max<qint64>(0, seconds)) + text(" с назад");
    if (seconds < 3600)
        return minutesText(seconds) + text(" назад");
    return QString::number(seconds / 3600) + text(" ч назад");
}

} // namespace

bool ticks(const Attempt& a) {
    return a.settings.timer == 1 && a.timeLimitMinutes > 0;
}

// Empty means that no countdown applies, which differs from 0, time used up. The elapsed seconds
// of the journal are extended by the time since the last record, so the value falls between
// records. A limit of 20 minutes with 5 extra, 1200 seconds elapsed and 30 since the record leaves
// 1500 - 1230 = 270. Negative extra minutes count as 0.
std::optional<qint64> timeLeftSeconds(const Attempt& a, qint64 sinceRecord) {
    if (!ticks(a) || a.state != AttemptState::Running)
        return std::nullopt;
    const qint64 counted = a.elapsedSeconds + std::max<qint64>(0, sinceRecord);
    return std::max<qint64>(0, (qint64(a.timeLimitMinutes) + std::max(0, a.extraMinutes)) * 60 - counted);
}

// The clock is passed in, so the model's time can be controlled from outside. It is read at once
// so that m_nowSecs holds a time before the first row arrives.
LiveModel::LiveModel(std::function<QDateTime()> clock, QObject* parent)
    : QAbstractTableModel(parent), m_clock(std::move(clock)) {
    readClock();
}

// The age of a row restarts only for a new row, a new last record or a new state; any other change
// leaves it running. The comparison needs the previous attempt, so row.live is replaced last. A
// journal time ahead of this clock is cut to now, which keeps ages from going negative.
void LiveModel::set(Row& row, const LiveAttempt& a, bool fresh) {
    if (!row.heard || a.lastSeq != row.live.lastSeq || a.attempt.state != row.live.attempt.state) {
        // a change seen as it happens is dated by this clock (the machines' clocks may differ); what the
        // opening read finds is as old as the journal says
        if (fresh || !a.attempt.lastSeen.isValid())
            row.heard = m_nowSecs;
        else
            row.heard = std::min(a.attempt.lastSeen.toSecsSinceEpoch(), m_nowSecs);
    }
    // The start time is formatted when it changes and then kept, because data is asked for it at
    // every repaint.
    if (!(row.live.attempt.started == a.attempt.started) || row.started.isNull())
        row.started = a.attempt.started.isValid() ? a.attempt.started.toString(QStringLiteral("hh:mm:ss"))
                                                  : QStringLiteral("");
    row.live = a;
}

// The time stands still between calls, so all cells painted from one update agree with each other.
void LiveModel::readClock() {
    m_nowSecs = m_clock().toSecsSinceEpoch();
}

void LiveModel::load(const std::vector<LiveAttempt>& attempts) {
    readClock();
    // Holds pointers into the caller's list, valid only for the length of this call.
    std::unordered_map<qint64, const LiveAttempt*> present;
    for (const LiveAttempt& a : attempts)
        present[a.attempt.id] = &a;
    // rows the journal no longer has, from the end so that the row numbers ahead stay right
    for (int r = int(m_rows.size()) - 1; r >= 0; --r)
        if (!present.count(m_rows[size_t(r)].live.attempt.id)) {
            // Each removal is announced on its own, so views keep selection and scroll position
            // for the rows that stay.
            beginRemoveRows(QModelIndex(), r, r);
            m_rows.erase(m_rows.begin() + r);
            endRemoveRows();
        }
    // Removals shift the rows behind them, so the map is rebuilt before it is used to tell known
    // attempts from new ones.
    m_index.clear();
    for (size_t r = 0; r < m_rows.size(); ++r)
        m_index[m_rows[r].live.attempt.id] = int(r);
    // the opening list comes newest first; a class reads better in the order it started
    std::vector<LiveAttempt> added;
    std::vector<LiveAttempt> changed;
    for (const LiveAttempt& a : attempts)
        (m_index.count(a.attempt.id) ? changed : added).push_back(a);
    for (const LiveAttempt& a : changed) {
        const int r = m_index[a.attempt.id];
        set(m_rows[size_t(r)], a, false);
    }
    // One signal covers the whole table, since the new clock reading alters ages even in rows
    // whose attempt is the same.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kLiveColumns - 1));
    // Only the new rows are sorted, by start and then by id; they go below the existing ones,
    // whose order is kept.
    std::stable_sort(added.begin(), added.end(), [](const LiveAttempt& x, const LiveAttempt& y) {
        return x.attempt.started < y.attempt.started ||
               (x.attempt.started == y.attempt.started && x.attempt.id < y.attempt.id);
    });
    if (!added.empty()) {
        // The last row number is inclusive: 2 attempts added to 3 rows announce rows 3 to 4.
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + added.size()) - 1);
        for (const LiveAttempt& a : added) {
            // Recorded before the row is appended, while the size still equals the new row's
            // number.
            m_index[a.attempt.id] = int(m_rows.size());
            m_rows.push_back({});
            set(m_rows.back(), a, false);
        }
        endInsertRows();
    }
}

// Takes a partial list: an attempt missing from it is left as it is, and only load removes rows.
// Changes are dated by this clock, as set is told that they are fresh.
void LiveModel::apply(const std::vector<LiveAttempt>& attempts) {
    readClock();
    std::vector<const LiveAttempt*> added;
    for (const LiveAttempt& a : attempts) {
        const auto it = m_index.find(a.attempt.id);
        if (it == m_index.end()) {
            // New attempts are collected so that they can be inserted as one block after the known
            // ones are updated.
            added.push_back(&a);
            continue;
        }
        set(m_rows[size_t(it->second)], a, true);
        emit dataChanged(index(it->second, 0), index(it->second, kLiveColumns - 1));
    }
    if (added.empty())
        return;
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + added.size()) - 1);
    for (const LiveAttempt* a : added) {
        m_index[a->attempt.id] = int(m_rows.size());
        m_rows.push_back({});
        set(m_rows.back(), *a, true);
    }
    endInsertRows();
}

// Repaints only the columns from TimeLeft to the end, which depend on the clock. A new column that
// shows time has to stand in that range, or it goes stale between changes.
void LiveModel::tick() {
    readClock();
    if (m_rows.empty())
        return;
    emit dataChanged(index(0, int(LiveColumn::TimeLeft)), index(int(m_rows.size()) - 1, kLiveColumns - 1));
}

// The watcher emits from its worker's thread. With this model as receiver, also for the lambda, Qt
// queues the calls into the model's thread, so the rows need no lock. An empty message clears the
// stored error.
void LiveModel::follow(LiveWatcher* watcher) {
    connect(watcher, &LiveWatcher::loaded, this, &LiveModel::load);
    connect(watcher, &LiveWatcher::changed, this, &LiveModel::apply);
    connect(watcher, &LiveWatcher::failed, this, [this](const QString& message) {
        m_error = message;
        emit errorChanged(message);
    });
}

// Counts by derived status, so a silent attempt is not also counted as running, and resumed ones
// count as running.
QString LiveModel::summary() const {
    int running = 0, silent = 0, done = 0;
    for (int r = 0; r < int(m_rows.size()); ++r)
        switch (status(r)) {
        case LiveStatus::Running:
        case LiveStatus::Resumed:
            ++running;
            break;
        case LiveStatus::Silent:
            ++silent;
            break;
        case LiveStatus::Finished:
        case LiveStatus::Abandoned:
            ++done;
            break;
        }
    return text("Идут: %1, молчат: %2, завершили: %3").arg(running).arg(silent).arg(done);
}

// The pointer is good only until rows are next added or removed, since the vector may move its
// elements. Null for a row out of range.
const LiveAttempt* LiveModel::attemptAt(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)].live : nullptr;
}

int LiveModel::rowOf(qint64 id) const {
    const auto it = m_index.find(id);
    return it == m_index.end() ? -1 : it->second;
}

// The heard time can be read without a check because set fills it for each row as it is added.
qint64 LiveModel::sinceRecord(int row) const {
    const LiveAttempt* a = attemptAt(row);
    return a ? std::max<qint64>(0, m_nowSecs - *m_rows[size_t(row)].heard) : 0;
}

// The order decides: an ended attempt never turns silent however old it is, and silence hides that
// an attempt was resumed. Exactly kSilentSeconds is not yet silent.
LiveStatus LiveModel::status(int row) const {
    const LiveAttempt* l = attemptAt(row);
    if (!l)
        return LiveStatus::Running;
    const Attempt& a = l->attempt;
    if (a.state == AttemptState::Finished)
        return LiveStatus::Finished;
    if (a.state == AttemptState::Abandoned)
        return LiveStatus::Abandoned;
    if (sinceRecord(row) > kSilentSeconds)
        return LiveStatus::Silent;
    return a.resumes > 0 ? LiveStatus::Resumed : LiveStatus::Running;
}

// The age matters only for the silent text and the end reason only for a finished attempt; reasons
// other than the two named read as stopped.
QString LiveModel::statusText(LiveStatus status, const Attempt& a, qint64 sinceRecord) {
    switch (status) {
    case LiveStatus::Running:
        return text("идёт");
    case LiveStatus::Resumed:
        return text("продолжен (%1)").arg(a.resumes);
    case LiveStatus::Silent:
        return text("молчит ") + minutesText(sinceRecord);
    case LiveStatus::Finished:
        switch (a.endReason) {
        case EndReason::AllAnswered:
            return text("завершён: все ответы");
        case EndReason::TimeUp:
            return text("завершён: время вышло");
        default:
            return text("завершён: остановлен");
        }
    case LiveStatus::Abandoned:
        return text("прерван");
    }
    return {};
}

// A table has no child rows, so a valid parent yields 0, as it does for the columns.
int LiveModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LiveModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kLiveColumns;
}

QVariant LiveModel::data(const QModelIndex& index, int role) const {
    const LiveAttempt* l = attemptAt(index.row());
    if (!l || index.column() < 0 || index.column() >= kLiveColumns)
        return {};
    const Attempt& a = l->attempt;
    const auto column = LiveColumn(index.column());
    const LiveStatus st = status(index.row());
    // The id and status roles answer the same in each column, so a caller can use whichever cell
    // it has.
    if (role == IdRole)
        return a.id;
    if (role == StatusRole)
        return int(st);
    if (role == Qt::TextAlignmentRole) {
        switch (column) {
        case LiveColumn::Learner:
        case LiveColumn::Test:
        case LiveColumn::Machine:
        case LiveColumn::State:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    if (role == Qt::ToolTipRole) {
        if (column == LiveColumn::Test)
            return a.packageFile;
        if (column == LiveColumn::State && a.resumes > 0)
            return text("Перерывов: %1").arg(a.resumes);
        if (column == LiveColumn::Learner)
            return a.learner;
        if (column == LiveColumn::Started)
            return a.started.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        return {};
    }
    const qint64 since = sinceRecord(index.row());
    const std::optional<qint64> left = timeLeftSeconds(a, since);
    // Sorting uses numbers, because as text "10" would come before "9".
    if (role == SortRole) {
        switch (column) {
        case LiveColumn::Started:
            return a.started.toSecsSinceEpoch();
        case LiveColumn::Question:
            return l->lastNumber;
        case LiveColumn::Answered:
            return a.right + a.wrong;
        case LiveColumn::Right:
            return a.right;
        case LiveColumn::Wrong:
            return a.wrong;
        case LiveColumn::TimeLeft:
            // Attempts without a countdown sort behind those with one in ascending order.
            return left ? *left : std::numeric_limits<qint64>::max();
        case LiveColumn::State:
            return int(st);
        case LiveColumn::LastRecord:
            return since;
        default:
            // The remaining columns sort by their displayed text. The call goes one level deep, as
            // the display role does not come back here.
            return data(index, Qt::DisplayRole);
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case LiveColumn::Learner:
        return a.learner;
    case LiveColumn::Test:
        return a.title;
    case LiveColumn::Machine:
        return a.host;
    case LiveColumn::Started:
        return m_rows[size_t(index.row())].started;
    case LiveColumn::Question:
        // Number 0 means no question yet and shows as an empty cell.
        return l->lastNumber > 0 ? QVariant(l->lastNumber) : QVariant(QString());
    case LiveColumn::Answered:
        return QStringLiteral("%1 / %2").arg(a.right + a.wrong).arg(a.questionCount);
    case LiveColumn::Right:
        return a.right;
    case LiveColumn::Wrong:
        return a.wrong;
    case LiveColumn::TimeLeft:
        return left ? durationText(*left) : QString();
    case LiveColumn::State:
        return statusText(st, a, since);
    case LiveColumn::LastRecord:
        return a.state == AttemptState::Running ? ageText(since) : QString();
    }
    return {};
}

QVariant LiveModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The names follow the order of LiveColumn. Too few of them would still compile and leave null
    // pointers at the end, so a new column needs its name here in the same place.
    static const char* const names[kLiveColumns] = {"Ученик",   "Тест",      "Компьютер", "Начало",
                                                    "Вопрос",   "Отвечено",  "Верно",     "Неверно",
                                                    "Осталось", "Состояние", "Запись"};
    return section >= 0 && section < kLiveColumns ? QString::fromUtf8(names[section]) : QVariant();
}

} // namespace examica::journal
