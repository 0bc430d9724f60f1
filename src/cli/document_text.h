#pragma once
// A document given to examica-cli, taken as the display box takes a value, and its text as the display shows
// it.
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"

#include <QTextDocument>

#include <cstdio>

namespace examica::cli {

// RTF when it says so, plain text otherwise.
inline void loadDocumentBytes(const Bytes& data, QTextDocument* doc, const ReadOptions& options = {}) {
    if (data.compare(0, 5, "{\\rtf") == 0) {
        readRtf(data, doc, options);
    } else {
        Bytes plain = data;
        while (!plain.empty() && plain.back() == ' ')
            plain.pop_back();
        readPlainText(plain, doc);
    }
}

// The options of a reading for the text alone: it needs no pictures and no character formats, so each
// paragraph goes in as one run.
inline ReadOptions textOnlyReading() {
    ReadOptions textOnly;
    textOnly.drawPictures = false;
    textOnly.characterFormats = false;
    return textOnly;
}

// List items with their labels, table rows one line each, ending with a line end.
inline void printDocumentText(const QTextDocument* doc) {
    const QByteArray text = documentText(doc).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    if (!text.endsWith('\n'))
        std::fputc('\n', stdout);
}

} // namespace examica::cli
