#include "exam/route.h"

#include "app/startup.h"
#include "exam/client.h"
#include "platform/fs.h"

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace examica::exam {

bool throughService(const QString& folder) {
    struct stat st {};
    const QByteArray socket = QFile::encodeName(serviceSocket());
    // connecting needs the right to write the socket: one this user may not use (an outsider, not in the
    // learners' group) leaves the program folder's refusal to say what to ask for
    if (::stat(socket.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::access(socket.constData(), W_OK) != 0)
        return false;
    if (!QFileInfo::exists(folder))
        return true;
    const Bytes app = fs::fromDisk(folder);
    for (const Bytes& path : {app, fs::join(app, "exmc.ini"), fs::join(app, "THEME")})
        if (!accessRefusal(path).empty())
            return true;
    return false;
}

namespace {
// The launcher's question needs no answer from the learner.
class Silent : public Prompter {
  public:
    int message(const std::vector<Bytes>&, const Bytes&) override { return 2; }
};
} // namespace

QByteArray serviceWebAddress() {
    Silent silent;
    Client client(silent);
    client.setAnswerTimeout(2000); // a launcher that waits no longer than that for it
    QString error;
    if (!client.connectTo(serviceSocket(), &error))
        return {};
    return QByteArray(client.web().data(), qsizetype(client.web().size()));
}

} // namespace examica::exam
