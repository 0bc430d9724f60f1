#pragma once

#include "journal/journal_queries.h"

#include <QDialog>
#include <QRect>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTableView;

namespace examica::journal {

class AttemptTableModel;

// Base-unit geometry of the journal's windows: edges scaled by KW and KH.
QRect journalBox(double x, double y, double w, double h, double kw, double kh);

// A table of the journal's windows: whole rows selected one at a time, read-only, alternate rows shaded,
// no row numbers, rows as high as the font, columns sorted by a click on their heading.
QTableView* journalTable(QWidget* parent, const char* name, const QRect& geometry, const QFont& font);

// The journal window WinJournal: the attempts of the journal with filters by test, learner text and dates,
// sortable by every column, read page by page as they are shown; it opens an attempt, the statistics of a
// test, exports and deletes. It shows what the journal's logic reads and forwards the teacher's actions.
class WinJournal : public QDialog {
    Q_OBJECT
  public:
    explicit WinJournal(std::unique_ptr<Store> store, QWidget* parent = nullptr);
    ~WinJournal() override;

    AttemptTableModel* model() const { return m_model; }
    Store& store() const { return *m_store; }

    // The filters as the controls set them.
    AttemptFilter currentFilter() const;
    // Fills the test list (every version in the journal); done when the list is first opened.
    void fillTests();

    // The actions of the buttons.
    void applyFilter();
    void openAttempt();
    void showStatistics();
    void deleteAttempt();
    void deleteTest();
    void exportCsv();
    void exportXlsx();
    // The grid's context menu for a running attempt: more minutes, and a one-time code for continuing it
    // on another machine.
    void addTime();
    void permitElsewhere();

  private:
    const Attempt* selectedAttempt() const;
    // The selected attempt when it still runs; otherwise the teacher is told and null returned.
    const Attempt* selectedRunningAttempt();
    // Column widths at the window's size: each shows its content and its header with the sort arrow.
    void fitColumns();
    // Where the column widths the teacher set are kept (the user's examica/journal-window.ini).
    static std::unique_ptr<QSettings> columnSettings();
    // The test list again after a deletion: a version without attempts leaves it.
    void testsChanged();
    // Exports what the filters show in a worker, with a progress bar and "Отмена".
    void runExport(const std::function<std::unique_ptr<TableSink>()>& makeSink, const QString& done,
                   const QString& target);
    void updateCount();

    std::unique_ptr<Store> m_store;
    double m_kw = 1, m_kh = 1;
    AttemptTableModel* m_model = nullptr;
    QTableView* m_grid = nullptr;
    QComboBox* m_test = nullptr;
    QLineEdit* m_learner = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QLabel* m_count = nullptr;
    bool m_testsFilled = false;
    bool m_columnsChanged = false;
};

// Opens the program's journal in its window and returns when it has been closed; a journal that cannot be
// reached is said in a message.
void JOURNAL(QWidget* parent = nullptr);

} // namespace examica::journal
