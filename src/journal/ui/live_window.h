#pragma once

#include "journal/live_view.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QTableView;
class QTimer;

namespace examica::journal {

// The window WinLive: the running class, as the journal has it, followed without the teacher pressing
// anything. It shows what the LiveModel holds and ticks its clock once a second.
class WinLive : public QDialog {
    Q_OBJECT
  public:
    // Follows the journal of config (the attempts of the last twelve hours), or shows the rows a caller
    // gives the model when watcher is null (tests).
    WinLive(const Config* config, QWidget* parent = nullptr);
    ~WinLive() override;

    LiveModel* model() const { return m_model; }
    void refreshLabels();
    // Shows the questions and answers so far of the attempt in the selected row (double click, Enter).
    void openAttempt();

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::optional<Config> m_config;
    std::unique_ptr<Store> m_store; // opened at the first attempt shown
    LiveModel* m_model = nullptr;
    LiveWatcher* m_watcher = nullptr;
    QTableView* m_grid = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_error = nullptr;
};

// Opens the live view of the program's journal and returns when it has been closed.
void showLiveView(QWidget* parent);

} // namespace examica::journal
