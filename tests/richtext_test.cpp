// The rich-text layer: RTF from other programs, our writer, the display box and the editing control.
#include "gui_support.h"
#include "libreoffice.h"

#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/preview.h"
#include "authoring/project_list.h"
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"
#include "editor/ui/rich_edit.h"
#include "editor/ui/rich_text_box.h"
#include "testing/texts.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

using namespace examica;
using namespace examica::test;

namespace {

// The folder and file name are joined as string literals at compile time, so EXAMICA_FIXTURES has
// to expand to a quoted literal. The bytes come back undecoded, because the reader under test
// works out the code pages itself.
Bytes fixture(const char* name) {
    QFile f(QStringLiteral(EXAMICA_FIXTURES "/rtf/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return fromQByteArray(f.readAll());
}

// One run of text with the attributes the layer keeps.
struct TextRun {
    QString text, family;
    double size;
    bool bold, italic, underline, strike;
    // Invalid when the text sets no colour of its own, which keeps "no colour" distinct from an
    // explicit black.
    QColor colour;
    Qt::Alignment align;
    // Sizes are compared exactly, without a tolerance, so a round trip that shifts a size by even
    // half a point makes two runs unequal.
    bool operator==(const TextRun& o) const {
        return text == o.text && family == o.family && size == o.size && bold == o.bold &&
               italic == o.italic && underline == o.underline && strike == o.strike && colour == o.colour &&
               align == o.align;
    }
};

// Walks the paragraphs and their fragments in document order. A fragment is joined to the run
// before it when all attributes match and it does not open its paragraph, which the position test
// checks. Equal text in two paragraphs therefore stays two runs, and a document that splits one
// format over several fragments compares equal to one that does not.
std::vector<TextRun> runs(const QTextDocument& doc) {
    std::vector<TextRun> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Reads the stored list of families, not a resolved font, so the result does not
            // depend on which fonts are installed.
            const QStringList fam = f.property(QTextFormat::FontFamilies).toStringList();
            TextRun r{it.fragment().text(),
                      fam.isEmpty() ? QString() : fam.first(),
                      f.fontPointSize(),
                      f.fontWeight() >= QFont::DemiBold,
                      f.fontItalic(),
                      f.fontUnderline(),
                      f.fontStrikeOut(),
                      f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(),
                      b.blockFormat().alignment() & Qt::AlignHorizontal_Mask};
            // neighbouring runs of one format are one run
            if (!out.empty() && out.back().family == r.family && out.back().size == r.size &&
                out.back().bold == r.bold && out.back().italic == r.italic &&
                out.back().underline == r.underline && out.back().strike == r.strike &&
                out.back().colour == r.colour && out.back().align == r.align && out.back().text.size() > 0 &&
                b.position() < it.fragment().position())
                out.back().text += r.text;
            else
                out.push_back(r);
        }
    return out;
}

// Gives the first run that contains the text, or null. The pointer refers into the vector passed
// in, so that vector must outlive it and stay unchanged.
const TextRun* runWith(const std::vector<TextRun>& rs, const QString& text) {
    for (const TextRun& r : rs)
        if (r.text.contains(text))
            return &r;
    return nullptr;
}

// Reads the expected text stored next to a fixture. It is trimmed in the same way as shownText
// trims the document, so the two can be compared directly.
QString loText(const char* name) {
    QFile f(QStringLiteral(EXAMICA_FIXTURES "/rtf/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    QString t = QString::fromUtf8(f.readAll());
    // A byte order mark does not count as white space, so trimmed() would leave it at the front
    // and the first character would not match.
    t.remove(QChar(0xFEFF));
    return t.trimmed();
}

// Paragraph ends and forced line breaks both become a newline, so this text cannot tell \par from
// \line. Trimming makes it irrelevant whether a closing \par leaves an empty last paragraph.
QString shownText(const QTextDocument& doc) {
    QString t = doc.toRawText(); // keeps no-break spaces
    t.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    t.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return t.trimmed();
}

} // namespace

TEST(RtfReader, ShowsLibreOfficeDocumentsFaithfully) {
    QTextDocument doc;
    readRtf(fixture("formats.rtf"), &doc);
    EXPECT_EQ(shownText(doc), loText("formats.lo.txt"));
    const std::vector<TextRun> rs = runs(doc);
    // One row for each piece of text to look up, with sizes in points. Strikeout is checked after
    // the loop, because looking up "слово" finds the first run with that word, which is the
    // underlined one.
    struct Expect {
        const char* text;
        const char* family;
        double size;
        bool bold, italic, underline, strike;
        QColor colour;
        Qt::Alignment align;
    } cases[] = {
        {"Обычный текст", "Times New Roman", 12, false, false, false, false, QColor(), Qt::AlignLeft},
        {"Жирный заголовок", "Arial", 16, true, false, false, false, QColor(), Qt::AlignHCenter},
        {"Курсив Courier", "Courier New", 10, false, true, false, false, QColor(), Qt::AlignRight},
        {"слово", "Times New Roman", 14, false, false, true, false, QColor(), Qt::AlignJustify},
        {"Красный", "Arial", 11, false, false, false, false, QColor(192, 0, 0), Qt::AlignLeft},
        {"синий", "Arial", 11, false, false, false, false, QColor(0, 0, 255), Qt::AlignLeft},
        {"зелёный", "Arial", 11, false, false, false, false, QColor(0, 128, 0), Qt::AlignLeft},
        {"Всё вместе", "Arial", 20, true, true, true, false, QColor(), Qt::AlignLeft},
    };
    for (const Expect& e : cases) {
        const TextRun* r = runWith(rs, QString::fromUtf8(e.text));
        // Has to stop the test here, since the lines below read through the pointer.
        ASSERT_TRUE(r) << e.text;
        EXPECT_EQ(r->family, QString::fromLatin1(e.family)) << e.text;
        EXPECT_EQ(r->size, e.size) << e.text;
        EXPECT_EQ(r->bold, e.bold) << e.text;
        EXPECT_EQ(r->italic, e.italic) << e.text;
        EXPECT_EQ(r->underline, e.underline) << e.text;
        // A row with QColor() holds an invalid colour and makes no claim about the run's colour.
        if (e.colour.isValid()) {
            EXPECT_EQ(r->colour, e.colour) << e.text;
        }
        EXPECT_EQ(r->align, e.align) << e.text;
    }
    // the second "слово" is struck out
    bool struck = false;
    // Looks through every run and needs the whole text to match, because runWith would stop at the
    // first "слово".
    for (const TextRun& r : rs)
        struck = struck || (r.strike && r.text == QString::fromUtf8("слово"));
    EXPECT_TRUE(struck);
}

// Fonts of the ANSI (0) and default (1) character sets take the document's code page, as Word and LibreOffice
// read them; a document without \\ansicpg is read as code page 1251.
TEST(RtfReader, AnsiAndDefaultFontsFollowTheDocumentCodePage) {
    QTextDocument doc;
    readRtf(fixture("cyrillic_fcharset0.rtf"), &doc);
    EXPECT_EQ(shownText(doc), loText("cyrillic_fcharset0.lo.txt"));
    // The last row reads the byte e9 twice: font f0 follows the document's code page 1252 and
    // gives é, while f1 names the Cyrillic character set 204 and gives й whatever the document
    // says. In the first row the space after \'e5 is text, because a hex escape takes no
    // delimiter.
    struct Case {
        Bytes rtf;
        QString text;
    } cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset1 B;}}\\f0\\'c3\\'e5 "
         "\\f1\\'ee\\'e3\\'f0}",
         u("Ге огр")},
        {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 " + cp("Ёлка") + "}", u("Ёлка")},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 A;}}\\f0\\'c0}", u("А")},
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 B;}}\\f0\\'e9\\f1\\'e9}",
         u("éй")},
    };
    for (const Case& c : cases) {
        QTextDocument d;
        readRtf(c.rtf, &d);
        EXPECT_EQ(shownText(d), c.text) << c.rtf;
    }
}

