/*
 * Reads and builds the marked-up project document, in which a title mark and numbered question
 * marks sit in RTF or plain code page 1251 text. A compile first passes the raw bytes through
 * CLEARBNK and RTF2TXT; the marks are then found by plain byte searches, and in Rich mode the
 * values are freed of formatting by fieldText. Single marks can be cut out as strings, while
 * QuestionIndex and QuestionParts scan the document once and answer later lookups from the stored
 * positions. Both routes have to follow the same search and trimming rules, or the same question
 * would read differently. Missing or misordered marks give empty results, not errors.
 */
#include "authoring/markup.h"

#include "platform/fs.h"
#include "text/primitives.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace examica {

// The outermost RTF group is opened here and left open, so that text can be appended directly. The
// "rtf" in it makes readingModeOf choose Rich. CLEARBNK leaves it unchanged: the charsets are
// already 204, and \deflang1049 does not contain "\lang1049" with its backslash.
const Bytes STANDARD_PROLOGUE =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204{\\*\\fname Times New "
    "Roman;}Times New Roman Cyr;}{\\f1\\fswiss\\fprq2\\fcharset204{\\*\\fname Arial;}Arial "
    "Cyr;}{\\f2\\fmodern\\fprq1"
    "\\fcharset204{\\*\\fname Courier New;}Courier New Cyr;}}{\\colortbl "
    ";\\red128\\green0\\blue0;\\red0\\green128\\blue0;\\red0\\green0\\blue129;\\red255\\green255\\blue0;}";

namespace {

// Goes left to right once and never searches the inserted text again, so a replacement that
// contains the searched text cannot loop.
void replaceAll(Bytes& s, const Bytes& from, const Bytes& to) {
    if (from.empty())
        return;
    Bytes out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == Bytes::npos)
            break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    // The searched text is not empty, so pos is still 0 only when nothing was found; s then stays
    // as it is.
    if (pos == 0)
        return;
    out.append(s, pos, Bytes::npos);
    s.swap(out);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes CLEARBNK(const Bytes& text) {
    Bytes s = text;
    replaceAll(s, "fcharset0", "fcharset204");
    // The order matters. The forms with a font number go before the bare \lang ones, which would
    // otherwise take away their first half and leave the \f part behind. Within each pair the form
    // with the trailing space goes first, because that space is the delimiter of the control word
    // and would otherwise stay as text.
    for (char d = '0'; d <= '9'; ++d) {
        replaceAll(s, Bytes("\\lang1049\\f") + d + " ", "");
        replaceAll(s, Bytes("\\lang1049\\f") + d, "");
        replaceAll(s, Bytes("\\lang1033\\f") + d + " ", "");
        replaceAll(s, Bytes("\\lang1033\\f") + d, "");
    }
    replaceAll(s, "\\lang1049 ", "");
    replaceAll(s, "\\lang1049", "");
    replaceAll(s, "\\lang1033 ", "");
    replaceAll(s, "\\lang1033", "");
    return s;
}

Bytes RTF2TXT(const Bytes& text) {
    // Keys, titles, media names and hints are compared as the letters a learner types and a file is named
    // with, so every escape of a code page 1251 character (0x80..0xFF but the unassigned 0x98, in either
    // letter case) becomes its byte; a raw byte means the same to every RTF reader. Escapes below 0x80 stay:
    // they may stand for braces and backslashes. One pass: a replacement yields a byte of 0x80 or more, which
    // can neither start nor complete another escape.
    Bytes out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        // An escape is four bytes long, so its last digit at i + 3 must still lie inside the text;
        // a shorter tail is copied as it stands.
        if (text[i] == '\\' && i + 3 < n && text[i + 1] == '\'') {
            const int hi = hexDigit(text[i + 2]), lo = hexDigit(text[i + 3]);
            // The test hi >= 8 also rejects the -1 of a character that is no hex digit. For \'cf,
            // hi is 12 and lo is 15, which gives the byte 207 (0xCF).
            if (hi >= 0x8 && lo >= 0 && hi * 16 + lo != 0x98) {
                out.push_back(char(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Works as RTF2TXT does with one difference: the escape \'98 is turned into its byte too, where
// RTF2TXT keeps it as an escape.
Bytes typedFormOf(const Bytes& text) {
    Bytes out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == '\'') {
            const int hi = hexDigit(text[i + 2]), lo = hexDigit(text[i + 3]);
            if (hi >= 0x8 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Reduces an RTF fragment to its text: braces and control words go, escaped characters become
// themselves. Hex escapes are passed through undecoded. Text without a backslash or a brace is
// returned at once.
Bytes fieldText(const Bytes& rich) {
    if (rich.find_first_of("\\{}") == Bytes::npos)
        return rich;
    Bytes out;
    out.reserve(rich.size());
    const size_t n = rich.size();
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < n;) {
        const char c = rich[i];
        if (c == '{' && rich.compare(i, 3, "{\\*") == 0) {
            // an ignorable destination, with whatever groups it holds
            int depth = 0;
            for (; i < n; ++i) {
                // The byte after a backslash is stepped over, so an escaped brace does not change
                // the depth. A group that is never closed swallows the rest of the fragment.
                if (rich[i] == '\\') {
                    ++i;
                } else if (rich[i] == '{') {
                    ++depth;
                } else if (rich[i] == '}' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            continue;
        }
        if (c == '{' || c == '}') {
            ++i;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        // A lone backslash at the very end introduces nothing and is dropped.
        if (i + 1 >= n) {
            ++i;
            continue;
        }
        const char next = rich[i + 1];
        if (next == '\\' || next == '{' || next == '}') {
            out.push_back(next);
            i += 2;
        } else if (next == '\'') {
            // The length is cut at the end of the fragment for an incomplete escape; i may then
            // pass n, which simply ends the loop.
            out.append(rich, i, std::min<size_t>(4, n - i)); // a hex escape, for RTF2TXT
            i += 4;
        } else if (next == '~') {
            out.push_back(' ');
            i += 2;
        } else if (next == '_') {
            out.push_back('-');
            i += 2;
        } else if (isLetter(next)) {
            // A control word is its letters, an optional minus sign, digits and one delimiting
            // space, all consumed together. Thus "\b0 Text" yields "Text", while a second space
            // would be kept as text. Of these words only \tab leaves anything behind.
            size_t e = i + 1;
            while (e < n && isLetter(rich[e]))
                ++e;
            const Bytes word = rich.substr(i + 1, e - i - 1);
            if (e < n && rich[e] == '-')
                ++e;
            while (e < n && isDigit(rich[e]))
                ++e;
            if (e < n && rich[e] == ' ')
                ++e;
            if (word == "tab")
                out.push_back('\t');
            i = e;
        } else {
            i += 2; // other control symbols: \-, \*, \|, \: and the rest
        }
    }
    return out;
}

Bytes trimMark(const Bytes& text) {
    return ALLTRIM(text);
}

// Takes the text between the first "<TAG:" and the first "TAG>" of the whole text. In "<PICT:
// a.jpg PICT>" the value runs from 6 to 13 and is trimmed to "a.jpg". The closing mark is searched
// from the beginning, so one standing before the opening gives an empty result, the same as an
// absent or empty mark.
Bytes EXTRTAG(const Bytes& tag, const Bytes& text) {
    const Bytes open = "<" + tag + ":";
    const size_t o = text.find(open);
    if (o == Bytes::npos)
        return {};
    const size_t start = o + open.size();
    const size_t end = text.find(tag + ">");
    if (end == Bytes::npos || end <= start)
        return {};
    return trimMark(text.substr(start, end - start));
}

Bytes prologueOf(const Bytes& document) {
    const size_t p = document.find("<TITLE");
    return p == Bytes::npos ? Bytes() : document.substr(0, p);
}

ReadingMode readingModeOf(const Bytes& text) {
    return text.find("rtf") != Bytes::npos ? ReadingMode::Rich : ReadingMode::Plain;
}

// The colon or ">" after the number keeps question 1 from matching question 12. The two flags are
// set independently of the text: with the closing mark before the opening one both are true and
// the text is empty. The text starts at "<" and stops before the closing mark.
QuestionBlock findQuestionBlock(const Bytes& document, int n) {
    QuestionBlock b;
    const Bytes num = std::to_string(n);
    const size_t open = document.find("<QUE" + num + ":");
    const size_t close = document.find("QUE" + num + ">");
    b.hasOpening = open != Bytes::npos;
    b.hasClosing = close != Bytes::npos;
    if (b.hasOpening && b.hasClosing && close > open)
        b.text = document.substr(open, close - open);
    return b;
}

QuestionIndex::QuestionIndex(const Bytes& document) : m_doc(document) {
    // Every "QUE" followed by its maximal run of digits: "<QUE" digits ":" opens, "QUE" digits ">" closes.
    for (size_t p = document.find("QUE"); p != Bytes::npos; p = document.find("QUE", p + 1)) {
        size_t e = p + 3;
        while (e < document.size() && document[e] >= '0' && document[e] <= '9')
            ++e;
        if (e == p + 3 || e >= document.size())
            continue;
        // The digits are kept as written, so "QUE01>" is filed under "01" and is not found for
        // question 1, just as in findQuestionBlock.
        const Bytes digits = document.substr(p + 3, e - p - 3);
        if (document[e] == '>')
            m_close.emplace(digits, p);
        else if (document[e] == ':' && p > 0 && document[p - 1] == '<')
            m_open.emplace(digits, p - 1);
    }
}

QuestionBlock QuestionIndex::block(int n) const {
    QuestionBlock b;
    const Bytes num = std::to_string(n);
    const auto open = m_open.find(num), close = m_close.find(num);
    b.hasOpening = open != m_open.end();
    b.hasClosing = close != m_close.end();
    if (b.hasOpening && b.hasClosing && close->second > open->second)
        b.text = m_doc.substr(open->second, close->second - open->second);
    return b;
}

// Gives the same range as block without copying the text. An empty span does not tell which mark
// is missing; the flags of block do.
QuestionIndex::Span QuestionIndex::span(int n) const {
    const Bytes num = std::to_string(n);
    const auto open = m_open.find(num), close = m_close.find(num);
    if (open == m_open.end() || close == m_close.end() || close->second <= open->second)
        return {};
    return {open->second, close->second - open->second};
}

namespace {

// Calls f with the position of every occurrence of the byte c.
template <typename F> void eachByte(const Bytes& doc, char c, F&& f) {
    const char* const begin = doc.data();
    const char* const end = begin + doc.size();
    // memchr returns null when no further byte c exists, which ends the loop; otherwise ++p steps
    // past the hit before the next search.
    for (const char* p = begin; p < end && (p = static_cast<const char*>(std::memchr(p, c, size_t(end - p))));
         ++p)
        f(size_t(p - begin));
}

// Indexed by the Tag values, as are m_opens and m_closes, so the order must agree with that
// enumeration. The scans in the QuestionParts constructor rely on exactly four names of four
// letters each.
const char* const kTagNames[] = {"TEXT", "PICT", "WAVE", "HINT"};

} // namespace

// Each list is filled from left to right and is therefore sorted, which the binary search in first
// requires. The line end length is that of "\par" or of CR LF.
QuestionParts::QuestionParts(const Bytes& document, ReadingMode mode)
    : m_doc(document), m_index(document), m_lineEndLength(mode == ReadingMode::Rich ? 4 : 2) {
    // Three scans for the bytes that mark the marks: "\\" or CR for line ends, "<" for "<TAG:", ">" for "TAG>".
    const Bytes& d = document;
    if (mode == ReadingMode::Rich)
        eachByte(d, '\\', [&](size_t i) {
            if (d.compare(i, 4, "\\par") == 0)
                m_lineEnds.push_back(i);
        });
    else
        eachByte(d, '\r', [&](size_t i) {
            if (i + 1 < d.size() && d[i + 1] == '\n')
                m_lineEnds.push_back(i);
        });
    eachByte(d, '<', [&](size_t i) {
        for (int t = 0; t < 4; ++t)
            if (i + 5 < d.size() && d[i + 5] == ':' && d.compare(i + 1, 4, kTagNames[t]) == 0)
                m_opens[t].push_back(i);
    });
    // The stored position is that of the first letter of the name, not of ">". The test i >= 4
    // keeps the unsigned subtraction from wrapping round.
    eachByte(d, '>', [&](size_t i) {
        for (int t = 0; t < 4; ++t)
            if (i >= 4 && d.compare(i - 4, 4, kTagNames[t]) == 0)
                m_closes[t].push_back(i - 4);
    });
}

// Finds the first mark at or after from that lies wholly inside the block. With a block at 100 of
// length 50 and a mark of 4 bytes, a hit at 146 counts and one at 147 does not. Once the nearest
// hit reaches past the block, the later ones do too, so one look is enough.
size_t QuestionParts::first(const std::vector<size_t>& at, size_t markLength, size_t from, Span block) const {
    const auto it = std::lower_bound(at.begin(), at.end(), from);
    if (it == at.end() || *it + markLength > block.pos + block.len)
        return Bytes::npos;
    return *it;
}

QuestionParts::Span QuestionParts::trimmed(size_t begin, size_t end) const {
    // as trimMark
    while (begin < end &&
           (m_doc[begin] == ' ' || m_doc[begin] == '\t' || m_doc[begin] == '\r' || m_doc[begin] == '\n'))
        ++begin;
    while (end > begin && m_doc[end - 1] == ' ')
        --end;
    return {begin, end - begin};
}

// The first colon of a block is the one in its opening mark, so the answer is what follows it up
// to the line end. With "<QUE7: 0100\par" at 200 the colon is at 205 and the line end at 211,
// which trims to position 207, length 4. Positions refer to the document, not to the block.
QuestionParts::Span QuestionParts::answerLine(Span block) const {
    const void* hit = block.len ? std::memchr(m_doc.data() + block.pos, ':', block.len) : nullptr;
    if (!hit)
        return {};
    const size_t colon = size_t(static_cast<const char*>(hit) - m_doc.data());
    const size_t end = first(m_lineEnds, m_lineEndLength, colon + 1, block);
    if (end == Bytes::npos)
        return {};
    return trimmed(colon + 1, end);
}

QuestionParts::Span QuestionParts::tag(Tag tag, Span block) const {
    const size_t nameLength = std::strlen(kTagNames[tag]);
    const size_t open = first(m_opens[tag], nameLength + 2, block.pos, block);
    if (open == Bytes::npos)
        return {};
    const size_t start = open + nameLength + 2;
    // Searched from the start of the block, not from the opening mark, to give the same result as
    // EXTRTAG on the block's text.
    const size_t end = first(m_closes[tag], nameLength + 1, block.pos, block);
    if (end == Bytes::npos || end <= start)
        return {};
    return trimmed(start, end);
}

// The counterpart of QuestionParts::answerLine for a block held as a string. An answer without a
// line end after it counts as absent.
Bytes answerLine(const Bytes& block, ReadingMode mode) {
    const size_t colon = block.find(':');
    if (colon == Bytes::npos)
        return {};
    const Bytes lineEnd = mode == ReadingMode::Rich ? Bytes("\\par") : Bytes("\r\n");
    const size_t end = block.find(lineEnd, colon + 1);
    if (end == Bytes::npos)
        return {};
    return trimMark(block.substr(colon + 1, end - colon - 1));
}

int headerNumber(const Bytes& field) {
    const double v = VAL(field);
    // Written as a negated range so that a NaN is refused as well. The range is tested before the
    // conversion, since converting a double that does not fit an int is undefined. A value of 2.5
    // fails the second test and gives -1.
    if (!(v >= 0 && v <= kHeaderNumberMax) || v != double(int(v)))
        return -1;
    return int(v);
}

Header readHeader(const Bytes& text) {
    Header h;
    const size_t open = text.find("<TITLE");
    const size_t close = text.find("TITLE>");
    if (open == Bytes::npos || close == Bytes::npos)
        return h;
    h.found = true;
    // With the marks in the wrong order found stays true but the header is empty. The escapes are
    // decoded here because the text may not have been normalised yet.
    Bytes header = close > open ? RTF2TXT(text.substr(open, close - open)) : Bytes();
    // The mode is taken from the whole text, since the slice between the title marks does not
    // normally hold the "rtf" signature.
    if (readingModeOf(text) == ReadingMode::Rich)
        header = fieldText(header);
    // The slice begins with "<TITLE", which is token 1, so "<TITLE:Physics:20:45 " has four
    // tokens, with the title second. A colon inside the title raises the count and shifts the
    // numbers.
    h.tokens = NUMTOKEN(header, ":");
    h.title = TOKEN(header, ":", 2);
    h.questions = headerNumber(TOKEN(header, ":", 3));
    h.minutes = headerNumber(TOKEN(header, ":", 4));
    return h;
}

Bytes newProjectTemplate(const Bytes& title, int questions, int minutes, const Bytes& separator) {
    Bytes t = STANDARD_PROLOGUE;
    // the title as text: a backslash or a brace typed in it is written as RTF escapes it, not as RTF
    Bytes text;
    for (char c : ALLTRIM(title)) {
        if (c == '\\' || c == '{' || c == '}')
            text += '\\';
        text += c;
    }
    t += "<TITLE:" + text + ":" + std::to_string(questions) + ":" + std::to_string(minutes) + " TITLE>\\par ";
    t += Bytes(60, '-') + "\\par ";
    // Only the first byte of the separator is used, repeated 60 times; with an empty separator the
    // rule is an empty line.
    const Bytes rule = separator.empty() ? Bytes() : Bytes(60, separator[0]);
    for (int n = 1; n <= questions; ++n) {
        const Bytes num = std::to_string(n);
        // The answer of zeros marks no variant as right, so checkQuestions reports the question
        // until the author sets a 1 or another kind of answer.
        t += "<QUE" + num + ":000000\\par ";
        t += "<TEXT:\\par ";
        t += "\\par ";
        t += "TEXT>\\par ";
        t += "QUE" + num + ">\\par ";
        t += rule + "\\par ";
    }
    return t;
}

QDate dateFromText(const Bytes& text) {
    // Empty parts are ruled out by the dot checks, because std::stoi below would throw on an empty
    // string.
    if (NUMTOKEN(text, ".") != 3 || text.find("..") != Bytes::npos || text.front() == '.' ||
        text.back() == '.')
        return {};
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        const Bytes t = TOKEN(text, ".", i + 1);
        // Digits only and at most 2, 2 and 4 of them, so std::stoi can neither fail on a sign or
        // letter nor overflow. Single digits pass, as in 1.2.2024, and a year 24 stays the year
        // 24.
        if (t.size() > (i == 2 ? 4u : 2u) || t.find_first_not_of("0123456789") != Bytes::npos)
            return {};
        parts[i] = std::stoi(t);
    }
    if (parts[2] < 1)
        return {};
    // QDate takes year, month, day, the reverse of the written order. It does the calendar check:
    // 29.02.2023 yields an invalid date.
    return QDate(parts[2], parts[1], parts[0]);
}

Bytes fileNameOf(const Bytes& path) {
    return fs::baseName(path);
}

// Only the last ending is cut off: "a.b.rtf" gives "a.b".
Bytes baseNameOf(const Bytes& path) {
    const Bytes name = fileNameOf(path);
    const size_t dot = name.rfind('.');
    return dot == Bytes::npos ? name : name.substr(0, dot);
}

// Takes the last three characters, not what follows the dot, so "page.html" gives "TML"; a shorter
// path is used whole.
Bytes kindOf(const Bytes& path) {
    return UPPER(path.size() >= 3 ? path.substr(path.size() - 3) : path);
}

Bytes mediaFolderOf(const Bytes& path) {
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder name and is no ending: "my.docs/test"
    // keeps its full path. The separator added below lets callers append a file name directly.
    const Bytes stem = (dot == Bytes::npos || (sep != Bytes::npos && dot < sep)) ? path : path.substr(0, dot);
    return stem + fs::kSep;
}

// Stays in the document's folder and keeps the full name with its ending, so "dir/test.rtf" gives
// "dir/.test.rtf.recovery" and documents differing only in their ending do not share a recovery
// file.
Bytes recoveryPathOf(const Bytes& documentPath) {
    const size_t sep = documentPath.find_last_of("/\\");
    const Bytes folder = sep == Bytes::npos ? Bytes() : documentPath.substr(0, sep + 1);
    const Bytes name = sep == Bytes::npos ? documentPath : documentPath.substr(sep + 1);
    return folder + "." + name + ".recovery";
}

} // namespace examica
