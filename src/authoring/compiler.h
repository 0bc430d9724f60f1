#pragma once

#include "app/prompter.h"
#include "authoring/project_list.h"

#include <QDateTime>
#include <vector>

namespace examica {

// Accepted endings of picture and sound names.
// "MMF" and "WMF" both name a Windows metafile: teachers' clip-art comes as .wmf.
inline constexpr char CEXT1[] = "BMP JPG GIF MMF EMF WMF";
inline constexpr char CEXT2[] = "WAV MP3 MID";

struct CompileResult {
    enum Outcome {
        FaultyHeader,       // refused before anything was touched
        DocumentUnreadable, // nothing was touched
        DocumentUnwritable, // the normalised document could not be written back; nothing else was done
        Cancelled,          // an earlier package exists and the user chose not to replace it
        ChecksFailed,       // the protocol lists the problems; no package written
        Succeeded,          // package written
        PackageUnwritable,  // every check passed, but the package could not be written
    };
    Outcome outcome = FaultyHeader;
    Bytes protocol;              // the generation protocol's text (code page 1251, CR LF)
    std::vector<Bytes> problems; // the problem lines of the protocol
    Bytes packagePath;
    bool protocolWritten = false;
};

// Compiles a project of the list into its test package: normalises the document in place, checks every
// question, writes the generation protocol PATHPROJECT/exmc.log and, when all passed, THEME/<base>.EXQ.
// Questions and messages go through the prompter.
CompileResult APPLP(const ProjectEntry& entry, Prompter& prompter,
                    const QDateTime& now = QDateTime::currentDateTime());

// The problem lines of questions 1 to questions of a normalised document, its media in mediaFolder.
std::vector<Bytes> checkQuestions(const Bytes& document, int questions, const Bytes& mediaFolder);

// The protocol path and the package path of a project path.
Bytes generationProtocolPath();
Bytes packagePathOf(const Bytes& projectPath);

// True when the name ends in one of the codes of a CEXT list.
bool hasEndingIn(const Bytes& name, const char* codes);

// A date written as dd.mm.yyyy that is a real calendar date.
bool isValidDate(const Bytes& text);

} // namespace examica
