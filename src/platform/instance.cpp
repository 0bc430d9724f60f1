#include "platform/instance.h"

#include "platform/private_folder.h"

#include <QLockFile>

namespace examica {

SingleInstance::SingleInstance(const QString& programName) {
    QString name = programName;
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    for (const QString& folder : privatefolder::userFolders()) {
        auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + name + QLatin1String(".lock"));
        lock->setStaleLockTime(0); // a crashed copy leaves a stale lock that is taken over by its dead PID
        if (lock->tryLock(0)) {
            m_path = folder + QLatin1Char('/') + name + QLatin1String(".lock");
            m_lock = std::move(lock);
            m_first = true;
            return;
        }
        if (lock->error() == QLockFile::LockFailedError) {
            m_path = folder + QLatin1Char('/') + name + QLatin1String(".lock");
            return; // another copy of this user runs
        }
        // the folder cannot hold the lock: the next one
    }
    m_first = true; // nowhere to keep a lock of our own: better a second copy than a refusal for everyone
}

SingleInstance::~SingleInstance() = default;

} // namespace examica
