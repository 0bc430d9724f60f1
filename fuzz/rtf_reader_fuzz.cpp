// libFuzzer target for the RTF reader (and the writer on what it read, and the reader and the layout as the
// display box has them): no input may crash or hang them.
#include "editor/cell_text.h"
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPicture>
#include <QTextDocument>

#include <cstdlib>

// The sanitizer's quarantine of freed memory, and the stacks it keeps of every allocation Qt's text layout
// makes, would otherwise take most of the 512 MB that a run may use; the limit is meant for what the code
// under test holds.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=64:malloc_context_size=10";
}

// Fontconfig keeps its configuration for the life of the process (Qt's font database asks it for fonts).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const examica::Bytes input(reinterpret_cast<const char*>(data), size);
    QTextDocument doc;
    examica::readRtf(input, &doc);
    const examica::Bytes written = examica::writeRtf(&doc);
    QTextDocument again;
    examica::readRtf(written, &again);
    // as the display box reads, lays out and draws it: long tables in pieces (here of two rows), cells with
    // their text objects and borders of their own
    examica::ReadOptions display;
    display.tableRowsPerPiece = 2;
    display.cellTextObjects = true;
    display.separateBorders = true;
    display.edgeTolerance = examica::kDisplayEdgeTolerance;
    display.maxTableLevels = examica::kDisplayTableLevels;
    QTextDocument shown;
    new examica::CellTextLayout(&shown);
    examica::readRtf(input, &shown, display);
    examica::hideCellText(&shown);
    shown.setTextWidth(400);
    (void)shown.documentLayout()->documentSize();
    // drawn into a picture that records what is drawn: the glyphs of the largest fonts are not rasterized
    QPicture picture;
    QPainter painter(&picture);
    shown.drawContents(&painter, QRectF(0, 0, 400, 300));
    return 0;
}
