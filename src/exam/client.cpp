#include "exam/client.h"

#include "app/state.h"
#include "platform/fs.h"
#include "platform/private_folder.h"

#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace examica::exam {

namespace {
// How long a call waits for the service's answer between two frames (a journal write may wait 3 s for a
// lock).
} // namespace

QString serviceSocket() {
    const QByteArray env = qgetenv(kSocketVariable);
    return env.isEmpty() ? QString::fromLatin1(kDefaultSocket) : QFile::decodeName(env);
}

Client::Client(Prompter& prompter) : m_prompter(&prompter) {}

Client::~Client() {
    dropSound();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Client::connectTo(const QString& socketPath, QString* error) {
    // a client may try again after a refusal (the service was busy)
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_broken = false;
    m_reader = HelperFrameReader(kMaxReplyBytes);
    m_refusal.clear();
    const QByteArray path = QFile::encodeName(socketPath);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path) {
        *error = QStringLiteral("bad socket path");
        return false;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        breakOff();
        return false;
    }
    if (!call({"hello", field(kProtocolVersion), field(state().FONT14), field(state().FONT12)})) {
        *error = m_refusal.empty() ? QStringLiteral("the exam service does not answer")
                                   : from1251(m_refusal.front());
        return false;
    }
    return true;
}

void Client::breakOff(const QString& why) {
    if (!m_broken && !why.isEmpty())
        m_error = why;
    m_broken = true;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool Client::sendFrame(const Message& m) {
    if (m_broken)
        return false;
    const QByteArray bytes = frame(m);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            breakOff();
            return false;
        }
        done += n;
    }
    return true;
}

bool Client::readMessage(Message* m, int timeoutMs) {
    while (!m_reader.hasMessage()) {
        if (m_broken)
            return false;
        struct pollfd p {
            m_fd, POLLIN, 0
        };
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            return false; // nothing in time
        char buffer[65536];
        const ssize_t n = r > 0 ? ::recv(m_fd, buffer, sizeof buffer, 0) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !m_reader.append(QByteArray(buffer, qsizetype(n)))) {
            breakOff(n <= 0 ? QStringLiteral("the service closed the connection")
                            : QStringLiteral("a malformed frame"));
            return false;
        }
    }
    *m = m_reader.takeMessage();
    return true;
}

void Client::dropSound() {
    if (m_soundFile.empty())
        return;
    if (releaseSound)
        releaseSound();
    fs::removeFile(m_soundFile);
    m_soundFile.clear();
}

void Client::applyView(View v) {
    if (v.hasMedia) {
        dropSound();
        if (!v.sound.empty()) {
            // the sound goes into a new file of our own naming in the user's private folder, as in-process
            const QString scratch = privatefolder::scratch();
            Bytes ending;
            const size_t dot = v.soundName.rfind('.');
            if (dot != Bytes::npos && v.soundName.size() - dot - 1 <= 4) {
                ending = v.soundName.substr(dot + 1);
                for (unsigned char c : ending)
                    if (!std::isalnum(c) || c > 127)
                        ending.clear();
            }
            if (!scratch.isEmpty())
                m_soundFile = fs::createOwnFile(fs::fromDisk(scratch), ending, v.sound);
        }
        v.sound.clear();
    } else {
        v.display.picture = std::move(m_view.display.picture);
    }
    v.display.soundFile = v.display.soundFile.empty() ? Bytes() : m_soundFile;
    if (v.display.soundFile.empty())
        dropSound();
    m_view = std::move(v);
}

bool Client::handle(const Message& m, bool* isResult) {
    *isResult = false;
    const QByteArray& name = m.first();
    if (name == "result" || name == "view") {
        View v;
        if (!decodeView(m, &v)) {
            breakOff(QStringLiteral("a malformed view"));
            return false;
        }
        applyView(std::move(v));
        *isResult = name == "result";
        return true;
    }
    if (name == "prompt" && m.size() >= 3) {
        std::vector<Bytes> lines;
        for (qsizetype i = 3; i < m.size(); ++i)
            lines.push_back(bytes(m[i]));
        if (m[2] == "TEXT") // a short text to type: a teacher's code
            return sendFrame({"replyText", m[1], field(m_prompter->askText(lines)).left(200)});
        const int answer = m_prompter->message(lines, bytes(m[2])) == 1 ? 1 : 2;
        return sendFrame({"reply", m[1], field(answer)});
    }
    if (name == "welcome") {
        m_list = TestList();
        qsizetype i = 2;
        for (; i + 2 < m.size(); i += 3) {
            m_list.AFILETEMA.push_back({bytes(m[i]), bytes(m[i + 1]), Bytes()});
            m_list.AVIBTEMA.push_back(bytes(m[i + 2]));
        }
        if (i + 1 == m.size())
            m_web = bytes(m[i]);
        return true;
    }
    if (name == "ok" && m.size() == 2) {
        m_lastOk = m[1] == "1";
        return true;
    }
    if (name == "hint" && m.size() == 3) {
        m_hintCaption = bytes(m[1]);
        m_hintText = bytes(m[2]);
        return true;
    }
    if (name == "refused") {
        m_refusal.clear();
        for (qsizetype i = 1; i < m.size(); ++i)
            m_refusal.push_back(bytes(m[i]));
        breakOff();
        return false;
    }
    // error, or anything this program does not know
    breakOff(QString::fromUtf8(name) +
             (m.size() > 1 ? QStringLiteral(": ") + QString::fromUtf8(m[1]) : QString()));
    return false;
}

bool Client::call(const Message& request, bool* result) {
    m_lastOk = 0;
    if (!sendFrame(request))
        return false;
    for (;;) {
        Message m;
        if (!readMessage(&m, m_answerTimeoutMs)) {
            breakOff(QStringLiteral("no answer"));
            return false;
        }
        bool isResult = false;
        if (!handle(m, &isResult))
            return false;
        if (isResult) {
            if (result)
                *result = m_lastOk == 1;
            return true;
        }
    }
}

bool Client::pump() {
    for (;;) {
        if (m_broken)
            return false;
        Message m;
        if (!readMessage(&m, 0))
            return !m_broken;
        bool isResult = false;
        if (!handle(m, &isResult))
            return false;
        if (pushed)
            pushed();
    }
}

} // namespace examica::exam
