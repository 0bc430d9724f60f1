#include "editor/rtf_reader.h"

#include "editor/core_fonts.h"
#include "editor/rich_document.h"
#include "media/picture.h"
#include "media/picture_check.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace examica {
namespace {

constexpr int kMaxDepth = 256; // deeper groups share the state of this level
// One picture's bytes are kept up to the picture file limit, and all pictures of a document together up to
// twice that; a picture beyond either is left out.
constexpr qint64 kMaxPictureBytes = kPictureMaxFileBytes;
constexpr qint64 kMaxDocumentPictureBytes = 2 * kPictureMaxFileBytes;
// Pictures are decoded once, each up to the picture pixel limit and all of a document together up to four
// times that; what is kept for the display is no larger than the picture's box, and no more than the limit
// for the whole document. A picture beyond the budget keeps its bytes and shows as an empty box of its size.
constexpr qint64 kMaxPicturePixels = kPictureMaxPixels;
constexpr qint64 kMaxDocumentDecodedPixels = 4 * kPictureMaxPixels;
constexpr qint64 kMaxDocumentShownPixels = kPictureMaxPixels;
constexpr int kMaxShownSide = 4096;  // a box larger than this is drawn scaled down and stretched
constexpr int kMaxTableLevels = 16;  // deeper nested tables go into the sixteenth
constexpr int kMaxTableColumns = 64; // as many as Word allows; cells beyond share the last column
constexpr int kMaxListLevels = 9;
// Rows are added to a table being read this many at most at a time, ahead of the text that goes into them:
// Qt rebuilds its map of a table's cells after every change of its rows, so adding them one by one costs a
// rebuild per row. Rows not used are removed when the table ends.
constexpr int kRowsAhead = 64;
constexpr int kMaxLists = 4096;
constexpr qsizetype kMaxFieldText = 4096;
constexpr qsizetype kMaxKeptBytes = 16 * 1024 * 1024; // headers and footers kept, pictures in them included

// The code page of a font character set; 0 for the document's own (\ansicpg). ANSI (0) and default (1) fonts
// follow the document's code page, as Word and LibreOffice read them: documents made on Russian systems
// declare \ansicpg1251 with "\fcharset0" fonts holding Cyrillic bytes.
int codePageOfCharset(int charset) {
    switch (charset) {
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 238:
        return 1250;
    case 222:
        return 874;
    default:
        return 0;
    }
}

// Decodes single bytes of a code page, 1251 by our own table, others through Qt.
class ByteDecoder {
  public:
    QChar decode(unsigned char b, int codePage) {
        if (b < 0x80)
            return QChar(char16_t(b));
        if (codePage == 0)
            codePage = 1251;
        if (codePage == m_lastPage)
            return (*m_last)[b - 0x80];
        auto& table = m_tables[codePage];
        m_lastPage = codePage;
        m_last = &table;
        if (table.empty() && codePage == 1251) {
            Bytes all;
            for (int i = 0x80; i < 0x100; ++i)
                all.push_back(char(i));
            const QString decoded = from1251(all);
            table.assign(decoded.begin(), decoded.end());
        } else if (table.empty()) {
            table.assign(128, QChar(0xFFFD));
            QStringDecoder dec(QByteArray("windows-") + QByteArray::number(codePage));
            if (!dec.isValid())
                dec = QStringDecoder(QStringConverter::Latin1);
            for (int i = 0; i < 128; ++i) {
                const char c = char(0x80 + i);
                const QString s = dec(QByteArray(&c, 1));
                table[size_t(i)] = s.isEmpty() ? QChar(0xFFFD) : s.at(0);
                dec.resetState();
            }
        }
        return table[b - 0x80];
    }

  private:
    std::map<int, std::vector<QChar>> m_tables;
    int m_lastPage = -1;
    std::vector<QChar>* m_last = nullptr;
};

// Names are unique in the process, so that pictures pasted from one document into another keep theirs.
QString newPictureName() {
    static std::atomic<quint64> serial{0};
    return QStringLiteral("examica-picture-%1").arg(++serial);
}

enum class Dest {
    Normal,
    Skip,
    FontTable,
    ColorTable,
    Picture,
    FontName,
    FieldInst,    // the instruction of a field: its text is collected
    ListTable,    // \listtable: list definitions
    LevelText,    // \leveltext of a list level
    ListOverride, // \listoverridetable
    ListText,     // \listtext or \pntext: the label older readers show
    Pn,           // \pn: a paragraph numbering of the older kind
    PnText,       // \pntxta, \pntxtb inside \pn
    NestProps,    // \nesttableprops: the row properties of a nested table
    Object,       // \object: only its \result is shown
};

struct State {
    Dest dest = Dest::Normal;
    int font = -1;
    int fontSize = 24; // half-points
    bool bold = false, italic = false, underline = false, strike = false;
    int fg = 0, bg = 0;
    int link = 0; // 1 + index of a hyperlink target
    int uc = 1;
    // paragraph
    Qt::Alignment align = Qt::AlignLeft;
    int leftIndent = 0, rightIndent = 0, firstIndent = 0; // twips
    int spaceBefore = 0, spaceAfter = 0, lineSpacing = 0; // \sb, \sa, \sl: twips
    bool lineMultiple = false;                            // \slmult1: \sl in 240ths of a line
    bool intbl = false;
    int itap = 1;
    int ls = 0, ilvl = 0; // \lsN \ilvlN
    int pn = 0;           // 1 + index of an older-kind numbering
    bool operator==(const State&) const = default;
};

struct Font {
    QString family;
    QString altName; // \*\fname
    int charset = -1;
};

struct Picture {
    enum Kind { None, Png, Jpeg, Dib, Emf, Wmf, Other } kind = None;
    QByteArray hex;
    QByteArray bin;
    bool tooLarge = false;
    int goalW = 0, goalH = 0, scaleX = 100, scaleY = 100, picW = 0, picH = 0, mapMode = 8;
};

// A border of a cell or a row: \brdrs (or another line kind), \brdrwN, \brdrcfN.
struct Border {
    bool on = false;
    int width = 10; // twips
    int colour = 0;
};

struct CellDef {
    int right = 0; // \cellxN
    bool hFirst = false, hMerged = false, vFirst = false, vMerged = false;
    Border borders[4]; // top, left, bottom, right
    int shading = -1;  // colour index
    int padding[4] = {-1, -1, -1, -1};
    int valign = 0; // \clvertalt, \clvertalc, \clvertalb: 0, 1, 2
};

struct RowDef {
    std::vector<CellDef> cells;
    int gap = -1;   // \trgaphN
    int height = 0; // \trrhN
    int left = 0;   // \trleftN
    int widthType = 0, width = 0; // \trftsWidthN and \trwWidthN: 2 is a share of the text's width, in 1/50 %
    Border borders[4];
    bool any = false;
};

struct ListLevel {
    int nfc = 0;
    int start = 1;
    QString text; // \leveltext as read: a length character, then text with placeholders \'00..\'08
};
struct ListDef {
    int id = 0;
    std::vector<ListLevel> levels;
};
struct PnDef {
    bool bullet = false;
    bool body = false; // \pnlvlbody: the level follows the paragraph's indent
    int level = 0;
    int nfc = 0;
    int start = 1;
    QString before, after;
};

class Reader {
  public:
    Reader(const Bytes& rtf, QTextDocument* doc, const ReadOptions& options)
        : m_in(rtf), m_doc(doc), m_cursor(doc), m_options(options) {}

    void run() {
        // loading is no edit: nothing of it goes on the undo stack
        const bool undo = m_doc->isUndoRedoEnabled();
        m_doc->setUndoRedoEnabled(false);
        m_doc->clear();
        m_cursor = QTextCursor(m_doc);
        m_cursor.beginEditBlock();
        m_stack.reserve(64);
        m_state = State();
        const size_t n = m_in.size();
        while (m_pos < n) {
            const char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                pushGroup();
            } else if (c == '}') {
                ++m_pos;
                popGroup();
            } else if (c == '\\') {
                controlWord();
            } else if (c == '\r' || c == '\n') {
                ++m_pos;
            } else {
                plainByte(static_cast<unsigned char>(c));
                ++m_pos;
            }
        }
        // an outer group that is never closed is accepted
        while (!m_stack.empty())
            popGroup();
        flushText();
        materializeBlock();
        if (m_hasEndState)
            m_state = m_endState;
        finishParagraph();
        while (!m_tables.empty())
            closeTable();
        if (!m_pageWords.empty() || !m_keptGroups.isEmpty()) {
            QTextFrameFormat root = m_doc->rootFrame()->frameFormat();
            if (!m_pageWords.empty())
                root.setProperty(richprop::PageWords, QByteArray::fromStdString(m_pageWords));
            if (!m_keptGroups.isEmpty())
                root.setProperty(richprop::KeptGroups, m_keptGroups);
            m_doc->rootFrame()->setFrameFormat(root);
        }
        m_cursor.endEditBlock();
        m_doc->setUndoRedoEnabled(undo);
    }

  private:
    // --- groups
    void pushGroup() {
        m_groupOpen = m_pos - 1;
        if (m_depth >= kMaxDepth) {
            ++m_overflow;
            return;
        }
        ++m_depth;
        m_stack.push_back(m_state);
        m_pendingStar = false;
    }
    void popGroup() {
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        if (m_stack.empty())
            return; // an unbalanced closing brace
        const Dest ending = m_state.dest;
        State previous = m_stack.back();
        if (ending == Dest::FontTable && m_fontPending) {
            finishFontEntry();
        } else if (ending == Dest::FontName) {
            if (m_fontIndex >= 0)
                m_fonts[m_fontIndex].altName = m_fontAlt.trimmed();
        } else if (ending == Dest::Picture && m_depth == m_pictureDepth) {
            // only the picture's own group ends it: groups inside it do not decode it again
            finishPicture();
            m_picture = Picture();
            m_pictureDepth = -1;
        } else if (ending == Dest::FieldInst && previous.dest != Dest::FieldInst) {
            finishFieldInstruction();
        } else if (ending == Dest::Pn && previous.dest != Dest::Pn && previous.dest != Dest::PnText) {
            // the numbering belongs to the paragraph around the group
            if (m_pnDefs.size() < size_t(kMaxLists))
                m_pnDefs.push_back(m_pn);
            previous.pn = int(m_pnDefs.size());
        }
        if (!m_fields.empty() && m_fields.back().depth >= m_depth)
            m_fields.pop_back();
        if (m_objectDepth == m_depth) {
            m_objectDepth = -1;
            m_objectHead.clear();
            m_objectTail.clear();
        }
        if (m_stack.size() == 1) {
            // the document's group ends: its last paragraph keeps the properties it had inside
            m_endState = m_state;
            m_endState.dest = Dest::Normal;
            m_hasEndState = true;
        }
        m_stack.pop_back();
        --m_depth;
        if (m_state.dest == Dest::Normal && !sameRun(previous, m_state))
            flushText();
        m_state = previous;
        m_skipChars = 0;
        m_pendingStar = false;
    }
    static State charPart(State s) {
        s.align = Qt::AlignLeft;
        s.leftIndent = s.rightIndent = s.firstIndent = 0;
        s.uc = 1;
        s.intbl = false;
        s.itap = 1;
        s.ls = s.ilvl = s.pn = 0;
        return s;
    }

    // Whether text of the two states goes into one run: of one character format, or when the formats are
    // not kept, of one destination.
    bool sameRun(const State& a, const State& b) const {
        if (m_options.characterFormats)
            return charPart(a) == charPart(b);
        State x = charPart(a), y = charPart(b);
        for (State* s : {&x, &y}) {
            s->font = s->fg = s->bg = s->link = 0;
            s->fontSize = 24;
            s->bold = s->italic = s->underline = s->strike = false;
        }
        return x == y;
    }

