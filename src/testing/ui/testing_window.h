#pragma once

#include "testing/test_model.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace examica {

class PictureBox;
class RichTextBox;
class SoundPlayer;

// The testing window WinTest: shows the running test (TestRun) and forwards the learner's actions and the
// ticks of its two timers to it.
class WinTest : public QDialog {
    Q_OBJECT
  public:
    // The test runs in the program; random and clock replace the program's generator and clock (tests).
    explicit WinTest(QWidget* owner = nullptr, RandomSource* random = nullptr, TestRun::Clock clock = {});
    // The test runs in the exam service at socketPath; connected() tells whether it could be reached.
    WinTest(QWidget* owner, const QString& socketPath);
    ~WinTest() override;

    // The periods of tmrTST and tmrQ, 60000 and 1000 ms; tests shorten them (through the service, only one
    // started for tests lets them).
    void setTimerPeriods(int minuteMs, int secondMs);

    // The model in the program (the in-process window only).
    const TestRun& run() const { return m_local->run(); }
    const TestModel& model() const { return *m_model; }
    bool connected() const { return m_connected; }
    // Why the service could not be reached, or what it refused with.
    const std::vector<Bytes>& connectError() const { return m_connectError; }

    // The learner's actions, as the controls call them.
    void STARTTEMA();   // Start while idle
    void CLICKBIL();    // double click or Enter on a row
    void OTREADY();     // "Ответ готов"
    void SHOWHINT();    // the hint button
    void SETHSCR();     // Check1 changed
    void ALTX();        // Alt+X
    void startOrStop(); // the Start button
    void TIMERTST();    // tick of tmrTST
    void TIMERQ();      // tick of tmrQ

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  public slots:
    // The window closes only by Alt+X (or the close request) while no test runs; Esc does nothing.
    void reject() override;

  private:
    void build();
    void refresh();
    void refreshPicture();
    void refreshGrid();
    void refreshAnswerBox();
    void refreshSound();
    void refreshTimers();
    void applyFocus();
    void releasePlayer();
    void placeEdit(int column);
    void setTabChain();
    void attach();

    // The message box of the logic, shown only once the window shows the state the logic has reached: the
    // clocks before "time is up", the counts and the closed question before "all answered".
    class RedrawingPrompter : public Prompter {
      public:
        explicit RedrawingPrompter(WinTest* window) : m_window(window) {}
        int message(const std::vector<Bytes>& lines, const Bytes& buttons) override;
        Bytes askText(const std::vector<Bytes>& lines) override;

      private:
        WinTest* m_window;
    };
    RedrawingPrompter m_prompter{this};
    std::unique_ptr<TestModel> m_model;
    LocalTestModel* m_local = nullptr; // m_model when the test runs in the program
    bool m_connected = true;
    std::vector<Bytes> m_connectError;

    QLineEdit* m_txtFIO = nullptr;
    QComboBox* m_cboTema = nullptr;
    QToolButton* m_start = nullptr;
    QLabel* m_lblTema = nullptr;
    QLabel* m_lblNQ = nullptr;
    RichTextBox* m_edit = nullptr;
    PictureBox* m_image = nullptr;
    QTreeWidget* m_grid = nullptr;
    std::vector<Bytes> m_gridStatus; // the statuses the rows are coloured for; never in the view
    QCheckBox* m_check = nullptr;
    QLabel* m_values[7] = {};
    QLabel* m_lblTmrOff = nullptr;
    QPushButton* m_ot[6] = {};
    QPushButton* m_otR = nullptr;
    QToolButton* m_hint = nullptr;
    QLineEdit* m_txtDV = nullptr;
    SoundPlayer* m_player = nullptr;
    QWidget* m_frame2Top = nullptr;
    QTimer* m_tmrTST = nullptr;
    int m_minuteMs = 60000; // a minute of the test timer (tests shorten it)
    QTimer* m_tmrQ = nullptr;

    // what is on the controls, to touch only what changed
    bool m_closing = false;
    bool m_wasTesting = false;
    int m_listBuilds = 0; // the model's list that Grid1 shows
    int m_panelResets = 0;
    int m_answerBoxes = 0;
    Bytes m_shownPicture, m_shownPictureFile;
    QString m_playerFile;
};

// TESTER: opens the testing window over the launcher and returns when it has been closed.
void TESTER();

} // namespace examica
