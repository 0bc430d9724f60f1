#include "editor/rtf_reader.h"

#include "editor/core_fonts.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace examica {
namespace {

constexpr int kMaxDepth = 256; // deeper groups share the state of this level
constexpr int kMaxPictureBytes = 64 << 20;
// Embedded pictures are decoded only up to this many pixels (64 MB at 32 bits a pixel), and kept no larger
// than the box they are shown in.
constexpr qint64 kMaxPicturePixels = 16LL << 20;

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

enum class Dest { Normal, Skip, FontTable, ColorTable, Picture, FontName };

struct State {
    Dest dest = Dest::Normal;
    int font = -1;
    int fontSize = 24; // half-points
    bool bold = false, italic = false, underline = false, strike = false;
    int fg = 0, bg = 0;
    int uc = 1;
    // paragraph
    Qt::Alignment align = Qt::AlignLeft;
    int leftIndent = 0, rightIndent = 0, firstIndent = 0; // twips
    bool operator==(const State&) const = default;
};

struct Font {
    QString family;
    QString altName; // \*\fname
    int charset = -1;
};

struct Picture {
    enum Kind { None, Png, Jpeg, Dib, Other } kind = None;
    QByteArray hex;
    QByteArray bin;
    int goalW = 0, goalH = 0, scaleX = 100, scaleY = 100, picW = 0, picH = 0;
};

class Reader {
  public:
    Reader(const Bytes& rtf, QTextDocument* doc) : m_in(rtf), m_doc(doc), m_cursor(doc) {}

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
        applyBlockFormat();
        m_cursor.endEditBlock();
        m_doc->setUndoRedoEnabled(undo);
    }

