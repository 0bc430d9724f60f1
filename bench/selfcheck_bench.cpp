// "examica-cli selfcheck" of a package of 999 questions, against Info-ZIP "unzip -p -P" of the same main
// entry, both run as processes in this one run (best of the rounds). Prints the times and their ratio.
#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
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
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(tmp.path()));
    fs::makeDir(state().PATHTHEME);

    Bytes doc = STANDARD_PROLOGUE + "<TITLE:Big:999:30 TITLE>\\par ";
    for (int n = 1; n <= 999; ++n) {
        const Bytes num = std::to_string(n);
        const Bytes key = n % 3 == 0 ? "N" + num + ".5" : n % 3 == 1 ? Bytes("010100") : "SWORD" + num;
        doc += "<QUE" + num + ":" + key + "\\par <TEXT:\\pard\\f1\\fs24\\b Question " + num +
               "\\b0\\par What is the answer to this question? Type it or choose it.\\par TEXT>\\par "
               "<HINT:Think again HINT>\\par QUE" +
               num + ">\\par " + Bytes(60, '=') + "\\par ";
    }
    const Bytes main = state().PATHAPP + "/BIG.RTF";
    fs::writeFileSafely(main, doc);
    SETZIPCOMMENT("Big:RTF");
    ZIPFILE(state().PATHTHEME + "BIG.EXQ", {main}, 4, true, state().CPASSW);
    const QString package = fs::resolve(state().PATHTHEME + "BIG.EXQ");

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

        t.restart();
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-p"), QStringLiteral("-P"), QString::fromLatin1(kDefaultArchiveKey),
                     package, QStringLiteral("BIG.RTF")});
        unzip.waitForFinished(-1);
        const qint64 bytes = unzip.readAllStandardOutput().size();
        best[1] = std::min(best[1], t.nsecsElapsed() / 1e9);
        if (bytes != qint64(doc.size())) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
    }
    std::printf("selfcheck of a 999-question package: %.4f s\n", best[0]);
    std::printf("unzip -p -P of the same main entry:  %.4f s\n", best[1]);
    std::printf("ratio selfcheck / unzip:             %.2f\n", best[0] / best[1]);
    return 0;
}
