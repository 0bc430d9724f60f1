#pragma once

#include "app/ui/msgbox.h"
#include "support.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

namespace examica::test {

// Every GUI test scripts its message boxes; one it did not expect fails the test with its text.
class ScriptedMessages {
  public:
    ScriptedMessages() {
        msgseam::clear();
        msgseam::enableScripting(true);
        msgseam::setUnexpectedHandler([](const msgseam::Shown& s) {
            ADD_FAILURE() << "unexpected message box: " << s.lines.join(QLatin1Char('|')).toStdString();
        });
    }
    ~ScriptedMessages() {
        EXPECT_EQ(msgseam::pendingAnswers(), 0) << "scripted answers left over";
        msgseam::clear();
    }
    QStringList lastLines() const {
        return msgseam::shown().empty() ? QStringList() : msgseam::shown().back().lines;
    }
};

// Runs action on the modal window named `name` once it is open (from inside its event loop). The result tells
// whether the window appeared and the action succeeded; check it after the call that opened the window
// returns.
class WhenModal {
  public:
    WhenModal(const QString& name, std::function<bool(QWidget*)> action)
        : m_name(name), m_action(std::move(action)) {
        poll();
    }
    bool ok() const { return m_ok; }

  private:
    void poll() {
        QTimer::singleShot(10, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (w && w->objectName() == m_name) {
                m_ok = m_action(w);
                // a failed action must not leave the test waiting on an open window
                if (!m_ok && QApplication::activeModalWidget() == w)
                    w->close();
                return;
            }
            if (++m_tries < 500)
                poll();
        });
    }
    QString m_name;
    std::function<bool(QWidget*)> m_action;
    bool m_ok = false;
    int m_tries = 0;
};

template <typename T = QWidget> T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
}

} // namespace examica::test
