// Loading an RTF document of 510000 characters (Cyrillic text with formatting changes) into the display box,
// against GNU UnRTF ("unrtf --text") converting the same file and against Qt's setHtml of the same content,
// all in this one run. Prints the three times.
#include "editor/ui/rich_text_box.h"
#include "platform/codepage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

using namespace examica;

namespace {

struct Content {
    Bytes rtf;
    QString html;
    int characters = 0;
};

Content makeContent(int target) {
    const QStringList words = QString::fromUtf8("знание проверка вопрос ответ тест ученик учитель задача "
                                                "пример решение правило число буква слово текст")
                                  .split(QLatin1Char(' '));
    Content c;
    c.rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}"
        "{\\f1\\fnil\\fcharset204 Arial;}}{\\colortbl ;\\red128\\green0\\blue0;\\red0\\green0\\blue129;}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs24 ";
    c.html = QStringLiteral("<html><body><p>");
    static const char* hex = "0123456789abcdef";
    int n = 0, w = 0;
    while (n < target) {
        const QString word = words[w % words.size()];
        const int style = w % 7;
        const char* open[] = {"", "\\b ", "\\i ", "\\cf1 ", "\\f1\\fs20 ", "\\ul ", ""};
        const char* close[] = {"", "\\b0 ", "\\i0 ", "\\cf0 ", "\\f0\\fs24 ", "\\ulnone ", ""};
        const char* hopen[] = {"",
                               "<b>",
                               "<i>",
                               "<span style=\"color:#800000\">",
                               "<span style=\"font-family:Arial;font-size:10pt\">",
                               "<u>",
                               ""};
        const char* hclose[] = {"", "</b>", "</i>", "</span>", "</span>", "</u>", ""};
        c.rtf += open[style];
        for (unsigned char b : to1251(word)) {
            c.rtf += "\\'";
            c.rtf += hex[b >> 4];
            c.rtf += hex[b & 15];
        }
        c.rtf += close[style];
        c.html += QString::fromLatin1(hopen[style]) + word + QString::fromLatin1(hclose[style]);
        n += int(word.size());
        if (++w % 12 == 0) {
            c.rtf += "\\par\r\n";
            c.html += QStringLiteral("</p><p>");
        } else {
            c.rtf += ' ';
            c.html += QLatin1Char(' ');
        }
        ++n;
    }
    c.rtf += "\\par\r\n}";
    c.html += QStringLiteral("</p></body></html>");
    c.characters = n;
    return c;
}

} // namespace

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
    f.close();

    double best[3] = {1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        {
            RichTextBox box;
            box.resize(630, 330);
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
        t.restart();
        QProcess unrtf;
        unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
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
    std::printf("ratios: ours/setHtml %.2f, ours/unrtf %.2f\n", best[0] / best[1], best[0] / best[2]);
    return 0;
}
