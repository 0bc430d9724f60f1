#include "platform/instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace examica {

SingleInstance::SingleInstance(const QString& programName) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QString name = programName;
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    m_lock = std::make_unique<QLockFile>(dir + QLatin1Char('/') + name + QLatin1String(".lock"));
    m_lock->setStaleLockTime(0); // a crashed copy leaves a stale lock that is taken over by its dead PID
    m_first = m_lock->tryLock(0);
}

SingleInstance::~SingleInstance() = default;

} // namespace examica
