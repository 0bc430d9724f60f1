// Opening the generation window on a projects folder of 200 projects of 999 questions each (tree built, first
// project shown), against "examica-cli projects" listing the same folder, both in this one run. Prints the
// best times and their ratio.
#include "app/state.h"
#include "authoring/markup.h"
#include "authoring/ui/generation_window.h"
#include "platform/fs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

using namespace examica;

// The projects are written once, before any timing, and then each round times the window first and
// the command line second. A wrong result on either side ends the run with 1, so the printed times
// come only from rounds that passed both checks.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // A missing argument gives 5 rounds; 0, a negative number or text that atoi reads as 0 gives
    // 1, so both best times are set at least once.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int projects = 200, questions = 999;
    QTemporaryDir tmp;
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(tmp.path()));
    fs::makeDir(state().PATHTHEME);
    fs::makeDir(state().PATHPROJECT);
    setScreen(1024, 768);

    for (int p = 1; p <= projects; ++p) {
        Bytes doc = STANDARD_PROLOGUE + "<TITLE:Project " + std::to_string(p) + ":999:20 TITLE>\\par ";
        for (int n = 1; n <= questions; ++n) {
            const Bytes num = std::to_string(n);
            doc += "<QUE" + num + ":S answer\\par <TEXT:Question text number " + num +
                   ", long enough to pass.\\par TEXT>\\par QUE" + num + ">\\par ";
        }
        char name[32];
        // Zero padding keeps the order of the names equal to the order of the numbers: P002.RTF
        // sorts before P010.RTF. The check below expects the project with p = 1 on show.
        std::snprintf(name, sizeof name, "P%03d.RTF", p);
        fs::writeFileSafely(state().PATHPROJECT + name, doc);
    }

    // Seconds, with the window at index 0 and the command line at index 1. The start value of 1e9
    // is replaced by the first measured round.
    double best[2] = {1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        {
            WinGen w;
            w.show();
            QApplication::processEvents();
            // The check runs before the time is taken and so is part of it. The window is
            // destroyed only at the end of the block, after the reading.
            const bool ready = w.findChild<QLabel*>(QStringLiteral("lblTema1"))->text() ==
                                   QStringLiteral("Project 1") &&
                               w.findChild<QTreeView*>(QStringLiteral("Tree_1"))->model()->rowCount() == projects;
            if (!ready) {
                std::fprintf(stderr, "the window did not show the first project\n");
                return 1;
            }
            best[0] = std::min(best[0], t.nsecsElapsed() / 1e9);
        }

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the child process at the temporary folder, so that it lists the same 200 projects
        // as the window.
        env.insert(QStringLiteral("EXAMICA_HOME"), tmp.path());
        cli.setProcessEnvironment(env);
        t.restart();
        cli.start(QStringLiteral(EXAMICA_CLI_BINARY), {QStringLiteral("projects")});
        cli.waitForFinished(-1);
        const double elapsed = t.nsecsElapsed() / 1e9;
        // Counts line ends: the listing must have exactly one line for each project. The time was
        // read before this, so parsing the output costs the command line nothing.
        if (cli.exitCode() != 0 || cli.readAllStandardOutput().count('\n') != projects) {
            std::fprintf(stderr, "examica-cli projects failed\n");
            return 1;
        }
        best[1] = std::min(best[1], elapsed);
    }
    std::printf("%d projects of %d questions, best of %d rounds\n", projects, questions, rounds);
    std::printf("generation window opened:  %.3f s\n", best[0]);
    std::printf("examica-cli projects:      %.3f s\n", best[1]);
    std::printf("ratio window / cli:        %.2f\n", best[0] / best[1]);
    return 0;
}
