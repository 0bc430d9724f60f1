// Subcommands of the authoring side: the project list, compiling a project, a new project.
#include "cli/cli.h"

#include "app/state.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/project_files.h"
#include "authoring/project_list.h"
#include "text/primitives.h"

namespace examica::cli {
namespace {

int runProjects(const QStringList&) {
    if (!openProgramFolderForTool())
        return Failed;
    requireAccess(state().PATHPROJECT);
    // A placeholder prints its bare path, a faulty project its node text and error, and a sound
    // one four columns: node text, title, questions and minutes.
    for (const ProjectEntry& e : STARTGEN()) {
        if (isPlaceholder(e))
            out(e.path);
        else if (e.isFaulty())
            out(nodeText(e) + "\t" + e.error);
        else
            out(nodeText(e) + "\t" + e.title + "\t" + std::to_string(e.questions) + "\t" +
                std::to_string(e.minutes));
    }
    return Ok;
}

int runCompile(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli compile NAME [--yes]"));
        return UsageError;
    }
    if (!openProgramFolderForTool())
        return Failed;
    // Both folders are tested for writing before any work starts, so a user without the rights is
    // turned away before APPLP() runs.
    requireAccess(state().PATHPROJECT, true);
    requireAccess(state().PATHTHEME, true);
    // the name as the tree shows it, in any letter case, Cyrillic included
    const QString want = o.positional.first().trimmed().toUpper();
    // The entry found below points into this list, which therefore has to live until APPLP() has
    // returned. The loop does not stop at a match, so the last of several matching entries is
    // used.
    const ProjectList list = STARTGEN();
    const ProjectEntry* entry = nullptr;
    for (const ProjectEntry& e : list)
        if (!isPlaceholder(e) &&
            (from1251(nodeText(e)).toUpper() == want || from1251(baseNameOf(e.path)).toUpper() == want))
            entry = &e;
    if (!entry) {
        err(cp("Проект не найден: ") + to1251(o.positional.first()));
        return Failed;
    }
    // The prompter gives its preset answer to what APPLP() asks: 1 with --yes, 2 without.
    TerminalPrompter prompter(o.flag(QStringLiteral("yes")) ? 1 : 2);
    const CompileResult r = APPLP(*entry, prompter);
    if (!r.protocol.empty()) {
        Bytes text = r.protocol;
        // Line ends are exempt from escaping, since the protocol is printed as many lines; other
        // control characters become visible text. Dropping the carriage returns afterwards turns
        // "a\r\nb" into "a\nb".
        std::string utf8 = escapedForTerminal(from1251(text), QStringLiteral("\r\n")).toUtf8().toStdString();
        std::erase(utf8, '\r'); // one pass: a protocol may have millions of lines
        std::fputs(utf8.c_str(), stdout);
    }
    // The protocol is already printed here, so failed checks still show their reasons. A compiled
    // package whose protocol could not be written counts as a failure, and 3 is a status of this
    // command alone, outside the Status enum.
    switch (r.outcome) {
    case CompileResult::Succeeded:
        return r.protocolWritten ? Ok : Failed;
    case CompileResult::ChecksFailed:
    case CompileResult::FaultyHeader:
        return Refused;
    case CompileResult::Cancelled:
        return 3;
    default:
        return Failed;
    }
}

int runNew(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("title"), QStringLiteral("questions"),
                                          QStringLiteral("minutes"), QStringLiteral("separator")});
    // A missing option yields an empty string, which toInt() rejects, so these two flags catch
    // both an absent and a malformed number.
    bool okQ = false, okM = false;
    const int questions = o.value(QStringLiteral("questions")).toInt(&okQ);
    const int minutes = o.value(QStringLiteral("minutes")).toInt(&okM);
    // Zero minutes is accepted but zero questions is not; 999 is the upper bound of both.
    if (o.positional.size() != 1 || !o.has(QStringLiteral("title")) || !okQ || !okM || questions < 1 ||
        questions > 999 || minutes < 0 || minutes > 999) {
        errUtf8(QStringLiteral("usage: examica-cli new NAME --title T --questions 1..999 --minutes 0..999 "
                               "[--separator C]"));
        return UsageError;
    }
    if (!openProgramFolderForTool())
        return Failed;
    requireAccess(state().PATHPROJECT, true);
    // Without --separator a hyphen is used. An option given with an empty value is passed on as
    // empty, not replaced by the hyphen.
    const Bytes separator =
        o.has(QStringLiteral("separator")) ? to1251(o.value(QStringLiteral("separator"))) : Bytes("-");
    TerminalPrompter prompter;
    // The dialog turns the file name to upper case as it is typed.
    const Bytes path =
        SAVENEW(to1251(o.positional.first().toUpper()), to1251(o.value(QStringLiteral("title"))), questions,
                minutes, separator, prompter);
    // An empty path is how SAVENEW() reports that no project was created; the command then ends
    // with status 1.
    if (path.empty())
        return Refused;
    out(cp("Создан проект: ") + path);
    return Ok;
}

const Register projects{
    {"projects", "projects", "list the projects of PROJECT/ as the project tree shows them", runProjects}};
const Register compile{{"compile", "compile NAME [--yes]",
                        "compile a project into THEME/NAME.EXQ and print the generation protocol "
                        "(exit 0 done, 1 check failed, 2 other failure, 3 package exists without --yes)",
                        runCompile}};
const Register newProject{{"new", "new NAME --title T --questions Q --minutes M [--separator C]",
                           "create PROJECT/NAME.RTF from the new-project template", runNew}};

} // namespace
} // namespace examica::cli
