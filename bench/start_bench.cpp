// Starting a test from a package of 999 questions in mixed order (mode 2), against Info-ZIP "unzip -p -P" of
// the same main entry, both in this one run. Prints the times, their ratio and the package sizes.
#include "app/prompter.h"
#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "big_package.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace examica;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    QTemporaryDir tmp;
    const Bytes doc = bench::makeBigPackage(tmp.path(), [](int n) { return "N" + std::to_string(n) + ".5"; });
    settings() = defaultSettings(timestampNow());
    settings().AINITEST[1] = 2;

    bench::Quiet quiet;
    TestRun run(quiet, clockSeededRandom());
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

        best[1] = std::min(best[1], bench::timeUnzip(qint64(doc.size())));
        if (best[1] < 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
    }
    std::printf("start of a 999-question test (mode 2): %.4f s\n", best[0]);
    std::printf("unzip -p -P of the same main entry:    %.4f s\n", best[1]);
    std::printf("ratio start / unzip:                   %.2f\n", best[0] / best[1]);
    bench::printSizes();
    return 0;
}
