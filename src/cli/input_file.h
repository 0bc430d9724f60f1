#pragma once
// Reading a file that a command names, shared by examica-cli, its rich-text helper and its text tool.
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace examica::cli {

// Reads the file at path, or standard input for "-", into data (a QByteArray or a std::string), refusing what
// is not a regular file or holds more than limit bytes. say(message) tells why it could not; denied() runs
// first when the file may not be opened (it may end the process with the program's own refusal).
template <class Buffer, class Say, class Denied>
bool readInput(const QString& path, long long limit, Buffer* data, Say say, Denied denied) {
    const bool standardInput = path == QLatin1String("-");
    const int fd =
        standardInput ? 0 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            denied();
        say(QStringLiteral("examica-cli: cannot read ") + path);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !standardInput && !S_ISREG(st.st_mode)) {
        say(QStringLiteral("examica-cli: not a regular file: ") + path);
        ok = false;
    } else if (ok && S_ISREG(st.st_mode) && st.st_size > limit) {
        say(QStringLiteral("examica-cli: larger than %1 bytes: ").arg(limit) + path);
        ok = false;
    }
    data->clear();
    // a regular file's bytes go straight into a buffer of its size (a document may be megabytes)
    if (ok && S_ISREG(st.st_mode) && st.st_size > 0)
        data->reserve(size_t(st.st_size) + 1);
    while (ok) {
        char buf[65536];
        const long long room = (long long)data->capacity() - (long long)data->size();
        const bool direct = room > (long long)sizeof buf;
        if (direct)
            data->resize(data->size() + room); // read below, then cut back to what came
        char* into = direct ? data->data() + (data->size() - room) : buf;
        const ssize_t n = ::read(fd, into, direct ? size_t(room) : sizeof buf);
        if (direct)
            data->resize(data->size() - room + std::max<ssize_t>(n, 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(QStringLiteral("examica-cli: cannot read ") + path);
            ok = false;
        } else if (n == 0) {
            break;
        } else if ((long long)data->size() + (direct ? 0 : n) > limit) {
            say(QStringLiteral("examica-cli: larger than %1 bytes: ").arg(limit) + path);
            ok = false;
        } else if (!direct) {
            data->append(buf, n);
        }
    }
    if (!standardInput)
        ::close(fd);
    if (!ok)
        data->clear();
    return ok;
}

} // namespace examica::cli
