#pragma once

#include "app/prompter.h"
#include "archive/archive.h"
#include "journal/journal_store.h"
#include "testing/answers.h"
#include "testing/catalog.h"
#include "testing/question_order.h"
#include "testing/question_record.h"

#include <QDateTime>
#include <functional>
#include <vector>

namespace examica {

// The header values of the running test.
struct TestHeader {
    Bytes title;
    int questions = 0;
    int minutes = 0;
};

// Where the keyboard focus goes after a call; Keep leaves it where it is.
enum class Focus { Keep, txtFIO, cboTema, Grid1, txtDV, Check1 };

// Everything the testing window shows; the window copies it onto its controls after every call.
struct TestDisplay {
    // question area: columns are positions in ARC (1 = full width, 3 = left half, 5 = right half)
    Bytes Edit1; // the text box's value (rich text when it begins with "{\rtf")
    bool editVisible = true;
    int editColumn = 1;
    bool imageVisible = false;
    int imageColumn = 1;
    Bytes picture; // the picture's bytes, loaded from the package
    // Instead of picture, when the run reads its media in the background: the picture extracted into a file
    // of the run's own in the user's private folder, which the window hands on without reading it.
    Bytes pictureFile;
    Bytes pictureName;
    // labels
    Bytes lblTema, lblNQ, lblnQw1, lblQwR1, lblQwN1, lblQwO1, lblTmr1, lblTmrP1, lblTmrO1;
    bool lblTmrOffVisible = false;
    // controls
    bool testing = false; // Start shows "Стоп"; name box and test list disabled
    bool OtREnabled = false;
    bool ButHintVisible = false;
    bool gridEnabled = true;
    bool buttonsVisible = true; // Ot1..Ot6
    bool txtDVPresent = false;
    AnswerKind answerKind = AnswerKind::Choice;
    Bytes numberMask;
    int answerPanelResets = 0;    // grows whenever Ot1..Ot6 are released
    int typedAnswerCreations = 0; // grows whenever txtDV is created anew
    int listBuilds = 0;           // grows whenever AGRID is made anew: the window fills Grid1 again
    Bytes soundFile;              // the player's file while a player is shown
    Bytes soundName;              // the sound's name in the package, as the learner knows it
    bool clearName = false;       // the name box is emptied at the end of a test
    Focus focus = Focus::Keep;    // the focus request of the last call, until the window takes it
};

// The running test of the testing window, without widgets: its state, its transitions and what each step asks
// the window to show. The window forwards the learner's actions and the timer ticks.
class TestRun {
  public:
    using Clock = std::function<QDateTime()>;
    TestRun(
        Prompter& prompter, RandomSource& random, Clock clock = [] { return QDateTime::currentDateTime(); });

    // Opening the window: the test list and the fixed texts.
    void TESTER();

    // Starting a test with the learner's name and the chosen entry of the test list (1-based, 0 none).
    bool STARTTEMA(const Bytes& name, int chosen);
    // The list's selection changed to row (0-based).
    void selectRow(int row);
    // Opens the question of the selected row.
    bool CLICKBIL();
    // Checks the answer to the open question.
    bool OTREADY(const AnswerInput& input);
    // Ticks of the test timer (a minute) and of the question timer (a second). The test's time runs on the
    // wall from its start: the next minute tick is due in msToNextTick() (less than a minute after a test was
    // continued in the middle of a minute).
    void TIMERTST();
    int msToNextTick() const;
    void TIMERQ();
    // Ends the test: reason 0 asks first (Stop), 1 does not (time up, all answered). A request for a test
    // that has already ended is ignored. True when the test ended.
    bool ENDTEMA(int reason);
    // Gives up the running test without a protocol (the command-line tool refusing its answer sheet): the
    // journal closes the attempt as abandoned.
    void abandon();
    // Shows the counts (OTREADY keeps NQWR and NQWN); false when every question has been answered.
    bool STATIS();
    // Alt+X: false (with the message) while a test runs.
    bool ALTX();
    // The hint window's caption and text for the open question.
    Bytes hintCaption() const;
    Bytes hintText() const;
    bool hintAvailable() const;
    // The hint window opens: the journal records the hint as opened now, not when the window closes.
    void hintOpening();
    // The hint window has been closed.
    void hintClosed();
    // The focus request of the calls so far, once: the window moves the focus and the request is cleared.
    Focus takeFocus();

