// `examica-cli text` of an RTF document of 510000 characters (the richtext benchmark's document), the whole
// command as a user runs it (every process it starts included), against GNU UnRTF's "unrtf --text" of the
// same file, in this one run: the best of several runs of each side, taken by turns. Prints both times and
// their ratio.
#include "platform/codepage.h"
#include "richtext_content.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace examica;
using namespace examica::bench;

namespace {

// The seconds a command takes from start to end, or a negative number when it failed or printed nothing.
double timed(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(-1))
        return -1;
    const double seconds = t.nsecsElapsed() / 1e9;
    const qint64 produced = p.readAllStandardOutput().size();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || produced == 0)
        return -1;
    return seconds;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const Content content = makeContent(510000);
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/bench.rtf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(toQByteArray(content.rtf)) != qint64(content.rtf.size()))
        return 1;
    f.close();
    const QString cli = QStringLiteral(EXAMICA_CLI_BINARY);
    double best[2] = {1e9, 1e9};
    for (int r = 0; r < runs; ++r) {
        const double ours = timed(cli, {QStringLiteral("text"), path});
        const double unrtf = timed(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
        if (ours < 0 || unrtf < 0) {
            std::fprintf(stderr, "%s failed%s\n", ours < 0 ? "examica-cli text" : "unrtf --text",
                         ours < 0 ? "" : " (is the Debian package unrtf installed?)");
            return 1;
        }
        best[0] = std::min(best[0], ours);
        best[1] = std::min(best[1], unrtf);
    }
    std::printf("document: %d characters, %zu bytes of RTF; best of %d runs each\n", content.characters,
                content.rtf.size(), runs);
    std::printf("examica-cli text (whole command): %.3f s\n", best[0]);
    std::printf("unrtf --text of the same file:    %.3f s\n", best[1]);
    std::printf("ratio: examica-cli text / unrtf %.2f\n", best[0] / best[1]);
    return 0;
}
