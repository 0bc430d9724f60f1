#pragma once

#include "app/state.h"
#include "platform/codepage.h"
#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace examica::test {

// A program folder of its own in a temporary directory, set as PATHAPP with its derived paths, and a private
// runtime folder (mode 0700, as a session makes it) for the single-instance lock and extracted sounds, so
// that a test never meets another copy of the program running on the machine.
class ProgramFolder {
  public:
    ProgramFolder() : m_savedRuntime(qgetenv("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_path = to1251(QDir(m_dir.path()).canonicalPath());
        state() = AppState();
        state().CPASSW = kDefaultArchiveKey;
        state().CWWW = kDefaultWeb;
        setProgramFolder(m_path);
    }
    ~ProgramFolder() {
        if (m_savedRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    const Bytes& path() const { return m_path; }
    QString runtimeFolder() const { return m_runtime.path(); }
    QString qpath() const { return from1251(m_path); }
    Bytes file(const Bytes& name) const { return fs::join(m_path, name); }
    void write(const Bytes& relative, const Bytes& data) const {
        const QString full = qpath() + QLatin1Char('/') + from1251(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile f(full);
        f.open(QIODevice::WriteOnly);
        f.write(data.data(), qint64(data.size()));
    }

  private:
    QByteArray m_savedRuntime;
    QTemporaryDir m_runtime;
    QTemporaryDir m_dir;
    Bytes m_path;
};

inline QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace examica::test

#include "app/prompter.h"

#include <deque>

namespace examica::test {

// Answers the logic's questions from a script and records every message.
class ScriptedPrompter : public Prompter {
  public:
    std::deque<int> answers;
    std::vector<std::vector<Bytes>> shown;
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override {
        shown.push_back(lines);
        if (buttons != "YN" && buttons != "CC")
            return 2;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << utf8From1251(lines.front());
            return 2;
        }
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    Bytes last() const { return shown.empty() ? Bytes() : shown.back().front(); }
};

} // namespace examica::test
