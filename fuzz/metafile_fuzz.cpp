// libFuzzer targets for the metafile readers: every input is decoded as a WMF (wmf_player_fuzz) or an EMF
// (emf_reader_fuzz) and, when it decodes, drawn at the sizes the program shows it: the question area
// (640 x 330) and the full width of the testing window (780 x 330). No input may crash, hang or blow up
// memory.
#include "media/picture.h"

#include <QGuiApplication>
#include <QImage>

#ifndef METAFILE_NAME
#error "METAFILE_NAME names the kind: \"x.wmf\" or \"x.emf\""
#endif

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const examica::Picture picture = examica::Picture::fromData(input, QStringLiteral(METAFILE_NAME));
    if (!picture.isNull()) {
        (void)picture.render(QSize(640, 330));
        (void)picture.render(QSize(780, 330));
    }
    return 0;
}
