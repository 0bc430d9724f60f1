#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace examica {

// One running copy per user: a lock file named after the program in the user's runtime folder.
class SingleInstance {
  public:
    explicit SingleInstance(const QString& programName);
    ~SingleInstance();
    bool isFirst() const { return m_first; }

  private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_first = false;
};

} // namespace examica
