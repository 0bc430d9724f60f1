// Reading and showing a Word-style RTF document of about 2 MB with 400 table rows in the display box, against
// the same document's text without tables (each row one paragraph, its cells separated by tabs) and against
// LibreOffice's headless conversion of the table document to text, all in this one run. The display box is
// shown (800 x 600) as the testing window shows it; measured are the reading alone, the time until its first
// screen is painted, and until the whole document is laid out (what the scroll bar needs), in processor time
// (LibreOffice's conversion in wall-clock time). Prints the times and the ratios; the goal is tables under
// twice the plain text.
#include "editor/rtf_reader.h"
#include "editor/ui/rich_text_box.h"
#include "platform/codepage.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace examica;

namespace {

constexpr int kRows = 400;
constexpr int kColumns = 5;

void appendWord(Bytes& out, const QString& word) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : to1251(word)) {
        out += "\\'";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
}

// The text of one cell, in Word's manner: runs with their fonts, sizes and language words.
Bytes cellText(int row, int column) {
    static const QStringList words =
        QString::fromUtf8("вещество масса объём плотность температура давление энергия скорость время путь "
                          "ускорение сила работа мощность заряд")
            .split(QLatin1Char(' '));
    Bytes out;
    for (int i = 0; i < 9; ++i) {
        const int w = (row * 7 + column * 3 + i) % int(words.size());
        out += i % 5 == 0
                   ? "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\b\\f1\\fs20\\lang1049\\langfe1033\\insrsid4539 "
                   : "{\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\f1\\fs20\\lang1049\\langfe1033\\insrsid4539 ";
        appendWord(out, words[w]);
        out += " }";
    }
    return out;
}

Bytes header() {
    return "{\\rtf1\\adeflang1025\\ansi\\ansicpg1251\\uc1\\adeff0\\deff0\\stshfdbch0\\stshfloch0\\deflang1049"
           "{\\fonttbl{\\f0\\froman\\fcharset204\\fprq2 Times New Roman;}{\\f1\\fswiss\\fcharset204\\fprq2 "
           "Arial;}}"
           "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green255\\blue255;}\r\n";
}

Bytes tableDocument() {
    Bytes out = header();
    for (int r = 0; r < kRows; ++r) {
        Bytes row =
            "\\trowd \\irow" + std::to_string(r) + "\\irowband" + std::to_string(r) +
            "\\ltrrow\\ts11\\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 \\trbrdrl\\brdrs\\brdrw10 "
            "\\trbrdrb\\brdrs\\brdrw10 \\trbrdrr\\brdrs\\brdrw10 \\trftsWidth1\\trftsWidthB3\\trautofit1"
            "\\tblind0\\tblindtype3 ";
        for (int c = 0; c < kColumns; ++c)
            row += "\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 "
                   "\\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb\\clftsWidth3\\clwWidth1914\\clshdrawnil \\cellx" +
                   std::to_string(1806 + 1914 * c) + "\r\n";
        out += row;
        for (int c = 0; c < kColumns; ++c)
            out += "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\intbl\\wrapdefault\\aspalpha\\aspnum"
                   "\\faauto\\adjustright\\rin0\\lin0 " +
                   cellText(r, c) + "\\cell \r\n";
        out += "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\intbl\\wrapdefault {" + row + "\\row }\r\n";
    }
    out += "\\pard \\par }\r\n";
    return out;
}

Bytes plainDocument() {
    Bytes out = header();
    for (int r = 0; r < kRows; ++r) {
        out += "\\pard\\plain \\ltrpar\\ql \\li0\\ri0\\widctlpar\\wrapdefault\\aspalpha\\aspnum\\faauto"
               "\\adjustright\\rin0\\lin0 ";
        for (int c = 0; c < kColumns; ++c) {
            out += cellText(r, c);
            out += c + 1 < kColumns ? "\\tab " : "\\par \r\n";
        }
    }
    out += "}\r\n";
    return out;
}

// Processor time of this process in milliseconds: on a machine others share, the time the program runs,
// without the time it waits for a core.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Times {
    double read = 1e18;  // the reader alone, into a document nobody shows
    double first = 1e18; // read into a shown display box until its first screen is painted
    double full = 1e18;  // and until the whole document is laid out
};

