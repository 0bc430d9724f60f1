// Loading an RTF document of 510000 characters (Cyrillic text with formatting changes) into the display box,
// against GNU UnRTF ("unrtf --text") converting the same file and against Qt's setHtml of the same content,
// all in this one run. Prints the three times.
#include "editor/ui/rich_text_box.h"
#include "platform/codepage.h"
#include "richtext_content.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

using namespace examica;
using namespace examica::bench;

// Each round times the three converters one after another, and the smallest time of each is kept,
// so one disturbed round does not spoil the figures. The optional argument sets the rounds; text
// that atoi reads as 0 becomes 1 round.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const Content content = makeContent(510000);
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/bench.rtf");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(toQByteArray(content.rtf));
    // Closing flushes Qt's write buffer, so that unrtf, a separate process, finds the whole
    // document on disk.
    f.close();

    // Seconds, in the order display box, setHtml, unrtf; the large start value gives way to the
    // first measured time.
    double best[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        {
            RichTextBox box;
            box.resize(630, 330);
            // Started after the widget is built and sized, so only setValue counts. The widget is
            // destroyed after its time is taken, and the next side restarts the timer.
            t.start();
            box.setValue(content.rtf);
            best[0] = std::min(best[0], t.nsecsElapsed() / 1e9);
        }
        {
            QTextEdit edit;
            edit.setReadOnly(true);
            edit.resize(630, 330);
            t.restart();
            edit.setHtml(content.html);
            best[1] = std::min(best[1], t.nsecsElapsed() / 1e9);
        }
        // This side includes starting the process and collecting its output, which the two
        // in-process sides do not have.
        t.restart();
        QProcess unrtf;
        unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
        // -1 waits without a time limit. If the program cannot be started, there is no output, and
        // the zero size below ends the benchmark.
        unrtf.waitForFinished(-1);
        const qint64 produced = unrtf.readAllStandardOutput().size();
        best[2] = std::min(best[2], t.nsecsElapsed() / 1e9);
        if (unrtf.exitStatus() != QProcess::NormalExit || produced == 0) {
            std::fprintf(stderr, "unrtf failed (is it installed?)\n");
            return 1;
        }
    }
    std::printf("document: %d characters, %zu bytes of RTF\n", content.characters, content.rtf.size());
    std::printf("our reader into the display box: %.3f s\n", best[0]);
    std::printf("Qt setHtml of the same content:   %.3f s\n", best[1]);
    std::printf("unrtf --text of the same file:    %.3f s\n", best[2]);
    // A ratio below 1 means the display box was faster.
    std::printf("ratios: ours/setHtml %.2f, ours/unrtf %.2f\n", best[0] / best[1], best[0] / best[2]);
    return 0;
}