    // --- control words
    void controlWord() {
        const size_t n = m_in.size();
        m_wordStart = m_pos;
        ++m_pos; // backslash
        if (m_pos >= n)
            return;
        const char c = m_in[m_pos];
        if (!isAlpha(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const size_t start = m_pos;
        while (m_pos < n && isAlpha(m_in[m_pos]) && m_pos - start < 32)
            ++m_pos;
        while (m_pos < n && isAlpha(m_in[m_pos]))
            ++m_pos; // an overlong word is cut; the rest belongs to it
        const std::string_view word(m_in.data() + start, std::min<size_t>(m_pos - start, 32));
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (m_pos < n && m_in[m_pos] == '-' && m_pos + 1 < n && isDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < n && isDigit(m_in[m_pos])) {
            if (digits < 10)
                param = param * 10 + (m_in[m_pos] - '0');
            ++digits;
            ++m_pos;
        }
        if (digits > 0) {
            hasParam = true;
            param = std::clamp(negative ? -param : param, -2147483648LL, 2147483647LL);
        }
        if (m_pos < n && m_in[m_pos] == ' ')
            ++m_pos; // the delimiting blank
        handleWord(word, hasParam, int(param));
    }

    void controlSymbol(char c) {
        switch (c) {
        case '\'': {
            if (m_pos + 2 <= m_in.size()) {
                const int hi = hexValue(m_in[m_pos]), lo = hexValue(m_in[m_pos + 1]);
                if (hi >= 0 && lo >= 0) {
                    m_pos += 2;
                    codeByte(static_cast<unsigned char>(hi * 16 + lo));
                    return;
                }
            }
            return; // a truncated escape shows nothing
        }
        case '*':
            // an ignorable destination: skipped unless the next word names one we read
            m_pendingStar = true;
            m_starDest = m_state.dest;
            m_state.dest = Dest::Skip;
            return;
        case '\\':
        case '{':
        case '}':
            character(QChar(char16_t(c)));
            return;
        case '~':
            character(QChar(0x00A0));
            return;
        case '-':
            character(QChar(0x00AD));
            return;
        case '_':
            character(QChar(0x2011));
            return;
        case '\r':
        case '\n':
            paragraph(); // "\" + line end is a paragraph mark
            return;
        case '\t':
            character(QChar(u'\t'));
            return;
        default:
            return;
        }
    }

    // The destinations behind "\*" that are read; every other one is skipped.
    bool starDestination(std::string_view w) {
        const Dest outer = m_starDest;
        if (w == "fname" && outer == Dest::FontTable && m_fontPending) {
            m_state.dest = Dest::FontName; // {\*\fname real name;} inside a font entry
            m_fontAlt.clear();
        } else if (w == "shppict" && outer == Dest::Normal) {
            m_state.dest = Dest::Normal; // a picture in Word's form
        } else if (w == "fldinst" && outer == Dest::Normal) {
            m_state.dest = Dest::FieldInst;
            m_fieldText.clear();
        } else if (w == "listtable" && outer == Dest::Normal) {
            m_state.dest = Dest::ListTable;
        } else if (w == "listoverridetable" && outer == Dest::Normal) {
            m_state.dest = Dest::ListOverride;
        } else if (w == "pn" && outer == Dest::Normal) {
            startPn();
        } else if (w == "nesttableprops" && outer == Dest::Normal) {
            m_state.dest = Dest::NestProps;
        } else {
            return false;
        }
        return true;
    }

    void handleWord(std::string_view w, bool hasParam, int p) {
        if (m_pendingStar) {
            m_pendingStar = false;
            starDestination(w);
            return;
        }
        switch (m_state.dest) {
        case Dest::Skip:
            return;
        case Dest::Picture:
            pictureWord(w, hasParam, p);
            return;
        case Dest::FontTable:
        case Dest::FontName:
            if (w == "f" && m_state.dest == Dest::FontTable) {
                if (m_fontPending)
                    finishFontEntry();
                m_fontIndex = p;
                m_fonts[m_fontIndex] = Font();
                m_fontPending = true;
                m_fontText.clear();
            } else if (w == "fcharset" && m_fontIndex >= 0) {
                m_fonts[m_fontIndex].charset = p;
            } else if (w == "bin") {
                skipBinary(hasParam ? p : 0);
            }
            return;
        case Dest::ColorTable:
            if (w == "red")
                m_color.setRed(std::clamp(p, 0, 255));
            else if (w == "green")
                m_color.setGreen(std::clamp(p, 0, 255));
            else if (w == "blue")
                m_color.setBlue(std::clamp(p, 0, 255));
            m_colorSet = true;
            return;
        case Dest::ListTable:
        case Dest::LevelText:
            listWord(w, hasParam, p);
            return;
        case Dest::ListOverride:
            if (w == "listid")
                m_overrideList = p;
            else if (w == "ls" && m_overrides.size() < size_t(kMaxLists))
                m_overrides[p] = m_overrideList;
            else if (w == "bin")
                skipBinary(hasParam ? p : 0);
            return;
        case Dest::Pn:
        case Dest::PnText:
            pnWord(w, hasParam, p);
            return;
        case Dest::NestProps:
            if (w == "nestrow")
                endRow(std::max(2, m_state.itap));
            else
                rowWord(w, hasParam, p, std::max(2, m_state.itap));
            return;
        case Dest::Object:
            if (w == "result")
                m_state.dest = Dest::Normal;
            else if (w == "bin")
                skipBinary(hasParam ? p : 0);
            return;
        case Dest::FieldInst:
        case Dest::ListText:
        case Dest::Normal:
            break;
        }
        if (m_skipChars > 0) {
            --m_skipChars; // a control word counts as one character of a \u fallback
            if (w != "bin")
                return;
        }
        if (m_state.dest == Dest::FieldInst || m_state.dest == Dest::ListText) {
            // only characters count here
            if (w == "u" || w == "uc" || w == "tab" || w == "bin" || w == "bullet" || w == "emdash" ||
                w == "endash" || w == "lquote" || w == "rquote" || w == "ldblquote" || w == "rdblquote" ||
                w == "f" || w == "pard" || w == "plain")
                ; // handled below
            else
                return;
        }
        const bool on = !hasParam || p != 0;
        if (w == "par" || w == "sect" || w == "page") {
            paragraph();
        } else if (w == "pard") {
            flushText();
            m_state.align = Qt::AlignLeft;
            m_state.leftIndent = m_state.rightIndent = m_state.firstIndent = 0;
            m_state.spaceBefore = m_state.spaceAfter = m_state.lineSpacing = 0;
            m_state.lineMultiple = false;
            m_state.intbl = false;
            m_state.itap = 1;
            m_state.ls = m_state.ilvl = m_state.pn = 0;
        } else if (w == "plain") {
            flushText();
            const State keep = m_state;
            m_state = charPart(State());
            m_state.dest = keep.dest;
            m_state.uc = keep.uc;
            m_state.link = keep.link;
            m_state.align = keep.align;
            m_state.leftIndent = keep.leftIndent;
            m_state.rightIndent = keep.rightIndent;
            m_state.firstIndent = keep.firstIndent;
            m_state.spaceBefore = keep.spaceBefore;
            m_state.spaceAfter = keep.spaceAfter;
            m_state.lineSpacing = keep.lineSpacing;
            m_state.lineMultiple = keep.lineMultiple;
            m_state.intbl = keep.intbl;
            m_state.itap = keep.itap;
            m_state.ls = keep.ls;
            m_state.ilvl = keep.ilvl;
            m_state.pn = keep.pn;
            m_state.font = m_defaultFont;
        } else if (w == "b") {
            setChar(&State::bold, on);
        } else if (w == "i") {
            setChar(&State::italic, on);
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulth" || w == "uldash") {
            setChar(&State::underline, on);
        } else if (w == "ulnone") {
            setChar(&State::underline, false);
        } else if (w == "strike" || w == "striked") {
            setChar(&State::strike, on);
        } else if (w == "f") {
            setInt(&State::font, p);
        } else if (w == "fs") {
            setInt(&State::fontSize, hasParam && p > 0 ? std::min(p, 3276) : 24);
        } else if (w == "cf") {
            setInt(&State::fg, std::max(p, 0));
        } else if (w == "highlight" || w == "cb" || w == "chcbpat") {
            setInt(&State::bg, std::max(p, 0));
        } else if (w == "ql") {
            m_state.align = Qt::AlignLeft;
        } else if (w == "qc") {
            m_state.align = Qt::AlignHCenter;
        } else if (w == "qr") {
            m_state.align = Qt::AlignRight;
        } else if (w == "qj") {
            m_state.align = Qt::AlignJustify;
        } else if (w == "li") {
            m_state.leftIndent = p;
        } else if (w == "ri") {
            m_state.rightIndent = p;
        } else if (w == "fi") {
            m_state.firstIndent = p;
        } else if (w == "sb") {
            m_state.spaceBefore = std::clamp(p, 0, 31680);
        } else if (w == "sa") {
            m_state.spaceAfter = std::clamp(p, 0, 31680);
        } else if (w == "sl") {
            m_state.lineSpacing = std::clamp(p, -31680, 31680);
        } else if (w == "slmult") {
            m_state.lineMultiple = p == 1;
        } else if (w == "intbl") {
            if (!m_state.intbl)
                flushText();
            m_state.intbl = true;
        } else if (w == "itap") {
            flushText();
            m_state.itap = std::clamp(p, 0, maxLevels());
            if (m_state.itap == 0)
                m_state.intbl = false;
            else if (m_state.itap > 1)
                m_state.intbl = true;
        } else if (w == "ls") {
            m_state.ls = std::max(p, 0);
        } else if (w == "ilvl") {
            m_state.ilvl = std::clamp(p, 0, kMaxListLevels - 1);
        } else if (w == "cell") {
            endCell(1);
        } else if (w == "nestcell") {
            endCell(std::max(2, m_state.itap));
        } else if (w == "row") {
            endRow(1);
        } else if (w == "nestrow") {
            endRow(std::max(2, m_state.itap));
        } else if (w == "line") {
            character(QChar(0x2028));
        } else if (w == "tab") {
            character(QChar(u'\t'));
        } else if (w == "u") {
            int code = p < 0 ? p + 65536 : p;
            if (code < 0 || code > 0xFFFF)
                code = 0xFFFD;
            character(QChar(char16_t(code)));
            m_skipChars = m_state.uc;
        } else if (w == "uc") {
            m_state.uc = std::clamp(p, 0, 8);
        } else if (w == "ansicpg") {
            m_codePage = p;
        } else if (w == "deff") {
            m_defaultFont = p;
        } else if (w == "emdash") {
            character(QChar(0x2014));
        } else if (w == "endash") {
            character(QChar(0x2013));
        } else if (w == "bullet") {
            character(QChar(0x2022));
        } else if (w == "lquote") {
            character(QChar(0x2018));
        } else if (w == "rquote") {
            character(QChar(0x2019));
        } else if (w == "ldblquote") {
            character(QChar(0x201C));
        } else if (w == "rdblquote") {
            character(QChar(0x201D));
        } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
            character(QChar(u' '));
        } else if (w == "bin") {
            skipBinary(hasParam ? p : 0);
        } else if (w == "fonttbl") {
            m_state.dest = Dest::FontTable;
        } else if (w == "colortbl") {
            m_state.dest = Dest::ColorTable;
            m_colorSet = false;
            m_color = QColor(0, 0, 0);
        } else if (w == "pict") {
            flushText();
            m_state.dest = Dest::Picture;
            m_picture = Picture();
            m_pictureDepth = m_depth;
        } else if (w == "field") {
            if (m_fields.size() < size_t(kMaxDepth))
                m_fields.push_back({m_depth, 0});
        } else if (w == "fldinst") {
            m_state.dest = Dest::FieldInst;
            m_fieldText.clear();
        } else if (w == "fldrslt") {
            if (!m_fields.empty())
                setInt(&State::link, m_fields.back().link);
        } else if (w == "listtext" || w == "pntext") {
            m_sawListLabel = true;
            flushText();
            m_state.dest = Dest::ListText;
            m_labelText.clear();
            m_labelPending = true;
        } else if (w == "pn") {
            startPn();
        } else if (w == "listtable") {
            m_state.dest = Dest::ListTable;
        } else if (w == "listoverridetable") {
            m_state.dest = Dest::ListOverride;
        } else if (w == "object") {
            flushText();
            m_state.dest = Dest::Object;
            if (m_objectDepth < 0)
                keepObject();
        } else if (w == "nonesttables") {
            m_state.dest = Dest::Skip; // the text older readers show instead of nested tables
        } else if (isRowWord(w)) {
            rowWord(w, hasParam, p, 1);
        } else if (isSkippedDestination(w)) {
            if (m_depth == 2 && isHeaderOrFooter(w))
                keepGroup();
            m_state.dest = Dest::Skip;
        } else if (m_depth <= 1 && isPageWord(w)) {
            // the page set-up, each word as it first came
            if (m_pageSeen.insert(Bytes(w)).second)
                m_pageWords += "\\" + Bytes(w) + (hasParam ? std::to_string(p) : Bytes());
        }
    }

    static bool isHeaderOrFooter(std::string_view w) {
        return w.substr(0, 6) == "header" || w.substr(0, 6) == "footer";
    }

    static bool isPageWord(std::string_view w) {
        static constexpr std::string_view words[] = {
            "paperw",    "paperh",  "margl",   "margr",    "margt",    "margb",    "landscape",
            "gutter",    "pgwsxn",  "pghsxn",  "marglsxn", "margrsxn", "margtsxn", "margbsxn",
            "lndscpsxn", "headery", "footery", "titlepg",  "facingp",
        };
        for (std::string_view s : words)
            if (w == s)
                return true;
        return false;
    }

    // Keeps the group that the word just read opens, whole, as its bytes stand: a header or a footer.
    void keepGroup() {
        if (m_groupOpen >= m_wordStart || m_in[m_groupOpen] != '{')
            return;
        const size_t n = m_in.size();
        int depth = 1;
        for (size_t i = m_pos; i < n;) {
            const char c = m_in[i];
            if (c == '\\') {
                if (m_in.compare(i, 4, "\\bin") == 0)
                    return; // binary data: not kept
                i += 2;
                continue;
            }
            ++i;
            if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                const size_t size = i - m_groupOpen;
                if (qsizetype(size) + m_keptGroups.size() <= kMaxKeptBytes)
                    m_keptGroups.append(m_in.data() + m_groupOpen, qsizetype(size));
                return;
            }
        }
    }

