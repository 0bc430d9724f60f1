#include "editor/rtf_writer.h"

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <cmath>
#include <unordered_map>

namespace examica {
namespace {

struct RunState {
    int font = 0;
    int size = 0; // half-points
    bool bold = false, italic = false, underline = false, strike = false;
    int fg = 0, bg = 0;
};

class Writer {
  public:
    explicit Writer(const QTextDocument* doc) : m_doc(doc) {
        m_defaultFamily = doc->defaultFont().family();
        const qreal pt = doc->defaultFont().pointSizeF();
        m_defaultSize = int(std::lround((pt > 0 ? pt : 9) * 2));
    }

    Bytes run() {
        fontIndex(m_defaultFamily);
        // first pass: tables
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                stateOf(it.fragment().charFormat());
        Bytes body;
        body.reserve(size_t(m_doc->characterCount()) * 2);
        RunState current;
        current.font = 0;
        current.size = m_defaultSize;
        bool first = true;
        QTextBlockFormat previousBlock;
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
            const QTextBlockFormat bf = b.blockFormat();
            if (first || !sameParagraph(bf, previousBlock)) {
                body += "\\pard" + paragraphWords(bf);
                if (first)
                    body += "\\f0\\fs" + std::to_string(m_defaultSize);
                body += ' ';
                previousBlock = bf;
                first = false;
            }
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                const QTextCharFormat cf = frag.charFormat();
                const RunState s = stateOf(cf);
                const Bytes words = changes(current, s);
                if (!words.empty())
                    body += words + ' ';
                current = s;
                if (cf.isImageFormat()) {
                    const QString text = frag.text();
                    for (qsizetype i = 0; i < text.size(); ++i)
                        body += picture(cf.toImageFormat());
                    continue;
                }
                appendText(body, frag.text());
            }
            if (b.next().isValid())
                body += "\\par\r\n";
        }
        Bytes out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl";
        for (size_t i = 0; i < m_fonts.size(); ++i)
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset204 " + escapeName(m_fonts[i]) + ";}";
        out += "}";
        if (!m_colours.empty()) {
            out += "{\\colortbl ;";
            for (const QColor& c : m_colours)
                out += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" +
                       std::to_string(c.blue()) + ";";
            out += "}";
        }
        out += "\r\n\\viewkind4\\uc1";
        out += body;
        out += "\r\n}\r\n";
        return out;
    }

  private:
    static bool sameParagraph(const QTextBlockFormat& a, const QTextBlockFormat& b) {
        return a.alignment() == b.alignment() && a.leftMargin() == b.leftMargin() &&
               a.rightMargin() == b.rightMargin() && a.textIndent() == b.textIndent();
    }

    static Bytes paragraphWords(const QTextBlockFormat& bf) {
        Bytes w;
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignHCenter)
            w += "\\qc";
        else if (a & Qt::AlignRight)
            w += "\\qr";
        else if (a & Qt::AlignJustify)
            w += "\\qj";
        auto twips = [](qreal px) { return std::to_string(std::lround(px * 15)); };
        if (bf.leftMargin() != 0)
            w += "\\li" + twips(bf.leftMargin());
        if (bf.rightMargin() != 0)
            w += "\\ri" + twips(bf.rightMargin());
        if (bf.textIndent() != 0)
            w += "\\fi" + twips(bf.textIndent());
        return w;
    }

    int fontIndex(const QString& family) {
        for (size_t i = 0; i < m_fonts.size(); ++i)
            if (m_fonts[i] == family)
                return int(i);
        m_fonts.push_back(family);
        return int(m_fonts.size()) - 1;
    }

    int colourIndex(const QColor& c) {
        const QRgb key = c.rgb();
        auto it = m_colourIndex.find(key);
        if (it != m_colourIndex.end())
            return it->second;
        m_colours.push_back(c);
        const int index = int(m_colours.size());
        m_colourIndex.emplace(key, index);
        return index;
    }

    RunState stateOf(const QTextCharFormat& cf) {
        RunState s;
        QString family;
        const QVariant families = cf.property(QTextFormat::FontFamilies);
        if (families.isValid() && !families.toStringList().isEmpty())
            family = families.toStringList().first();
        else if (cf.hasProperty(QTextFormat::FontFamily))
            family = cf.stringProperty(QTextFormat::FontFamily);
        s.font = fontIndex(family.isEmpty() ? m_defaultFamily : family);
        s.size = cf.hasProperty(QTextFormat::FontPointSize)
                     ? int(std::lround(cf.fontPointSize() * 2))
                     : m_defaultSize;
        s.bold = cf.fontWeight() >= QFont::DemiBold;
        s.italic = cf.fontItalic();
        s.underline = cf.fontUnderline();
        s.strike = cf.fontStrikeOut();
        if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().style() != Qt::NoBrush)
            s.fg = colourIndex(cf.foreground().color());
        if (cf.hasProperty(QTextFormat::BackgroundBrush) && cf.background().style() != Qt::NoBrush)
            s.bg = colourIndex(cf.background().color());
        return s;
    }

    static Bytes changes(const RunState& a, const RunState& b) {
        Bytes w;
        if (a.font != b.font)
            w += "\\f" + std::to_string(b.font);
        if (a.size != b.size)
            w += "\\fs" + std::to_string(b.size);
        if (a.bold != b.bold)
            w += b.bold ? "\\b" : "\\b0";
        if (a.italic != b.italic)
            w += b.italic ? "\\i" : "\\i0";
        if (a.underline != b.underline)
            w += b.underline ? "\\ul" : "\\ulnone";
        if (a.strike != b.strike)
            w += b.strike ? "\\strike" : "\\strike0";
        if (a.fg != b.fg)
            w += "\\cf" + std::to_string(b.fg);
        if (a.bg != b.bg)
            w += "\\highlight" + std::to_string(b.bg);
        return w;
    }

    static void appendText(Bytes& out, const QString& text) {
        static const char* hex = "0123456789abcdef";
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u == '\\' || u == '{' || u == '}') {
                out += '\\';
                out += char(u);
            } else if (u >= 0x20 && u < 0x7F) {
                out += char(u);
            } else if (u == '\t') {
                out += "\\tab ";
            } else if (u == 0x2028 || u == '\n') {
                out += "\\line ";
            } else if (u == 0x00A0) {
                out += "\\~";
            } else if (u < 0x20 || u == 0x7F || u == 0xFFFC) {
                // control characters have no place in the text
            } else {
                const Bytes b = to1251(QString(ch));
                if (b.size() == 1 && b[0] != '?') {
                    const auto v = static_cast<unsigned char>(b[0]);
                    out += "\\'";
                    out += hex[v >> 4];
                    out += hex[v & 15];
                } else {
                    out += "\\u" + std::to_string(int(int16_t(u))) + "?";
                }
            }
        }
    }

    static Bytes escapeName(const QString& name) {
        Bytes out;
        appendText(out, name);
        return out;
    }

    Bytes picture(const QTextImageFormat& f) const {
        const QVariant res = m_doc->resource(QTextDocument::ImageResource, QUrl(f.name()));
        QImage image = res.value<QImage>();
        if (image.isNull())
            image = QImage(f.name());
        if (image.isNull())
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const double w = f.width() > 0 ? f.width() : image.width();
        const double h = f.height() > 0 ? f.height() : image.height();
        Bytes out = "{\\pict\\pngblip\\picw" + std::to_string(image.width()) + "\\pich" +
                    std::to_string(image.height()) + "\\picwgoal" + std::to_string(std::lround(w * 15)) +
                    "\\pichgoal" + std::to_string(std::lround(h * 15)) + "\r\n";
        const QByteArray hexData = png.toHex();
        for (qsizetype i = 0; i < hexData.size(); i += 128)
            out +=
                Bytes(hexData.constData() + i, size_t(std::min<qsizetype>(128, hexData.size() - i))) + "\r\n";
        out += "}";
        return out;
    }

    const QTextDocument* m_doc;
    QString m_defaultFamily;
    int m_defaultSize = 18;
    std::vector<QString> m_fonts;
    std::vector<QColor> m_colours;
    std::unordered_map<QRgb, int> m_colourIndex;
};

} // namespace

Bytes writeRtf(const QTextDocument* document) {
    return Writer(document).run();
}

Bytes writePlainText(const QTextDocument* document) {
    QString text = document->toPlainText();
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    text.replace(QChar(0xFFFC), QString());
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return to1251(text);
}

} // namespace examica
