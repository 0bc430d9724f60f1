/*
 * Clips the texts of an attempt before they are shown and loads its protocol file under limits.
 * The clipping works on copies, so the stored row keeps its full text. The reader checks the
 * recorded path first and then the opened descriptor, and leaves the caller's buffer empty when it
 * fails.
 */
#include "journal/attempt_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace examica::journal {

QString shownText(const QString& text) {
    if (text.size() <= kShownTextChars)
        return text;
    // At 200 units a surrogate pair may lie across the cut; then 199 are kept, so that no half
    // character stands before the ellipsis.
    qsizetype cut = kShownTextChars;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

Attempt shownAttempt(Attempt a) {
    for (QString* s : {&a.learner, &a.packageFile, &a.title, &a.host, &a.protocolPath})
        *s = shownText(*s);
    for (Resume& r : a.resumeList)
        r.host = shownText(r.host);
    for (QuestionRow& q : a.questions)
        for (QString* s : {&q.answer1, &q.answer2, &q.answer3})
            *s = shownText(*s);
    return a;
}

bool readShownProtocol(const QString& protocolPath, const QString& stdFolder, QByteArray* data) {
    data->clear();
    if (protocolPath.isEmpty() || stdFolder.isEmpty())
        return false;
    const QFileInfo recorded(QDir::cleanPath(protocolPath));
    const QString name = recorded.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // the folder the row names must be STD/ itself (however the row spells it), and the file is taken from
    // there by its name alone
    const QString folder = QDir(stdFolder).canonicalPath();
    if (folder.isEmpty() || QFileInfo(recorded.absolutePath()).canonicalFilePath() != folder)
        return false;
    // The name is opened relative to this descriptor, so renaming the folder meanwhile cannot lead
    // elsewhere.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const int fd = ::openat(dir, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(dir);
    if (fd < 0)
        return false;
    struct stat st {};
    // Type and size are asked of the open descriptor, hence of the very file that is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxShownProtocolBytes;
    if (ok) {
        data->resize(qsizetype(st.st_size));
        qsizetype got = 0;
        // One read may return fewer bytes than asked; end of file leaves the loop early, and an
        // empty file counts as failure.
        while (got < data->size()) {
            const ssize_t n = ::read(fd, data->data() + got, size_t(data->size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data->resize(got);
        ok = got > 0;
    }
    ::close(fd);
    if (!ok)
        data->clear();
    return ok;
}

} // namespace examica::journal