    static bool isSkippedDestination(std::string_view w) {
        static constexpr std::string_view skipped[] = {
            "stylesheet",   "info",       "header",    "headerl",
            "headerr",      "headerf",    "footer",    "footerl",
            "footerr",      "footerf",    "footnote",  "rsidtbl",
            "revtbl",       "filetbl",    "xe",        "tc",
            "txe",          "author",     "operator",  "title",
            "subject",      "keywords",   "comment",   "doccomm",
            "company",      "creatim",    "revtim",    "printim",
            "buptim",       "nonshppict", "themedata", "colorschememapping",
            "latentstyles", "datastore",  "shpinst",   "shptxt",
            "pntxta",       "pntxtb",     "atnid",     "annotation",
            "generator",    "userprops",  "xmlnstbl",  "mmathPr",
            "fchars",       "lchars",     "ud",        "pgdsctbl",
            "objdata",      "objclass",   "objname",   "listpicture",
        };
        for (std::string_view s : skipped)
            if (w == s)
                return true;
        return false;
    }

    template <typename T> void setChar(T State::*field, T value) {
        if (m_state.*field != value) {
            if (m_options.characterFormats)
                flushText();
            m_state.*field = value;
        }
    }
    void setInt(int State::*field, int value) { setChar<int>(field, value); }

    void skipBinary(int count) {
        const size_t n = size_t(std::max(count, 0));
        const size_t take = std::min(n, m_in.size() - m_pos);
        if (m_state.dest == Dest::Picture && !m_picture.tooLarge) {
            if (pictureRoom(m_picture.bin.size() + qsizetype(take)))
                m_picture.bin.append(m_in.data() + m_pos, qsizetype(take));
            else
                m_picture.tooLarge = true;
        }
        m_pos += take;
    }

    // --- text
    void plainByte(unsigned char b) {
        m_pendingStar = false;
        switch (m_state.dest) {
        case Dest::Skip:
        case Dest::ListTable:
        case Dest::ListOverride:
        case Dest::Pn:
        case Dest::NestProps:
        case Dest::Object:
            return;
        case Dest::FontTable:
            if (b == ';')
                finishFontEntry();
            else
                m_fontText.append(QChar(char16_t(b)));
            return;
        case Dest::FontName:
            if (b != ';')
                m_fontAlt.append(QChar(char16_t(b)));
            return;
        case Dest::ColorTable:
            if (b == ';') {
                m_colors.push_back(m_colorSet ? m_color : QColor());
                m_color = QColor(0, 0, 0);
                m_colorSet = false;
            }
            return;
        case Dest::Picture:
            if (isHex(char(b)) && !m_picture.tooLarge) {
                if (pictureRoom((m_picture.hex.size() + 1) / 2))
                    m_picture.hex.append(char(b));
                else
                    m_picture.tooLarge = true;
            }
            return;
        case Dest::LevelText:
        case Dest::PnText:
        case Dest::FieldInst:
        case Dest::ListText:
        case Dest::Normal:
            if (b >= 0x20 && b != 0x7F)
                codeByte(b); // control characters are no text
            return;
        }
    }

    void codeByte(unsigned char b) {
        if (m_state.dest == Dest::FontTable) {
            m_fontText.append(m_decoder.decode(b, currentCodePage()));
            return;
        }
        if (m_skipChars > 0) {
            --m_skipChars;
            return;
        }
        if (m_state.dest == Dest::LevelText && b < 0x20) {
            character(QChar(char16_t(b))); // the length and the number places of a level text
            return;
        }
        character(m_decoder.decode(b, currentCodePage()));
    }

    int currentCodePage() const {
        if (m_state.font >= 0) {
            auto it = m_fonts.find(m_state.font);
            if (it != m_fonts.end()) {
                const int cp = codePageOfCharset(it->second.charset);
                if (cp != 0)
                    return cp;
            }
        }
        return m_codePage > 0 ? m_codePage : 1251;
    }

    void character(QChar c) {
        switch (m_state.dest) {
        case Dest::Normal:
            break;
        case Dest::FieldInst:
            if (m_fieldText.size() < kMaxFieldText)
                m_fieldText.append(c);
            return;
        case Dest::ListText:
            if (m_labelText.size() < 64)
                m_labelText.append(c);
            return;
        case Dest::LevelText:
            if (m_currentList >= 0 && !m_lists[size_t(m_currentList)].levels.empty()) {
                QString& t = m_lists[size_t(m_currentList)].levels.back().text;
                if (t.size() < 64)
                    t.append(c);
            }
            return;
        case Dest::PnText: {
            QString& t = m_pnAfter ? m_pn.after : m_pn.before;
            if (t.size() < 32)
                t.append(c);
            return;
        }
        default:
            return;
        }
        // every change of the character format flushes the text first
        if (m_text.isEmpty())
            m_textState = m_state;
        m_text.append(c);
    }

    // The deepest table level: text of deeper tables goes into the cells of tables of this level.
    int maxLevels() const { return std::clamp(m_options.maxTableLevels, 1, kMaxTableLevels); }

    // The table level the current paragraph belongs to.
    int paragraphLevel(const State& s) const {
        if (!s.intbl)
            return 0;
        return std::clamp(s.itap, 1, maxLevels());
    }

    void paragraph() {
        if (m_state.dest != Dest::Normal)
            return;
        flushText();
        enterLevel(paragraphLevel(m_state));
        materializeBlock();
        finishParagraph();
        // the next paragraph's block is made when something goes into it: a table that follows starts
        // right after this paragraph, without an empty one between
        m_blockPending = true;
    }

    void materializeBlock() {
        if (!m_blockPending)
            return;
        m_blockPending = false;
        m_cursor.insertBlock();
    }

    // The end of a paragraph: its format, its list, and a label older readers would show when it is no list.
    void finishParagraph() {
        applyBlockFormat();
        if (m_cursor.block().textList()) {
            // a list item's label is drawn in the font of the block's own character format: given that of the
            // item's text (merged, for the first block of a table cell holds the cell's format there)
            const QTextBlock block = m_cursor.block();
            const auto first = block.begin();
            if (!first.atEnd()) {
                const QTextCharFormat text = first.fragment().charFormat();
                QTextCharFormat label;
                label.setFont(text.font(), QTextCharFormat::FontPropertiesSpecifiedOnly);
                if (text.hasProperty(QTextFormat::ForegroundBrush))
                    label.setForeground(text.foreground());
                m_cursor.mergeBlockCharFormat(label);
            }
        }
        if (m_labelPending) {
            if (!m_cursor.block().textList() && !m_labelText.trimmed().isEmpty()) {
                QTextCursor c(m_cursor.block());
                QString label = m_labelText;
                c.insertText(label, charFormat(m_textState));
            }
            m_labelPending = false;
            m_labelText.clear();
        }
    }

    void applyBlockFormat() {
        QTextList* list = listFor(m_state);
        const bool same = m_blockValid && m_state.align == m_blockAlign &&
                          m_state.leftIndent == m_blockLeft && m_state.rightIndent == m_blockRight &&
                          m_state.firstIndent == m_blockFirst &&
                          m_state.spaceBefore == m_blockSpace.spaceBefore &&
                          m_state.spaceAfter == m_blockSpace.spaceAfter &&
                          m_state.lineSpacing == m_blockSpace.lineSpacing &&
                          m_state.lineMultiple == m_blockSpace.lineMultiple && list == m_blockList &&
                          m_cursor.block().textList() == list;
        if (same)
            return; // a new block keeps the format of the one before
        m_blockValid = true;
        m_blockAlign = m_state.align;
        m_blockLeft = m_state.leftIndent;
        m_blockRight = m_state.rightIndent;
        m_blockFirst = m_state.firstIndent;
        m_blockSpace = m_state;
        m_blockList = list;
        QTextBlockFormat bf;
        bf.setAlignment(m_state.align);
        if (m_state.spaceBefore > 0)
            bf.setTopMargin(m_state.spaceBefore / 15.0);
        if (m_state.spaceAfter > 0)
            bf.setBottomMargin(m_state.spaceAfter / 15.0);
        if (m_state.lineSpacing != 0 && m_state.lineMultiple && m_state.lineSpacing > 0)
            bf.setLineHeight(m_state.lineSpacing * 100.0 / 240, QTextBlockFormat::ProportionalHeight);
        else if (m_state.lineSpacing > 0)
            bf.setLineHeight(m_state.lineSpacing / 15.0, QTextBlockFormat::MinimumHeight);
        else if (m_state.lineSpacing < 0)
            bf.setLineHeight(-m_state.lineSpacing / 15.0, QTextBlockFormat::FixedHeight);
        if (!list) {
            bf.setLeftMargin(m_state.leftIndent / 15.0);
            bf.setTextIndent(m_state.firstIndent / 15.0);
        }
        bf.setRightMargin(m_state.rightIndent / 15.0);
        if (list) {
            bf.setObjectIndex(list->objectIndex());
            markForList(bf, list);
        }
        m_cursor.setBlockFormat(bf);
        if (list && m_cursor.block().textList() != list)
            list->add(m_cursor.block());
    }

    void flushText() {
        if (m_text.isEmpty())
            return;
        enterLevel(paragraphLevel(m_textState));
        materializeBlock();
        m_cursor.insertText(m_text, charFormat(m_textState));
        m_text.clear();
    }

