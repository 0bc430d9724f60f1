// Opening a document of about 509000 characters in the project editor (until its first paint) and typing 1000
// characters into its middle, against loading the same document into the display box (until its first
// paint). Prints both times, their ratio and the keystroke times.
#include "app/state.h"
#include "editor/ui/editor_window.h"
#include "editor/ui/rich_text_box.h"
#include "platform/fs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace examica;

namespace {

// Cyrillic words with a format change every few words and a paragraph every twelve, as in richtext_bench.
Bytes makeDocument(int target, int* characters) {
    const QStringList words = QString::fromUtf8("знание проверка вопрос ответ тест ученик учитель задача "
                                                "пример решение правило число буква слово текст")
                                  .split(QLatin1Char(' '));
    Bytes rtf = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}"
                "{\\f1\\fnil\\fcharset204 Arial;}}{\\colortbl ;\\red128\\green0\\blue0;\\red0\\green0\\blue129;}\r\n"
                "\\viewkind4\\uc1\\pard\\f0\\fs24 <TITLE:\\'d2\\'e5\\'f1\\'f2:1:0 TITLE>\\par\r\n";
    static const char* hex = "0123456789abcdef";
    const char* open[] = {"", "\\b ", "\\i ", "\\cf1 ", "\\f1\\fs20 ", "\\ul ", ""};
    const char* close[] = {"", "\\b0 ", "\\i0 ", "\\cf0 ", "\\f0\\fs24 ", "\\ulnone ", ""};
    int n = 0, w = 0;
    while (n < target) {
        const QString word = words[w % words.size()];
        rtf += open[w % 7];
        for (unsigned char b : to1251(word)) {
            rtf += "\\'";
            rtf += hex[b >> 4];
            rtf += hex[b & 15];
        }
        rtf += close[w % 7];
        n += int(word.size()) + 1;
        rtf += ++w % 12 == 0 ? "\\par\r\n" : " ";
    }
    rtf += "\\par\r\n}";
    *characters = n;
    return rtf;
}

// Waits for the first paint of a widget's viewport.
class PaintWatch : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double untilPainted(QWidget* viewport, PaintWatch& watch, const QElapsedTimer& t) {
    while (!watch.painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    (void)viewport;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    int characters = 0;
    // the text limit is 510000 characters: the document leaves room for the 1000 typed ones
    const Bytes rtf = makeDocument(509000 - 200, &characters);
    QTemporaryDir tmp;
    const Bytes folder = to1251(QDir(tmp.path()).canonicalPath());
    setProgramFolder(folder);
    fs::makeDir(state().PATHPROJECT);
    const Bytes doc = state().PATHPROJECT + "BENCH.RTF";
    fs::writeFileSafely(doc, rtf);

    double boxBest = 1e9, editorBest = 1e9;
    std::vector<double> keys;
    for (int r = 0; r < rounds; ++r) {
        {
            QElapsedTimer t;
            t.start();
            RichTextBox box;
            box.resize(630, 330);
            PaintWatch watch;
            box.viewport()->installEventFilter(&watch);
            box.setValue(rtf);
            box.show();
            boxBest = std::min(boxBest, untilPainted(box.viewport(), watch, t));
        }
        QElapsedTimer t;
        t.start();
        EditorWindow w(nullptr, doc, "BENCH");
        PaintWatch watch;
        w.editor()->viewport()->installEventFilter(&watch);
        w.show();
        editorBest = std::min(editorBest, untilPainted(w.editor()->viewport(), watch, t));
        if (r + 1 < rounds)
            continue;
        // 1000 keystrokes in the middle, each with the events it causes (status bar, toolbar, repaint)
        RichEdit* e = w.editor();
        SETSELRANGE(e, e->textLength() / 2, e->textLength() / 2);
        QApplication::processEvents();
        const int before = e->textLength();
        for (int i = 0; i < 1000; ++i) {
            QElapsedTimer k;
            k.start();
            QTest::keyClick(e, char('a' + i % 26));
            QApplication::processEvents();
            keys.push_back(k.nsecsElapsed() / 1e6);
        }
        std::printf("typed %d characters into a document of %d\n", e->textLength() - before, before);
        // the part of a keystroke that is the window's own: the toolbar and status bar refresh
        QElapsedTimer refresh;
        refresh.start();
        for (int i = 0; i < 100; ++i) {
            w.SELFONT(2);
            w.BTN_STAT();
        }
        std::printf("toolbar and status bar refresh: %.3f ms\n", refresh.nsecsElapsed() / 1e6 / 100);
        MODIFYRTF(e, 1);
    }
    // the same typing into the bare editing control, without the window around it
    std::vector<double> bare;
    {
        RichEdit e;
        e.resize(830, 600);
        LOADRTF(&e, doc, 2);
        e.show();
        SETSELRANGE(&e, e.textLength() / 2, e.textLength() / 2);
        QApplication::processEvents();
        for (int i = 0; i < 1000; ++i) {
            QElapsedTimer k;
            k.start();
            QTest::keyClick(&e, char('a' + i % 26));
            QApplication::processEvents();
            bare.push_back(k.nsecsElapsed() / 1e6);
        }
    }
    std::sort(bare.begin(), bare.end());
    std::sort(keys.begin(), keys.end());
    std::printf("document: %d characters, %zu bytes of RTF\n", characters, rtf.size());
    std::printf("display box, load until first paint: %.3f s\n", boxBest);
    std::printf("editor, open until first paint:      %.3f s\n", editorBest);
    std::printf("ratio editor/display box: %.2f\n", editorBest / boxBest);
    std::printf("keystrokes in the middle: median %.2f ms, 90th percentile %.2f ms, max %.2f ms\n",
                keys[keys.size() / 2], keys[keys.size() * 9 / 10], keys.back());
    std::printf("the bare editing control, same typing: median %.2f ms, 90th percentile %.2f ms\n",
                bare[bare.size() / 2], bare[bare.size() * 9 / 10]);
    return 0;
}
