// Reading and showing a Word-style RTF document of about 2 MB with 400 table rows in the display box, against
// the same document's text without tables (each row one paragraph, its cells separated by tabs) and against
// LibreOffice's headless conversion of the table document to text, all in this one run. Prints the times and
// the ratios; the goal is tables under twice the plain text.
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

// Milliseconds to read the document into the display box and lay it out, the best of three; *readMs gets the
// reading alone.
double showMs(const Bytes& rtf, double* readMs) {
    double best = 1e18;
    *readMs = 1e18;
    for (int i = 0; i < 3; ++i) {
        RichTextBox box;
        box.resize(800, 600);
        QElapsedTimer t;
        t.start();
        box.setValue(rtf);
        *readMs = std::min(*readMs, t.nsecsElapsed() / 1e6);
        box.document()->setTextWidth(780);
        (void)box.document()->documentLayout()->documentSize();
        best = std::min(best, t.nsecsElapsed() / 1e6);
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
    const Bytes tables = tableDocument();
    const Bytes plain = plainDocument();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tables.rtf");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(toQByteArray(tables));
    f.close();
    std::printf("table document: %.2f MB, %d rows of %d cells; the same text without tables: %.2f MB\n",
                tables.size() / 1048576.0, kRows, kColumns, plain.size() / 1048576.0);
    double tr = 0, pr = 0;
    const double t = showMs(tables, &tr);
    const double p = showMs(plain, &pr);
    const double lo = argc > 1 && QByteArray(argv[1]) == "--no-libreoffice" ? -1 : libreOfficeMs(path);
    std::printf("display box, tables:      %8.1f ms (reading %.1f ms)\n", t, tr);
    std::printf("display box, plain text:  %8.1f ms (reading %.1f ms)\n", p, pr);
    if (lo >= 0)
        std::printf("soffice --convert-to txt: %8.1f ms\n", lo);
    std::printf("tables / plain text: %.2f (goal: under 2)\n", t / p);
    if (lo > 0)
        std::printf("tables / LibreOffice: %.2f\n", t / lo);
    return 0;
}
