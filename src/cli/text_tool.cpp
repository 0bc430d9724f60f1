// examica-cli-text: the helper that examica-cli hands "text FILE" over to. It links the rich-text reader and
// the GUI side of Qt and nothing of the program folder, the journal or the archive, so that it starts at
// about the cost of Qt itself (the rich-text helper loads some thirty libraries more, and their start-up, for
// the commands that need them).
#include "cli/cli.h"
#include "cli/document_text.h"
#include "cli/input_file.h"

#include <QCoreApplication>
#include <QTextDocument>

#include <cstdio>
#include <cstring>

using namespace examica;
using namespace examica::cli;

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", escapedForTerminal(line, QStringLiteral("\t")).toUtf8().constData());
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 || std::strcmp(argv[1], "text") != 0) {
        say(QStringLiteral("usage: examica-cli text FILE"));
        return UsageError;
    }
    QCoreApplication app(argc, argv);
    const QString file = QFile::decodeName(argv[2]);
    Bytes data;
    // examica-cli has already given its refusal for a file this user may not read
    if (!readInput(file == QLatin1String("-") ? QStringLiteral("./-") : file, kMaxInputDocumentBytes, &data,
                   say, [] {}))
        return Failed;
    QTextDocument doc;
    loadDocumentBytes(data, &doc, textOnlyReading());
    printDocumentText(&doc);
    return Ok;
}