TEST(RtfReader, EscapesUnicodeTablesAndPictures) {
    struct Case {
        Bytes rtf;
        QString text;
    } cases[] = {
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", u("Привет")},
        {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset0 B;}}\\f0\\'c0\\f1\\'c0}",
         u("АÀ")},
        {"{\\rtf1 \\uc1\\u1055?\\u-3913?x}", u("П") + QChar(0xF0B7) + QStringLiteral("x")},
        {"{\\rtf1 \\uc2\\u1055XYZ {\\uc0\\u1044 a}}", u("ПZ Дa")},
        {"{\\rtf1 a\\{b\\}c\\\\d\\tab e\\line f\\~g}",
         QStringLiteral("a{b}c\\d\te\nf") + QChar(0xA0) + QStringLiteral("g")},
        {"{\\rtf1 {\\*\\unknown hidden}{\\info{\\title T}}shown{\\fldinst HYPERLINK x}{\\fldrslt link}}",
         u("shownlink")},
        {"{\\rtf1 one\\par two\\par}", u("one\ntwo")},
        {"{\\rtf1 \\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet}", u("—–‘’“”•")},
        {"{\\rtf1\\ansi raw \xcf\xf0\xe8}", u("raw При")},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        readRtf(c.rtf, &doc);
        EXPECT_EQ(shownText(doc), c.text) << c.rtf;
    }

    // A PNG and a DIB are shown; a metafile is skipped cleanly.
    QImage img(4, 3, QImage::Format_RGB32);
    // One solid colour lets a single sampled pixel show that a picture was decoded properly.
    img.fill(Qt::red);
    QByteArray png, bmp;
    QBuffer b1(&png), b2(&bmp);
    b1.open(QIODevice::WriteOnly);
    b2.open(QIODevice::WriteOnly);
    img.save(&b1, "PNG");
    img.save(&b2, "BMP");
    // Picture data is written as hex digits. The first 14 bytes of a BMP file are its file header,
    // which a DIB inside RTF does not carry, so they are cut off and the data starts at the bitmap
    // info header.
    const Bytes rtf = "{\\rtf1 a{\\pict\\pngblip\\picwgoal600\\pichgoal450 " + fromQByteArray(png.toHex()) +
                      "}b{\\pict\\dibitmap0 " + fromQByteArray(bmp.mid(14).toHex()) +
                      "}c{\\pict\\wmetafile8 0102}d}";
    QTextDocument doc;
    readRtf(rtf, &doc);
    // Qt holds each picture in the text as the character U+FFFC. The metafile leaves none behind,
    // so c and d stand side by side.
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a") + QChar(0xFFFC) + QStringLiteral("b") + QChar(0xFFFC) +
                                     QStringLiteral("cd"));
    int images = 0;
    for (QTextBlock bl = doc.begin(); bl.isValid(); bl = bl.next())
        for (auto it = bl.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                ++images;
                const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                // The format carries just a name. The pixels are kept as a resource of the
                // document under that name, so both must be present for a picture to show.
                const QImage shown =
                    doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
                EXPECT_EQ(shown.size(), QSize(4, 3));
                EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::red));
                if (images == 1) {
                    // The goal width is in twips, 1440 to the inch: 600 / 1440 * 96 = 40 pixels.
                    // The second picture gives no goal size, so its width is not checked.
                    EXPECT_EQ(f.width(), 40.0);
                }
            }
    EXPECT_EQ(images, 2);
}

