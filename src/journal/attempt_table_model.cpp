/*
 * Shows the journal's attempts as a flat, read-only table that loads page by page. refresh() asks
 * the store how many attempts match the filter and loads the first page; the view then draws
 * further pages through canFetchMore() and fetchMore(). Sorting is left to the query, so a new
 * filter or order drops the loaded rows and starts again from the first page. m_rows holds what is
 * loaded and m_total what is expected, and the gap between them decides whether more is fetched.
 */
#include "journal/attempt_table_model.h"

#include "journal/attempt_view.h"

namespace examica::journal {

// Loads at once with the default filter; with a null store the table simply stays empty.
AttemptTableModel::AttemptTableModel(Store* store, QObject* parent)
    : QAbstractTableModel(parent), m_store(store) {
    refresh();
}

void AttemptTableModel::setFilter(const AttemptFilter& filter) {
    m_filter = filter;
    refresh();
}

void AttemptTableModel::refresh() {
    beginResetModel();
    m_rows.clear();
    // A negative count is taken as zero, so canFetchMore() then reports nothing to load.
    m_total = m_store ? std::max<qint64>(0, m_store->count(m_filter)) : 0;
    // The reset must be closed before fetchMore() announces its inserted rows, as the two
    // notifications may not be nested.
    endResetModel();
    // The first page at once: the view paints rows, not an empty table waiting for a scroll.
    if (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
}

// Gives null for a row that is not loaded, even if the store has it. The pointer leads into
// m_rows, so don't keep it across a fetch, sort or refresh, which can move or destroy the rows.
const Attempt* AttemptTableModel::attemptAt(int row) const {
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)] : nullptr;
}

int AttemptTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AttemptTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kAttemptColumns;
}

QString AttemptTableModel::stateText(AttemptState state) {
    switch (state) {
    case AttemptState::Running:
        return QString::fromUtf8("идёт");
    case AttemptState::Finished:
        return QString::fromUtf8("завершён");
    case AttemptState::Abandoned:
        return QString::fromUtf8("прерван");
    }
    return QString();
}

QString AttemptTableModel::timeText(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : QString();
}

QVariant AttemptTableModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, so it also ends here with an empty value.
    const Attempt* a = attemptAt(index.row());
    if (!a || index.column() < 0 || index.column() >= kAttemptColumns)
        return {};
    const auto column = AttemptColumn(index.column());
    // Answered before the column matters, so any cell of a row yields the attempt's id.
    if (role == IdRole)
        return a->id;
    // Names and other words align left; times, counts and the percentage align right.
    if (role == Qt::TextAlignmentRole) {
        switch (column) {
        case AttemptColumn::Learner:
        case AttemptColumn::Test:
        case AttemptColumn::State:
        case AttemptColumn::Machine:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    if (role == Qt::ToolTipRole && column == AttemptColumn::Test)
        return a->packageFile;
    // A name longer than its column reads whole in the tooltip.
    if (role == Qt::ToolTipRole && column == AttemptColumn::Learner)
        return a->learner.left(200);
    if (role == Qt::ToolTipRole && column == AttemptColumn::Machine)
        return a->host.left(200);
    // Tooltips of the remaining columns end here too, with nothing to show.
    if (role != Qt::DisplayRole)
        return {};
    switch (column) {
    case AttemptColumn::Learner:
        return a->learner;
    case AttemptColumn::Test:
        return a->title;
    case AttemptColumn::Started:
        return timeText(a->started);
    case AttemptColumn::Duration:
        return durationText(a->elapsedSeconds);
    case AttemptColumn::Right:
        return a->right;
    case AttemptColumn::Wrong:
        return a->wrong;
    case AttemptColumn::Skipped:
        return a->skipped;
    case AttemptColumn::Percent:
        // Text with one decimal place: 66.67 is shown as 66.7.
        return QString::number(percentOf(*a), 'f', 1);
    case AttemptColumn::State:
        return stateText(a->state);
    case AttemptColumn::Machine:
        return a->host;
    }
    return {};
}

QVariant AttemptTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers, other roles and sections out of range are left to the base class; the check
    // also guards the array lookups below.
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        section < 0 || section >= kAttemptColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Short headers over the columns of numbers leave the room to the names; the tooltip says them whole.
    static const char* const names[kAttemptColumns] = {
        "Ученик", "Тест", "Начало", "Время", "Верно", "Неверно", "Пропуск", "%", "Состояние", "Компьютер"};
    // Both arrays are indexed by section, the same number data() casts to AttemptColumn, so a new
    // or moved column must take the same place in the enum and in both lists.
    static const char* const tips[kAttemptColumns] = {"Ученик",
                                                      "Тест (название; файл во всплывающей подсказке)",
                                                      "Начало",
                                                      "Длительность",
                                                      "Верных ответов",
                                                      "Неверных ответов",
                                                      "Пропущено вопросов",
                                                      "Процент верных ответов",
                                                      "Состояние",
                                                      "Компьютер"};
    return QString::fromUtf8(role == Qt::ToolTipRole ? tips[section] : names[section]);
}

bool AttemptTableModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && qint64(m_rows.size()) < m_total;
}

void AttemptTableModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent) || !m_store)
        return;
    // Works on a copy, so the paging values never get into m_filter, which refresh() counts with.
    AttemptFilter f = m_filter;
    // The next page begins after the rows already held: with 100 loaded, rows 0 to 99 are skipped.
    f.offset = int(m_rows.size());
    f.limit = kPage;
    std::vector<Attempt> page = attemptPage(*m_store, f, m_column, m_descending);
    if (page.empty()) { // fewer than counted: the journal changed under us
        // Lowering the total to what is loaded makes canFetchMore() false; otherwise the view
        // could go on asking for a page that never comes.
        m_total = qint64(m_rows.size());
        return;
    }
    // The last row is inclusive: 100 rows held and a page of 50 announce rows 100 to 149.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + page.size()) - 1);
    for (Attempt& a : page)
        m_rows.push_back(shownAttempt(std::move(a))); // a row's texts as far as a cell shows them
    endInsertRows();
}

void AttemptTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kAttemptColumns)
        return;
    const auto c = AttemptColumn(column);
    const bool descending = order == Qt::DescendingOrder;
    // Repeating the current order costs no query, but an empty table is still reloaded.
    if (c == m_column && descending == m_descending && !m_rows.empty())
        return;
    m_column = c;
    m_descending = descending;
    // The loaded rows may be only part of the result, so they can't be reordered in place; the
    // store has to supply the first page in the new order.
    refresh();
}

} // namespace examica::journal