// The best of `runs` of each measure: what a learner or teacher waits for when a question is shown.
Times showTimes(const Bytes& rtf, int runs) {
    Times best;
    for (int i = 0; i < runs; ++i) {
        {
            QTextDocument doc;
            const double t = cpuMs();
            readRtf(rtf, &doc);
            best.read = std::min(best.read, cpuMs() - t);
        }
        RichTextBox box;
        box.resize(800, 600);
        box.show();
        QCoreApplication::processEvents();
        const double t = cpuMs();
        box.setValue(rtf);
        (void)box.viewport()->grab();
        best.first = std::min(best.first, cpuMs() - t);
        (void)box.document()->documentLayout()->documentSize();
        best.full = std::min(best.full, cpuMs() - t);
    }
    return best;
}

double libreOfficeMs(const QString& path) {
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        return -1;
    QTemporaryDir out;
    const QStringList args = {QStringLiteral("--headless"),
                              QStringLiteral("-env:UserInstallation=file://") + out.path() +
                                  QStringLiteral("/profile"),
                              QStringLiteral("--convert-to"),
                              QStringLiteral("txt:Text (encoded):UTF8"),
                              QStringLiteral("--outdir"),
                              out.path(),
                              path};
    auto run = [&] {
        QProcess p;
        p.start(QStringLiteral("soffice"), args);
        p.waitForFinished(600000);
    };
    run(); // the first run makes the profile
    QElapsedTimer t;
    t.start();
    run();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // --no-libreoffice skips the conversion; --only tables|plain with --runs N measures one side (for
    // profiling);
    // --save-to DIR writes the two documents there and ends
    bool libreOffice = true;
    QByteArray only;
    int runs = 7; // the best of several: this machine is shared
    QString saveTo;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--no-libreoffice")
            libreOffice = false;
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i], libreOffice = false;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--save-to" && i + 1 < argc)
            saveTo = QString::fromLocal8Bit(argv[++i]);
    }
    const Bytes tables = tableDocument();
    const Bytes plain = plainDocument();
    if (!saveTo.isEmpty()) {
        // the two documents as files, to open them elsewhere
        for (const auto& [name, bytes] : {std::pair{"tables.rtf", &tables}, std::pair{"plain.rtf", &plain}}) {
            QFile out(saveTo + QLatin1Char('/') + QLatin1String(name));
            if (!out.open(QIODevice::WriteOnly) || out.write(toQByteArray(*bytes)) < 0)
                return 1;
        }
        return 0;
    }
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tables.rtf");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(toQByteArray(tables));
    f.close();
    std::printf("table document: %.2f MB, %d rows of %d cells; the same text without tables: %.2f MB\n",
                tables.size() / 1048576.0, kRows, kColumns, plain.size() / 1048576.0);
    // the two sides by turns, a run of each at a time, so that both meet the same load of a shared machine
    Times t{-1, -1, -1}, p{-1, -1, -1};
    auto best = [](Times& into, const Times& run) {
        if (into.read < 0)
            into = run;
        into = {std::min(into.read, run.read), std::min(into.first, run.first),
                std::min(into.full, run.full)};
    };
    for (int i = 0; i < runs; ++i) {
        if (only.isEmpty() || only == "tables")
            best(t, showTimes(tables, 1));
        if (only.isEmpty() || only == "plain")
            best(p, showTimes(plain, 1));
    }
    const double lo = libreOffice ? libreOfficeMs(path) : -1;
    std::printf("%-28s %10s %12s %12s\n", "CPU ms, best of runs", "reading", "first screen", "all laid out");
    std::printf("%-28s %10.1f %12.1f %12.1f\n", "display box, tables", t.read, t.first, t.full);
    std::printf("%-28s %10.1f %12.1f %12.1f\n", "display box, plain text", p.read, p.first, p.full);
    if (t.read > 0 && p.read > 0)
        std::printf("%-28s %10.2f %12.2f %12.2f   (goal: under 2)\n", "tables / plain text", t.read / p.read,
                    t.first / p.first, t.full / p.full);
    if (lo >= 0) {
        std::printf("soffice --convert-to txt: %8.1f ms (wall clock)\n", lo);
        if (lo > 0)
            std::printf("tables / LibreOffice: %.3f (all laid out)\n", t.full / lo);
    }
    return 0;
}
