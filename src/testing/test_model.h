#pragma once

#include "testing/run.h"

#include <functional>
#include <memory>

namespace examica {

// What the testing window works over: the running test in the program itself (TestRun), or the same model
// run by the exam service and reached over its socket. The window shows the display after every call and
// forwards the learner's actions and its clocks' ticks.
class TestModel {
  public:
    virtual ~TestModel() = default;

    virtual const TestDisplay& view() const = 0;
    virtual const std::vector<GridRow>& rows() const = 0;
    virtual const std::vector<Bytes>& titles() const = 0; // AVIBTEMA
    virtual int indication() const = 0;                   // AINITEST[2] as read when the window opened
    virtual bool running() const = 0;                     // LTEMA
    virtual int selected() const = 0;                     // 0-based, -1 none
    virtual const Bytes& shownText() const = 0;           // CNONSCR
    // Whether the window's clocks run: the service keeps its own clocks, so the window's stay off.
    virtual bool minuteClock() const = 0;
    virtual bool secondClock() const = 0;
    // When the minute clock's next tick is due: the attempt's time runs on the wall from its start, so after
    // a continuation the first tick comes at its next whole minute.
    virtual int msToNextTick() const { return 60000; }
    virtual Focus takeFocus() = 0;
    virtual bool mediaPending() const { return false; }

    virtual bool start(const Bytes& name, int chosen) = 0; // STARTTEMA
    virtual void select(int row) = 0;
    virtual bool open() = 0;                           // CLICKBIL
    virtual bool answer(const AnswerInput& input) = 0; // OTREADY
    virtual bool end(int reason) = 0;                  // ENDTEMA
    virtual void minuteTick() = 0;                     // TIMERTST
    virtual void secondTick() = 0;                     // TIMERQ
    virtual bool mayClose() = 0;                       // ALTX
    virtual bool hintAvailable() const = 0;
    // The hint's caption and text, as its window opens (the journal records the hint as opened now);
    // hintClosed once its window has been closed.
    virtual bool hint(Bytes* caption, Bytes* text) = 0;
    virtual void hintClosed() = 0;

    // Runs before the open question's sound file is deleted (the player lets go of it).
    std::function<void()> releaseSound;
    // Runs when the picture or the sound read in the background is there (refresh the media).
    std::function<void()> mediaLoaded;
    // Runs when the display changed without a call of the window (the service's clocks); refresh all.
    std::function<void()> changed;
    // Runs when the model can no longer be reached (the service has gone); the display is then idle.
    std::function<void()> lostService;
};

// The model in the program itself.
class LocalTestModel : public TestModel {
  public:
    LocalTestModel(Prompter& prompter, RandomSource& random, TestRun::Clock clock);
    TestRun& run() { return m_run; }
    const TestRun& run() const { return m_run; }

    const TestDisplay& view() const override { return m_run.display; }
    const std::vector<GridRow>& rows() const override { return m_run.AGRID; }
    const std::vector<Bytes>& titles() const override { return m_run.list.AVIBTEMA; }
    int indication() const override { return m_run.indicationMode; }
    bool running() const override { return m_run.LTEMA; }
    int selected() const override { return m_run.selectedRow; }
    const Bytes& shownText() const override { return m_run.CNONSCR; }
    bool minuteClock() const override {
        return (m_run.tmrTSTEnabled || m_run.keepAliveEnabled) && m_run.LTEMA;
    }
    int msToNextTick() const override { return m_run.msToNextTick(); }
    bool secondClock() const override { return m_run.tmrQEnabled && m_run.LTEMA; }
    Focus takeFocus() override { return m_run.takeFocus(); }
    bool mediaPending() const override { return m_run.mediaPending(); }
    bool start(const Bytes& name, int chosen) override { return m_run.STARTTEMA(name, chosen); }
    void select(int row) override { m_run.selectRow(row); }
    bool open() override { return m_run.CLICKBIL(); }
    bool answer(const AnswerInput& input) override { return m_run.OTREADY(input); }
    bool end(int reason) override { return m_run.ENDTEMA(reason); }
    void minuteTick() override { m_run.TIMERTST(); }
    void secondTick() override { m_run.TIMERQ(); }
    bool mayClose() override { return m_run.ALTX(); }
    bool hintAvailable() const override { return m_run.hintAvailable(); }
    bool hint(Bytes* caption, Bytes* text) override;
    void hintClosed() override { m_run.hintClosed(); }

  private:
    TestRun m_run;
};

} // namespace examica
