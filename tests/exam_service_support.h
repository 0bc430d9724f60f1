#pragma once

// A private exam service for the tests: examica-examd on a socket in a temporary folder, as the same user,
// over a program folder of the test.
#include "support.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace examica::test {

class ExamService {
  public:
    // folder: the program folder the service runs on; extra: more arguments (limits).
    explicit ExamService(const QString& folder, QStringList extra = {})
        : m_folder(folder), m_extra(std::move(extra)) {
        m_socket = m_dir.path() + QStringLiteral("/exam.sock");
        start();
    }
    ~ExamService() { kill(); }
    ExamService(const ExamService&) = delete;
    ExamService& operator=(const ExamService&) = delete;

    const QString& socket() const { return m_socket; }
    QString stateFolder() const { return m_dir.path() + QStringLiteral("/state"); }

    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.path() + QStringLiteral("/xdg-state"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--socket"), m_socket,      QStringLiteral("--folder"),     m_folder,
                         QStringLiteral("--state"),  stateFolder(), QStringLiteral("--test-clocks")};
        m_process.start(QStringLiteral(EXAMICA_EXAMD), args + m_extra);
        if (!m_process.waitForStarted(10000))
            return false;
        // listening once the socket is there
        return QTest::qWaitFor(
            [this] {
                struct stat st {};
                return ::stat(QFile::encodeName(m_socket).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
            },
            10000);
    }
    // As a crash: no time to clean up.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
        QFile::remove(m_socket);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

  private:
    QTemporaryDir m_dir, m_runtime;
    QString m_folder, m_socket;
    QStringList m_extra;
    QProcess m_process;
};

} // namespace examica::test