TEST(RtfReader, DamagedInputNeverCrashesAndShowsWhatItCan) {
    // Opens 100000 groups and closes half of them. A reader that called itself once per group
    // could run out of stack here.
    const Bytes deep = Bytes(100000, '{') + "deep" + Bytes(50000, '}');
    // The row that starts with a zero byte gives its length of 13, because a plain C string would
    // end at that byte and the case would be empty.
    const Bytes cases[] = {
        "{\\rtf1 unclosed {\\b group",
        "}}}{\\rtf1 extra closing}}}} after",
        "{\\rtf1 truncated \\'e",
        "{\\rtf1 \\fs99999999999999999999 huge \\u99999999 \\uc-5 x \\li-2147483649 y",
        "{\\rtf1 \\bin999999999 binary",
        "{\\rtf1 {\\pict\\pngblip zz89504e}{\\pict\\dibitmap0 00}{\\pict\\jpegblip ffd8}}",
        Bytes("\0\x01\xff{\\\\\\'zz\\*\\", 13),
        "{\\rtf1{\\fonttbl{\\f0\\fcharset204{\\*\\fname",
        "{\\rtf1{\\colortbl;\\red300\\green-5\\blue999;}\\cf1 c\\cf99 d}",
        deep,
        "\\",
        Bytes(70, '\\') + "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnop123",
    };
    // Whatever text the reader salvages must survive being written and read again. The loop does
    // not say what that text should be; two of the inputs are checked for it below.
    for (const Bytes& c : cases) {
        QTextDocument doc;
        readRtf(c, &doc);
        const Bytes written = writeRtf(&doc);
        QTextDocument again;
        readRtf(written, &again);
        EXPECT_EQ(again.toPlainText(), doc.toPlainText()) << c.substr(0, 40);
    }
    QTextDocument doc;
    readRtf("{\\rtf1 unclosed {\\b group", &doc);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("unclosed group"));
    // Reads into a document that already holds text, so this also shows that reading replaces the
    // old content and does not add to it.
    readRtf(deep, &doc);
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("deep"));
}

