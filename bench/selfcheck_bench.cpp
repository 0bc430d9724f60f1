// "examica-cli selfcheck" of a package of 999 questions, against Info-ZIP "unzip -p -P" of the same main
// entry, both run as processes in this one run (best of the rounds). Prints the times, their ratio and the
// package sizes.
#include "archive/archive.h"
#include "authoring/markup.h"
#include "big_package.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

using namespace examica;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir tmp;
    const Bytes doc = bench::makeBigPackage(tmp.path(), [](int n) {
        const Bytes num = std::to_string(n);
        return n % 3 == 0 ? "N" + num + ".5" : n % 3 == 1 ? Bytes("010100") : "SWORD" + num;
    });
    const QString package = bench::bigPackagePath();

    double best[2] = {1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXAMICA_HOME"), tmp.path());
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(EXAMICA_CLI_BINARY), {QStringLiteral("selfcheck"), package});
        cli.waitForFinished(-1);
        best[0] = std::min(best[0], t.nsecsElapsed() / 1e9);
        if (cli.exitCode() != 0) {
            std::fprintf(stderr, "selfcheck failed: %s\n",
                         cli.readAllStandardOutput().right(300).constData());
            return 1;
        }

        best[1] = std::min(best[1], bench::timeUnzip(qint64(doc.size())));
        if (best[1] < 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
    }
    std::printf("selfcheck of a 999-question package: %.4f s\n", best[0]);
    std::printf("unzip -p -P of the same main entry:  %.4f s\n", best[1]);
    std::printf("ratio selfcheck / unzip:             %.2f\n", best[0] / best[1]);
    bench::printSizes();
    return 0;
}
