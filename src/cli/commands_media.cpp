// Subcommands of the media: a picture decoded and drawn, a sound checked and decoded, both through the media
// helper exactly as the windows use it, so that every path can be checked without a window.
#include "cli/cli.h"

#include "media/media_helper.h"
#include "media/picture.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

namespace examica::cli {
namespace {

// Reads FILE up to kPictureMaxFileBytes, hands it to PictureService as a job and waits in a local
// event loop for the answer. Bad arguments end in UsageError, a file that cannot be read or drawn
// in Refused, and a PNG that cannot be written in Failed.
int runShow(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("size"), QStringLiteral("png")});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli show FILE [--size WxH] [--png OUT]"));
        return UsageError;
    }
    QSize size(640, 330); // the question area of the testing window
    if (!o.value(QStringLiteral("size")).isEmpty()) {
        // Four digits at most keep toInt() far from overflow, but the pattern still lets zero
        // through, so both sides are tested again: 800x600 passes, 0x600 is refused.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"))
                                              .match(o.value(QStringLiteral("size")));
        if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1) {
            errUtf8(QStringLiteral("examica-cli: --size wants WxH, each 1 to 9999"));
            return UsageError;
        }
        size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    const QString file = o.positional.first();
    QByteArray bytes;
    if (!readInputFile(file, kPictureMaxFileBytes, &bytes))
        return Refused;
    PictureJob job;
    job.bytes = bytes;
    job.name = QFileInfo(file).fileName();
    job.box = size;
    job.transparent = false;
    // The content decides whether this is a document, not the file's extension.
    job.document = bytes.startsWith("{\\rtf");
    job.png = !o.value(QStringLiteral("png")).isEmpty();
    PictureResult result;
    QEventLoop loop;
    // The callback fills locals by reference, so the function has to stay in loop.exec() until the
    // callback has run.
    PictureService::instance().request(job, [&](const PictureResult& r) {
        result = r;
        loop.quit();
    });
    loop.exec();
    if (!result.ok) {
        errUtf8(escapedForTerminal(QFileInfo(file).fileName()) + QStringLiteral(": ") + result.error);
        return Refused;
    }
    if (job.png) {
        QSaveFile out(o.value(QStringLiteral("png")));
        // QSaveFile writes to a temporary file and replaces OUT only in commit(), so a short write
        // or a failed commit leaves an earlier OUT as it was.
        if (!out.open(QIODevice::WriteOnly) || out.write(result.png) != result.png.size() || !out.commit()) {
            errUtf8(QStringLiteral("examica-cli: cannot write ") + o.value(QStringLiteral("png")));
            return Failed;
        }
    }
    // The size printed is the picture's natural one, not the box given by --size.
    outUtf8(QStringLiteral("%1: %2x%3")
                .arg(escapedForTerminal(QFileInfo(file).fileName()))
                .arg(result.natural.width())
                .arg(result.natural.height()));
    return Ok;
}

int runPlay(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli play FILE"));
        return UsageError;
    }
    const QFileInfo info(o.positional.first());
    if (!info.isFile()) {
        errUtf8(QStringLiteral("examica-cli: not a regular file: ") + o.positional.first());
        return Refused;
    }
    QEventLoop loop;
    QString error;
    // -1 stands for no answer yet; a length of 0 ms therefore still counts as decoded.
    qint64 decoded = -1;
    MediaHelper* helper = MediaHelper::take(nullptr);
    // Any reply other than "decoded" is taken as a refusal, with its second field as the reason.
    QObject::connect(helper, &MediaHelper::message, &loop, [&](const HelperMessage& m) {
        if (m.value(0) == "decoded")
            decoded = m.value(1).toLongLong();
        else
            error = QString::fromUtf8(m.value(1));
        loop.quit();
    });
    QObject::connect(helper, &MediaHelper::died, &loop, [&](const QString& why) {
        // A helper that ends after it has answered must not replace that answer, so its reason is
        // kept only when there is neither a length nor an error.
        if (decoded < 0 && error.isEmpty())
            error = why;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        error = QStringLiteral("не декодирован вовремя");
        loop.quit();
    });
    // The wait ends after 40 seconds even if the helper stays silent; without the timer the loop
    // would have no other way out.
    limit.start(40000);
    helper->send({QByteArrayLiteral("decode"), info.absoluteFilePath().toUtf8()});
    loop.exec();
    // The handlers refer to locals of this function, so the helper is deleted here, while those
    // still exist.
    delete helper;
    if (decoded < 0) {
        errUtf8(escapedForTerminal(info.fileName()) + QStringLiteral(": ") +
                (error.isEmpty() ? QStringLiteral("звук невозможно воспроизвести") : error));
        return Refused;
    }
    outUtf8(QStringLiteral("%1: %2 ms").arg(escapedForTerminal(info.fileName())).arg(decoded));
    return Ok;
}

const Register show{{"show", kShowUsage, kShowSummary, runShow}};
const Register play{{"play", kPlayUsage, kPlaySummary, runPlay}};

} // namespace
} // namespace examica::cli