    const QTextCharFormat& charFormat(const State& full) {
        if (!m_options.characterFormats)
            return m_plainFormat;
        const State s = charPart(full);
        if (m_formatValid && m_formatState == s)
            return m_format;
        for (const auto& [state, format] : m_formatCache)
            if (state == s) {
                m_format = format;
                m_formatState = s;
                return m_format;
            }
        QTextCharFormat f;
        auto it = m_fonts.find(s.font >= 0 ? s.font : m_defaultFont);
        if (it != m_fonts.end()) {
            const QString family = !it->second.altName.isEmpty() ? it->second.altName : it->second.family;
            if (!family.isEmpty())
                f.setFontFamilies(QStringList{family});
        }
        f.setFontPointSize(s.fontSize / 2.0);
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.italic);
        f.setFontUnderline(s.underline);
        f.setFontStrikeOut(s.strike);
        if (s.fg > 0 && s.fg < int(m_colors.size()) && m_colors[size_t(s.fg)].isValid())
            f.setForeground(m_colors[size_t(s.fg)]);
        if (s.bg > 0 && s.bg < int(m_colors.size()) && m_colors[size_t(s.bg)].isValid())
            f.setBackground(m_colors[size_t(s.bg)]);
        if (s.link > 0 && s.link <= int(m_links.size())) {
            const QString& target = m_links[size_t(s.link - 1)];
            f.setAnchor(true);
            f.setAnchorHref(target);
            f.setToolTip(target);
        }
        m_format = f;
        m_formatState = s;
        m_formatValid = true;
        if (m_formatCache.size() < 64)
            m_formatCache.emplace_back(s, f);
        return m_format;
    }

    void finishFontEntry() {
        if (m_fontIndex >= 0)
            m_fonts[m_fontIndex].family = m_fontText.trimmed();
        m_fontText.clear();
        m_fontPending = false;
    }

    // --- fields: a HYPERLINK keeps its target for the text of its result
    void finishFieldInstruction() {
        if (m_fields.empty())
            return;
        const QString inst = m_fieldText.trimmed();
        m_fieldText.clear();
        if (!inst.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
            return;
        // HYPERLINK "target" \l "anchor" \o "tip": the target is the first argument, an anchor follows \l
        QString target, anchor;
        const QString rest = inst.mid(9);
        qsizetype i = 0;
        bool nextIsAnchor = false;
        while (i < rest.size()) {
            while (i < rest.size() && rest.at(i).isSpace())
                ++i;
            if (i >= rest.size())
                break;
            QString arg;
            if (rest.at(i) == QLatin1Char('"')) {
                const qsizetype end = rest.indexOf(QLatin1Char('"'), i + 1);
                arg = rest.mid(i + 1, end < 0 ? -1 : end - i - 1);
                i = end < 0 ? rest.size() : end + 1;
            } else {
                const qsizetype start = i;
                while (i < rest.size() && !rest.at(i).isSpace())
                    ++i;
                arg = rest.mid(start, i - start);
            }
            if (arg.startsWith(QLatin1Char('\\'))) {
                nextIsAnchor = arg == QLatin1String("\\l");
                if (arg == QLatin1String("\\o") || arg == QLatin1String("\\t"))
                    nextIsAnchor = false;
                continue;
            }
            if (nextIsAnchor && anchor.isEmpty())
                anchor = arg;
            else if (target.isEmpty() && !nextIsAnchor)
                target = arg;
            nextIsAnchor = false;
        }
        if (!anchor.isEmpty())
            target += QLatin1Char('#') + anchor;
        if (target.isEmpty() || m_links.size() >= size_t(kMaxLists))
            return;
        m_links.push_back(target);
        m_fields.back().link = int(m_links.size());
    }

    // --- lists
    void listWord(std::string_view w, bool hasParam, int p) {
        if (w == "list" && m_state.dest == Dest::ListTable) {
            if (m_lists.size() < size_t(kMaxLists)) {
                m_lists.emplace_back();
                m_currentList = int(m_lists.size()) - 1;
            } else {
                m_currentList = -1;
            }
        } else if (w == "listlevel" && m_currentList >= 0) {
            auto& levels = m_lists[size_t(m_currentList)].levels;
            if (levels.size() < size_t(kMaxListLevels))
                levels.emplace_back();
        } else if (w == "listid" && m_currentList >= 0) {
            m_lists[size_t(m_currentList)].id = p;
        } else if ((w == "levelnfc" || w == "levelnfcn") && m_currentList >= 0 &&
                   !m_lists[size_t(m_currentList)].levels.empty()) {
            m_lists[size_t(m_currentList)].levels.back().nfc = p;
        } else if (w == "levelstartat" && m_currentList >= 0 &&
                   !m_lists[size_t(m_currentList)].levels.empty()) {
            m_lists[size_t(m_currentList)].levels.back().start = std::clamp(p, 0, 32767);
        } else if (w == "leveltext" && m_currentList >= 0) {
            m_state.dest = Dest::LevelText;
            if (!m_lists[size_t(m_currentList)].levels.empty())
                m_lists[size_t(m_currentList)].levels.back().text.clear();
        } else if (w == "levelnumbers" || w == "listname") {
            m_state.dest = Dest::Skip;
        } else if (w == "u" && m_state.dest == Dest::LevelText) {
            int code = p < 0 ? p + 65536 : p;
            character(QChar(char16_t(std::clamp(code, 0, 0xFFFF))));
            m_skipChars = m_state.uc;
        } else if (w == "bin") {
            skipBinary(hasParam ? p : 0);
        }
    }

    void startPn() {
        m_state.dest = Dest::Pn;
        m_pn = PnDef();
        m_pnAfter = false;
    }

    void pnWord(std::string_view w, bool hasParam, int p) {
        if (w == "pntxta" || w == "pntxtb") {
            m_state.dest = Dest::PnText;
            m_pnAfter = w == "pntxta";
            (m_pnAfter ? m_pn.after : m_pn.before).clear();
        } else if (w == "pnlvlblt") {
            m_pn.bullet = true;
        } else if (w == "pnlvlbody" || w == "pnlvlcont") {
            m_pn.level = 0;
            m_pn.body = true;
        } else if (w == "pnlvl") {
            m_pn.level = std::clamp(p - 1, 0, kMaxListLevels - 1);
        } else if (w == "pndec") {
            m_pn.nfc = 0;
        } else if (w == "pnucrm") {
            m_pn.nfc = 1;
        } else if (w == "pnlcrm") {
            m_pn.nfc = 2;
        } else if (w == "pnucltr") {
            m_pn.nfc = 3;
        } else if (w == "pnlcltr") {
            m_pn.nfc = 4;
        } else if (w == "pnstart") {
            m_pn.start = std::clamp(p, 0, 32767);
        } else if (w == "u" && m_state.dest == Dest::PnText) {
            int code = p < 0 ? p + 65536 : p;
            character(QChar(char16_t(std::clamp(code, 0, 0xFFFF))));
            m_skipChars = m_state.uc;
        } else if (w == "bin") {
            skipBinary(hasParam ? p : 0);
        }
    }

    // The level of a list whose definition the text lacks, as its item's label shows it ("3.", "b)", "•"): a
    // question is shown with the part of its document before the project's header, and a document's list
    // definitions may stand after the header.
    static ListLevel levelFromLabel(const QString& label) {
        ListLevel lv;
        lv.nfc = 23;
        const QString l = label.trimmed();
        if (l.isEmpty())
            return lv;
        qsizetype first = 0;
        while (first < l.size() && !l.at(first).isLetterOrNumber())
            ++first;
        qsizetype last = first;
        if (first < l.size() && l.at(first).isDigit()) {
            while (last < l.size() && l.at(last).isDigit())
                ++last;
            lv.nfc = 0;
            lv.start = std::clamp(l.mid(first, std::min<qsizetype>(last - first, 5)).toInt(), 0, 32767);
        } else if (first + 1 < l.size() && l.at(first).unicode() < 0x80 && l.at(first).isLetter() &&
                   !l.at(first + 1).isLetterOrNumber()) {
            const char16_t c = l.at(first).unicode();
            last = first + 1;
            lv.nfc = c >= u'a' ? 4 : 3;
            lv.start = int(c - (c >= u'a' ? u'a' : u'A')) + 1;
        } else {
            lv.text = QStringLiteral(" ") + l.left(1); // a bullet
            return lv;
        }
        // a length character, the text before the number, its place, the text after
        lv.text = QStringLiteral(" ") + l.left(first) + QChar(0) + l.mid(last, 20);
        return lv;
    }

    static QTextListFormat::Style styleOf(int nfc, const QString& bullet) {
        switch (nfc) {
        case 0:
            return QTextListFormat::ListDecimal;
        case 1:
            return QTextListFormat::ListUpperRoman;
        case 2:
            return QTextListFormat::ListLowerRoman;
        case 3:
            return QTextListFormat::ListUpperAlpha;
        case 4:
            return QTextListFormat::ListLowerAlpha;
        default:
            break;
        }
        const QChar c = bullet.isEmpty() ? QChar(0x2022) : bullet.at(0);
        if (c == QChar(0x25E6) || c == QLatin1Char('o') || c == QChar(0x25CB))
            return QTextListFormat::ListCircle;
        if (c == QChar(0x25AA) || c == QChar(0x25A0) || c == QChar(0xA7) || c == QChar(0xF0A7))
            return QTextListFormat::ListSquare;
        return QTextListFormat::ListDisc;
    }

    // A bullet that is none of the shapes Qt draws (a dash, an en dash, an asterisk), as its character; empty
    // for those shapes and for the private characters of symbol fonts (Symbol's and Wingdings' bullets).
    static QString ownBullet(const QString& text) {
        if (text.isEmpty() || text.at(0).isSurrogate())
            return {};
        const char16_t c = text.at(0).unicode();
        if (c <= 0x20 || (c >= 0xF000 && c <= 0xF0FF) || c == 0x2022 || c == 0xB7 || c == 0x25CF ||
            c == 0x25E6 || c == u'o' || c == 0x25CB || c == 0x25AA || c == 0x25A0 || c == 0xA7)
            return {};
        return text.left(1);
    }

    // The list the paragraph of this state belongs to, made when it is its first item.
    QTextList* listFor(const State& s) {
        if (s.pn <= 0)
            m_pnIndents.clear();
        if (s.ls <= 0)
            m_openItems.clear();
        if (s.ls <= 0 && s.pn <= 0)
            return nullptr;
        // Word gives a list's paragraph formatting to an empty paragraph after it without showing a number
        // there: with no label of its own in a document whose items carry theirs, it is no item
        if (s.ls > 0 && s.pn <= 0 && m_sawListLabel && !m_labelPending && m_cursor.block().length() <= 1)
            return nullptr;
        int key = 0, level = 0;
        QTextListFormat format;
        int start = 1;
        if (s.ls > 0) {
            auto o = m_overrides.find(s.ls);
            const ListDef* def = nullptr;
            if (o != m_overrides.end())
                for (const ListDef& d : m_lists)
                    if (d.id == o->second) {
                        def = &d;
                        break;
                    }
            level = s.ilvl;
            ListLevel lv;
            lv.nfc = 23;
            if (def && size_t(level) < def->levels.size())
                lv = def->levels[size_t(level)];
            else if (!def && m_labelPending)
                lv = levelFromLabel(m_labelText);
            // the level text: its length, then the text with the places of the level numbers
            QString text = lv.text.mid(1);
            text.chop(text.endsWith(QLatin1Char(';')) ? 1 : 0);
            qsizetype first = -1, last = -1;
            for (qsizetype i = 0; i < text.size(); ++i)
                if (text.at(i).unicode() < 9) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            if (lv.nfc == 23 || lv.nfc == 255 || first < 0) {
                format.setStyle(styleOf(lv.nfc == 23 || lv.nfc == 255 || first < 0 ? 23 : lv.nfc, text));
                if (const QString own = ownBullet(text); !own.isEmpty())
                    format.setProperty(richprop::ListBullet, own);
            } else {
                format.setStyle(styleOf(lv.nfc, text));
                // the text before and after the last number place; earlier levels' numbers are not shown
                format.setNumberPrefix(text.left(first).remove(QChar(0)));
                format.setNumberSuffix(text.mid(last + 1));
            }
            start = lv.start;
            key = s.ls;
            // Word nests one list inside another's item by indent alone: the dashes under "1. a" are the
            // first level of a list of their own, indented past the item. Such a list goes one level below
            // the item it stands under, as Word and LibreOffice show it, and not back at the margin.
            while (!m_openItems.empty() && m_openItems.back().left >= s.leftIndent)
                m_openItems.pop_back();
            int indent = level + 1;
            if (!m_openItems.empty() && m_openItems.back().key != key)
                indent = std::max(indent, m_openItems.back().indent + 1);
            level = std::min(indent, kMaxListLevels) - 1;
            m_openItems.push_back({s.leftIndent, level + 1, key});
        } else {
            const PnDef& pn = m_pnDefs[size_t(s.pn - 1)];
            level = pn.level;
            if (pn.bullet) {
                format.setStyle(styleOf(23, pn.before));
                if (const QString own = ownBullet(pn.before); !own.isEmpty())
                    format.setProperty(richprop::ListBullet, own);
            } else {
                format.setStyle(styleOf(pn.nfc, QString()));
                format.setNumberPrefix(pn.before);
                format.setNumberSuffix(pn.after.isEmpty() ? QString() : pn.after);
            }
            start = pn.start;
            if (pn.body) {
                // \pnlvlbody numbers every paragraph at the body's level; an item indented further than the
                // one before it is a sub-item, and the items after it at the earlier indent go on counting
                while (!m_pnIndents.empty() && m_pnIndents.back() > s.leftIndent)
                    m_pnIndents.pop_back();
                if (m_pnIndents.empty() || m_pnIndents.back() < s.leftIndent)
                    m_pnIndents.push_back(s.leftIndent);
                level = std::clamp(int(m_pnIndents.size()) - 1, 0, kMaxListLevels - 1);
            }
            // a numbering begun anew says in its label where it goes on from
            if (!pn.bullet && m_labelPending) {
                const ListLevel shown = levelFromLabel(m_labelText);
                if (shown.nfc == pn.nfc && shown.start > 0)
                    start = shown.start;
            }
            key = -1; // older numberings continue while their paragraphs follow one another
        }
        format.setIndent(level + 1);
        if (start != 1)
            format.setProperty(richprop::ListStart, start);
        auto& levels = m_listsInUse[key];
        levels.resize(size_t(kMaxListLevels), nullptr);
        // a new item of a level ends the lists below it, so that they count from their start again
        for (int l = level + 1; l < kMaxListLevels; ++l)
            levels[size_t(l)] = nullptr;
        QTextList*& list = levels[size_t(level)];
        if (list && (list->format().style() != format.style() ||
                     list->format().property(richprop::ListBullet) != format.property(richprop::ListBullet)))
            list = nullptr;
        if (!list) {
            // made on the current block, its first item
            list = m_cursor.createList(format);
            m_blockValid = false;
        }
        return list;
    }

    // --- tables
    struct OpenTable {
        QTextTable* table = nullptr;
        int row = -1;
        bool rowOpen = false;
        int cell = 0;                           // the RTF cell of the row the text goes to
        bool cellEnded = false;                 // the text of the next cell has not begun yet
        std::vector<int> grid;                  // right edges of the columns, twips
        RowDef def;                             // the definition the open row was laid out by
        std::vector<std::pair<int, int>> spans; // grid columns [first, last] of each RTF cell of the open row
        struct VMerge {
            int row, column, span;
            bool first;
            QTextTableCell cell; // its columns may grow when later rows split them
        };
        std::vector<VMerge> vmerges;
        // a piece that goes on with the rows of the one above it: the grid columns whose last row there has a
        // bottom border, which the first row here does not draw again
        std::vector<bool> borderAbove;
        bool definedLate = false; // row properties came while the open row was being read
        // with separateBorders: the formats finished rows give their cells, set when the table closes; a
        // cell's first block holds the index of its own in its user state
        std::vector<QTextTableCellFormat> own;
    };

    static bool isRowWord(std::string_view w) {
        return w == "trowd" || w == "cellx" || w == "clmgf" || w == "clmrg" || w == "clvmgf" ||
               w == "clvmrg" || w == "clbrdrt" || w == "clbrdrl" || w == "clbrdrb" || w == "clbrdrr" ||
               w == "trbrdrt" || w == "trbrdrl" || w == "trbrdrb" || w == "trbrdrr" || w == "brdrw" ||
               w == "brdrcf" || w == "brdrs" || w == "brdrth" || w == "brdrdb" || w == "brdrsh" ||
               w == "brdrdot" || w == "brdrdash" || w == "brdrhair" || w == "brdrnone" || w == "brdrnil" ||
               w == "brdrtbl" || w == "clcbpat" || w == "clcbpatraw" || w == "trgaph" || w == "trleft" ||
               w == "clpadl" || w == "clpadt" || w == "clpadr" || w == "clpadb" || w == "trrh" ||
               w == "clvertalt" || w == "clvertalc" || w == "clvertalb" || w == "trftsWidth" || w == "trwWidth";
    }

    RowDef& defOf(int level) {
        if (m_defs.size() < size_t(level + 1))
            m_defs.resize(size_t(level + 1));
        return m_defs[size_t(level)];
    }

    void rowWord(std::string_view w, bool, int p, int level) {
        level = std::clamp(level, 1, maxLevels());
        RowDef& def = defOf(level);
        if (int(m_tables.size()) >= level && m_tables[size_t(level - 1)].rowOpen)
            m_tables[size_t(level - 1)].definedLate = true;
        if (w == "trowd") {
            def = RowDef();
            def.any = true;
            m_cellDef = CellDef();
            m_borderTarget = 0;
            return;
        }
        def.any = true;
        if (w == "cellx") {
            if (def.cells.size() < size_t(kMaxTableColumns)) {
                m_cellDef.right = p;
                def.cells.push_back(m_cellDef);
            }
            m_cellDef = CellDef();
            m_borderTarget = 0;
        } else if (w == "clmgf") {
            m_cellDef.hFirst = true;
        } else if (w == "clmrg") {
            m_cellDef.hMerged = true;
        } else if (w == "clvmgf") {
            m_cellDef.vFirst = true;
        } else if (w == "clvmrg") {
            m_cellDef.vMerged = true;
        } else if (w == "clbrdrt" || w == "clbrdrl" || w == "clbrdrb" || w == "clbrdrr") {
            const int side = w == "clbrdrt" ? 0 : w == "clbrdrl" ? 1 : w == "clbrdrb" ? 2 : 3;
            m_borderTarget = 1 + side;
            m_cellDef.borders[side] = Border();
        } else if (w == "trbrdrt" || w == "trbrdrl" || w == "trbrdrb" || w == "trbrdrr") {
            const int side = w == "trbrdrt" ? 0 : w == "trbrdrl" ? 1 : w == "trbrdrb" ? 2 : 3;
            m_borderTarget = 5 + side;
            def.borders[side] = Border();
        } else if (w.substr(0, 4) == "brdr") {
            if (m_borderTarget == 0)
                return;
            Border& b =
                m_borderTarget <= 4 ? m_cellDef.borders[m_borderTarget - 1] : def.borders[m_borderTarget - 5];
            if (w == "brdrnone" || w == "brdrnil" || w == "brdrtbl")
                b.on = false;
            else if (w == "brdrw")
                b.width = std::clamp(p, 0, 255);
            else if (w == "brdrcf")
                b.colour = std::max(p, 0);
            else
                b.on = true;
        } else if (w == "clcbpat" || w == "clcbpatraw") {
            m_cellDef.shading = std::max(p, 0);
        } else if (w == "trgaph") {
            def.gap = std::clamp(p, 0, 1440);
        } else if (w == "trleft") {
            def.left = std::clamp(p, -31680, 31680);
        } else if (w == "clpadl" || w == "clpadt" || w == "clpadr" || w == "clpadb") {
            const int side = w == "clpadt" ? 0 : w == "clpadl" ? 1 : w == "clpadb" ? 2 : 3;
            m_cellDef.padding[side] = std::clamp(p, 0, 1440);
        } else if (w == "trrh") {
            def.height = std::clamp(p, -31680, 31680);
        } else if (w == "trftsWidth") {
            def.widthType = p;
        } else if (w == "trwWidth") {
            def.width = std::clamp(p, 0, 31680);
        } else if (w == "clvertalt" || w == "clvertalc" || w == "clvertalb") {
            m_cellDef.valign = w == "clvertalc" ? 1 : w == "clvertalb" ? 2 : 0;
        }
    }

    // Moves the text position to the table level of the text that follows: tables end below it, tables and
    // rows open up to it.
    void enterLevel(int level) {
        while (int(m_tables.size()) > level)
            closeTable();
        for (int l = 1; l <= level; ++l) {
            if (int(m_tables.size()) < l)
                openTable(l);
            if (l == 1 && m_tables.size() == 1 && pieceFull(m_tables.front()))
                startPiece();
            OpenTable& t = m_tables[size_t(l - 1)];
            if (!t.rowOpen)
                startRow(t, l);
            else if (t.cellEnded)
                moveToCell(t);
        }
    }

    // Whether the outermost table has the rows of a piece for the display and the next row may begin another:
    // it goes on no cell merged down.
    bool pieceFull(const OpenTable& t) {
        if (m_options.tableRowsPerPiece <= 0 || t.rowOpen || t.row + 1 < m_options.tableRowsPerPiece)
            return false;
        for (const CellDef& c : defOf(1).cells)
            if (c.vMerged)
                return false;
        return true;
    }

    // Ends the outermost table and starts the next piece right below it, with the same columns.
    void startPiece() {
        OpenTable& t = m_tables.front();
        std::vector<bool> border(t.grid.size(), false);
        for (int c = 0; c < t.table->columns() && c < int(border.size()); ++c) {
            const QTextTableCell cell = t.table->cellAt(t.row, c);
            const QTextTableCellFormat own =
                pendingFormat(t, cell).value_or(cell.format().toTableCellFormat());
            border[size_t(c)] = own.hasProperty(QTextFormat::TableCellBottomBorderStyle);
        }
        const std::vector<int> grid = t.grid;
        closeTable();
        openTable(1);
        OpenTable& next = m_tables.front();
        if (next.grid != grid) {
            const int want = int(grid.size()), have = next.table->columns();
            if (have < want)
                next.table->appendColumns(want - have);
            else if (have > want)
                next.table->removeColumns(want, have - want);
            next.grid = grid;
            setColumnWidths(next);
        }
        next.borderAbove = std::move(border);
    }

    void openTable(int level) {
        if (m_blockPending) {
            m_blockPending = false; // the table follows the paragraph just ended
        } else if (m_cursor.block().length() > 1) {
            // a table starts a paragraph of its own
            applyBlockFormat();
            m_cursor.insertBlock();
        }
        OpenTable t;
        const RowDef& def = defOf(level);
        int right = def.left;
        for (const CellDef& c : def.cells)
            if (c.right > right && t.grid.size() < size_t(kMaxTableColumns))
                t.grid.push_back(right = c.right);
        if (t.grid.empty())
            t.grid.push_back(def.left + 1440);
        QTextTableFormat tf;
        tf.setBorder(0);
        tf.setBorderCollapse(true);
        tf.setCellSpacing(0);
        tf.setCellPadding(def.gap >= 0 ? def.gap / 15.0 : 108 / 15.0);
        tf.setMargin(0);
        if (level > 1)
            tf.setProperty(QTextFormat::UserProperty, level);
        t.table = m_cursor.insertTable(1, int(t.grid.size()), tf);
        t.row = -1;
        m_tables.push_back(std::move(t));
        setColumnWidths(m_tables.back());
        m_blockValid = false;
    }

    void setColumnWidths(OpenTable& t) {
        QTextTableFormat tf = t.table->format();
        QList<QTextLength> widths;
        int left = defOf(int(&t - m_tables.data()) + 1).left;
        left = std::min(left, t.grid.empty() ? left : t.grid.front() - 1);
        int previous = left;
        const RowDef& def = defOf(int(&t - m_tables.data()) + 1);
        // a table as wide as a share of the text (as the editor makes them) keeps filling that share; its
        // columns keep their proportions
        const double share = def.widthType == 2 && def.width > 0 ? std::min(def.width / 50.0, 100.0) : 0;
        const int whole = t.grid.empty() ? 1 : std::max(1, t.grid.back() - previous);
        for (int r : t.grid) {
            const int w = std::max(1, r - previous);
            widths.append(share > 0 ? QTextLength(QTextLength::PercentageLength, share * w / whole)
                                    : QTextLength(QTextLength::FixedLength, w / 15.0));
            previous = r;
        }
        if (share > 0)
            tf.setWidth(QTextLength(QTextLength::PercentageLength, share));
        else
            tf.clearProperty(QTextFormat::FrameWidth);
        tf.setColumnWidthConstraints(widths);
        t.table->setFormat(tf);
    }

    // Adds a grid column that ends at edge, splitting the column it falls in; cells of earlier rows that
    // covered that column cover both parts.
    void splitColumn(OpenTable& t, int edge) {
        const auto it = std::lower_bound(t.grid.begin(), t.grid.end(), edge);
        if (it != t.grid.end() && *it == edge)
            return;
        if (t.grid.size() >= size_t(kMaxTableColumns))
            return;
        const int index = int(it - t.grid.begin());
        t.grid.insert(it, edge);
        if (index >= t.table->columns()) {
            t.table->appendColumns(1);
            return;
        }
        // the new column is the right part of the one split; a cell that ended with that column takes it in
        // (one that went on beyond it is widened by the insertion itself)
        t.table->insertColumns(index + 1, 1);
        for (int r = 0; r <= t.row && r < t.table->rows(); ++r) {
            const QTextTableCell left = t.table->cellAt(r, index);
            if (left.row() != r || left.column() + left.columnSpan() != index + 1)
                continue;
            t.table->mergeCells(r, left.column(), 1, left.columnSpan() + 1);
        }
    }

    // The row definition with each cell edge near an edge of the grid moved onto it (see
    // ReadOptions::edgeTolerance); an edge never moves onto or past the one before it.
    RowDef onGrid(RowDef def, const OpenTable& t) const {
        const int tolerance = m_options.edgeTolerance;
        if (tolerance <= 0 || t.grid.empty())
            return def;
        int previous = def.left;
        for (CellDef& c : def.cells) {
            const auto above = std::lower_bound(t.grid.begin(), t.grid.end(), c.right);
            int nearest = c.right;
            if (above != t.grid.end())
                nearest = *above;
            if (above != t.grid.begin() && (above == t.grid.end() || c.right - above[-1] < *above - c.right))
                nearest = above[-1];
            if (nearest != c.right && std::abs(qint64(nearest) - c.right) <= tolerance && nearest > previous)
                c.right = nearest;
            previous = std::max(previous, c.right);
        }
        return def;
    }

    void startRow(OpenTable& t, int level) {
        t.def = onGrid(defOf(level), t);
        bool widened = false;
        int previous = t.def.left;
        for (const CellDef& c : t.def.cells) {
            if (c.right <= previous)
                continue; // edges that go back make no cell of their own
            previous = c.right;
            if (!std::binary_search(t.grid.begin(), t.grid.end(), c.right)) {
                const size_t before = t.grid.size();
                splitColumn(t, c.right);
                widened = widened || t.grid.size() != before;
            }
        }
        ++t.row;
        if (t.row >= t.table->rows())
            t.table->appendRows(std::clamp(t.table->rows(), 1, kRowsAhead));
        if (widened)
            setColumnWidths(t);
        // the grid columns of each RTF cell, with cells merged by \clmrg joined to the one before
        t.spans.clear();
        int column = 0;
        for (const CellDef& c : t.def.cells) {
            if (column >= int(t.grid.size()))
                break;
            auto end = std::lower_bound(t.grid.begin(), t.grid.end(), c.right);
            int last = end == t.grid.end() ? int(t.grid.size()) - 1 : int(end - t.grid.begin());
            last = std::max(last, column);
            if (c.hMerged && !t.spans.empty())
                t.spans.push_back({t.spans.back().first, last}), t.spans[t.spans.size() - 2].second = last;
            else
                t.spans.push_back({column, last});
            column = last + 1;
        }
        for (size_t i = 0; i < t.spans.size(); ++i) {
            // the spans of merged cells grow as they are read: set the final ones
            for (size_t j = i + 1; j < t.spans.size() && t.spans[j].first == t.spans[i].first; ++j)
                t.spans[i].second = std::max(t.spans[i].second, t.spans[j].second);
        }
        int lastFirst = -1;
        for (const auto& [first, last] : t.spans) {
            if (first != lastFirst && last > first)
                t.table->mergeCells(t.row, first, 1, last - first + 1);
            lastFirst = first;
        }
        t.rowOpen = true;
        t.cell = 0;
        moveToCell(t);
    }

    void moveToCell(OpenTable& t) {
        int column = t.cell;
        if (size_t(t.cell) < t.spans.size()) {
            column = t.spans[size_t(t.cell)].first;
        } else {
            // more cells than the definition has: after the last defined one, each in a column of its own
            column = t.spans.empty() ? t.cell : t.spans.back().second + 1 + (t.cell - int(t.spans.size()));
            if (column >= t.table->columns()) {
                if (t.table->columns() >= kMaxTableColumns) {
                    column = t.table->columns() - 1;
                } else {
                    t.grid.push_back(t.grid.back() + 1440);
                    t.table->appendColumns(1);
                    setColumnWidths(t);
                    column = t.table->columns() - 1;
                }
            }
        }
        const QTextTableCell cell = t.table->cellAt(t.row, column);
        const bool continuing = t.cell > 0 && size_t(t.cell) < t.spans.size() &&
                                t.spans[size_t(t.cell)].first == t.spans[size_t(t.cell - 1)].first;
        if (continuing) {
            m_cursor = cell.lastCursorPosition();
        } else if (m_options.cellTextObjects && cell.firstPosition() == cell.lastPosition()) {
            static const QTextCharFormat object = [] {
                QTextCharFormat f;
                f.setObjectType(kCellTextObject);
                return f;
            }();
            m_cursor = cell.firstCursorPosition();
            m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
            m_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        } else {
            m_cursor = textStartOf(cell);
        }
        m_blockValid = false;
        m_blockPending = false;
        t.cellEnded = false;
    }

    void endCell(int level) {
        if (m_state.dest != Dest::Normal)
            return;
        level = std::clamp(level, 1, maxLevels());
        flushText();
        if (int(m_tables.size()) >= level) {
            OpenTable& t = m_tables[size_t(level - 1)];
            if (t.rowOpen && t.cellEnded && !t.spans.empty() && size_t(t.cell) >= t.spans.size()) {
                // an empty cell beyond the row's definition (LibreOffice writes one after a nested table)
                ++t.cell;
                return;
            }
        }
        enterLevel(level);
        materializeBlock();
        finishParagraph();
        OpenTable& t = m_tables[size_t(level - 1)];
        ++t.cell;
        t.cellEnded = true;
    }

    void endRow(int level) {
        level = std::clamp(level, 1, maxLevels());
        flushText();
        if (int(m_tables.size()) < level)
            return; // a row without cells
        while (int(m_tables.size()) > level)
            closeTable();
        OpenTable& t = m_tables[size_t(level - 1)];
        if (!t.rowOpen)
            return;
        // Word and LibreOffice may repeat the definition at the end of the row: it holds the borders and
        // shading of the row just read
        const RowDef& def = defOf(level).any ? defOf(level) : t.def;
        const bool relay = t.definedLate && !def.cells.empty() && !sameLayout(onGrid(def, t), t.def);
        t.definedLate = false;
        finishRow(relay ? relayRow(t, level) : t, def);
        m_labelPending = false;
    }

    static bool sameLayout(const RowDef& a, const RowDef& b) {
        if (a.left != b.left || a.cells.size() != b.cells.size())
            return false;
        for (size_t i = 0; i < a.cells.size(); ++i)
            if (a.cells[i].right != b.cells[i].right || a.cells[i].hMerged != b.cells[i].hMerged)
                return false;
        return true;
    }

    // A row whose definition came after its cells was laid out by the one before it (or by none): it is laid
    // out again by its own, and the cells' contents move into the new row.
    OpenTable& relayRow(OpenTable& t, int level) {
        const int oldRow = t.row;
        const int read = t.cell;
        // the contents, taken where the old layout put them (cells merged there went into one)
        std::vector<QTextDocumentFragment> contents;
        QTextTableCell previous;
        for (int i = 0; i < read; ++i) {
            int column = i;
            if (size_t(i) < t.spans.size())
                column = t.spans[size_t(i)].first;
            else if (!t.spans.empty())
                column = t.spans.back().second + 1 + (i - int(t.spans.size()));
            const QTextTableCell cell = t.table->cellAt(oldRow, std::min(column, t.table->columns() - 1));
            if (i > 0 && cell == previous) {
                contents.emplace_back();
                continue;
            }
            previous = cell;
            QTextCursor c = textStartOf(cell);
            c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            contents.push_back(c.selection());
        }
        // lists begun in the old row go with it
        const int first = t.table->cellAt(oldRow, 0).firstPosition();
        const int last = t.table->cellAt(oldRow, t.table->columns() - 1).lastPosition();
        for (auto& [key, lists] : m_listsInUse)
            for (QTextList*& list : lists)
                if (list && list->count() > 0 && list->item(0).position() >= first &&
                    list->item(0).position() <= last)
                    list = nullptr;
        if (oldRow == 0) {
            // the table's only row: the table is made again where it stood, by the row's definition
            const int at = t.table->firstPosition() - 1;
            t.table->removeRows(0, t.table->rows()); // with the rows added ahead, the whole table goes
            m_tables.pop_back();
            m_cursor.setPosition(at);
            m_blockPending = m_cursor.block().length() > 1 && m_cursor.atBlockEnd();
            openTable(level);
            startRow(m_tables.back(), level);
        } else {
            int definedRight = t.def.left;
            for (const CellDef& c : t.def.cells)
                definedRight = std::max(definedRight, c.right);
            startRow(t, level);
            for (const CellDef& c : t.def.cells)
                definedRight = std::max(definedRight, c.right);
            t.table->removeRows(oldRow, 1);
            t.row = oldRow;
            // columns added for cells beyond the old definition that no row fills any more (nor the new row)
            int laidOut = 0;
            for (const auto& span : t.spans)
                laidOut = std::max(laidOut, span.second);
            for (int k = t.table->columns() - 1;
                 k > laidOut && size_t(k) < t.grid.size() && t.grid[size_t(k)] > definedRight; --k) {
                bool empty = true;
                for (int r = 0; r < t.table->rows() && empty; ++r) {
                    const QTextTableCell cell = t.table->cellAt(r, k);
                    empty = cell.columnSpan() == 1 && cell.rowSpan() == 1 &&
                            textStartOf(cell).position() == cell.lastPosition();
                }
                if (!empty)
                    break;
                t.table->removeColumns(k, 1);
                t.grid.erase(t.grid.begin() + k);
            }
            setColumnWidths(t);
        }
        OpenTable& n = m_tables.back();
        for (int i = 0; i < read; ++i) {
            if (contents[size_t(i)].isEmpty())
                continue;
            n.cell = i;
            moveToCell(n);
            m_cursor.insertFragment(contents[size_t(i)]);
        }
        n.cell = read;
        n.cellEnded = true;
        return n;
    }

    // The format a finished row gives a cell while its table is open (with separateBorders); forget takes the
    // mark off the cell's first block once the format is set.
    std::optional<QTextTableCellFormat> pendingFormat(const OpenTable& t, const QTextTableCell& cell,
                                                      bool forget = false) {
        if (!m_options.separateBorders)
            return std::nullopt;
        QTextBlock first = m_doc->findBlock(cell.firstPosition());
        const int index = first.userState();
        if (index < 0 || size_t(index) >= t.own.size())
            return std::nullopt;
        if (forget)
            first.setUserState(-1);
        return t.own[size_t(index)];
    }

    // Where the text of a cell begins: after the block of its text object, where it has one.
    QTextCursor textStartOf(const QTextTableCell& cell) const {
        QTextCursor c = cell.firstCursorPosition();
        const QTextBlock block = c.block();
        if (m_options.cellTextObjects && block.length() == 2 && cell.lastPosition() > block.position() + 1 &&
            block.text().at(0) == QChar::ObjectReplacementCharacter)
            c.setPosition(block.position() + 2);
        return c;
    }

    void finishRow(OpenTable& t, const RowDef& def) {
        if (t.row == 0 && t.def.cells.empty() && int(def.cells.size()) == t.table->columns()) {
            // a nested table's first row is defined after its cells: its widths come now
            std::vector<int> grid;
            for (const CellDef& c : def.cells)
                if (grid.empty() ? c.right > def.left : c.right > grid.back())
                    grid.push_back(c.right);
            if (grid.size() == def.cells.size()) {
                t.grid = grid;
                setColumnWidths(t);
            }
            t.spans.clear();
            for (int i = 0; i < t.table->columns(); ++i)
                t.spans.push_back({i, i});
        }
        for (size_t i = 0; i < t.spans.size() && i < def.cells.size(); ++i) {
            if (i > 0 && t.spans[i].first == t.spans[i - 1].first)
                continue;
            const CellDef& c = def.cells[i];
            QTextTableCell cell = t.table->cellAt(t.row, t.spans[i].first);
            QTextTableCellFormat f = cell.format().toTableCellFormat();
            static constexpr QTextFormat::Property styleOf[4] = {
                QTextFormat::TableCellTopBorderStyle, QTextFormat::TableCellLeftBorderStyle,
                QTextFormat::TableCellBottomBorderStyle, QTextFormat::TableCellRightBorderStyle};
            static constexpr QTextFormat::Property paddingOf[4] = {
                QTextFormat::TableCellTopPadding, QTextFormat::TableCellLeftPadding,
                QTextFormat::TableCellBottomPadding, QTextFormat::TableCellRightPadding};
            for (int side = 0; side < 4; ++side) {
                const Border& b = c.borders[side];
                const size_t first = size_t(t.spans[i].first);
                if (b.on &&
                    !(side == 0 && t.row == 0 && first < t.borderAbove.size() && t.borderAbove[first])) {
                    f.setProperty(richprop::CellBorderWidth[side], std::max(1.0, b.width / 15.0));
                    // black is what Qt and the writer take for a side without a brush: a format with fewer
                    // properties is cheaper for Qt's table layout, which copies it for every look at a cell
                    const QColor colour = colourAt(b.colour, Qt::black);
                    if (colour != QColor(Qt::black))
                        f.setProperty(richprop::CellBorderBrush[side], QBrush(colour));
                    f.setProperty(styleOf[side], QTextFrameFormat::BorderStyle_Solid);
                }
                if (c.padding[side] >= 0)
                    f.setProperty(paddingOf[side], c.padding[side] / 15.0);
            }
            if (c.shading > 0)
                f.setBackground(colourAt(c.shading, Qt::white));
            if (c.valign > 0)
                f.setVerticalAlignment(c.valign == 1 ? QTextCharFormat::AlignMiddle
                                                     : QTextCharFormat::AlignBottom);
            if (def.height != 0)
                f.setProperty(richprop::RowHeight, def.height);
            if (m_options.separateBorders) {
                m_doc->findBlock(cell.firstPosition()).setUserState(int(t.own.size()));
                t.own.push_back(f);
            } else {
                cell.setFormat(f);
            }
            if (c.vFirst || c.vMerged)
                t.vmerges.push_back(
                    {t.row, t.spans[i].first, t.spans[i].second - t.spans[i].first + 1, c.vFirst, cell});
        }
        t.rowOpen = false;
    }

    QColor colourAt(int index, QColor fallback) const {
        if (index > 0 && index < int(m_colors.size()) && m_colors[size_t(index)].isValid())
            return m_colors[size_t(index)];
        return fallback;
    }

    void closeTable() {
        OpenTable& t = m_tables.back();
        if (t.rowOpen)
            finishRow(t, defOf(int(m_tables.size())).any ? defOf(int(m_tables.size())) : t.def);
        if (t.table->rows() > t.row + 1 && t.row >= 0)
            t.table->removeRows(t.row + 1, t.table->rows() - t.row - 1);
        // cells merged down: a first cell and the cells below it in the same columns (as the grid is now)
        for (auto& v : t.vmerges) {
            v.column = v.cell.column();
            v.span = v.cell.columnSpan();
        }
        for (size_t i = 0; i < t.vmerges.size(); ++i) {
            const auto& top = t.vmerges[i];
            if (!top.first)
                continue;
            int rows = 1;
            for (size_t j = i + 1; j < t.vmerges.size(); ++j) {
                const auto& below = t.vmerges[j];
                if (below.column != top.column || below.row <= top.row)
                    continue;
                if (below.first || below.row != top.row + rows)
                    break;
                ++rows;
            }
            if (rows > 1) {
                const QTextCharFormat keep = t.table->cellAt(top.row, top.column).format();
                t.table->mergeCells(top.row, top.column, rows, top.span);
                if (!m_options.separateBorders)
                    t.table->cellAt(top.row, top.column).setFormat(keep);
            }
        }
        if (m_options.separateBorders)
            separateTableBorders(t.table,
                                 [&](const QTextTableCell& cell) { return pendingFormat(t, cell, true); });
        QTextCursor after = t.table->lastCursorPosition();
        after.movePosition(QTextCursor::NextBlock);
        m_tables.pop_back();
        m_cursor = after;
        m_blockValid = false;
        m_blockPending = false;
    }

    // --- embedded objects
    bool onlyBlanks(size_t from, size_t to) const {
        for (size_t i = from; i < to; ++i)
            if (m_in[i] != ' ' && m_in[i] != '\r' && m_in[i] != '\n' && m_in[i] != '\t')
                return false;
        return true;
    }

    // An object's group ({\object ... {\result ...}}) is kept as it came, without its result, for the picture
    // its result shows: saving writes it again around that picture, so that word processors find the object
    // (an equation, a chart) and its data. Objects with binary data and groups that do not close are not
    // kept.
    void keepObject() {
        m_objectHead.clear();
        m_objectTail.clear();
        if (m_groupOpen >= m_wordStart || m_in[m_groupOpen] != '{' ||
            !onlyBlanks(m_groupOpen + 1, m_wordStart))
            return;
        const size_t n = m_in.size();
        int depth = 1;
        size_t open = 0, resultOpen = 0, resultClose = 0, end = 0;
        for (size_t i = m_pos; i < n && end == 0;) {
            const char c = m_in[i];
            if (c == '\\') {
                if (i + 1 < n && !isAlpha(m_in[i + 1])) {
                    i += 2;
                    continue;
                }
                const size_t start = ++i;
                while (i < n && isAlpha(m_in[i]))
                    ++i;
                const std::string_view word(m_in.data() + start, i - start);
                if (word == "bin")
                    return;
                if (word == "result" && depth == 2 && resultOpen == 0 && onlyBlanks(open + 1, start - 1))
                    resultOpen = open;
                continue;
            }
            if (c == '{') {
                ++depth;
                open = i;
            } else if (c == '}') {
                --depth;
                if (depth == 1 && resultOpen > 0 && resultClose == 0)
                    resultClose = i;
                else if (depth == 0)
                    end = i;
            }
            ++i;
        }
        if (end == 0 || resultOpen == 0 || resultClose == 0)
            return;
        const qint64 size = qint64(resultOpen - m_groupOpen) + qint64(end - resultClose);
        if (!pictureRoom(size))
            return;
        m_objectHead = QByteArray(m_in.data() + m_groupOpen, qsizetype(resultOpen - m_groupOpen));
        m_objectTail = QByteArray(m_in.data() + resultClose + 1, qsizetype(end - resultClose));
        m_objectDepth = m_depth;
    }

    // --- pictures
    bool pictureRoom(qint64 bytes) const {
        return bytes <= kMaxPictureBytes && m_keptPictureBytes + bytes <= kMaxDocumentPictureBytes;
    }

    void pictureWord(std::string_view w, bool hasParam, int p) {
        if (w == "pngblip")
            m_picture.kind = Picture::Png;
        else if (w == "jpegblip")
            m_picture.kind = Picture::Jpeg;
        else if (w == "dibitmap")
            m_picture.kind = Picture::Dib;
        else if (w == "emfblip")
            m_picture.kind = Picture::Emf;
        else if (w == "wmetafile") {
            m_picture.kind = Picture::Wmf;
            m_picture.mapMode = hasParam ? std::clamp(p, 0, 8) : 1;
        } else if (w == "macpict" || w == "pmmetafile" || w == "wbitmap")
            m_picture.kind = Picture::Other;
        else if (w == "picwgoal")
            m_picture.goalW = std::clamp(p, 0, 31680 * 4);
        else if (w == "pichgoal")
            m_picture.goalH = std::clamp(p, 0, 31680 * 4);
        else if (w == "picscalex")
            m_picture.scaleX = std::clamp(p, 1, 1000);
        else if (w == "picscaley")
            m_picture.scaleY = std::clamp(p, 1, 1000);
        else if (w == "picw")
            m_picture.picW = std::clamp(p, 0, 1 << 20);
        else if (w == "pich")
            m_picture.picH = std::clamp(p, 0, 1 << 20);
        else if (w == "bin")
            skipBinary(hasParam ? p : 0);
    }

    // The size the document gives the picture, in pixels: its goal size scaled, or for a bitmap without one
    // its own size.
    QSizeF boxOf(QSize own) const {
        double w = m_picture.goalW / 15.0, h = m_picture.goalH / 15.0;
        if (w <= 0 && h <= 0) {
            if (m_picture.kind == Picture::Emf || m_picture.kind == Picture::Wmf) {
                // \picw and \pich of a metafile are hundredths of a millimetre
                w = m_picture.picW * 96 / 2540.0;
                h = m_picture.picH * 96 / 2540.0;
            }
            if ((w <= 0 || h <= 0) && own.isValid()) {
                w = own.width();
                h = own.height();
            }
        } else if (w <= 0 && own.height() > 0) {
            w = h * own.width() / own.height();
        } else if (h <= 0 && own.width() > 0) {
            h = w * own.height() / own.width();
        }
        return {std::max(1.0, w * m_picture.scaleX / 100.0), std::max(1.0, h * m_picture.scaleY / 100.0)};
    }

    // The size a decoded picture is kept at for the display: no larger than its box, nor than the budget.
    QSize shownSize(QSize own, QSizeF box) const {
        QSize target = own;
        const QSize boxPx(std::clamp(int(std::ceil(box.width())), 1, kMaxShownSide),
                          std::clamp(int(std::ceil(box.height())), 1, kMaxShownSide));
        if (target.width() > boxPx.width() || target.height() > boxPx.height())
            target = own.scaled(boxPx, Qt::KeepAspectRatio);
        return target.expandedTo(QSize(1, 1));
    }

    // Decodes a bitmap within the document's budgets; a null image when it does not fit.
    QImage decodeRaster(const QByteArray& data, const char* format, QSize* own) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        const QSize size = reader.size();
        *own = size;
        if (!size.isValid() || size.isEmpty())
            return {};
        if (qstrcmp(format, "JPG") == 0 && jpegScanCount(data) > kJpegMaxScans)
            return {}; // decoded once a scan: it would hold the reader for seconds
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels > kMaxPicturePixels || m_decodedPixels + pixels > kMaxDocumentDecodedPixels)
            return {};
        const QSize target = shownSize(size, boxOf(size));
        const qint64 kept = qint64(target.width()) * target.height();
        if (m_shownPixels + kept > kMaxDocumentShownPixels)
            return {};
        m_decodedPixels += pixels;
        // JPEG scales while it decodes; other kinds are decoded whole, brought near the box quickly and
        // smoothed only at the end
        const bool scalesItself = qstrcmp(format, "JPG") == 0;
        if (target != size && scalesItself)
            reader.setScaledSize(target);
        QImage image = reader.read();
        if (!image.isNull() && image.size() != target) {
            if (image.width() > 4 * target.width() && image.height() > 4 * target.height())
                image = image.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        if (!image.isNull())
            m_shownPixels += qint64(image.width()) * image.height();
        return image;
    }

    // A metafile drawn by the picture readers at the size of its box, within the budget.
    QImage drawMetafile(const QByteArray& data, bool emf, QSize* own) {
        const examica::Picture picture =
            examica::Picture::fromData(data, emf ? QStringLiteral("x.emf") : QStringLiteral("x.wmf"));
        if (picture.isNull())
            return {};
        *own = picture.size();
        const QSize target =
            shownSize(boxOf(picture.size()).toSize().expandedTo(QSize(1, 1)), boxOf(picture.size()));
        const qint64 pixels = qint64(target.width()) * target.height();
        if (m_decodedPixels + pixels > kMaxDocumentDecodedPixels ||
            m_shownPixels + pixels > kMaxDocumentShownPixels)
            return {};
        m_decodedPixels += pixels;
        m_shownPixels += pixels;
        return picture.render(target, true);
    }

    static QByteArray dibAsBmp(const QByteArray& data) {
        // a DIB without its file header: put one in front
        if (data.size() < 40)
            return {};
        const quint32 header = qFromLittleEndian<quint32>(data.constData());
        const qint32 width = qFromLittleEndian<qint32>(data.constData() + 4);
        const qint32 height = qFromLittleEndian<qint32>(data.constData() + 8);
        const quint16 bits = qFromLittleEndian<quint16>(data.constData() + 14);
        const quint32 compression = qFromLittleEndian<quint32>(data.constData() + 16);
        quint32 colours = qFromLittleEndian<quint32>(data.constData() + 32);
        if (colours == 0 && bits <= 8)
            colours = 1u << bits;
        if (header > quint32(data.size()) || colours > 65536)
            return {};
        const quint32 offset = 14 + header + 4 * colours;
        // Uncompressed rows must all be there: a header alone does not make a picture.
        const qint64 stride = (qint64(std::max(width, 0)) * bits + 31) / 32 * 4;
        if ((compression == 0 || compression == 3) &&
            qint64(offset) - 14 + stride * std::abs(qint64(height)) > qint64(data.size()))
            return {};
        QByteArray bmp("BM");
        auto put32 = [&](quint32 v) {
            for (int i = 0; i < 4; ++i)
                bmp.append(char((v >> (8 * i)) & 0xFF));
        };
        put32(quint32(14 + data.size()));
        put32(0);
        put32(offset);
        bmp.append(data);
        return bmp;
    }

    void finishPicture() {
        // shown only where the picture group stands in the text itself
        const State outer = m_stack.empty() ? State() : m_stack.back();
        if (outer.dest != Dest::Normal || m_picture.tooLarge)
            return;
        const QByteArray data = m_picture.bin.isEmpty() ? QByteArray::fromHex(m_picture.hex) : m_picture.bin;
        if (data.isEmpty())
            return;
        QImage image;
        QSize own;
        QString kind;
        switch (m_picture.kind) {
        case Picture::Png:
            kind = QStringLiteral("png");
            if (m_options.drawPictures)
                image = decodeRaster(data, "PNG", &own);
            break;
        case Picture::Jpeg:
            kind = QStringLiteral("jpeg");
            if (m_options.drawPictures)
                image = decodeRaster(data, "JPG", &own);
            break;
        case Picture::Dib: {
            kind = QStringLiteral("dib");
            const QByteArray bmp = m_options.drawPictures ? dibAsBmp(data) : QByteArray();
            if (!bmp.isEmpty())
                image = decodeRaster(bmp, "BMP", &own);
            break;
        }
        case Picture::Emf:
            kind = QStringLiteral("emf");
            if (m_options.drawPictures)
                image = drawMetafile(data, true, &own);
            break;
        case Picture::Wmf:
            kind = QStringLiteral("wmf");
            if (m_options.drawPictures)
                image = drawMetafile(data, false, &own);
            break;
        default:
            return; // kinds the program cannot draw are left out
        }
        const QSizeF box = boxOf(own);
        if (m_options.drawPictures && image.isNull() && !own.isValid() && m_picture.goalW <= 0 &&
            m_picture.goalH <= 0)
            return; // neither drawable nor of a known size: nothing to show
        m_keptPictureBytes += data.size();
        if (image.isNull()) {
            // beyond the budget or damaged: an empty box of its size, its bytes kept
            image = QImage(1, 1, QImage::Format_RGB32);
            image.fill(QColor(0xE0, 0xE0, 0xE0));
        }
        // names are unique in the process, so that pictures pasted from one document into another keep theirs
        const QString name = newPictureName();
        m_doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat f;
        f.setName(name);
        f.setWidth(box.width());
        f.setHeight(box.height());
        f.setProperty(richprop::PictureBytes, data);
        f.setProperty(richprop::PictureKind, kind);
        if (m_picture.picW > 0)
            f.setProperty(richprop::PictureW, m_picture.picW);
        if (m_picture.picH > 0)
            f.setProperty(richprop::PictureH, m_picture.picH);
        if (m_picture.kind == Picture::Wmf)
            f.setProperty(richprop::PictureMapMode, m_picture.mapMode);
        if (!m_objectHead.isEmpty() && pictureRoom(m_objectHead.size() + m_objectTail.size())) {
            // the first picture of an object's result stands for the object
            f.setProperty(richprop::ObjectHead, m_objectHead);
            f.setProperty(richprop::ObjectTail, m_objectTail);
            m_keptPictureBytes += m_objectHead.size() + m_objectTail.size();
        }
        m_objectHead.clear();
        m_objectTail.clear();
        flushText();
        enterLevel(paragraphLevel(outer));
        materializeBlock();
        if (outer.link > 0 && outer.link <= int(m_links.size())) {
            f.setAnchor(true);
            f.setAnchorHref(m_links[size_t(outer.link - 1)]);
            f.setToolTip(m_links[size_t(outer.link - 1)]);
        }
        m_cursor.insertImage(f);
    }

    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return hexValue(c) >= 0; }
    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    const Bytes& m_in;
    size_t m_pos = 0;
    QTextDocument* m_doc;
    QTextCursor m_cursor;
    ReadOptions m_options;
    ByteDecoder m_decoder;

    State m_state;
    State m_endState;
    bool m_hasEndState = false;
    std::vector<State> m_stack;
    int m_depth = 0;
    int m_overflow = 0;
    int m_skipChars = 0;
    bool m_pendingStar = false;
    Dest m_starDest = Dest::Normal;

    int m_codePage = 1251;
    int m_defaultFont = 0;
    std::map<int, Font> m_fonts;
    int m_fontIndex = -1;
    bool m_fontPending = false;
    QString m_fontText, m_fontAlt;

    std::vector<QColor> m_colors;
    QColor m_color;
    bool m_colorSet = false;

    Picture m_picture;
    int m_pictureDepth = -1; // the depth of the group that holds the picture being read
    qint64 m_keptPictureBytes = 0, m_decodedPixels = 0, m_shownPixels = 0;
    size_t m_groupOpen = 0, m_wordStart = 0; // where the last group and the last control word began
    int m_objectDepth = -1;                  // the depth of the object group being read
    QByteArray m_objectHead, m_objectTail;   // kept of it for its result's picture

    struct Field {
        int depth;
        int link;
    };
    std::vector<Field> m_fields;
    QString m_fieldText;
    std::vector<QString> m_links;

    std::vector<ListDef> m_lists;
    int m_currentList = -1;
    std::map<int, int> m_overrides; // \ls -> \listid
    int m_overrideList = 0;
    std::vector<PnDef> m_pnDefs;
    PnDef m_pn;
    bool m_pnAfter = false;
    std::map<int, std::vector<QTextList*>> m_listsInUse; // by \ls (-1 for older numberings), by level
    QString m_labelText;
    bool m_labelPending = false;
    bool m_sawListLabel = false;
    Bytes m_pageWords; // the page set-up's control words as they came
    std::set<Bytes> m_pageSeen;
    QByteArray m_keptGroups; // headers and footers as they came  // some paragraph carries a \listtext or
                             // \pntext label
    std::vector<int> m_pnIndents; // the left indents of the open levels of a \pnlvlbody numbering
    struct OpenItem {
        int left = 0;   // the item paragraph's left indent, twips
        int indent = 1; // its level as shown, from 1
        int key = 0;    // its \ls
    };
    std::vector<OpenItem> m_openItems; // the list items that the paragraphs since the last non-item nest in

    std::vector<OpenTable> m_tables;
    std::vector<RowDef> m_defs; // by table level
    CellDef m_cellDef;
    int m_borderTarget = 0; // 1..4 a side of the cell being defined, 5..8 a side of the row, 0 none

    QString m_text;
    State m_textState;
    const QTextCharFormat m_plainFormat; // the one format when the characters' formats are not kept
    bool m_blockValid = false;
    bool m_blockPending = false;
    Qt::Alignment m_blockAlign = Qt::AlignLeft;
    int m_blockLeft = 0, m_blockRight = 0, m_blockFirst = 0;
    State m_blockSpace; // the spacing of the block format last set
    QTextList* m_blockList = nullptr;
    QTextCharFormat m_format;
    State m_formatState;
    bool m_formatValid = false;
    std::vector<std::pair<State, QTextCharFormat>> m_formatCache;
};

} // namespace

