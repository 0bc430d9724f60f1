#pragma once

#include "journal/journal_queries.h"

#include <QAbstractTableModel>

namespace examica::journal {

// The attempts of the journal window: a table that reads its rows page by page as the view shows them, so a
// journal of any size opens at once. Sorting and filtering are the store's, done again from the first page.
class AttemptTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kPage = 200;
    // The attempt's number, for any column.
    static constexpr int IdRole = Qt::UserRole + 1;

    explicit AttemptTableModel(Store* store, QObject* parent = nullptr);

    void setFilter(const AttemptFilter& filter);
    const AttemptFilter& filter() const { return m_filter; }
    // Counts again and reads from the first page (after a deletion, or new attempts).
    void refresh();
    // The attempts the filter picks, loaded or not.
    qint64 total() const { return m_total; }
    const Attempt* attemptAt(int row) const;
    AttemptColumn sortColumn() const { return m_column; }
    bool descending() const { return m_descending; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    static QString stateText(AttemptState state);
    static QString timeText(const QDateTime& t);

  private:
    Store* m_store;
    AttemptFilter m_filter;
    AttemptColumn m_column = AttemptColumn::Started;
    bool m_descending = true;
    qint64 m_total = 0;
    std::vector<Attempt> m_rows;
};

} // namespace examica::journal
