// The rich-text commands in examica-cli: handed over, with the same arguments, to the helpers that link the
// GUI side of Qt.
#include "cli/cli.h"

#include "app/state.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

namespace examica::cli {
namespace {

// Beside this program (the build tree, a copy in one folder), else where the installation puts it.
QString helper(const char* name) {
    const QDir here(QCoreApplication::applicationDirPath());
    const QString sibling = here.filePath(QLatin1String(name));
    if (QFileInfo(sibling).isExecutable())
        return sibling;
    return QDir::cleanPath(here.filePath(QStringLiteral(EXAMICA_LIBEXEC_FROM_BIN "/") + QLatin1String(name)));
}

int handOver(const char* command, const QStringList& args, const char* name = "examica-cli-rich") {
    const QString tool = helper(name);
    std::vector<QByteArray> encoded{QFile::encodeName(tool), QByteArray(command)};
    for (const QString& a : args)
        encoded.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : encoded)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(argv[0], argv.data());
    errUtf8(QStringLiteral("examica-cli: cannot start ") + tool);
    return Failed;
}

// The text tool links the reader alone and starts in a fraction of the rich-text helper's time. A file this
// user may not read gets the program's refusal here, with the group to ask for.
int forwardText(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli text FILE"));
        return UsageError;
    }
    const QString& named = o.positional.first();
    const QString file = named == QLatin1String("-") ? QStringLiteral("./-") : named;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        requireAccess(fs::fromDisk(QFileInfo(file).absoluteFilePath()));
    if (fd >= 0)
        ::close(fd);
    return handOver("text", {named}, "examica-cli-text");
}

// The program folder is chosen here, by this program's own place, and handed over by name, so that the
// helper writes into the same folder (and a first start takes its data from beside this program).
int forwardImport(const QStringList& args) {
    if (parseOptions(args, {}).positional.size() == 2) {
        if (!openProgramFolderForTool())
            return Failed;
        qputenv("EXAMICA_HOME", QFile::encodeName(programFolder()));
    }
    return handOver("import", args);
}

int forwardShow(const QStringList& args) {
    return handOver("show", args);
}

int forwardPlay(const QStringList& args) {
    return handOver("play", args);
}

const Register text{{"text", kTextUsage, kTextSummary, forwardText}};
const Register show{{"show", kShowUsage, kShowSummary, forwardShow}};
const Register play{{"play", kPlayUsage, kPlaySummary, forwardPlay}};
const Register import{{"import", kImportUsage, kImportSummary, forwardImport}};

} // namespace
} // namespace examica::cli