TEST(RtfWriter, WritesTheRichEditFormAndRoundTrips) {
    QTextDocument doc;
    readRtf(fixture("formats.rtf"), &doc);
    const Bytes out = writeRtf(&doc);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // asks whether the output begins with the text.
    EXPECT_EQ(out.rfind("{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl", 0), 0u);
    EXPECT_NE(out.find("\\par\r\n"), Bytes::npos);
    EXPECT_NE(out.find("\\'ce\\'e1\\'fb\\'f7\\'ed\\'fb\\'e9"), Bytes::npos)
        << "Обычный as lower-case escapes";
    // The capitals А to П have codes c0 to cf, so a writer using upper-case hex digits would
    // produce \'C here.
    EXPECT_EQ(out.find("\\'C"), Bytes::npos);
    EXPECT_NE(out.find("\\'b8"), Bytes::npos) << "ё is in code page 1251";
    // the page set-up the document came with is kept; the rest of the opening is compact
    const size_t page = out.find("\\paperw"), text = out.find("\\viewkind4");
    // Also guards the next line: the positions are unsigned, and their difference would wrap round
    // if the order were reversed.
    ASSERT_LT(page, text);
    // Takes the length of the page set-up out of the measurement. With \paperw at 300, \viewkind4
    // at 420 and \pard at 450, the opening counts as 450 - 120 = 330 bytes.
    EXPECT_LT(out.find("\\pard") - (text - page), 400u) << "a compact opening";

    QTextDocument back;
    readRtf(out, &back);
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    // Compares text, face, size, style, colour and alignment run by run, where the line above sees
    // the characters alone.
    EXPECT_TRUE(runs(back) == runs(doc));

    // characters outside code page 1251 and the characters RTF reserves
    QTextDocument special;
    special.setPlainText(QStringLiteral("a{b}c\\d ") + QChar(0x4E2D) + QStringLiteral("\tz"));
    const Bytes s = writeRtf(&special);
    // U+4E2D is 20013 in decimal, and the question mark is the single fallback character for
    // programs that cannot show it. The space after \tab ends the control word and is not text.
    EXPECT_NE(s.find("a\\{b\\}c\\\\d \\u20013?\\tab z"), Bytes::npos) << s;
    QTextDocument sBack;
    readRtf(s, &sBack);
    EXPECT_EQ(sBack.toPlainText(), special.toPlainText());

    // LibreOffice reads what we write with the same text
    const QString path = QDir::temp().filePath(QStringLiteral("examica_written.rtf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(toQByteArray(out));
    // Closing flushes the data to disk, which must happen before another program opens the file by
    // its path.
    f.close();
    EXPECT_EQ(libreOfficeText(path).trimmed(), loText("formats.lo.txt"));
    QFile::remove(path);
}

TEST(RtfWriter, MarkupStaysWholeAndProjectsStillCompile) {
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHTHEME);
    // The template, through the editor: its header still ends within the first 1024 bytes.
    QTextDocument doc;
    // The same default font as the editing control has, so text without a format of its own is
    // written as it would be from the editor.
    doc.setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    readRtf(newProjectTemplate(cp("Проверка записи"), 12, 5, "="), &doc);
    const Bytes saved = writeRtf(&doc);
    dir.write("PROJECT/TPL.RTF", saved);
    const ProjectEntry tpl = TESTTITLE(state().PATHPROJECT + "TPL.RTF");
    EXPECT_EQ(tpl.error, "");
    EXPECT_EQ(tpl.title, cp("Проверка записи"));
    EXPECT_EQ(tpl.questions, 12);
    // Finds the tag as one unbroken piece of bytes. A control word or line break written inside it
    // would make the search fail, and the tags are looked for in the raw file in the same way.
    EXPECT_NE(saved.find("<QUE12:000000\\par"), Bytes::npos);

    // A filled project with formatting inside texts compiles after a round trip through the writer.
    const Bytes text = "{\\b \\'c2\\'ee\\'ef\\'f0\\'ee\\'f1} " + Bytes(40, 'x');
    const Bytes filled = STANDARD_PROLOGUE + "<TITLE:\\'d2\\'e5\\'f1\\'f2:2:0 TITLE>\\par " +
                         "<QUE1:S\\'e4\\'e0\\par <TEXT:" + text + " TEXT>\\par QUE1>\\par " +
                         "<QUE2:010000\\par <TEXT:\\cf3 " + text + " TEXT>\\par QUE2>\\par ";
    readRtf(filled, &doc);
    dir.write("PROJECT/FILLED.RTF", writeRtf(&doc));
    const ProjectEntry entry = TESTTITLE(state().PATHPROJECT + "FILLED.RTF");
    // Compiling needs an entry whose header was read without error, so the test stops here if it
    // was not.
    ASSERT_EQ(entry.error, "");
    ScriptedPrompter prompter;
    const CompileResult r = APPLP(entry, prompter);
    EXPECT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    // The answer is looked for as raw code page 1251 bytes, not as the escapes \'e4\'e0 that went
    // into the source text.
    EXPECT_NE(fs::readFile(entry.path).find(cp("<QUE1:Sда\\par")), Bytes::npos);
}

TEST(DisplayBox, ShowsPlainOrRichValues) {
    RichTextBox box;
    // The same call takes plain text and RTF. For this plain value the trailing spaces are
    // dropped.
    box.setValue("plain text   ");
    EXPECT_EQ(box.toPlainText(), QStringLiteral("plain text"));
    EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    box.setValue(CTITV(14));
    EXPECT_TRUE(box.toPlainText().contains(u("Выберите вопрос из списка")));
    box.setHorizontalScrolling(true);
    EXPECT_EQ(box.lineWrapMode(), QTextEdit::NoWrap);
    box.setHorizontalScrolling(false);
    EXPECT_EQ(box.lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_TRUE(box.isReadOnly());
}

namespace {

struct Ink {
    int pixels = 0;
    // Stays a null rectangle while no pixel matches, so its height is then 0. Uniting a null
    // rectangle with the first pixel gives just that pixel.
    QRect bounds;
};

// Pixels of the display that are drawn in the colour (antialiased edges included).
Ink inkOf(const QImage& img, const QColor& colour) {
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Each channel may differ by up to 39. For navy (0, 0, 129) that admits blue from 90
            // to 168, which keeps it apart from black, whose channels must all be below 40.
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40) {
                ++ink.pixels;
                ink.bounds = ink.bounds.united(QRect(x, y, 1, 1));
            }
        }
    return ink;
}

// Draws the value in a fresh box of a fixed size, so pixel counts from different calls can be
// compared. The image is also saved when EXAMICA_SCREENSHOTS names a folder, under a number
// derived from the value.
QImage shot(const Bytes& value, QSize size = QSize(630, 330)) {
    RichTextBox box;
    box.resize(size);
    box.setValue(value);
    box.show();
    QImage img = box.grab().toImage();
    const QString folder = qEnvironmentVariable("EXAMICA_SCREENSHOTS");
    if (!folder.isEmpty())
        img.save(folder + QStringLiteral("/display_%1.png").arg(qHash(toQByteArray(value)) % 100000));
    return img;
}

} // namespace

