// libFuzzer target for the RTF reader (and the writer on what it read, and the reader as the display reads
// long tables): no input may crash or hang them.
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdlib>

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
    // as the display reads it: long tables in pieces, here of two rows
    examica::ReadOptions pieces;
    pieces.tableRowsPerPiece = 2;
    QTextDocument shown;
    examica::readRtf(input, &shown, pieces);
    return 0;
}
