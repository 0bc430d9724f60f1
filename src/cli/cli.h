#pragma once

#include "app/prompter.h"
#include "platform/codepage.h"

#include <QHash>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace examica::cli {

// Process status of the tool: 0 done, 1 refused or a check failed, 2 any other failure, 77 this user may not
// use the program folder (or a file the command names).
enum Status { Ok = 0, Refused = 1, Failed = 2, UsageError = 64, NoAccess = 77 };

struct Command {
    const char* name;
    const char* usage;   // shown by --help
    const char* summary; // one line
    std::function<int(const QStringList& args)> run;
};

// The commands that lay out rich text or draw pictures and so need the GUI side of Qt. They live in the helper
// examica-cli-rich, so that the other commands start without loading the GUI libraries; examica-cli hands
// them over to it.
inline constexpr const char* kTextUsage = "text FILE";
inline constexpr const char* kTextSummary =
    "print a document's text as the display shows it, one line per paragraph (RTF or plain text)";
inline constexpr const char* kImportUsage = "import FILE NAME";
inline constexpr const char* kImportSummary =
    "bring an RTF or plain-text document written elsewhere into PROJECT/NAME.RTF as the editor saves it; an "
    "existing project is never replaced";
inline constexpr const char* kShowUsage = "show FILE [--size WxH] [--png OUT]";
inline constexpr const char* kShowSummary =
    "decode and draw a picture (or the pictures of an RTF document) as the picture box does";
inline constexpr const char* kPlayUsage = "play FILE";
inline constexpr const char* kPlaySummary = "check a sound and decode it to its end into no output";

// Each group of subcommands adds itself here.
std::vector<Command>& commands();
struct Register {
    explicit Register(Command c) { commands().push_back(std::move(c)); }
};

// Subcommands of "examica-cli journal NAME ...": each file of journal commands adds its own with a static
// JournalRegister; args are those after NAME.
struct JournalSubcommand {
    const char* name;
    std::function<int(const QStringList& args)> run;
};
std::vector<JournalSubcommand>& journalSubcommands();
struct JournalRegister {
    explicit JournalRegister(JournalSubcommand c) { journalSubcommands().push_back(std::move(c)); }
};

// Text from outside (titles, comments, answer lines) on the terminal: control and escape characters other
// than those kept are shown as \xNN or \uNNNN, so a package cannot drive the terminal.
QString escapedForTerminal(const QString& text, const QString& keep = QString());

// Terminal output in UTF-8, one line each, control characters but the tab escaped.
void out(const Bytes& line1251);
void outUtf8(const QString& line);
void err(const Bytes& line1251);
void errUtf8(const QString& line);

// The program folder with its configuration, as the windows' start-up sets it; false (message printed) when
// the configuration is malformed. A folder, settings file or tests folder this user cannot read ends the
// tool with the program's refusal (status NoAccess).
bool openProgramFolderForTool();
// The handle that keeps the journal's spool being sent while a command runs (taken by
// openProgramFolderForTool(), released when the command is done).
std::shared_ptr<void>& spoolSending();

// Ends the tool with the program's refusal when this user may not read (with write, also change) the folder
// or file.
void requireAccess(const Bytes& path, bool write = false);

// Reads the settings file as the program does; false (the program's message printed) when it is missing or
// damaged.
bool loadSettingsForTool();

// Input files the tool reads are regular files of at most limit bytes ("-" is standard input, read up to the
// limit): a device, a FIFO or a folder is refused before it is read, so nothing reads without end or hangs.
// False with the reason printed.
inline constexpr long long kMaxInputDocumentBytes = 64LL << 20; // text, import
inline constexpr long long kMaxAnswerSheetBytes = 1LL << 20;    // take --answers
bool readInputFile(const QString& path, long long limit, QByteArray* data);

// Options: "--name VALUE" pairs and flags; what remains is positional.
struct Options {
    QStringList positional;
    bool flag(const QString& name) const { return flags.contains(name); }
    QString value(const QString& name) const { return values.value(name); }
    bool has(const QString& name) const { return values.contains(name); }
    QStringList flags;
    QHash<QString, QString> values;
};
// valueOptions lists the options that take a value; anything else beginning with "--" is a flag.
Options parseOptions(const QStringList& args, const QStringList& valueOptions);

// The logic's questions on the terminal: messages are printed to stderr, a question takes the preset answer.
class TerminalPrompter : public Prompter {
  public:
    explicit TerminalPrompter(int answer = 2) : m_answer(answer) {}
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override;
    std::vector<std::vector<Bytes>> shown;

  private:
    int m_answer;
};

} // namespace examica::cli
