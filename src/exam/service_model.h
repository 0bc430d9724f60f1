#pragma once

#include "exam/client.h"
#include "testing/test_model.h"

#include <QString>
#include <memory>

class QSocketNotifier;

namespace examica::exam {

// The testing window's model when the exam service runs the test: every action is a call to the service,
// and the display is what the service answered. The clocks are the service's; what it sends between two
// calls (a minute's tick, time up) is taken as it comes.
class ServiceTestModel : public TestModel {
  public:
    explicit ServiceTestModel(Prompter& prompter);
    ~ServiceTestModel() override;

    // Connects to the service; false with *error (and refusal() when the service refused the learner).
    bool connectTo(const QString& socketPath, QString* error);
    const std::vector<Bytes>& refusal() const { return m_client->refusal(); }
    // Shortens the service's clocks (a service started for tests only).
    bool setClocks(int minuteMs, int secondMs);
    Client& client() { return *m_client; }

    const TestDisplay& view() const override { return m_client->view().display; }
    const std::vector<GridRow>& rows() const override { return m_client->view().grid; }
    const std::vector<Bytes>& titles() const override { return m_titles; }
    int indication() const override { return m_client->view().indicationMode; }
    bool running() const override { return m_client->view().testing; }
    int selected() const override { return m_client->view().selectedRow; }
    const Bytes& shownText() const override { return m_client->view().shownText; }
    bool minuteClock() const override { return false; }
    bool secondClock() const override { return false; }
    Focus takeFocus() override;
    bool start(const Bytes& name, int chosen) override;
    void select(int row) override;
    bool open() override;
    bool answer(const AnswerInput& input) override;
    bool end(int reason) override;
    void minuteTick() override {}
    void secondTick() override {}
    bool mayClose() override;
    bool hintAvailable() const override { return m_client->view().hintAvailable; }
    bool hint(Bytes* caption, Bytes* text) override;
    void hintClosed() override;

  private:
    bool call(const Message& request);
    void pushed();
    void serviceLost();
    void watch();

    Prompter* m_prompter;
    std::unique_ptr<Client> m_client;
    QSocketNotifier* m_notifier = nullptr;
    QString m_socket;
    std::vector<Bytes> m_titles;
    bool m_lastOk = false;
    bool m_busy = false;
};

} // namespace examica::exam
