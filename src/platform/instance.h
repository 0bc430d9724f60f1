#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace examica {

// One running copy per user: a lock file named after the program in a folder of the user's own, never one
// that other users share. The folder is $XDG_RUNTIME_DIR when it is the user's own with mode 0700, as the
// desktop session makes it; otherwise "examica" in the user's cache folder ($XDG_CACHE_HOME, by default
// ~/.cache), made with mode 0700. Where neither can hold the lock, the copy runs unlocked.
class SingleInstance {
  public:
    explicit SingleInstance(const QString& programName);
    ~SingleInstance();
    bool isFirst() const { return m_first; }
    // The lock file this copy holds or found held; empty when it runs unlocked.
    QString lockPath() const { return m_path; }

  private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
    bool m_first = false;
};

} // namespace examica
