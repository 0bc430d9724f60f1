#pragma once

#include "exam/exam_protocol.h"

#include <QString>
#include <functional>

namespace examica::exam {

// The learner's side of the exam service: one connection, calls that return once the service has answered
// (its questions on the way answered through the prompter), and what the service pushed meanwhile.
class Client {
  public:
    explicit Client(Prompter& prompter);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects and says hello; false with *error when the service cannot be reached or refuses (then
    // refusal() holds the lines it gave, in code page 1251).
    bool connectTo(const QString& socketPath, QString* error);
    // Sends a request and waits for its result; false when the service has gone (broken() from then on).
    bool call(const Message& request, bool* result = nullptr);
    // Takes what the service has sent without being asked (a clock's tick, time up), without waiting; false
    // when the service has gone.
    bool pump();
    // How long a call waits for the service's answer (a minute unless set).
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    int fd() const { return m_fd; }
    bool broken() const { return m_broken; }
    // Why the connection broke off (for the tool's and the benchmark's messages).
    const QString& lastError() const { return m_error; }
    const View& view() const { return m_view; }
    View& view() { return m_view; }
    const TestList& list() const { return m_list; }
    // The web address the service's program folder names (examica.conf's web=), empty when it sent none.
    const Bytes& web() const { return m_web; }
    const std::vector<Bytes>& refusal() const { return m_refusal; }
    const Bytes& hintCaption() const { return m_hintCaption; }
    const Bytes& hintText() const { return m_hintText; }
    // The open question's sound, in a file of this program's own private folder, or empty.
    const Bytes& soundFile() const { return m_soundFile; }

    // Runs before the sound file is deleted (the player lets go of it), and after a view arrived outside a
    // call.
    std::function<void()> releaseSound;
    std::function<void()> pushed;

  private:
    bool sendFrame(const Message& m);
    // Reads one message, waiting at most timeoutMs (-1 without end); false on a broken stream or the wait's
    // end.
    bool readMessage(Message* m, int timeoutMs);
    // Handles what the service sent; *result is set when it was the result of a call.
    bool handle(const Message& m, bool* isResult);
    void applyView(View v);
    void dropSound();
    void breakOff(const QString& why = QString());

    Prompter* m_prompter;
    int m_fd = -1;
    bool m_broken = false;
    HelperFrameReader m_reader{kMaxReplyBytes};
    View m_view;
    TestList m_list;
    Bytes m_web;
    int m_answerTimeoutMs = 60000;
    std::vector<Bytes> m_refusal;
    Bytes m_hintCaption, m_hintText;
    Bytes m_soundFile;
    int m_lastOk = 0;
    QString m_error;
};

// The socket of this machine's exam service: EXAMICA_EXAM_SOCKET when set, else the installed one.
QString serviceSocket();

} // namespace examica::exam
