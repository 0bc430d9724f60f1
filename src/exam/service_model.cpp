/*
 * Forwards the testing window's actions to the exam service as requests and serves the window from
 * the view that the client holds. Two paths reach the client: call() sends a request on behalf of
 * an action, and pushed() runs when the notifier sees data arrive between calls. Both raise m_busy
 * and silence the notifier while they work, so neither starts inside the other. A lost connection
 * on either path ends in serviceLost(), after which start() connects anew.
 */
#include "exam/service_model.h"

#include "app/state.h"
#include "testing/texts.h"

#include <QSocketNotifier>

namespace examica::exam {

ServiceTestModel::ServiceTestModel(Prompter& prompter)
    : m_prompter(&prompter), m_client(std::make_unique<Client>(prompter)) {}

ServiceTestModel::~ServiceTestModel() {
    // The notifier has no parent, so it is deleted by hand, and before m_client, whose descriptor
    // it watches.
    delete m_notifier;
}

bool ServiceTestModel::connectTo(const QString& socketPath, QString* error) {
    m_socket = socketPath;
    // The old notifier goes before the client it watches is replaced; on a failed connect
    // m_notifier stays null, which call() allows for.
    delete m_notifier;
    m_notifier = nullptr;
    m_client = std::make_unique<Client>(*m_prompter);
    m_client->releaseSound = [this] {
        if (releaseSound)
            releaseSound();
    };
    if (!m_client->connectTo(socketPath, error))
        return false;
    // Copied once per connection; a failed connect returns earlier and keeps the previous titles.
    m_titles = m_client->list().AVIBTEMA;
    watch();
    return true;
}

void ServiceTestModel::watch() {
    m_notifier = new QSocketNotifier(m_client->fd(), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { pushed(); });
}

void ServiceTestModel::pushed() {
    if (m_busy)
        return;
    // Requests made from a nested loop while this is set are turned away by call().
    m_busy = true;
    m_notifier->setEnabled(false); // a message box of a push runs a loop of its own
    bool any = false;
    // The handler refers to a local variable, so it is taken off again before this method returns.
    m_client->pushed = [&any] { any = true; };
    const bool alive = m_client->pump();
    m_client->pushed = nullptr;
    m_busy = false;
    if (!alive) {
        serviceLost();
        return;
    }
    m_notifier->setEnabled(true);
    if (any && changed)
        changed();
}

void ServiceTestModel::serviceLost() {
    delete m_notifier;
    m_notifier = nullptr;
    // the window goes idle: the test stays with the service (or in its journal) and a new start continues it
    View& v = m_client->view();
    // The count is carried over the cleared view and raised by one: 3 becomes 4 instead of falling
    // back to 0.
    const int resets = v.display.answerPanelResets + 1;
    v = View();
    v.display.Edit1 = CTITMAIN(state().FONT14, state().FONT12);
    v.display.answerPanelResets = resets;
    v.display.clearName = true;
    v.display.focus = Focus::txtFIO;
    v.shownText = v.display.Edit1;
    if (lostService)
        lostService();
    else
        m_prompter->message({cp("Связь со службой тестирования прервана !")}, "OK");
}

bool ServiceTestModel::call(const Message& request) {
    // A request during another exchange is refused unsent, and the caller sees a plain false.
    if (m_busy)
        return false;
    m_busy = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    const bool alive = m_client->call(request, &m_lastOk);
    m_busy = false;
    if (!alive || m_client->broken()) {
        m_lastOk = false;
        serviceLost();
        return false;
    }
    if (m_notifier)
        m_notifier->setEnabled(true);
    return m_lastOk;
}

// Hands out a focus request once: the next read gives Keep unless a new one has been set.
Focus ServiceTestModel::takeFocus() {
    TestDisplay& d = m_client->view().display;
    const Focus f = d.focus;
    d.focus = Focus::Keep;
    return f;
}

bool ServiceTestModel::start(const Bytes& name, int chosen) {
    if (m_client->broken()) {
        // the service went away: a new start reaches it again, and it offers to continue the test
        QString error;
        if (!connectTo(m_socket, &error)) {
            m_prompter->message({cp("Служба тестирования недоступна !")}, "OK");
            return false;
        }
    }
    return call({"start", field(name), field(chosen)});
}

void ServiceTestModel::select(int row) {
    if (row == selected() || m_client->broken())
        return;
    call({"select", field(m_client->view().attempt), field(row)});
}

bool ServiceTestModel::open() {
    return call({"open", field(m_client->view().attempt)});
}

bool ServiceTestModel::answer(const AnswerInput& input) {
    // One character per button, in order: buttons 0 and 2 pressed give "101000".
    QByteArray mask(6, '0');
    for (size_t i = 0; i < 6; ++i)
        if (input.pressed[i])
            mask[qsizetype(i)] = '1';
    return call({"answer", field(m_client->view().attempt), field(input.typed), mask});
}

// The reason is not sent; the request names just the attempt.
bool ServiceTestModel::end(int) {
    return call({"stop", field(m_client->view().attempt)});
}

bool ServiceTestModel::mayClose() {
    // With no service left to ask, the window may close.
    if (m_client->broken())
        return true;
    return call({"close"});
}

bool ServiceTestModel::hint(Bytes* caption, Bytes* text) {
    if (!call({"hint", field(m_client->view().attempt)}))
        return false;
    *caption = m_client->hintCaption();
    *text = m_client->hintText();
    return true;
}

void ServiceTestModel::hintClosed() {
    call({"hintClosed", field(m_client->view().attempt)});
}

bool ServiceTestModel::setClocks(int minuteMs, int secondMs) {
    return call({"clocks", field(minuteMs), field(secondMs)});
}

} // namespace examica::exam