void readRtf(const Bytes& rtf, QTextDocument* document, const ReadOptions& options) {
    useMetricCompatibleCyrillicFonts();
    Reader(rtf, document, options).run();
}

namespace {

// Qt's own loading of resources (which reads local files of any size) is never used for HTML from elsewhere.
class HtmlDocument : public QTextDocument {
  protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The bytes of a picture an HTML page names by a data: URI or a file: URL of a regular local file, within the
// media limit; empty for anything else (the network, names relative to a page we do not have).
QByteArray htmlPictureBytes(const QString& src) {
    if (src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = src.indexOf(QLatin1Char(','));
        if (comma < 0)
            return {};
        const QStringView meta = QStringView(src).mid(5, comma - 5);
        const QStringView payload = QStringView(src).mid(comma + 1);
        QByteArray data;
        if (meta.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)) {
            if (payload.size() / 4 * 3 > kMaxPictureBytes + 3)
                return {};
            data = QByteArray::fromBase64(payload.toLatin1());
        } else {
            if (payload.size() > 3 * kMaxPictureBytes)
                return {};
            data = QByteArray::fromPercentEncoding(payload.toLatin1());
        }
        return data.size() <= kMaxPictureBytes ? data : QByteArray();
    }
    const QUrl url(src);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0 ||
        !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
        return {};
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (path.isEmpty() || info.isSymLink() || !info.isFile() || info.size() > kMaxPictureBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.read(kMaxPictureBytes + 1);
    return data.size() <= kMaxPictureBytes ? data : QByteArray();
}

// Lengths in inches, centimetres and millimetres in the style sheets and style attributes, which word
// processors write and Qt's importer does not read (cell padding, paragraph spacing), given in pixels (96 an
// inch), the unit it reads everywhere.
QString cssLengthsInPixels(const QString& html) {
    static const QRegularExpression styled(QStringLiteral("(<style[^>]*>.*?</style>|style=\"[^\"]*\")"),
                                           QRegularExpression::DotMatchesEverythingOption |
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression length(QStringLiteral("(\\d*\\.?\\d+)(in|cm|mm)\\b"));
    QString out;
    qsizetype done = 0;
    for (auto it = styled.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(html).mid(done, m.capturedStart() - done);
        QString part = m.captured();
        QString converted;
        qsizetype from = 0;
        for (auto l = length.globalMatch(part); l.hasNext();) {
            const QRegularExpressionMatch n = l.next();
            const double value = n.captured(1).toDouble();
            const QString unit = n.captured(2);
            const double pixels = value * (unit == QLatin1String("in")   ? 96
                                           : unit == QLatin1String("cm") ? 96 / 2.54
                                                                         : 96 / 25.4);
            converted += QStringView(part).mid(from, n.capturedStart() - from);
            converted += QString::number(pixels, 'f', 2) + QStringLiteral("px");
            from = n.capturedEnd();
        }
        converted += QStringView(part).mid(from);
        out += converted;
        done = m.capturedEnd();
    }
    out += QStringView(html).mid(done);
    return out;
}

// The padding word processors give each cell alike becomes the table's, which RTF keeps (\\trgaph).
void cellPaddingToTables(QTextFrame* frame) {
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        QTextFrame* child = it.currentFrame();
        if (!child)
            continue;
        cellPaddingToTables(child);
        auto* table = qobject_cast<QTextTable*>(child);
        if (!table)
            continue;
        static constexpr QTextFormat::Property sides[4] = {
            QTextFormat::TableCellTopPadding, QTextFormat::TableCellLeftPadding,
            QTextFormat::TableCellBottomPadding, QTextFormat::TableCellRightPadding};
        std::optional<double> padding;
        bool alike = true;
        for (int r = 0; r < table->rows() && alike; ++r)
            for (int c = 0; c < table->columns() && alike; ++c) {
                const QTextTableCellFormat f = table->cellAt(r, c).format().toTableCellFormat();
                if (!f.hasProperty(QTextFormat::TableCellLeftPadding))
                    continue;
                alike = !padding || *padding == f.leftPadding();
                padding = f.leftPadding();
            }
        if (!alike || !padding)
            continue;
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c)
                    continue;
                QTextTableCellFormat f = cell.format().toTableCellFormat();
                for (QTextFormat::Property side : sides)
                    f.clearProperty(side);
                cell.setFormat(f);
            }
        QTextTableFormat tf = table->format();
        tf.setCellPadding(*padding);
        table->setFormat(tf);
    }
}

} // namespace

