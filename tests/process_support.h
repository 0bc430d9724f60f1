#pragma once

#include "support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace examica::test {

struct ProcessResult {
    int code = -1;
    QString out, err;
};

// Runs one of the program's executables with EXAMICA_HOME pointed at a program folder of the test.
inline ProcessResult runProgram(const QString& program, const QStringList& args, const QString& home,
                                const QByteArray& input = QByteArray(),
                                const QString& runtimeDir = QString()) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (home.isEmpty()) {
        // no program folder named: the program chooses its own, and a user folder stays out of the real home
        env.remove(QStringLiteral("EXAMICA_HOME"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), runtimeDir + QStringLiteral("/xdg-data"));
    } else {
        env.insert(QStringLiteral("EXAMICA_HOME"), home);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A runtime folder of the run's own (mode 0700, as a session makes it): the single-instance lock of this
    // run never meets that of another copy running on the machine.
    QTemporaryDir privateRuntime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.isEmpty() ? privateRuntime.path() : runtimeDir);
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline QString examicaBinary() {
    return QStringLiteral(EXAMICA_BINARY);
}
inline QString cliBinary() {
    return QStringLiteral(EXAMICA_CLI_BINARY);
}

} // namespace examica::test
