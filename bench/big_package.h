#pragma once

// The 999-question package that the start and self-check benchmarks share, and the Info-ZIP run they are
// measured against.
#include "app/prompter.h"
#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/fs.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

#include <functional>
#include <string>

namespace examica::bench {

// Answers every question of the logic with "no" and shows nothing.
struct Quiet : Prompter {
    int message(const std::vector<Bytes>&, const Bytes&) override { return 2; }
};

// Makes folder the program folder and writes THEME/BIG.EXQ whose main entry BIG.RTF has 999 questions with
// the answer keys key(n). Returns the main entry's document.
inline Bytes makeBigPackage(const QString& folder, const std::function<Bytes(int)>& key) {
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(folder));
    fs::makeDir(state().PATHTHEME);
    Bytes doc = STANDARD_PROLOGUE + "<TITLE:Big:999:30 TITLE>\\par ";
    for (int n = 1; n <= 999; ++n) {
        const Bytes num = std::to_string(n);
        doc += "<QUE" + num + ":" + key(n) + "\\par <TEXT:\\pard\\f1\\fs24\\b Question " + num +
               "\\b0\\par What is the answer to this question? Type it or choose it.\\par TEXT>\\par "
               "<HINT:Think again HINT>\\par QUE" +
               num + ">\\par " + Bytes(60, '=') + "\\par ";
    }
    const Bytes main = state().PATHAPP + "/BIG.RTF";
    fs::writeFileSafely(main, doc);
    SETZIPCOMMENT("Big:RTF");
    ZIPFILE(state().PATHTHEME + "BIG.EXQ", {main}, 4, true, state().CPASSW);
    return doc;
}

inline QString bigPackagePath() {
    return fs::resolve(state().PATHTHEME + "BIG.EXQ");
}

// The line printed beside the times: the package's size and that of "zip -4 -P" of its main entry.
inline void printSizes() {
    QTemporaryDir dir;
    const QString zipped = dir.path() + QStringLiteral("/info.zip");
    QProcess zip;
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("-P"),
               QString::fromLatin1(kDefaultArchiveKey), zipped, fs::resolve(state().PATHAPP + "/BIG.RTF")});
    zip.waitForFinished(-1);
    const qint64 ours = QFileInfo(bigPackagePath()).size(), theirs = QFileInfo(zipped).size();
    std::printf("package %lld bytes, zip -4 -P of its main entry %lld bytes (sizes %.4f)\n", (long long)ours,
                (long long)theirs, theirs > 0 ? double(ours) / double(theirs) : 0.0);
}

// Seconds that "unzip -p -P" takes to print the package's main entry; -1 when it does not print all of it.
inline double timeUnzip(qint64 expectedBytes) {
    QElapsedTimer t;
    t.start();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), QStringLiteral("-P"), QString::fromLatin1(kDefaultArchiveKey),
                 bigPackagePath(), QStringLiteral("BIG.RTF")});
    unzip.waitForFinished(-1);
    const qint64 bytes = unzip.readAllStandardOutput().size();
    const double seconds = t.nsecsElapsed() / 1e9;
    return bytes == expectedBytes ? seconds : -1;
}

} // namespace examica::bench
