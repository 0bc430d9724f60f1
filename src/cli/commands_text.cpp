// Subcommands of the rich-text layer: a document's text, and bringing a document written elsewhere into the
// projects folder as the built-in editor would save it.
#include "cli/cli.h"
#include "cli/document_text.h"

#include "app/state.h"
#include "authoring/project_files.h"
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"
#include "platform/fs.h"

#include <QFileInfo>
#include <QTextDocument>

namespace examica::cli {
namespace {

// readInputFile() takes a bare "-" as standard input; turning it into "./-" makes it an ordinary
// file name here. When reading fails, false is returned and doc is left untouched.
bool loadDocument(const QString& file, QTextDocument* doc, const ReadOptions& options = {}) {
    QByteArray bytes;
    if (!readInputFile(file == QLatin1String("-") ? QStringLiteral("./-") : file, kMaxInputDocumentBytes,
                       &bytes))
        return false;
    loadDocumentBytes(fromQByteArray(bytes), doc, options);
    return true;
}

// Needs no program folder: the file is read with the text-only options and its text is printed,
// with nothing saved.
int runText(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli text FILE"));
        return UsageError;
    }
    QTextDocument doc;
    if (!loadDocument(o.positional.first(), &doc, textOnlyReading()))
        return Failed;
    printDocumentText(&doc);
    return Ok;
}

// The name and the target path are settled before FILE is read, so a refused name costs no parsing
// and a document that cannot be read leaves nothing in the projects folder.
int runImport(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 2) {
        errUtf8(QStringLiteral("usage: examica-cli import FILE NAME"));
        return UsageError;
    }
    if (!openProgramFolderForTool())
        return Failed;
    requireAccess(state().PATHPROJECT, true);
    const Bytes name = to1251(o.positional[1]);
    if (name.empty()) {
        err(cp("Недопустимое имя файла проекта: ") + name);
        return Refused;
    }
    // An empty list means the name is acceptable; otherwise its lines are the message to print.
    if (const std::vector<Bytes> problem = projectNameProblem(name); !problem.empty()) {
        for (const Bytes& line : problem)
            err(line);
        return Refused;
    }
    // The parts are joined without a separator, so PATHPROJECT must already end in one. An
    // existing project is refused, and there is no option to overwrite it.
    const Bytes path = state().PATHPROJECT + name + ".RTF";
    if (fs::fileExists(path)) {
        err(path + cp(" уже существует !"));
        return Refused;
    }
    QTextDocument doc;
    doc.setDefaultFont(QFont(QStringLiteral("Arial"), 9)); // new text in the editor's font
    if (!loadDocument(o.positional[0], &doc))
        return Failed;
    QString error;
    // The document is written anew from what the reader loaded, not copied byte for byte, so
    // whatever the reader drops is absent from the project.
    if (!fs::writeFileSafely(path, writeRtf(&doc), &error)) {
        err(cp("Не удалось записать файл проекта ") + path);
        return Failed;
    }
    out(cp("Записан проект: ") + path);
    return Ok;
}

const Register text{{"text", kTextUsage, kTextSummary, runText}};
const Register import{{"import", kImportUsage, kImportSummary, runImport}};

} // namespace
} // namespace examica::cli