void readHtml(const QString& html, QTextDocument* document) {
    HtmlDocument part;
    part.setDefaultFont(document->defaultFont());
    part.setHtml(cssLengthsInPixels(html));
    struct Found {
        int position;
        QTextImageFormat format;
    };
    std::vector<Found> pictures;
    for (QTextBlock b = part.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                for (int i = 0; i < it.fragment().length(); ++i)
                    pictures.push_back(
                        {it.fragment().position() + i, it.fragment().charFormat().toImageFormat()});
    qint64 keptBytes = 0, decodedPixels = 0;
    QTextCursor c(&part);
    // from the end, so that a picture left out does not move the ones before it
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextImageFormat f = it->format;
        c.setPosition(it->position);
        c.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        const QByteArray data = htmlPictureBytes(f.name());
        const QString kind = pictureKindOf(data);
        QImage image;
        QSize own;
        if (kind == QLatin1String("emf") || kind == QLatin1String("wmf")) {
            const examica::Picture picture = examica::Picture::fromData(data, QStringLiteral("x.") + kind);
            own = picture.size();
            QSizeF box(f.width() > 0 ? f.width() : own.width(), f.height() > 0 ? f.height() : own.height());
            const QSize target =
                box.toSize().boundedTo(QSize(kMaxShownSide, kMaxShownSide)).expandedTo({1, 1});
            if (!picture.isNull() &&
                decodedPixels + qint64(target.width()) * target.height() <= kMaxPicturePixels) {
                decodedPixels += qint64(target.width()) * target.height();
                image = picture.render(target, true);
            }
        } else if (!data.isEmpty()) {
            QBuffer buffer;
            buffer.setData(data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            own = reader.size();
            const qint64 pixels = qint64(own.width()) * own.height();
            if (own.isValid() && pixels <= kMaxPicturePixels &&
                decodedPixels + pixels <= kMaxDocumentDecodedPixels) {
                decodedPixels += pixels;
                image = reader.read();
            }
        }
        if (image.isNull()) {
            c.removeSelectedText(); // nothing to show: left out
            continue;
        }
        if (f.width() <= 0 && f.height() <= 0) {
            f.setWidth(own.width());
            f.setHeight(own.height());
        }
        // what is shown is no larger than its box
        const QSize box =
            QSizeF(f.width() > 0 ? f.width() : image.width(), f.height() > 0 ? f.height() : image.height())
                .toSize()
                .boundedTo(QSize(kMaxShownSide, kMaxShownSide))
                .expandedTo({1, 1});
        if (image.width() > box.width() || image.height() > box.height())
            image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString name = newPictureName();
        part.addResource(QTextDocument::ImageResource, QUrl(name), image);
        f.setName(name);
        if (!kind.isEmpty() && keptBytes + data.size() <= kMaxDocumentPictureBytes) {
            // saved as it came; other kinds (GIF, SVG) are saved as PNG pictures of what is shown
            keptBytes += data.size();
            f.setProperty(richprop::PictureBytes, data);
            f.setProperty(richprop::PictureKind, kind);
        }
        c.setCharFormat(f);
    }
    cellPaddingToTables(part.rootFrame());
    // as a browser shows it: no blanks at the end of a paragraph (Qt keeps those between </p> and </td>), and
    // bullets of nested lists that change with the level
    for (QTextBlock b = part.begin(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
            --end;
        if (end < text.size()) {
            c.setPosition(b.position() + int(end));
            c.setPosition(b.position() + int(text.size()), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
        if (QTextList* list = b.textList(); list && list->item(0) == b &&
                                            list->format().style() == QTextListFormat::ListDisc &&
                                            list->format().indent() > 1) {
            QTextListFormat lf = list->format();
            lf.setStyle(lf.indent() == 2 ? QTextListFormat::ListCircle : QTextListFormat::ListSquare);
            list->setFormat(lf);
        }
    }
    document->clear();
    for (QTextBlock b = part.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QString name = it.fragment().charFormat().toImageFormat().name();
                document->addResource(QTextDocument::ImageResource, QUrl(name),
                                      part.resource(QTextDocument::ImageResource, QUrl(name)));
            }
    QTextCursor(document).insertFragment(QTextDocumentFragment(&part));
}

void readPlainText(const Bytes& text, QTextDocument* document) {
    QString s = from1251(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    document->setPlainText(s);
}

} // namespace examica