    // The results journal the run records into. TESTER() takes the program folder's own journal unless one
    // was set (tests set their own, or none with a null recorder).
    void setRecorder(std::shared_ptr<journal::Recorder> recorder);
    journal::Recorder* recorder() const { return m_recorder.get(); }

    // Called just before the open question's sound file is deleted, so that its player can let go of it.
    std::function<void()> releaseSound;
    // Reads a media entry of the package in place of readEntry (the exam service keeps what its tests read
    // once for all of them); called from the thread that reads the media, so it must be safe in any thread.
    std::function<EntryStatus(const Bytes& package, const Bytes& entry, Bytes* data)> readMediaEntry;

    // From now on the open question's picture and sound are read from the package in a worker thread, so
    // that a large entry never holds the caller's event loop: CLICKBIL returns at once, and loaded runs in
    // the caller's thread (it needs an event loop) once display holds them, the picture as a file
    // (display.pictureFile). Without it CLICKBIL has read them when it returns.
    void loadMediaInBackground(std::function<void()> loaded);
    // The open question's picture or sound is still being read.
    bool mediaPending() const { return m_mediaPending; }

    // Window-owned values.
    bool LTEMA = false;
    std::vector<QuestionRecord> AUSER;
    std::vector<GridRow> AGRID;
    TestHeader ATEMA;
    TestList list; // AFILETEMA, AVIBTEMA
    int NFILETEMA = 1;
    int NQW = 0, NQWR = 0, NQWN = 0;
    int NTMR1 = 0;
    Bytes TIME1, TIME2;
    Bytes CZAGRTF;
    bool LSHOWPLAY = false;
    Bytes FILEWAVE;
    Bytes CNONSCR;
    Bytes ctitv, ctitmain;
    int indicationMode = 1; // AINITEST[2] as read when the window opened
    int selectedRow = -1;   // 0-based
    int openRow = -1;       // the open question's row, -1 when none is open
    bool tmrTSTEnabled = false;
    bool keepAliveEnabled = false; // an untimed test: the minute timer only says that the program runs
    bool tmrQEnabled = false;
    Bytes learnerName;
    Bytes protocolPath; // of the last finished test, empty when none was written
    TestDisplay display;

  private:
    void OTED(bool opening);
    void DIRRECTAN(const Bytes& answerKey);
    void removeSoundFile();
    void removePictureFile();
    void removeExtracted(const Bytes& file) const;
    Bytes packagePath() const;
    // Reads the open question's media (names empty when it has none), here or in a worker thread.
    void loadMedia(const Bytes& pictureEntry, const Bytes& soundEntry);
    // Loads still on their way are not taken any more.
    void dropPendingMedia();
    struct LoadedMedia;
    void takeMedia(LoadedMedia& media);

    // The journal: the attempt's start, each answer, the minute ticks and the end are recorded as they
    // happen.
    // False when the start is refused (the unfinished attempt is held elsewhere, or no code was given).
    bool journalStart();
    bool journalRestore(const journal::Attempt& attempt, const journal::Hold& hold);
    void journalQuestion(int row);
    qint64 elapsedMs() const;
    qint64 elapsedSeconds() const { return elapsedMs() / 1000; }
    // The time limit with the minutes teachers added.
    int timeLimit() const { return ATEMA.minutes + m_extraMinutes; }
    void showTimeLimit();
    // Back to idle after a refused start, as if Start had not been pressed.
    void refuseStart();
    // Another program has taken the running attempt over: the test stops here with a message (true).
    bool takenOver();

    Bytes m_extractedSound;   // the sound file this run created, the only one it deletes
    Bytes m_extractedPicture; // likewise for the picture, when the media are read in the background
    // The background loads: each carries its number and is taken only while it is the latest; the inbox
    // lives as long as the run and tells a finished load whether its run is still there.
    struct MediaInbox;
    std::shared_ptr<MediaInbox> m_mediaInbox;
    std::function<void()> m_mediaLoaded;
    quint64 m_mediaLoad = 0;
    bool m_mediaPending = false;
    std::shared_ptr<journal::Recorder> m_recorder;
    bool m_recorderSet = false;
    QDateTime m_segmentStart;     // when the test (or its continuation) started running in this program
    qint64 m_elapsedBeforeMs = 0; // the wall time from the attempt's start to its continuation
    int m_extraMinutes = 0;       // added by teachers
    journal::EndReason m_endReason = journal::EndReason::Stopped;
    Prompter* m_prompter;
    RandomSource* m_random;
    Clock m_clock;
};

} // namespace examica