TEST(DisplayBox, FixedTextsRenderInTheirFontSizeColourAndWeight) {
    const QColor navy(0, 0, 129), darkRed(128, 0, 0);
    for (int font14 : {14, 18}) {
        // CTITV: one bold navy line in Times New Roman at font14
        const Bytes v = CTITV(font14);
        const Ink bold = inkOf(shot(v), navy);
        ASSERT_GT(bold.pixels, 100) << font14;
        // Points to pixels at 96 dpi: 14 points are about 18.7 pixels, so the ink must be between
        // about 10.3 and 26.1 pixels high. The lower bound catches text that is too small, the
        // upper one text that is too large or broken into two lines.
        const double px = font14 * 96.0 / 72.0;
        EXPECT_GT(bold.bounds.height(), px * 0.55) << font14;
        EXPECT_LT(bold.bounds.height(), px * 1.4) << font14;
        Bytes plain = v;
        // Replaces the two characters \b in front of \par with \b0, which turns bold off and
        // leaves the rest of the value alone. Any difference in ink then comes from the weight.
        plain.replace(plain.find("\\b\\par"), 2, "\\b0");
        const Ink thin = inkOf(shot(plain), navy);
        EXPECT_GT(bold.pixels, thin.pixels * 1.15) << "bold is heavier";
    }
    // CTITG is navy too; CTITMAIN has navy and dark red text
    EXPECT_GT(inkOf(shot(CTITG(14)), navy).pixels, 100);
    const QImage main = shot(CTITMAIN(14, 12), QSize(640, 330));
    EXPECT_GT(inkOf(main, navy).pixels, 500);
    EXPECT_GT(inkOf(main, darkRed).pixels, 30);
    // a demo question: its bold navy title
    QFile demo(QStringLiteral(EXAMICA_DEMO_DOCUMENT));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const Bytes doc = RTF2TXT(CLEARBNK(fromQByteArray(demo.readAll())));
    const Bytes text = EXTRTAG("TEXT", findQuestionBlock(doc, 1).text);
    // The extracted question text is a fragment without an RTF opening, so the document's own
    // prologue is put in front of it before it is shown.
    const QImage q = shot(prologueOf(doc) + text);
    const Ink title = inkOf(q, navy);
    EXPECT_GT(title.pixels, 50);
    EXPECT_GT(inkOf(q, Qt::black).pixels, title.pixels) << "the plain line is black";
}

TEST(RichEditOperations, SelectionClipboardUndoAndModified) {
    RichEdit e;
    e.setPlainText(QStringLiteral("Hello world, hello WORLD"));
    EXPECT_EQ(e.document()->defaultFont().family(), QStringLiteral("Arial"));
    EXPECT_EQ(e.document()->defaultFont().pointSize(), 9);
    // Called without positions, it leaves an empty selection at the start.
    SETSELRANGE(&e);
    EXPECT_EQ(GETSELRANGE(&e), (SelRange{0, 0}));
    EXPECT_EQ(RANGESELRTF(&e), 0);
    // An end of -1 selects up to the end of the text, here 24 characters.
    SETSELRANGE(&e, 0, -1);
    EXPECT_EQ(GETSELRANGE(&e), (SelRange{0, 24}));
    SETSELRANGE(&e, 6, 11);
    EXPECT_EQ(GETSELTEXT(&e), QStringLiteral("world"));
    COPYRTF(&e);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("world"));
    EXPECT_TRUE(CANPASTE(&e));
    // Passing 1 clears the modified flag, as the next call shows. The replacement after it then
    // has to set the flag again.
    MODIFYRTF(&e, 1);
    EXPECT_FALSE(MODIFYRTF(&e, 1));
    EXPECT_EQ(REPLACESEL(&e, QStringLiteral("there")), 5);
    EXPECT_TRUE(MODIFYRTF(&e));
    EXPECT_TRUE(CANUNDO(&e));
    UNDORTF(&e);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("Hello world, hello WORLD"));
    EXPECT_TRUE(CANREDO(&e));
    REDORTF(&e);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("Hello there, hello WORLD"));
    SETSELRANGE(&e, 0, 6);
    // The cut leaves "there, hello WORLD" and puts "Hello " on the clipboard. Clearing the next
    // five characters does not touch the clipboard, so the paste further down brings back "Hello
    // ".
    CUTRTF(&e);
    SETSELRANGE(&e, 0, 5);
    CLEARRTF(&e);
    EXPECT_EQ(e.toPlainText(), QStringLiteral(", hello WORLD"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Hello "));
    SETSELRANGE(&e, 0, 0);
    PASTERTF(&e);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("Hello , hello WORLD"));

    e.setPlainText(QString(1500, QLatin1Char('x')));
    SETSELRANGE(&e, 0, -1);
    // The selected text is returned up to 1023 characters, although 1500 are selected.
    EXPECT_EQ(GETSELTEXT(&e).size(), 1023);

    e.setPlainText(QStringLiteral("line one\nline two"));
    SETSELRANGE(&e, 12, 12);
    EXPECT_EQ(LINEPOS(&e), (std::pair<int, int>{1, 3}));
}

