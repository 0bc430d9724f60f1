// Compiling a project of 999 questions with 50 MB of media, against Info-ZIP "zip -4 -P" over the same files,
// both in this one run: first on every core the process may use, then with one core allowed (as under
// "taskset -c 0"), both sides alike. Prints the times, their ratio and the sizes of the two packages.
#include "app/prompter.h"
#include "app/state.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/project_list.h"
#include "platform/fs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sched.h>

#include <cstdio>

using namespace examica;

namespace {

// Stands in for the person at the screen: message returns 1 at once whatever the lines say, so a
// compile never waits for an answer.
struct Yes : Prompter {
    int message(const std::vector<Bytes>&, const Bytes&) override { return 1; }
};

// Media that compress like real pictures and sounds: runs and gradients with noise.
Bytes mediaBytes(size_t size, uint32_t seed) {
    Bytes b(size, '\0');
    uint32_t x = seed;
    // The value climbs by one every 64 bytes and starts again after 200 steps, so byte 12800 is
    // back at 0 plus noise. Three of the generator's high bits add 0 to 7, which keeps the sum at
    // 206 or less, within one byte. The unsigned product wraps by definition, so a seed gives the
    // same bytes in each run.
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(((i / 64) % 200) + ((x >> 28) & 7));
    }
    return b;
}

double seconds(QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

// Counts the cores in the calling thread's affinity mask, which can be fewer than the machine has.
// If the mask can't be read the answer is 1, and main then skips the second measurement.
int coresAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0 from atoi, which is raised to 1; without a round the best
    // times would stay at 1e9.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir tmp;
    const Bytes root = to1251(tmp.path());
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(root);
    fs::makeDir(state().PATHTHEME);
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHPROJECT + "BIG/");

    const int questions = 999, mediaFiles = 50;
    Bytes doc = STANDARD_PROLOGUE + "<TITLE:Big:999:0 TITLE>\\par ";
    for (int n = 1; n <= questions; ++n) {
        const Bytes num = std::to_string(n);
        doc += "<QUE" + num + ":S answer " + num + "\\par <TEXT:\\pard\\f1\\fs24 Question text number " +
               num + ", long enough to pass.\\par TEXT>\\par ";
        // Questions 1 to 50 name pic1.bmp to pic50.bmp, the same names the media loop below
        // writes.
        if (n <= mediaFiles)
            doc += "<PICT:pic" + num + ".bmp PICT>\\par ";
        doc += "QUE" + num + ">\\par " + Bytes(60, '=') + "\\par ";
    }
    fs::writeFileSafely(state().PATHPROJECT + "BIG.RTF", doc);
    // The archive's path must come last here: zip takes the first name as the archive and the
    // names appended later as its input.
    QStringList zipArgs{QStringLiteral("-q"),
                        QStringLiteral("-j"),
                        QStringLiteral("-4"),
                        QStringLiteral("-P"),
                        QString::fromLatin1(kDefaultArchiveKey),
                        tmp.path() + QStringLiteral("/info.zip")};
    for (int i = 1; i <= mediaFiles; ++i) {
        const Bytes name = "pic" + std::to_string(i) + ".bmp";
        fs::writeFileSafely(state().PATHPROJECT + "BIG/" + name, mediaBytes(1'000'000, uint32_t(i)));
        zipArgs << fs::resolve(state().PATHPROJECT + "BIG/" + name);
    }
    zipArgs << fs::resolve(state().PATHPROJECT + "BIG.RTF");

    const QString infoZip = tmp.path() + QStringLiteral("/info.zip");
    const QString ours = fs::resolve(state().PATHTHEME + "BIG.EXQ");
    auto measure = [&](const char* what) {
        double best[2] = {1e9, 1e9};
        for (int r = 0; r < rounds; ++r) {
            // Listed before the timer starts, so finding the project is not counted in the compile
            // time.
            const ProjectList list = STARTGEN();
            Yes yes;
            QElapsedTimer t;
            t.start();
            const CompileResult c = APPLP(list.front(), yes);
            best[0] = std::min(best[0], seconds(t));
            if (c.outcome != CompileResult::Succeeded) {
                std::fprintf(stderr, "compile failed:\n%s\n", utf8From1251(c.protocol).c_str());
                return false;
            }
            // zip updates an archive that already exists, so the old one goes first and each round
            // builds from nothing.
            QFile::remove(infoZip);
            t.restart();
            QProcess zip;
            zip.start(QStringLiteral("zip"), zipArgs);
            zip.waitForFinished(-1);
            best[1] = std::min(best[1], seconds(t));
            if (zip.exitCode() != 0) {
                std::fprintf(stderr, "zip failed\n");
                return false;
            }
        }
        // These are the files the last round left, while the times are the best of all rounds.
        const qint64 ourSize = QFileInfo(ours).size(), zipSize = QFileInfo(infoZip).size();
        std::printf("%s\n", what);
        std::printf("  compile (999 questions, 50 MB media): %.3f s, package %lld bytes\n", best[0],
                    (long long)ourSize);
        std::printf("  zip -4 -P over the same files:        %.3f s, archive %lld bytes\n", best[1],
                    (long long)zipSize);
        std::printf("  ratio compile / zip:                  %.2f (sizes %.4f)\n", best[0] / best[1],
                    double(ourSize) / double(zipSize));
        return true;
    };
    const int cores = coresAllowed();
    if (!measure(cores > 1 ? "every core allowed" : "one core allowed"))
        return 1;
    // With a single core allowed, the first measurement already was the one-core case.
    if (cores > 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        // The zip process started afterwards inherits this mask, so both sides are held to core 0.
        if (::sched_setaffinity(0, sizeof one, &one) != 0 || !measure("one core allowed (taskset -c 0)"))
            return 1;
    }
    return 0;
}