  private:
    // --- groups
    void pushGroup() {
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
        }
        const State previous = m_stack.back();
        m_stack.pop_back();
        --m_depth;
        if (m_state.dest == Dest::Normal && !(charPart(previous) == charPart(m_state)))
            flushText();
        m_state = previous;
        m_skipChars = 0;
        m_pendingStar = false;
    }
    static State charPart(State s) {
        s.align = Qt::AlignLeft;
        s.leftIndent = s.rightIndent = s.firstIndent = 0;
        s.uc = 1;
        return s;
    }

    // --- control words
    void controlWord() {
        const size_t n = m_in.size();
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

    void handleWord(std::string_view w, bool hasParam, int p) {
        if (m_pendingStar) {
            m_pendingStar = false;
            if (w == "fname" && m_starDest == Dest::FontTable && m_fontPending) {
                m_state.dest = Dest::FontName; // {\*\fname real name;} inside a font entry
                m_fontAlt.clear();
            } else if (w == "shppict" && m_starDest == Dest::Normal) {
                m_state.dest = Dest::Normal; // a picture in Word's form
            }
            return;
        }
        if (m_state.dest == Dest::Skip)
            return;
        if (m_state.dest == Dest::Picture) {
            pictureWord(w, hasParam, p);
            return;
        }
        if (m_state.dest == Dest::FontTable || m_state.dest == Dest::FontName) {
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
        }
        if (m_state.dest == Dest::ColorTable) {
            if (w == "red")
                m_color.setRed(std::clamp(p, 0, 255));
            else if (w == "green")
                m_color.setGreen(std::clamp(p, 0, 255));
            else if (w == "blue")
                m_color.setBlue(std::clamp(p, 0, 255));
            m_colorSet = true;
            return;
        }
        if (m_skipChars > 0) {
            --m_skipChars; // a control word counts as one character of a \u fallback
            if (w != "bin")
                return;
        }
        const bool on = !hasParam || p != 0;
        if (w == "par" || w == "sect" || w == "page" || w == "row") {
            paragraph();
        } else if (w == "pard") {
            flushText();
            m_state.align = Qt::AlignLeft;
            m_state.leftIndent = m_state.rightIndent = m_state.firstIndent = 0;
        } else if (w == "plain") {
            flushText();
            const State keep = m_state;
            m_state = State();
            m_state.dest = keep.dest;
            m_state.uc = keep.uc;
            m_state.align = keep.align;
            m_state.leftIndent = keep.leftIndent;
            m_state.rightIndent = keep.rightIndent;
            m_state.firstIndent = keep.firstIndent;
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
        } else if (w == "line") {
            character(QChar(0x2028));
        } else if (w == "tab" || w == "cell") {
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
        } else if (isSkippedDestination(w)) {
            m_state.dest = Dest::Skip;
        }
    }

    static bool isSkippedDestination(std::string_view w) {
        static const char* const skipped[] = {
            "stylesheet",   "info",      "header",
            "headerl",      "headerr",   "headerf",
            "footer",       "footerl",   "footerr",
            "footerf",      "footnote",  "fldinst",
            "object",       "listtable", "listoverridetable",
            "rsidtbl",      "revtbl",    "filetbl",
            "xe",           "tc",        "txe",
            "author",       "operator",  "title",
            "subject",      "keywords",  "comment",
            "doccomm",      "company",   "creatim",
            "revtim",       "printim",   "buptim",
            "nonshppict",   "themedata", "colorschememapping",
            "latentstyles", "datastore", "shpinst",
            "shptxt",       "pntext",    "pntxta",
            "pntxtb",       "atnid",     "annotation",
            "generator",    "userprops", "xmlnstbl",
            "mmathPr",      "fchars",    "lchars",
            "ud",           "pgdsctbl",
        };
        for (const char* s : skipped)
            if (w == s)
                return true;
        return false;
    }

    template <typename T> void setChar(T State::*field, T value) {
        if (m_state.*field != value) {
            flushText();
            m_state.*field = value;
        }
    }
    void setInt(int State::*field, int value) { setChar<int>(field, value); }

    void skipBinary(int count) {
        const size_t n = size_t(std::max(count, 0));
        const size_t take = std::min(n, m_in.size() - m_pos);
        if (m_state.dest == Dest::Picture && m_picture.bin.size() + qsizetype(take) <= kMaxPictureBytes)
            m_picture.bin.append(m_in.data() + m_pos, qsizetype(take));
        m_pos += take;
    }

    // --- text
    void plainByte(unsigned char b) {
        m_pendingStar = false;
        switch (m_state.dest) {
        case Dest::Skip:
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
            if (isHex(char(b)) && m_picture.hex.size() < 2 * kMaxPictureBytes)
                m_picture.hex.append(char(b));
            return;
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
        if (m_state.dest != Dest::Normal)
            return;
        if (m_skipChars > 0) {
            --m_skipChars;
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
        if (m_state.dest != Dest::Normal)
            return;
        // every change of the character format flushes the text first
        if (m_text.isEmpty())
            m_textState = m_state;
        m_text.append(c);
    }

    void paragraph() {
        if (m_state.dest != Dest::Normal)
            return;
        flushText();
        applyBlockFormat();
        m_cursor.insertBlock();
    }

    void applyBlockFormat() {
        const bool same = m_state.align == m_blockAlign && m_state.leftIndent == m_blockLeft &&
                          m_state.rightIndent == m_blockRight && m_state.firstIndent == m_blockFirst;
        if (same)
            return; // a new block keeps the format of the one before
        m_blockAlign = m_state.align;
        m_blockLeft = m_state.leftIndent;
        m_blockRight = m_state.rightIndent;
        m_blockFirst = m_state.firstIndent;
        QTextBlockFormat bf;
        bf.setAlignment(m_state.align);
        bf.setLeftMargin(m_state.leftIndent / 15.0);
        bf.setRightMargin(m_state.rightIndent / 15.0);
        bf.setTextIndent(m_state.firstIndent / 15.0);
        m_cursor.setBlockFormat(bf);
    }

    void flushText() {
        if (m_text.isEmpty())
            return;
        m_cursor.insertText(m_text, charFormat(m_textState));
        m_text.clear();
    }

    const QTextCharFormat& charFormat(const State& full) {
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

    // --- pictures
    void pictureWord(std::string_view w, bool hasParam, int p) {
        if (w == "pngblip")
            m_picture.kind = Picture::Png;
        else if (w == "jpegblip")
            m_picture.kind = Picture::Jpeg;
        else if (w == "dibitmap")
            m_picture.kind = Picture::Dib;
        else if (w == "wmetafile" || w == "emfblip" || w == "macpict" || w == "pmmetafile" || w == "wbitmap")
            m_picture.kind = Picture::Other;
        else if (w == "picwgoal")
            m_picture.goalW = std::max(p, 0);
        else if (w == "pichgoal")
            m_picture.goalH = std::max(p, 0);
        else if (w == "picscalex")
            m_picture.scaleX = std::clamp(p, 1, 1000);
        else if (w == "picscaley")
            m_picture.scaleY = std::clamp(p, 1, 1000);
        else if (w == "picw")
            m_picture.picW = std::max(p, 0);
        else if (w == "pich")
            m_picture.picH = std::max(p, 0);
        else if (w == "bin")
            skipBinary(hasParam ? p : 0);
    }

    // Decodes the picture once its group has ended: no larger than the pixel cap, and scaled down to the box
    // it is shown in when that is smaller.
    QImage decode(const QByteArray& data, const char* format) const {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxPicturePixels)
            return {};
        if (m_picture.goalW > 0 && m_picture.goalH > 0) {
            const QSize box(std::max(1, int(m_picture.goalW / 15.0 * m_picture.scaleX / 100.0 + 1)),
                            std::max(1, int(m_picture.goalH / 15.0 * m_picture.scaleY / 100.0 + 1)));
            if (size.width() > box.width() && size.height() > box.height())
                reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
        }
        return reader.read();
    }

    void finishPicture() {
        QByteArray data = m_picture.bin.isEmpty() ? QByteArray::fromHex(m_picture.hex) : m_picture.bin;
        QImage image;
        switch (m_picture.kind) {
        case Picture::Png:
            image = decode(data, "PNG");
            break;
        case Picture::Jpeg:
            image = decode(data, "JPG");
            break;
        case Picture::Dib: {
            // a DIB without its file header: put one in front
            if (data.size() >= 40) {
                QByteArray bmp("BM");
                const quint32 size = quint32(14 + data.size());
                const quint32 header = qFromLittleEndian<quint32>(data.constData());
                const qint32 width = qFromLittleEndian<qint32>(data.constData() + 4);
                const qint32 height = qFromLittleEndian<qint32>(data.constData() + 8);
                const quint16 bits = qFromLittleEndian<quint16>(data.constData() + 14);
                const quint32 compression = qFromLittleEndian<quint32>(data.constData() + 16);
                quint32 colours = qFromLittleEndian<quint32>(data.constData() + 32);
                if (colours == 0 && bits <= 8)
                    colours = 1u << bits;
                const quint32 offset = 14 + header + 4 * colours;
                // Uncompressed rows must all be there: a header alone does not make a picture.
                const qint64 stride = (qint64(std::max(width, 0)) * bits + 31) / 32 * 4;
                if ((compression == 0 || compression == 3) &&
                    qint64(offset) - 14 + stride * std::abs(qint64(height)) > qint64(data.size()))
                    break;
                auto put32 = [&](quint32 v) {
                    for (int i = 0; i < 4; ++i)
                        bmp.append(char((v >> (8 * i)) & 0xFF));
                };
                put32(size);
                put32(0);
                put32(offset);
                bmp.append(data);
                image = decode(bmp, "BMP");
            }
            break;
        }
        default:
            break; // metafiles and unknown kinds are skipped
        }
        if (image.isNull())
            return;
        const QString name = QStringLiteral("examica-picture-%1").arg(++m_pictures);
        m_doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat f;
        f.setName(name);
        double w = image.width(), h = image.height();
        if (m_picture.goalW > 0 && m_picture.goalH > 0) {
            w = m_picture.goalW / 15.0;
            h = m_picture.goalH / 15.0;
        }
        f.setWidth(w * m_picture.scaleX / 100.0);
        f.setHeight(h * m_picture.scaleY / 100.0);
        // shown only where the picture group stands in the text itself
        const State outer = m_stack.empty() ? State() : m_stack.back();
        if (outer.dest == Dest::Normal) {
            flushText();
            m_cursor.insertImage(f);
        }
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
    ByteDecoder m_decoder;

    State m_state;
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
    int m_pictures = 0;

    QString m_text;
    State m_textState;
    Qt::Alignment m_blockAlign = Qt::AlignLeft;
    int m_blockLeft = 0, m_blockRight = 0, m_blockFirst = 0;
    QTextCharFormat m_format;
    State m_formatState;
    bool m_formatValid = false;
    std::vector<std::pair<State, QTextCharFormat>> m_formatCache;
};

} // namespace

void readRtf(const Bytes& rtf, QTextDocument* document) {
    useMetricCompatibleCyrillicFonts();
    Reader(rtf, document).run();
}

void readPlainText(const Bytes& text, QTextDocument* document) {
    QString s = from1251(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    document->setPlainText(s);
}

} // namespace examica