TEST(RichEditOperations, FindSearchesItsRangeOnly) {
    RichEdit e;
    e.setPlainText(QStringLiteral("word sword word Words"));
    // The matches lie at 0, 6 (inside "sword"), 11 and 16 (in "Words"). A downward search starts
    // at the selection and an upward one must end by it: from 15 the word at 11 to 15 is found,
    // from 3 the one at 0 to 4 is not. The search does not wrap round, so from 21 down it gives
    // -1.
    struct Case {
        int selStart, selEnd;
        bool down, whole, matchCase;
        int position;
    } cases[] = {
        {0, 0, true, false, false, 0},     {1, 1, true, false, false, 6},    {1, 1, true, true, false, 11},
        {12, 12, true, false, true, -1},   {12, 12, true, false, false, 16}, {21, 21, true, false, false, -1},
        {21, 21, false, false, false, 16}, {15, 15, false, true, false, 11}, {3, 3, false, false, false, -1},
        {0, 0, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SETSELRANGE(&e, c.selStart, c.selEnd);
        const FindResult r = FINDCHR(&e, QStringLiteral("word"), c.down, c.whole, c.matchCase, true);
        EXPECT_EQ(r.position, c.position)
            << c.selStart << (c.down ? " down" : " up") << c.whole << c.matchCase;
        if (r.position >= 0) {
            EXPECT_EQ(GETSELRANGE(&e), (SelRange{r.position, r.position + 4}));
        }
    }
    SETSELRANGE(&e, 0, 0);
    // With the last argument false the match is not selected; the caret goes behind it, to 5 + 5 =
    // 10.
    const FindResult caret = FINDCHR(&e, QStringLiteral("sword"), true, false, false, false);
    EXPECT_EQ(caret.position, 5);
    EXPECT_EQ(GETSELRANGE(&e), (SelRange{10, 10}));
}

TEST(RichEditOperations, CharacterFormatsAndZoom) {
    RichEdit e;
    QTextDocument doc;
    // Gives three pairs of letters to select: "ab" in Arial 10.5, "cd" the same but bold, and "ef"
    // in Courier New 14, red. \fs counts half points, so \fs21 is 10.5.
    readRtf("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;}"
            "\\f0\\fs21 ab\\b cd\\b0\\f1\\fs28\\cf1 ef}",
            e.document());
    SETSELRANGE(&e, 0, 2);
    CharFormat f = GETCHARFORM(&e, 1);
    EXPECT_EQ(f.size, 10) << "10.5 points report 10";
    EXPECT_EQ(f.faceName, QStringLiteral("Arial"));
    EXPECT_EQ(f.charset, 204);
    // With 0 the default format is reported, not that of the selection, hence the control's own 9
    // points.
    EXPECT_EQ(GETCHARFORM(&e, 0).size, 9);

    // size 0 and an empty face leave size and face as they are
    SETSELRANGE(&e, 0, 2);
    EXPECT_TRUE(SETCHARFORM(&e, 2, QString(), 0, true, false, 0, false, false));
    SETSELRANGE(&e, 0, 2);
    f = GETCHARFORM(&e, 1);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.size, 10);
    EXPECT_EQ(f.faceName, QStringLiteral("Arial"));

    // with CFM_SIZE only the size changes, over a selection whose other attributes vary
    SETSELRANGE(&e, 0, 6);
    // The face, italic, underline and strikeout passed here differ from what the text has on
    // purpose: the mask must keep them from being applied.
    EXPECT_TRUE(SETCHARFORM(&e, 6, QStringLiteral("Times"), 16, false, true, 0, true, true, CFM_SIZE));
    for (int p : {0, 2, 4}) {
        SETSELRANGE(&e, p, p + 2);
        const CharFormat g = GETCHARFORM(&e, 1);
        EXPECT_EQ(g.size, 16) << p;
        EXPECT_FALSE(g.italic) << p;
        EXPECT_FALSE(g.underline) << p;
    }
    SETSELRANGE(&e, 4, 6);
    EXPECT_EQ(GETCHARFORM(&e, 1).faceName, QStringLiteral("Courier New"));
    // The colour number has red in its low byte, so pure red is 255 and the 0xFF00 used below is
    // green.
    EXPECT_EQ(GETCHARFORM(&e, 1).colour, 255u);

    // without a mask only what is uniform is written: over "cdef" bold, colour and face vary and stay as
    // they were, italic is uniform and is written
    SETSELRANGE(&e, 2, 6);
    EXPECT_TRUE(SETCHARFORM(&e, 4, QString(), 0, false, true, 0xFF00, false, false));
    SETSELRANGE(&e, 2, 4);
    EXPECT_TRUE(GETCHARFORM(&e, 1).bold);
    EXPECT_TRUE(GETCHARFORM(&e, 1).italic);
    EXPECT_EQ(GETCHARFORM(&e, 1).colour, 0u);
    SETSELRANGE(&e, 4, 6);
    EXPECT_FALSE(GETCHARFORM(&e, 1).bold);
    EXPECT_TRUE(GETCHARFORM(&e, 1).italic);
    EXPECT_EQ(GETCHARFORM(&e, 1).colour, 255u);

    // Takes a numerator and a denominator and returns 1 when the zoom is accepted. 0/0 goes back
    // to 1.0, while a zero denominator alone and the ratio 1/100 are refused.
    EXPECT_EQ(SETZOOM(&e, 2, 1), 1);
    EXPECT_EQ(e.zoom(), 2.0);
    EXPECT_EQ(SETZOOM(&e, 0, 0), 1);
    EXPECT_EQ(e.zoom(), 1.0);
    EXPECT_EQ(SETZOOM(&e, 1, 0), 0);
    EXPECT_EQ(SETZOOM(&e, 1, 100), 0);

    EXPECT_TRUE(RR_GETFONTS().contains(QStringLiteral("Liberation")));
    // Sets the answer of the next colour choice in advance. A value of -1 must come through
    // unchanged.
    colourseam::setNextColour(-1);
    EXPECT_EQ(CHOOSECLR(), -1);
    colourseam::setNextColour(0x123456);
    EXPECT_EQ(CHOOSECLR(), 0x123456);
}

