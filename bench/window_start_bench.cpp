// Starting a 999-question test in the testing window (Start pressed, the list filled, the window painted)
// against the model's start alone, both in this one run. Prints the best times and their ratio.
#include "app/state.h"
#include "big_package.h"
#include "app/ui/msgbox.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "testing/ui/testing_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>

using namespace examica;

// Each round times two starts of the same generated package: first TestRun is driven directly,
// then the window's own Start button is clicked and the window repainted. Both paths read the
// settings made here, so these are set before either runs. Each start is ended before the next
// begins, and that ending stays outside the measured time. A start that does not yield 999
// questions ends the program with code 1, so no figures are printed for a failed run.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all run one round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    setScreen(1024, 768);
    QTemporaryDir tmp;
    bench::makeBigPackage(tmp.path(), [](int n) { return "N" + std::to_string(n) + ".5"; });
    settings() = defaultSettings(timestampNow());
    settings().AINITEST[1] = 2;
    settings().AINIPROT[1] = 0;

    // Every "Да" the Stop asks for is given.
    msgseam::enableScripting(true);
    msgseam::setUnexpectedHandler([](const msgseam::Shown&) {});

    bench::Quiet quiet;
    TestRun run(quiet, clockSeededRandom());
    WinTest window;
    window.show();
    app.processEvents();
    auto* name = window.findChild<QLineEdit*>(QStringLiteral("txtFIO"));
    auto* start = window.findChild<QToolButton*>(QStringLiteral("Start"));
    auto* grid = window.findChild<QTreeWidget*>(QStringLiteral("Grid1"));

    double best[2] = {1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        run.TESTER();
        if (!run.STARTTEMA("BENCH", 1) || run.AUSER.size() != 999) {
            std::fprintf(stderr, "the test did not start\n");
            return 1;
        }
        best[0] = std::min(best[0], t.nsecsElapsed() / 1e9);
        run.ENDTEMA(1);

        name->setText(QStringLiteral("BENCH"));
        t.restart();
        start->click();
        const double clicked = t.nsecsElapsed() / 1e9;
        // repaint() paints before it returns, where update() would only queue the paint and leave
        // it out of the time.
        window.repaint();
        if (qEnvironmentVariableIsSet("BENCH_SPLIT"))
            std::printf("click %.4f paint %.4f\n", clicked,
                        t.nsecsElapsed() / 1e9 -
                            clicked); // the first paint of the started window, list included
        best[1] = std::min(best[1], t.nsecsElapsed() / 1e9);
        if (grid->topLevelItemCount() != 999) {
            std::fprintf(stderr, "the window did not start the test\n");
            return 1;
        }
        // click() runs the button's handler before returning, so the answer must be queued first.
        msgseam::pushAnswer(1);
        start->click(); // Stop, "Да"
        app.processEvents();
    }
    std::printf("model start of a 999-question test (mode 2):     %.4f s\n", best[0]);
    std::printf("window start (Start, list filled, first paint):  %.4f s\n", best[1]);
    // Best times of 0.010 s for the model and 0.025 s for the window print 2.50.
    std::printf("ratio window / model:                            %.2f\n", best[1] / best[0]);
    return 0;
}
