#pragma once

#include "journal/journal_queries.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QFont>
#include <QImage>

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableView;
QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace examica::journal {

// The questions of a test's statistics as a table; questions out of the usual range are marked.
class QuestionStatsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void setStatistics(const Statistics& st);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    std::vector<QuestionStatistics> m_rows;
};

// The statistics window frmStats of one test: the figures of the test, the table of its questions and two
// charts (the distribution of scores; facility and discrimination per question), each saved as PNG.
class FrmStats : public QDialog {
    Q_OBJECT
  public:
    FrmStats(Store& store, const TestSelection& selection, QWidget* parent = nullptr);

    const Statistics& statistics() const { return m_stats; }
    // Computes again for the choice of attempts and versions in the controls.
    void recompute();
    // Saves the chart on show (or the scores chart when the table is shown) as PNG; false when it failed.
    bool saveChart();

    // The chart's picture as saveChart writes it: the chart alone, on white.
    QImage chartPicture(QChartView* view) const;
    // What the charts count: the test's name and the choice of attempts and versions.
    QString chartCaption() const;

  private:
    void showCharts();
    void fitSummary();
    void fitColumns();

    Store& m_store;
    TestSelection m_selection;
    Statistics m_stats;
    QComboBox* m_choice = nullptr;
    QCheckBox* m_versions = nullptr;
    QLabel* m_summary = nullptr;
    QFont m_summaryFont;
    QTableView* m_grid = nullptr;
    QTabWidget* m_tabs = nullptr;
    QuestionStatsModel* m_model = nullptr;
    QChartView* m_scores = nullptr;
    QChartView* m_items = nullptr;
};

} // namespace examica::journal