// The height of the text as drawn, without a selection.
int inkHeight(RichEdit& e) {
    // A highlighted selection would change the text colours and spoil the search for black pixels.
    // Callers lose their selection and have to set it again.
    SETSELRANGE(&e, 0, 0);
    const QImage img = e.viewport()->grab().toImage();
    const QString folder = qEnvironmentVariable("EXAMICA_SCREENSHOTS");
    if (!folder.isEmpty())
        img.save(folder + QStringLiteral("/zoom_%1.png").arg(int(e.zoom() * 100)));
    return inkOf(img, Qt::black).bounds.height();
}

// The height of the first line as laid out for display.
qreal firstLineHeight(RichEdit& e) {
    // Measures the whole first paragraph, which equals one line as long as the text fits the width
    // of the control.
    return e.document()->documentLayout()->blockBoundingRect(e.document()->begin()).height();
}

TEST(RichEditOperations, ZoomChangesOnlyWhatIsShown) {
    const Bytes source = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs32 big\\fs18  small}";
    RichEdit e;
    e.resize(500, 300);
    e.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e));
    readRtf(source, e.document());
    // Taken before the edit below, so it is what the document must write again each time that edit
    // is undone.
    const Bytes saved = writeRtf(e.document());
    const qreal shownAtOne = firstLineHeight(e);
    // an edit before the zoom, to be undone after it
    SETSELRANGE(&e, 0, 3);
    EXPECT_TRUE(SETCHARFORM(&e, 2, QString(), 20, false, false, 0, false, false, CFM_SIZE));
    const double drawnAtOne = inkHeight(e);
    SETSELRANGE(&e, 0, 3);
    for (const auto& [num, den] : std::vector<std::pair<int, int>>{{2, 1}, {1, 2}, {3, 2}, {0, 0}}) {
        const double zoom = den ? double(num) / den : 1.0;
        ASSERT_EQ(SETZOOM(&e, num, den), 1);
        // The line was 16 points high when first measured and is 20 after the edit. At zoom 2 the
        // ratio should be 2 * 20 / 16 = 2.5, give or take 0.4.
        EXPECT_NEAR(firstLineHeight(e) / shownAtOne, zoom * 20 / 16, 0.2 * zoom) << zoom << " is laid out";
        EXPECT_NEAR(inkHeight(e) / drawnAtOne, zoom, 0.2 * zoom) << zoom << " is drawn";
        SETSELRANGE(&e, 0, 3);
        EXPECT_EQ(GETCHARFORM(&e, 1).size, 20) << zoom;
        EXPECT_EQ(e.textCursor().charFormat().fontPointSize(), 20.0) << zoom;
        SETSELRANGE(&e, 4, 9);
        EXPECT_EQ(GETCHARFORM(&e, 1).size, 9) << zoom;

        // what is copied and pasted carries the true sizes, into a control at any zoom
        SETSELRANGE(&e, 0, 3);
        COPYRTF(&e);
        RichEdit other;
        // The receiving control is at zoom 2 while the source takes each zoom in turn, so a size
        // scaled on either side would not come out as 20.
        SETZOOM(&other, 2, 1);
        PASTERTF(&other);
        SETSELRANGE(&other, 0, 2);
        EXPECT_EQ(GETCHARFORM(&other, 1).size, 20) << zoom << " pasted";
        EXPECT_EQ(other.textCursor().charFormat().fontPointSize(), 20.0) << zoom << " pasted";

        // undo and redo keep working across the zoom, and the saved text is the same at every zoom
        EXPECT_TRUE(CANUNDO(&e)) << zoom;
        UNDORTF(&e);
        EXPECT_EQ(writeRtf(e.document()), saved) << zoom;
        // Restores the edit, so that the next pass again finds 20 points and something to undo.
        REDORTF(&e);
        SETSELRANGE(&e, 0, 3);
        EXPECT_EQ(GETCHARFORM(&e, 1).size, 20) << zoom << " after redo";
    }
    // The last pass used 0/0, so the zoom is 1 again and just the edit remains: 20 / 16 = 1.25.
    EXPECT_NEAR(firstLineHeight(e) / shownAtOne, 20.0 / 16, 0.2);

    // pictures are shown zoomed as well
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    e.document()->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pic")), picture);
    SETSELRANGE(&e, 9, 9);
    QTextImageFormat image;
    image.setName(QStringLiteral("pic"));
    e.textCursor().insertImage(image);
    const int pictureAtOne = inkOf(e.viewport()->grab().toImage(), Qt::red).bounds.width();
    EXPECT_NEAR(pictureAtOne, 40, 2);
    SETZOOM(&e, 2, 1);
    EXPECT_NEAR(inkOf(e.viewport()->grab().toImage(), Qt::red).bounds.width(), 2 * pictureAtOne, 2);
    SETZOOM(&e, 0, 0);
    // Takes the picture out again, so that the checks below work on text alone.
    UNDORTF(&e);

    // a size set while zoomed is the size asked for, and the document is saved as at zoom 1
    SETZOOM(&e, 2, 1);
    SETSELRANGE(&e, 4, 9);
    EXPECT_TRUE(SETCHARFORM(&e, 2, QString(), 12, false, false, 0, false, false, CFM_SIZE));
    const Bytes atTwo = writeRtf(e.document());
    // 12 points are 24 half points. A size stored at zoom 2 would be written as \fs48.
    EXPECT_NE(atTwo.find("\\fs24"), Bytes::npos);
    EXPECT_EQ(atTwo.find("\\fs48"), Bytes::npos);
    SETZOOM(&e, 0, 0);
    EXPECT_EQ(writeRtf(e.document()), atTwo);
    // and a zoom is no change to the document
    MODIFYRTF(&e, 1);
    // Zooming right after the flag is cleared must leave it cleared, or looking closer would count
    // as an edit.
    SETZOOM(&e, 3, 1);
    EXPECT_FALSE(MODIFYRTF(&e));
}

