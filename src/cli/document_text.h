#pragma once
// A document given to examica-cli, taken as the display box takes a value, and its text as the display shows
// it.
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"

#include <QByteArray>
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

// List items with their labels, table rows one line each, the lines separated by line ends and the whole
// ending with one. Written as the lines come, in pieces of some 64 KiB.
inline void printDocumentText(const QTextDocument* doc) {
    QByteArray out;
    bool first = true;
    auto write = [&] {
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        out.truncate(0);
    };
    char last = 0;
    documentLines(doc, [&](const QString& line) {
        if (!first)
            out += '\n';
        first = false;
        out += line.toUtf8();
        if (!out.isEmpty())
            last = out.back();
        if (out.size() > 65536)
            write();
    });
    if (last != '\n')
        out += '\n';
    write();
}

} // namespace examica::cli
