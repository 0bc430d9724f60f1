#pragma once

#include "platform/codepage.h"

#include <QDate>

#include <unordered_map>
#include <vector>

// The project document markup: header, question blocks, answer lines and the text operations all readers
// share.
namespace examica {

// The 346-character RTF opening of new projects and of the windows' fixed rich texts.
extern const Bytes STANDARD_PROLOGUE;

// Fonts declared with the Western character set become Cyrillic; language switches 1049/1033 disappear.
Bytes CLEARBNK(const Bytes& text);
// Hex escapes of the code page 1251 characters (0x80..0xFF) become their raw bytes.
Bytes RTF2TXT(const Bytes& text);
// Every hex escape of a byte 0x80..0xFF becomes that byte: a key as the learner reads it and types it, which
// a check that answers with the keys must type rather than the raw markup.
Bytes typedFormOf(const Bytes& text);
// The text of a field of rich-text markup (a title, a count, a key, a media name) without the RTF around its
// letters: control words and their one blank go, escaped braces and backslashes become the characters, groups
// of ignorable destinations ({\*...}) go whole and other braces go; hex escapes stay for RTF2TXT. An editor
// may put a font change anywhere in a line, and the field's value is still the letters the author typed.
Bytes fieldText(const Bytes& rich);

// The trimmed content of the first "<TAG:" ... "TAG>" pair, or empty.
Bytes EXTRTAG(const Bytes& tag, const Bytes& text);

// Leading spaces, tabs and line breaks and trailing spaces removed (the markup's trimming).
Bytes trimMark(const Bytes& text);

// Everything before the first "<TITLE".
Bytes prologueOf(const Bytes& document);

// Rich-text mode: a line ends at "\par"; plain mode: at CR LF.
enum class ReadingMode { Rich, Plain };
ReadingMode readingModeOf(const Bytes& text); // "rtf" anywhere

// The block of question n: from the first "<QUE"n":" (inclusive) to the first "QUE"n">" (exclusive).
struct QuestionBlock {
    bool hasOpening = false;
    bool hasClosing = false;
    Bytes text; // empty when a mark is missing or the closing mark stands before the opening one
};
QuestionBlock findQuestionBlock(const Bytes& document, int n);

// The first opening and closing mark of every question number, found in one pass over a document; gives the
// same blocks as findQuestionBlock for documents with many questions.
class QuestionIndex {
  public:
    explicit QuestionIndex(const Bytes& document);
    QuestionBlock block(int n) const;
    // Where the block's text lies in the document; an empty span when the block has no text.
    struct Span {
        size_t pos = 0;
        size_t len = 0;
    };
    Span span(int n) const;
    // How many distinct question numbers have an opening mark: no more questions than that can have text.
    size_t openings() const { return m_open.size(); }

  private:
    const Bytes& m_doc;
    std::unordered_map<Bytes, size_t> m_open, m_close;
};

// The parts of every question of a document, found through the positions of the marks, which are gathered in
// one pass: reading all questions then costs no more than reading the document, and nothing is copied,
// however many questions share one text. Each part is the span of the document that answerLine or EXTRTAG
// would give for the block's text.
class QuestionParts {
  public:
    using Span = QuestionIndex::Span;
    enum Tag { Text, Pict, Wave, Hint };
    QuestionParts(const Bytes& document, ReadingMode mode);
    size_t openings() const { return m_index.openings(); }
    Span block(int n) const { return m_index.span(n); }
    Span answerLine(Span block) const;
    Span tag(Tag tag, Span block) const;

  private:
    // The first occurrence of a mark that starts at or after from and ends within the block.
    size_t first(const std::vector<size_t>& at, size_t markLength, size_t from, Span block) const;
    Span trimmed(size_t begin, size_t end) const;

    const Bytes& m_doc;
    QuestionIndex m_index;
    size_t m_lineEndLength;
    std::vector<size_t> m_lineEnds;
    std::vector<size_t> m_opens[4], m_closes[4];
};

// The answer line of a block: after its first ":" up to the first line end, trimmed; empty without a line
// end.
Bytes answerLine(const Bytes& block, ReadingMode mode);

// The header "<TITLE:title:questions:minutes TITLE>".
struct Header {
    bool found = false; // both marks present
    int tokens = 0;     // ":"-tokens of the header text
    Bytes title;
    int questions = 0; // -1 when the field is no whole number within 0..999
    int minutes = 0;   // likewise
};
// Reads the header from text that has had CLEARBNK applied; the header text passes through RTF2TXT, and in
// rich text (the letters "rtf" in the text) through fieldText.
Header readHeader(const Bytes& text);

// A number field of the header as a whole number within 0..999 (the counts a project can have, as a new
// project's dialog takes them); -1 for a value outside, negative or with a fraction.
int headerNumber(const Bytes& field);
inline constexpr int kHeaderNumberMax = 999;

// The new-project template: prologue, header, a rule of "-", Q empty question blocks with separator lines.
Bytes newProjectTemplate(const Bytes& title, int questions, int minutes, const Bytes& separator);

// A date written as dd.mm.yyyy (day and month of one or two digits, a year of up to four) that is a real
// calendar date; an invalid QDate otherwise.
QDate dateFromText(const Bytes& text);

// Names derived from a project path: file name, base name, kind ("RTF"/"TXT") and media folder.
Bytes fileNameOf(const Bytes& path);
Bytes baseNameOf(const Bytes& path);
Bytes kindOf(const Bytes& path);
Bytes mediaFolderOf(const Bytes& path);
// The hidden recovery copy the editor keeps beside a document while it has unsaved changes
// (PROJECT/.NAME.RTF.recovery): the folder listing never shows it; it goes with its project.
Bytes recoveryPathOf(const Bytes& documentPath);

} // namespace examica