TEST(RichEditOperations, LoadSaveAndTheTextLimit) {
    ProgramFolder dir;
    RichEdit e;
    dir.write("in.rtf", fixture("formats.rtf"));
    // The last argument picks the format: 2 is RTF and 1 is plain text.
    ASSERT_TRUE(LOADRTF(&e, dir.file("in.rtf"), 2));
    EXPECT_FALSE(MODIFYRTF(&e));
    EXPECT_TRUE(e.toPlainText().startsWith(u("Обычный текст")));
    ASSERT_TRUE(SAVERTF(&e, dir.file("out.rtf"), 2));
    ASSERT_TRUE(SAVERTF(&e, dir.file("out.txt"), 1));
    const Bytes txt = fs::readFile(dir.file("out.txt"));
    // Plain text is written in code page 1251 with CR LF between paragraphs.
    EXPECT_NE(txt.find(cp("пунктов.\r\nЖирный")), Bytes::npos);
    EXPECT_FALSE(LOADRTF(&e, dir.file("missing.rtf"), 2));
    // Saving does not create folders; a path that cannot be opened is reported by the result.
    EXPECT_FALSE(SAVERTF(&e, dir.file("no/folder/x.rtf"), 2));
    ASSERT_TRUE(LOADRTF(&e, dir.file("out.txt"), 1));
    EXPECT_TRUE(e.toPlainText().contains(u("Жирный заголовок")));

    // A project saved by LibreOffice opens in the control; saved by it, its header lists again.
    dir.write("lo.rtf", fixture("project.rtf"));
    ASSERT_TRUE(LOADRTF(&e, dir.file("lo.rtf"), 2));
    setProgramFolder(dir.path());
    fs::makeDir(state().PATHPROJECT);
    ASSERT_TRUE(SAVERTF(&e, state().PATHPROJECT + "GEO.RTF", 2));
    const ProjectEntry geo = TESTTITLE(state().PATHPROJECT + "GEO.RTF");
    EXPECT_EQ(geo.error, "");
    EXPECT_EQ(geo.title, cp("География"));

    e.setPlainText(QString(RichEdit::kTextLimit - 2, QLatin1Char('a')));
    SETSELRANGE(&e, 0, 0);
    // Two characters of room are left, so "12" goes in and the count of inserted characters is 2,
    // not 5. The selection is empty, so no old text makes way.
    EXPECT_EQ(REPLACESEL(&e, QStringLiteral("12345")), 2);
    EXPECT_EQ(e.textLength(), RichEdit::kTextLimit);
    // Typing goes through the control's key handling and not through REPLACESEL, and has to
    // respect the same limit.
    QTest::keyClicks(&e, QStringLiteral("z"));
    EXPECT_EQ(e.textLength(), RichEdit::kTextLimit);
}
