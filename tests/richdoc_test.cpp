// Documents from word processors kept whole: tables, lists, pictures with their own bytes, hyperlinks, and
// the budget that bounds the pictures of one document.
#include "../tools/metafile_writer.h"
#include "gui_support.h"
#include "libreoffice.h"

#include "authoring/markup.h"
#include "editor/cell_text.h"
#include "editor/rich_document.h"
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"
#include "editor/ui/rich_edit.h"
#include "editor/ui/rich_text_box.h"
#include "media/picture.h"
#include "platform/fs.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QHelpEvent>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QToolTip>
#include <QUrl>
#include <QXmlStreamReader>

#include <functional>

using namespace examica;
using namespace examica::test;

namespace {

QByteArray fixtureBytes(const QString& name) {
    QFile f(QStringLiteral(EXAMICA_FIXTURES "/rtf/") + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
Bytes fixture(const QString& name) {
    return fromQByteArray(fixtureBytes(name));
}

// What a document holds, counted.
struct Shape {
    std::vector<const QTextTable*> tables; // in document order, nested ones after their parent
    int listItems = 0;
    QStringList labels;
    std::vector<QTextImageFormat> pictures;
    QStringList links;
};

void collect(const QTextFrame* frame, Shape& s) {
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame()) {
            if (auto* t = qobject_cast<QTextTable*>(child))
                s.tables.push_back(t);
            collect(child, s);
            continue;
        }
        const QTextBlock b = it.currentBlock();
        if (b.textList()) {
            ++s.listItems;
            s.labels.append(listLabel(b));
        }
        for (auto f = b.begin(); !f.atEnd(); ++f) {
            const QTextCharFormat cf = f.fragment().charFormat();
            if (cf.isImageFormat())
                s.pictures.push_back(cf.toImageFormat());
            else if (cf.isAnchor() && (s.links.isEmpty() || s.links.back() != cf.anchorHref()))
                s.links.append(cf.anchorHref());
        }
    }
}

Shape shapeOf(const QTextDocument& doc) {
    Shape s;
    collect(doc.rootFrame(), s);
    return s;
}

// The text of a cell, its paragraphs separated by "|" (in the display box, without the blocks of the cell's
// text objects).
QString cellText(const QTextTable* t, int r, int c) {
    const QTextTableCell cell = t->cellAt(r, c);
    QStringList paragraphs;
    for (QTextBlock b = cell.firstCursorPosition().block();
         b.isValid() && b.position() <= cell.lastPosition(); b = b.next())
        if (!isCellTextObject(b))
            paragraphs.append(b.text());
    return paragraphs.join(QLatin1Char('|'));
}

// The right edges of the cells of a table row, in twips from the table's left side, from its column widths.
std::vector<int> cellEdges(const QTextTable* t, int row) {
    const QList<QTextLength> widths = t->format().columnWidthConstraints();
    std::vector<int> edges;
    double x = 0;
    for (int c = 0; c < t->columns() && c < widths.size(); ++c) {
        x += widths[c].rawValue() * 15;
        const QTextTableCell cell = t->cellAt(row, c);
        if (cell.column() + cell.columnSpan() - 1 == c)
            edges.push_back(int(std::lround(x)));
    }
    return edges;
}

// The structure of the LibreOffice document, as our reader must see it; checked again after a round trip.
void expectStructure(const QTextDocument& doc, const char* where) {
    SCOPED_TRACE(where);
    const Shape s = shapeOf(doc);
    ASSERT_EQ(s.tables.size(), 2u);
    const QTextTable* outer = s.tables[0];
    const QTextTable* inner = s.tables[1];
    EXPECT_EQ(outer->rows(), 4);
    EXPECT_EQ(outer->columns(), 3);
    EXPECT_EQ(outer->cellAt(0, 0).columnSpan(), 3);
    EXPECT_EQ(cellText(outer, 0, 0), u("Свойства элементов"));
    EXPECT_EQ(outer->cellAt(1, 0).rowSpan(), 2);
    EXPECT_EQ(outer->cellAt(2, 0).row(), 1) << "covered by the merged cell above";
    EXPECT_EQ(cellText(outer, 1, 1), u("Газ|без цвета"));
    EXPECT_EQ(cellText(outer, 2, 2), u("горит"));
    EXPECT_EQ(inner->rows(), 2);
    EXPECT_EQ(inner->columns(), 2);
    EXPECT_EQ(cellText(inner, 1, 0), u("O₂"));
    EXPECT_EQ(outer->cellAt(3, 0).firstCursorPosition().currentTable(), outer);
    EXPECT_EQ(inner->parentFrame(), outer) << "the inner table stands in a cell of the outer one";
    // the column widths LibreOffice wrote: three of 5 cm
    const QList<QTextLength> widths = outer->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), 3);
    EXPECT_NEAR(widths[0].rawValue(), 2834 / 15.0, 1);
    // borders of the cells
    EXPECT_GT(outer->cellAt(1, 1).format().toTableCellFormat().topBorder(), 0);

    EXPECT_EQ(s.listItems, 9);
    EXPECT_EQ(s.labels,
              QStringList({u("•"), u("◦"), u("◦"), u("•"), u("1."), u("2."), u("a)"), u("b)"), u("3.")}));
    ASSERT_EQ(s.pictures.size(), 4u);
    const char* kinds[] = {"jpeg", "png", "emf", "wmf"};
    const char* files[] = {"structure.jpg", "structure.png", "structure.emf", "structure.wmf"};
    for (int i = 0; i < 4; ++i) {
        const QTextImageFormat& f = s.pictures[size_t(i)];
        EXPECT_EQ(f.stringProperty(richprop::PictureKind), QLatin1String(kinds[i]));
        QByteArray expected = fixtureBytes(QLatin1String(files[i]));
        if (i == 3)
            expected = expected.mid(22); // RTF holds a metafile without its placeable header
        EXPECT_EQ(f.property(richprop::PictureBytes).toByteArray(), expected) << kinds[i];
        const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
        EXPECT_GT(shown.width(), 8) << kinds[i] << " is drawn";
    }
    EXPECT_NEAR(s.pictures[0].width(), 96, 1); // \picwgoal1440
    EXPECT_NEAR(s.pictures[2].width(), 1134 / 15.0, 1);
    EXPECT_EQ(s.links, QStringList{QStringLiteral("https://example.org/table?x=1")});
}

} // namespace

TEST(RichDocument, ReadsWhatLibreOfficeWrites) {
    QTextDocument doc;
    readRtf(fixture(QStringLiteral("structure.rtf")), &doc);
    expectStructure(doc, "read");
    // the text keeps the labels and puts each table row on a line of its own
    const QString text = documentText(&doc);
    EXPECT_TRUE(text.contains(u("•\tКислород\n◦\tгаз"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("2.\tВторой шаг\na)\tподшаг"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("Водород\tГаз без цвета\t1,008"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("таблица Менделеева"))) << text.toStdString();
}

// Some writers define a row after its cells, just before \row (and Word repeats a row's definition there):
// the widths and merges given there are those of the row's own cells.
// examica-cli text reads without the characters' formats: the text, the list labels and the table rows are
// those of the document read whole.
TEST(RichDocument, TextWithoutCharacterFormatsIsTheWholeDocumentsText) {
    for (const char* name :
         {"structure.rtf", "formats.rtf", "project.rtf", "cyrillic_fcharset0.rtf", "object.rtf"}) {
        SCOPED_TRACE(name);
        const Bytes rtf = fixture(QString::fromLatin1(name));
        ReadOptions plain;
        plain.drawPictures = false;
        plain.characterFormats = false;
        QTextDocument whole, text;
        readRtf(rtf, &whole);
        readRtf(rtf, &text, plain);
        EXPECT_EQ(documentText(&text), documentText(&whole));
        EXPECT_FALSE(documentText(&text).isEmpty());
    }
}

TEST(RichDocument, RowsDefinedAfterTheirCellsTakeTheirWidths) {
    const Bytes head = "{\\rtf1\\ansi ";
    struct Case {
        const char* name;
        Bytes body;
        std::vector<std::vector<int>> edges; // of each row of the last table
        const char* cells;                   // the text of each cell of the first row, joined by "/"
    };
    const Case cases[] = {
        {"one row",
         "\\pard\\intbl A\\cell B\\cell C\\cell\\trowd\\cellx1000\\cellx3000\\cellx6000\\row",
         {{1000, 3000, 6000}},
         "A/B/C"},
        {"rows of different widths",
         "\\pard\\intbl A\\cell B\\cell\\trowd\\cellx2000\\cellx6000\\row"
         "\\pard\\intbl C\\cell D\\cell E\\cell\\trowd\\cellx2000\\cellx3000\\cellx6000\\row",
         {{2000, 6000}, {2000, 3000, 6000}},
         "A/B"},
        {"after a table defined before its cells",
         "\\trowd\\cellx500\\cellx1000\\cellx1500\\cellx2000\\pard\\intbl 1\\cell 2\\cell 3\\cell "
         "4\\cell\\row"
         "\\pard between\\par"
         "\\pard\\intbl A\\cell B\\cell\\trowd\\cellx2500\\cellx5000\\row",
         {{2500, 5000}},
         "A/B"},
        {"merged cells",
         "\\pard\\intbl AB\\cell\\cell C\\cell\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx4000\\row"
         "\\pard\\intbl 1\\cell 2\\cell 3\\cell\\trowd\\cellx1000\\cellx2000\\cellx4000\\row",
         {{2000, 4000}, {1000, 2000, 4000}},
         "AB/C"},
        {"several paragraphs in a cell",
         "\\pard\\intbl A\\par A2\\cell B\\cell\\trowd\\cellx1500\\cellx3000\\row",
         {{1500, 3000}},
         "A|A2/B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        readRtf(head + c.body + "\\pard after\\par}", &doc);
        const Shape s = shapeOf(doc);
        ASSERT_FALSE(s.tables.empty());
        const QTextTable* t = s.tables.back();
        ASSERT_EQ(t->rows(), int(c.edges.size()));
        for (int r = 0; r < t->rows(); ++r)
            EXPECT_EQ(cellEdges(t, r), c.edges[size_t(r)]) << "row " << r;
        QStringList cells;
        for (int col = 0; col < t->columns(); ++col)
            if (t->cellAt(0, col).column() == col)
                cells.append(cellText(t, 0, col));
        EXPECT_EQ(cells.join(QLatin1Char('/')), QLatin1String(c.cells));
        // written and read again alike
        QTextDocument again;
        readRtf(writeRtf(&doc), &again);
        const QTextTable* u = shapeOf(again).tables.back();
        for (int r = 0; r < u->rows(); ++r)
            EXPECT_EQ(cellEdges(u, r), c.edges[size_t(r)]) << "row " << r << " written";
    }
}

// Damaged definitions after the cells (edges that go back, more cells than edges) are read without harm, each
// cell's text kept.
TEST(RichDocument, DamagedRowsDefinedAfterTheirCells) {
    QTextDocument doc;
    readRtf("{\\rtf1 \\pard\\intbl x\\cell y\\par z\\cell\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\row"
            "\\pard\\intbl 1\\cell 2\\cell 3\\cell\\cellx900\\cellx1800\\row"
            "\\pard\\intbl 4\\cell 5\\cell 6\\cell 7\\cell\\trowd\\cellx500\\row\\pard end\\par}",
            &doc);
    const QString text = documentText(&doc);
    for (const char* part : {"x", "y", "z", "1", "2", "3", "4", "5", "6", "7", "end"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part << " in " << text.toStdString();
    QTextDocument again;
    readRtf(writeRtf(&doc), &again);
    EXPECT_EQ(documentText(&again), text);
}

// A list item in a merged cell: its label's font goes to the block without taking the cell's merge away.
TEST(RichDocument, ListItemsInMergedCellsKeepTheMerge) {
    QTextDocument doc;
    readRtf("{\\rtf1 \\trowd\\cellx1000\\cellx2000\\pard\\intbl\\ls1 one\\cell two\\cell\\row"
            "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\pard\\intbl\\ls1\\fs28 x\\cell\\cell\\row}",
            &doc);
    const QTextTable* t = shapeOf(doc).tables.at(0);
    EXPECT_EQ(t->cellAt(1, 0).columnSpan(), 2);
    const QTextBlock item = t->cellAt(1, 0).firstCursorPosition().block();
    EXPECT_TRUE(item.textList());
    EXPECT_EQ(item.charFormat().fontPointSize(), 14) << "the label in the item's size";
}

TEST(RichDocument, WritesItBackAsItCame) {
    QTextDocument doc;
    readRtf(fixture(QStringLiteral("structure.rtf")), &doc);
    const Bytes out = writeRtf(&doc);
    QTextDocument again;
    readRtf(out, &again);
    expectStructure(again, "written and read again");
    EXPECT_EQ(documentText(&again), documentText(&doc));
    // twice written is written alike
    EXPECT_EQ(writeRtf(&again), out);
    // older readers find the labels, newer ones the list table
    EXPECT_NE(out.find("{\\pntext"), Bytes::npos);
    EXPECT_NE(out.find("{\\*\\listtable"), Bytes::npos);
    EXPECT_NE(out.find("\\nestrow"), Bytes::npos);
    EXPECT_NE(out.find("\\clvmgf"), Bytes::npos);
    EXPECT_NE(out.find("HYPERLINK \"https://example.org/table?x=1\""), Bytes::npos);
}

// 200 compressed bitmaps of 4000 × 4000 pixels each in a 33 KB document: a few are decoded, the rest wait in
// empty boxes of their size, every one keeps its bytes for saving.
TEST(RichDocument, PicturesShareOneBudgetForTheWholeDocument) {
    QTextDocument doc;
    readRtf(fixture(QStringLiteral("many_bitmaps.rtf")), &doc);
    const Shape s = shapeOf(doc);
    ASSERT_EQ(s.pictures.size(), 200u);
    int decoded = 0;
    qint64 shownPixels = 0;
    for (const QTextImageFormat& f : s.pictures) {
        EXPECT_EQ(f.width(), 20.0);
        EXPECT_EQ(f.height(), 20.0);
        EXPECT_EQ(f.stringProperty(richprop::PictureKind), QStringLiteral("dib"));
        EXPECT_EQ(f.property(richprop::PictureBytes).toByteArray().size(), 40 + 8 + 4);
        const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
        shownPixels += qint64(shown.width()) * shown.height();
        if (shown.width() > 1)
            ++decoded;
    }
    EXPECT_GE(decoded, 1);
    EXPECT_LE(decoded, 4) << "at most four pictures of 16 million pixels are decoded for one document";
    EXPECT_LE(shownPixels, 200 * 20 * 20) << "what is kept for the display is no larger than the boxes";
    // saving writes every picture back as it came
    const Bytes out = writeRtf(&doc);
    QTextDocument again;
    readRtf(out, &again);
    const Shape t = shapeOf(again);
    ASSERT_EQ(t.pictures.size(), 200u);
    EXPECT_EQ(t.pictures[199].property(richprop::PictureBytes),
              s.pictures[199].property(richprop::PictureBytes));
}

// A question with a table and a numbered list in the display box: the cells stand side by side at the
// widths the document gives, with grid lines between them, and the list items are indented behind labels.
TEST(RichDocument, DisplayBoxShowsTablesAndListsWithTheirStructure) {
    const Bytes rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}"
        "{\\colortbl;\\red0\\green0\\blue0;}\\f0\\fs20 Question\\par"
        "\\trowd\\trgaph60"
        "\\clbrdrt\\brdrs\\brdrw20\\brdrcf1\\clbrdrl\\brdrs\\brdrw20\\brdrcf1\\clbrdrb\\brdrs\\brdrw20"
        "\\brdrcf1\\clbrdrr\\brdrs\\brdrw20\\brdrcf1\\cellx1500"
        "\\clbrdrt\\brdrs\\brdrw20\\brdrcf1\\clbrdrl\\brdrs\\brdrw20\\brdrcf1\\clbrdrb\\brdrs\\brdrw20"
        "\\brdrcf1\\clbrdrr\\brdrs\\brdrw20\\brdrcf1\\cellx4500"
        "\\pard\\intbl A\\cell B\\cell\\row"
        "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}one\\par"
        "{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}two\\par\\pard after}";
    RichTextBox box;
    box.resize(500, 300);
    box.setValue(rtf);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTextDocument* doc = box.document();
    const Shape s = shapeOf(*doc);
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.labels, QStringList({QStringLiteral("1."), QStringLiteral("2.")}));
    const QTextTable* t = s.tables[0];
    auto* layout = doc->documentLayout();
    const QRectF a = layout->blockBoundingRect(t->cellAt(0, 0).firstCursorPosition().block());
    const QRectF b = layout->blockBoundingRect(t->cellAt(0, 1).firstCursorPosition().block());
    EXPECT_NEAR(a.top(), b.top(), 1) << "one row";
    // the second cell starts where the first one's 1500 twips end, the third column's share is twice that
    EXPECT_NEAR(b.left() - a.left(), 100, 3);
    const QRectF table = layout->frameBoundingRect(const_cast<QTextTable*>(t));
    EXPECT_NEAR(table.width(), 300, 6);
    // grid lines: dark pixels down the border between the two cells
    const QImage shot = box.viewport()->grab().toImage();
    const int x = int(b.left() - 4); // inside the gap between the cells' text
    int dark = 0, rows = 0;
    for (int y = int(a.top()); y < int(a.bottom()); ++y, ++rows)
        for (int dx = -6; dx <= 2; ++dx)
            if (qGray(shot.pixel(std::clamp(x + dx, 0, shot.width() - 1), y)) < 80) {
                ++dark;
                break;
            }
    EXPECT_GE(dark, rows - 2) << "a vertical grid line between the cells";
    const QRect item = box.cursorRect(doc->find(QStringLiteral("one")));
    const QRect plain = box.cursorRect(doc->find(QStringLiteral("after")));
    EXPECT_GT(item.left(), plain.left() + 10) << "list items stand indented behind their labels";
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS"))
        shot.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") + QStringLiteral("/display_table.png"));
}

// The reader gives a document that is only shown the same borders of their own as separateTableBorders gives
// it afterwards, setting each cell's format once: with cells merged across and down, rows whose cells split
// the columns of the rows before, a nested table, and long tables read in pieces.
TEST(RichDocument, ReaderSeparatesBordersAsSeparateTableBordersDoes) {
    const Bytes thin = "\\brdrs\\brdrw10 ", thick = "\\brdrs\\brdrw60\\brdrcf1 ";
    auto sides = [&](const Bytes& right) {
        return "\\clbrdrt" + thin + "\\clbrdrl" + thin + "\\clbrdrb" + thin + "\\clbrdrr" + right;
    };
    const Bytes irregular = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}"
                            "\\trowd" +
                            sides(thin) + "\\cellx1000\\clvmgf" + sides(thick) + "\\cellx3000" + sides(thin) +
                            "\\cellx4000\\pard\\intbl a\\cell b\\cell c\\cell\\row"
                            "\\trowd\\clmgf" +
                            sides(thin) + "\\cellx500\\clmrg" + sides(thick) + "\\cellx1000\\clvmrg" +
                            sides(thin) + "\\cellx3000\\clcbpat1" + sides(thin) +
                            "\\cellx4000\\pard\\intbl d\\cell\\cell\\cell e\\cell\\row"
                            "\\trowd" +
                            sides(thick) + "\\cellx2000" + sides(thin) + "\\cellx2500" + sides(thin) +
                            "\\cellx4000\\pard\\intbl f\\cell g\\cell h\\cell\\row"
                            "\\trowd" +
                            sides(thin) + "\\cellx4000\\pard\\intbl i\\cell\\row\\pard\\par}";
    for (const Bytes& rtf : {irregular, fixture(QStringLiteral("structure.rtf"))}) {
        for (int piece : {0, 2}) {
            ReadOptions options;
            options.tableRowsPerPiece = piece;
            options.cellTextObjects = true;
            QTextDocument after, reader;
            readRtf(rtf, &after, options);
            separateTableBorders(&after);
            options.separateBorders = true;
            readRtf(rtf, &reader, options);
            const Shape a = shapeOf(after), r = shapeOf(reader);
            ASSERT_EQ(a.tables.size(), r.tables.size());
            ASSERT_FALSE(a.tables.empty());
            for (size_t i = 0; i < a.tables.size(); ++i) {
                const QTextTable* x = a.tables[i];
                const QTextTable* y = r.tables[i];
                ASSERT_EQ(x->rows(), y->rows());
                ASSERT_EQ(x->columns(), y->columns());
                EXPECT_FALSE(y->format().borderCollapse());
                for (int row = 0; row < x->rows(); ++row)
                    for (int c = 0; c < x->columns(); ++c) {
                        EXPECT_EQ(x->cellAt(row, c).rowSpan(), y->cellAt(row, c).rowSpan());
                        EXPECT_EQ(x->cellAt(row, c).columnSpan(), y->cellAt(row, c).columnSpan());
                        // as properties: a format compares them in the order they were set
                        EXPECT_EQ(x->cellAt(row, c).format().properties(),
                                  y->cellAt(row, c).format().properties())
                            << "table " << i << " cell " << row << ' ' << c << " pieces of " << piece;
                    }
            }
            EXPECT_EQ(documentText(&reader), documentText(&after));
        }
    }
}

// The display box lays out the text of table cells itself, once: a table whose cells hold wrapped runs of
// several fonts, paragraphs aligned and indented, a list, a word longer than its column is wide, a picture,
// an empty cell, cells merged across and down and a nested table looks as Qt lays it out, pixel for pixel,
// with lines wrapped and unwrapped, and the text after it stands where Qt puts it.
TEST(RichDocument, DisplayBoxLaysOutCellTextAsQtDoes) {
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    picture.save(&buffer, "PNG");
    const Bytes sides = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                        "\\clbrdrr\\brdrs\\brdrw10";
    const Bytes row = "\\trowd\\trgaph60" + sides + "\\clmgf\\clvmgf\\cellx1500" + sides +
                      "\\clmrg\\cellx2500" + sides + "\\cellx4000" + sides + "\\cellx6000 ";
    const Bytes next =
        "\\trowd\\trgaph60" + sides + "\\clvmrg\\cellx2500" + sides + "\\cellx4000" + sides + "\\cellx6000 ";
    const Bytes rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}{\\f1\\froman\\fcharset204 "
        "Times New "
        "Roman;}}\\f0\\fs20 Before the table\\par" +
        row +
        "\\pard\\intbl\\li300\\fi-200 an indented paragraph\\par"
        "\\pard\\intbl\\qc Centred {\\b bold} {\\i italic} {\\f1\\fs28 larger words that wrap over several "
        "lines}\\par\\pard\\intbl last paragraph of the cell\\cell "
        "\\cell "
        "\\pard\\intbl{\\pntext\\'95\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'95}}one\\par"
        "{\\pntext\\'95\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'95}}two items\\par\\pard\\intbl\\qr right "
        "Pneumonoultramicroscopic\\cell "
        "\\pard\\intbl picture {\\pict\\pngblip\\picwgoal450\\pichgoal300 " +
        png.toHex().toStdString() + "} after it\\cell \\row" + next +
        "\\pard\\intbl lower part of the merged cell\\cell "
        "\\pard\\intbl\\cell "
        "\\pard\\intbl nested:\\par"
        "\\pard\\intbl\\itap2 in{\\nestcell}nested{\\nestcell}{\\*\\nesttableprops\\trowd" +
        sides + "\\cellx4800" + sides +
        "\\cellx5800\\nestrow}{\\nonesttables\\par}"
        "\\pard\\intbl\\itap1 below the nested table\\cell \\row"
        "\\pard After the table\\par}";
    // with lines wrapped, and unwrapped as with horizontal scrolling, where Qt widens columns to their lines
    for (const bool unwrapped : {false, true}) {
        auto setUp = [&](QTextEdit* edit) {
            edit->resize(520, 420);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            edit->setLineWrapMode(unwrapped ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->show();
            return QTest::qWaitForWindowExposed(edit);
        };
        RichTextBox box;
        box.setHorizontalScrolling(unwrapped);
        ASSERT_TRUE(setUp(&box));
        box.setValue(rtf);
        QTextEdit qt; // what Qt itself makes of the same document
        qt.setReadOnly(true);
        ASSERT_TRUE(setUp(&qt));
        readRtf(rtf, qt.document());
        separateTableBorders(qt.document());

        int objects = 0, hidden = 0;
        for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next()) {
            objects += isCellTextObject(b);
            hidden += !b.isVisible();
        }
        EXPECT_EQ(objects, 8) << "one in each cell of both tables and in the lower part of the merged cell";
        EXPECT_GE(hidden, 9);
        const QString after = QStringLiteral("After the table");
        EXPECT_EQ(box.cursorRect(box.document()->find(after)), qt.cursorRect(qt.document()->find(after)));

        const QImage mine = box.viewport()->grab().toImage();
        const QImage theirs = qt.viewport()->grab().toImage();
        ASSERT_EQ(mine.size(), theirs.size());
        int differ = 0, ink = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                ink += qGray(theirs.pixel(x, y)) < 160;
                differ += mine.pixel(x, y) != theirs.pixel(x, y);
            }
        EXPECT_GT(ink, 2000) << "there is text to compare";
        EXPECT_LE(differ, 20) << "unwrapped " << unwrapped;
        if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS")) {
            const QString name = unwrapped ? QStringLiteral("unwrapped") : QStringLiteral("wrapped");
            mine.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") +
                      QStringLiteral("/cell_text_box_%1.png").arg(name));
            theirs.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") +
                        QStringLiteral("/cell_text_qt_%1.png").arg(name));
        }
    }
}

// A table that is only shown draws each line between two cells once, from one of the two cells: the stronger
// line of the two wins, merged cells take the lines of all the cells beside them, and the lines along the
// table's outer edges stay where they are.
TEST(RichDocument, ShownTablesDrawEachLineBetweenTwoCellsOnce) {
    const Bytes thin = "\\brdrs\\brdrw10 ";
    auto sides = [&](const Bytes& right) {
        return "\\clbrdrt" + thin + "\\clbrdrl" + thin + "\\clbrdrb" + thin + "\\clbrdrr" + right;
    };
    // row 0: a, b (with a thick right side), c merged down over both rows; row 1: d merged across two columns
    const Bytes rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}"
                      "\\trowd" +
                      sides(thin) + "\\cellx1000" + sides("\\brdrs\\brdrw60 ") + "\\cellx2000\\clvmgf" +
                      sides(thin) +
                      "\\cellx3000\\pard\\intbl a\\cell b\\cell c\\cell\\row"
                      "\\trowd\\clmgf" +
                      sides(thin) + "\\cellx1000\\clmrg" + sides(thin) + "\\cellx2000\\clvmrg" + sides(thin) +
                      "\\cellx3000\\pard\\intbl d\\cell\\cell\\cell\\row\\pard\\par}";
    QTextDocument doc;
    readRtf(rtf, &doc);
    ASSERT_EQ(shapeOf(doc).tables.size(), 1u);
    const QTextTable* t = shapeOf(doc).tables[0];
    ASSERT_EQ(t->cellAt(1, 0).columnSpan(), 2);
    ASSERT_EQ(t->cellAt(0, 2).rowSpan(), 2);
    const QString text = documentText(&doc);
    separateTableBorders(&doc);
    EXPECT_FALSE(t->format().borderCollapse());

    // the width of each side of a cell, 0 where it has none
    auto side = [&](int r, int c, int s) {
        const QTextTableCellFormat f = t->cellAt(r, c).format().toTableCellFormat();
        static constexpr QTextFormat::Property style[4] = {
            QTextFormat::TableCellTopBorderStyle, QTextFormat::TableCellLeftBorderStyle,
            QTextFormat::TableCellBottomBorderStyle, QTextFormat::TableCellRightBorderStyle};
        return f.hasProperty(style[s]) ? f.doubleProperty(richprop::CellBorderWidth[s]) : 0.0;
    };
    enum { Top, Left, Bottom, Right };
    // a: all its lines but the ones it shares on its right and below
    EXPECT_EQ(side(0, 0, Top), 1);
    EXPECT_EQ(side(0, 0, Left), 1);
    EXPECT_EQ(side(0, 0, Right), 0);
    EXPECT_EQ(side(0, 0, Bottom), 0);
    // b: its line to a; the thick line it shares with c goes to c
    EXPECT_EQ(side(0, 1, Left), 1);
    EXPECT_EQ(side(0, 1, Right), 0);
    EXPECT_EQ(side(0, 2, Left), 4);
    // c reaches the table's right and bottom edges
    EXPECT_EQ(side(0, 2, Right), 1);
    EXPECT_EQ(side(0, 2, Bottom), 1);
    // d: the lines above it from a and b, and the table's bottom edge
    EXPECT_EQ(side(1, 0, Top), 1);
    EXPECT_EQ(side(1, 0, Bottom), 1);
    EXPECT_EQ(side(1, 0, Right), 0);
    EXPECT_EQ(documentText(&doc), text);
}

// A long table is read by the display box in pieces one right below the other, so that the first screen is
// shown before the whole table is laid out; the pieces stand where the rows of the one table stand, a piece
// never parts cells merged down, and the line between two pieces is no thicker than the others.
TEST(RichDocument, DisplayBoxShowsALongTableInPiecesThatLookAsTheWholeTable) {
    constexpr int kRows = 40;
    Bytes rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\f0\\fs20 ";
    const Bytes sides = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                        "\\clbrdrr\\brdrs\\brdrw10";
    for (int r = 0; r < kRows; ++r) {
        // the first column's cells of rows 31 and 32 are one cell merged down
        const Bytes merge = r == 31 ? "\\clvmgf" : r == 32 ? "\\clvmrg" : "";
        rtf += "\\trowd\\trgaph60" + merge + sides + "\\cellx1500" + sides + "\\cellx3000" + sides +
               "\\cellx4500\\pard\\intbl ";
        for (int c = 0; c < 3; ++c)
            rtf += "r" + std::to_string(r) + "c" + std::to_string(c) + "\\cell ";
        rtf += "\\row\n";
    }
    rtf += "\\pard after\\par}";
    ASSERT_LT(RichTextBox::kTableRowsPerPiece, kRows);

    RichTextBox box;
    box.resize(500, 300);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.setValue(rtf);
    EXPECT_EQ(box.value(), rtf) << "the value keeps the table whole";
    QTextDocument* pieces = box.document();
    QTextDocument whole;
    whole.setDefaultFont(pieces->defaultFont());
    whole.setDocumentMargin(pieces->documentMargin());
    readRtf(rtf, &whole);
    whole.setTextWidth(pieces->textWidth());

    const Shape ps = shapeOf(*pieces);
    const Shape ws = shapeOf(whole);
    ASSERT_EQ(ws.tables.size(), 1u);
    EXPECT_EQ(ws.tables[0]->rows(), kRows) << "the document itself has the table whole";
    ASSERT_EQ(ps.tables.size(), 2u);
    EXPECT_EQ(ps.tables[0]->rows(), 33) << "the merged cell of rows 31 and 32 stays in the first piece";
    EXPECT_EQ(ps.tables[1]->rows(), kRows - 33);
    EXPECT_EQ(ps.tables[0]->cellAt(32, 0).row(), 31);

    auto* pl = pieces->documentLayout();
    auto* wl = whole.documentLayout();
    for (int r = 0; r < kRows; ++r) {
        const QTextTable* pt = r < 33 ? ps.tables[0] : ps.tables[1];
        const int pr = r < 33 ? r : r - 33;
        for (int c = 0; c < 3; ++c) {
            if (c == 0 && r == 32)
                continue; // covered by the merged cell
            ASSERT_EQ(cellText(pt, pr, c), cellText(ws.tables[0], r, c));
            const QRectF p = pl->blockBoundingRect(pt->cellAt(pr, c).firstCursorPosition().block());
            const QRectF w = wl->blockBoundingRect(ws.tables[0]->cellAt(r, c).firstCursorPosition().block());
            EXPECT_NEAR(p.left(), w.left(), 0.5) << r << ' ' << c;
            EXPECT_GE(p.top(), w.top() - 0.5) << r << ' ' << c;
            EXPECT_LE(p.top(), w.top() + (r < 33 ? 0.5 : 1.5)) << r << ' ' << c;
        }
    }
    const QRectF after =
        pl->blockBoundingRect(pieces->findBlock(pieces->find(QStringLiteral("after")).position()));
    const QRectF afterWhole =
        wl->blockBoundingRect(whole.findBlock(whole.find(QStringLiteral("after")).position()));
    EXPECT_NEAR(after.top(), afterWhole.top(), 1.5);

    // the horizontal lines across the second column: as many dark pixels at the join as between other rows
    QImage shot(int(pieces->size().width()), int(pieces->size().height()), QImage::Format_RGB32);
    shot.fill(Qt::white);
    {
        QPainter painter(&shot);
        pieces->drawContents(&painter);
    }
    const int x =
        int(pl->blockBoundingRect(ps.tables[0]->cellAt(0, 1).firstCursorPosition().block()).center().x());
    auto darkBetween = [&](const QTextTable* upper, int row, const QTextTable* lower, int next) {
        const int from =
            int(pl->blockBoundingRect(upper->cellAt(row, 1).firstCursorPosition().block()).bottom());
        const int to = int(pl->blockBoundingRect(lower->cellAt(next, 1).firstCursorPosition().block()).top());
        int dark = 0;
        for (int y = from; y <= to && y < shot.height(); ++y)
            dark += qGray(shot.pixel(x, y)) < 128;
        return dark;
    };
    const int inside = darkBetween(ps.tables[0], 10, ps.tables[0], 11);
    EXPECT_GE(inside, 1);
    EXPECT_EQ(darkBetween(ps.tables[0], 32, ps.tables[1], 0), inside) << "one line where the pieces meet";
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS"))
        shot.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") + QStringLiteral("/display_long_table.png"));
}

// A numbered list that starts at 3 shows "3." before its first item in the display box (the control of the
// testing window and the preview too) and in the editor, drawn exactly as Qt draws the label of the third
// item of a list counted from 1; editing goes on counting from there, and what is saved keeps the start.
Bytes numberedList(int start, const std::vector<const char*>& items) {
    Bytes rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\f0\\fs20 \\pard ";
    for (const char* item : items)
        rtf +=
            "{\\*\\pn\\pnlvlbody\\pndec\\pnstart" + std::to_string(start) + "{\\pntxta .}}" + item + "\\par ";
    return rtf + "\\pard after\\par}";
}

// The label area of an item (left of its text, its first line) as the control shows it.
QImage labelOf(QTextEdit* edit, const QString& item) {
    const QTextBlock block = edit->document()->findBlock(edit->document()->find(item).position());
    const QRect text = edit->cursorRect(QTextCursor(block));
    return edit->viewport()->grab().toImage().copy(0, text.top(), text.left() - 1, text.height());
}

template <typename Control> void expectStartNumberShown(const char* where) {
    Control shown, reference;
    for (Control* c : {&shown, &reference}) {
        c->resize(400, 300);
        c->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c));
    }
    auto load = [](Control* c, const Bytes& rtf) {
        if constexpr (std::is_same_v<Control, RichTextBox>)
            c->setValue(rtf);
        else
            readRtf(rtf, c->document());
    };
    load(&shown, numberedList(3, {"xx", "yy"}));
    load(&reference, numberedList(1, {"aa", "bb", "xx", "yy"}));
    EXPECT_EQ(listLabel(shown.document()->findBlock(shown.document()->find(QStringLiteral("xx")).position())),
              QStringLiteral("3."));
    const QImage three = labelOf(&shown, QStringLiteral("xx"));
    EXPECT_FALSE(three.isNull());
    EXPECT_EQ(three, labelOf(&reference, QStringLiteral("xx"))) << where << ": \"3.\" as Qt draws it";
    EXPECT_EQ(labelOf(&shown, QStringLiteral("yy")), labelOf(&reference, QStringLiteral("yy"))) << where;
    EXPECT_NE(three, labelOf(&reference, QStringLiteral("aa"))) << where << ": not \"1.\"";
    // a list counted from 1 keeps Qt's own labels
    EXPECT_FALSE(hasOwnListLabel(reference.document()->findBlock(0)));
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS"))
        shown.viewport()->grab().save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") + QStringLiteral("/list_") +
                                      QLatin1String(where) + QStringLiteral(".png"));
}

TEST(RichDocument, ListsShowTheirStartNumber) {
    expectStartNumberShown<RichTextBox>("display");
    expectStartNumberShown<RichEdit>("editor");

    // editing: a new item after the last one is "5.", a level down and back up it is "5." again; the saved
    // document starts at 3
    RichEdit edit;
    readRtf(numberedList(3, {"xx", "yy"}), edit.document());
    QTextCursor c = edit.document()->find(QStringLiteral("yy"));
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertBlock();
    c.insertText(QStringLiteral("zz"));
    edit.setTextCursor(c);
    EXPECT_EQ(listLabel(c.block()), QStringLiteral("5."));
    EXPECT_TRUE(hasOwnListLabel(c.block()));
    ASSERT_TRUE(LISTLEVEL(&edit, 1));
    EXPECT_EQ(listLabel(edit.textCursor().block()), QStringLiteral("a."));
    EXPECT_FALSE(hasOwnListLabel(edit.textCursor().block())) << "a new level counts from 1 with Qt's labels";
    ASSERT_TRUE(LISTLEVEL(&edit, -1));
    EXPECT_EQ(listLabel(edit.textCursor().block()), QStringLiteral("5."));
    EXPECT_TRUE(hasOwnListLabel(edit.textCursor().block()));
    QTextDocument again;
    readRtf(writeRtf(edit.document()), &again);
    const QStringList lines = documentText(&again).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.mid(0, 3),
              QStringList({QStringLiteral("3.\txx"), QStringLiteral("4.\tyy"), QStringLiteral("5.\tzz")}));
}

// Links keep their target, show it as a tooltip in the editor and are never opened by the display box.
TEST(RichDocument, LinksKeepTheirTargetAndAreNotOpenedInTheDisplay) {
    RichTextBox box;
    EXPECT_FALSE(box.textInteractionFlags() & Qt::LinksAccessibleByMouse);
    EXPECT_FALSE(box.textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
    box.setValue(fixture(QStringLiteral("structure.rtf")));
    EXPECT_EQ(shapeOf(*box.document()).links, QStringList{QStringLiteral("https://example.org/table?x=1")});
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS")) {
        box.resize(700, 900);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.viewport()->grab().save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") +
                                    QStringLiteral("/display_structure.png"));
    }
    RichEdit edit;
    edit.resize(600, 400);
    readRtf("{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"https://example.org/a\"}{\\fldrslt here}} now}",
            edit.document());
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QTextCursor c(edit.document());
    c.setPosition(5);
    const QRect r = edit.cursorRect(c);
    EXPECT_EQ(edit.anchorAt(r.center() + QPoint(4, 0)), QStringLiteral("https://example.org/a"));
    QHelpEvent tip(QEvent::ToolTip, r.center() + QPoint(4, 0), edit.viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(edit.viewport(), &tip);
    QTRY_VERIFY(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("https://example.org/a"));
    QToolTip::hideText();
}

namespace {

// What LibreOffice reads from a document: counted from its flat XML conversion.
struct LoShape {
    int tables = 0, rows = 0, cellsWithText = 0, listItems = 0, pictures = 0, links = 0, objects = 0;
    QStringList paragraphs;
    QList<QByteArray> pictureData;
    QString error;
};

LoShape readFlatXml(const QString& path) {
    LoShape s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        s.error = QStringLiteral("no conversion: ") + path;
        return s;
    }
    QXmlStreamReader xml(&f);
    bool inBody = false;
    std::vector<QString> cellText; // of the cells being read, innermost last
    int paragraphDepth = 0;
    QString paragraph;
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        if (xml.isStartElement()) {
            if (name == u"office:body")
                inBody = true;
            if (!inBody)
                continue;
            if (name == u"table:table")
                ++s.tables;
            else if (name == u"table:table-row")
                ++s.rows;
            else if (name == u"table:table-cell")
                cellText.emplace_back();
            else if (name == u"text:list-item")
                ++s.listItems;
            else if (name == u"draw:frame")
                ++s.pictures;
            else if (name == u"text:a")
                ++s.links;
            else if (name == u"draw:object-ole")
                ++s.objects;
            else if (name == u"office:binary-data")
                s.pictureData.append(QByteArray::fromBase64(xml.readElementText().toLatin1()));
            else if (name == u"text:p" || name == u"text:h")
                ++paragraphDepth;
            else if (name == u"text:s" && paragraphDepth > 0)
                paragraph += QLatin1Char(' ');
        } else if (xml.isCharacters() && paragraphDepth > 0) {
            paragraph += xml.text();
            if (!cellText.empty())
                cellText.back() += xml.text();
        } else if (xml.isEndElement()) {
            if ((name == u"text:p" || name == u"text:h") && paragraphDepth > 0 && --paragraphDepth == 0) {
                if (!paragraph.trimmed().isEmpty())
                    s.paragraphs.append(paragraph.trimmed());
                paragraph.clear();
            } else if (name == u"table:table-cell" && !cellText.empty()) {
                if (!cellText.back().trimmed().isEmpty())
                    ++s.cellsWithText;
                cellText.pop_back();
            }
        }
    }
    return s;
}

// Both documents converted by one run of LibreOffice.
std::pair<LoShape, LoShape> libreOfficeShapes(const QString& first, const QString& second) {
    QTemporaryDir out;
    QProcess p;
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("--headless"),
             QStringLiteral("-env:UserInstallation=file://") + out.path() + QStringLiteral("/profile"),
             QStringLiteral("--convert-to"), QStringLiteral("fodt"), QStringLiteral("--outdir"), out.path(),
             first, second});
    if (!p.waitForFinished(300000)) {
        LoShape failed;
        failed.error = QStringLiteral("soffice did not finish");
        return {failed, failed};
    }
    auto converted = [&](const QString& document) {
        return readFlatXml(out.path() + QLatin1Char('/') + QFileInfo(document).completeBaseName() +
                           QStringLiteral(".fodt"));
    };
    return {converted(first), converted(second)};
}

} // namespace

// The round trip of a LibreOffice document: brought in as `import` does, opened and saved in the editor, read
// again by LibreOffice with the same tables, rows, cells, list items, pictures, links and text, each
// picture's bytes unchanged. (LibreOffice 7.4 writes a surplus empty cell after a nested table and reads it
// back as a cell; cells are compared by those that hold text.)
TEST(RichDocument, LibreOfficeReadsTheSavedDocumentAsItsOwn) {
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    QTemporaryDir dir;
    const QString original = QStringLiteral(EXAMICA_FIXTURES "/rtf/structure.rtf");
    // import: read and written as the editor saves
    QTextDocument imported;
    imported.setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    readRtf(fixture(QStringLiteral("structure.rtf")), &imported);
    const Bytes importedPath = to1251(dir.path() + QStringLiteral("/IMPORTED.RTF"));
    ASSERT_TRUE(fs::writeFileSafely(importedPath, writeRtf(&imported)));
    // opened and saved in the editor
    RichEdit edit;
    ASSERT_TRUE(LOADRTF(&edit, importedPath, 2));
    const QString saved = dir.path() + QStringLiteral("/saved.rtf");
    ASSERT_TRUE(SAVERTF(&edit, to1251(saved), 2));

    const auto [before, after] = libreOfficeShapes(original, saved);
    ASSERT_TRUE(before.error.isEmpty()) << before.error.toStdString();
    ASSERT_TRUE(after.error.isEmpty()) << after.error.toStdString();
    EXPECT_EQ(after.tables, before.tables);
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.cellsWithText, before.cellsWithText);
    EXPECT_EQ(after.listItems, before.listItems);
    EXPECT_EQ(after.pictures, before.pictures);
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.paragraphs, before.paragraphs);
    EXPECT_EQ(before.tables, 2);
    EXPECT_EQ(before.listItems, 9);
    EXPECT_EQ(before.pictures, 4);
    EXPECT_EQ(before.links, 1);
    ASSERT_EQ(after.pictureData.size(), before.pictureData.size());
    for (qsizetype i = 0; i < before.pictureData.size(); ++i)
        EXPECT_EQ(after.pictureData[i], before.pictureData[i]) << "picture " << i;
    // and our own reader finds every picture's bytes as they came in the saved file
    QTextDocument again;
    readRtf(fs::readFile(to1251(saved)), &again);
    expectStructure(again, "saved by the editor");
}

// An embedded object (here a spreadsheet, as Word embeds one) keeps its class, size and data through opening
// and saving in the editor, around the picture its result shows; LibreOffice still finds the object.
TEST(RichDocument, EmbeddedObjectsKeepTheirDataThroughSaving) {
    const Bytes original = fixture(QStringLiteral("object.rtf"));
    const size_t dataAt = original.find("{\\*\\objdata");
    ASSERT_NE(dataAt, Bytes::npos);
    const Bytes data = original.substr(dataAt, original.find('}', dataAt) - dataAt + 1);
    QTemporaryDir dir;
    const Bytes path = to1251(dir.path() + QStringLiteral("/OBJECT.RTF"));
    ASSERT_TRUE(fs::writeFileSafely(path, original));
    RichEdit edit;
    ASSERT_TRUE(LOADRTF(&edit, path, 2));
    const Shape s = shapeOf(*edit.document());
    ASSERT_EQ(s.pictures.size(), 1u);
    EXPECT_EQ(s.pictures[0].stringProperty(richprop::PictureKind), QStringLiteral("png"));
    EXPECT_NEAR(s.pictures[0].width(), 80, 1);
    const QString saved = dir.path() + QStringLiteral("/saved.rtf");
    ASSERT_TRUE(SAVERTF(&edit, to1251(saved), 2));
    const Bytes out = fs::readFile(to1251(saved));
    EXPECT_NE(out.find("{\\object\\objemb{\\*\\objclass Excel.Sheet.8}\\objw1200\\objh600"), Bytes::npos);
    EXPECT_NE(out.find(data), Bytes::npos) << "the object's data as it came";
    EXPECT_NE(out.find("{\\result {\\pict\\pngblip"), Bytes::npos);
    QTextDocument again;
    again.setDefaultFont(edit.document()->defaultFont());
    readRtf(out, &again);
    EXPECT_EQ(documentText(&again), documentText(edit.document()));
    EXPECT_EQ(writeRtf(&again), writeRtf(edit.document())) << "written twice alike";

    // objects kept only whole: not with binary data, not when their group does not close
    for (const char* broken : {"{\\rtf1 {\\object{\\*\\objdata \\bin2 ab}{\\result{\\pict\\pngblip ",
                               "{\\rtf1 {\\object{\\*\\objdata 0105}{\\result{\\pict\\pngblip "}) {
        SCOPED_TRACE(broken);
        const size_t pictAt = original.find("\\pngblip");
        const Bytes rtf =
            broken + original.substr(pictAt + 8, original.find('}', pictAt) - pictAt - 8) + "}}";
        QTextDocument doc;
        readRtf(rtf, &doc);
        const Shape b = shapeOf(doc);
        ASSERT_EQ(b.pictures.size(), 1u);
        EXPECT_FALSE(b.pictures[0].hasProperty(richprop::ObjectHead));
        EXPECT_EQ(writeRtf(&doc).find("\\object"), Bytes::npos);
    }

    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto [before, after] = libreOfficeShapes(QStringLiteral(EXAMICA_FIXTURES "/rtf/object.rtf"), saved);
    ASSERT_TRUE(after.error.isEmpty()) << after.error.toStdString();
    EXPECT_EQ(before.objects, 1);
    EXPECT_EQ(after.objects, 1);
    EXPECT_EQ(after.paragraphs, before.paragraphs);
}

// Editing: a table of R x C at the caret, rows and columns added and removed at the caret's cell, lists made
// and removed, Tab and Shift+Tab for the level; all of it saved as RTF and read back alike.
TEST(RichDocument, EditorMakesTablesAndListsAndSavesThem) {
    RichEdit edit;
    edit.document()->setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    edit.textCursor().insertText(QStringLiteral("before"));
    ASSERT_TRUE(TABLEINSERT(&edit, 2, 3));
    QTextTable* t = edit.textCursor().currentTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows(), 2);
    EXPECT_EQ(t->columns(), 3);
    edit.textCursor().insertText(QStringLiteral("a1"));
    EXPECT_TRUE(TABLEROWINSERT(&edit));
    EXPECT_TRUE(TABLECOLINSERT(&edit));
    EXPECT_EQ(t->rows(), 3);
    EXPECT_EQ(t->columns(), 4);
    EXPECT_EQ(t->format().columnWidthConstraints().size(), 4);
    EXPECT_TRUE(TABLECOLDELETE(&edit));
    EXPECT_EQ(t->columns(), 3);
    QTextCursor c = t->cellAt(2, 1).firstCursorPosition();
    edit.setTextCursor(c);
    EXPECT_TRUE(TABLEROWDELETE(&edit));
    EXPECT_EQ(t->rows(), 2);
    EXPECT_FALSE(TABLEINSERT(&edit, 0, 3));
    // a list after the table: two items, the second a level down by Tab, back up by Shift+Tab
    QTextCursor end(edit.document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("first"));
    edit.setTextCursor(end);
    LISTTOGGLE(&edit, true);
    end.insertBlock();
    end.insertText(QStringLiteral("second"));
    edit.setTextCursor(end);
    edit.resize(600, 400);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    const int levelOne = edit.cursorRect().left();
    QTest::keyClick(edit.viewport(), Qt::Key_Tab);
    EXPECT_EQ(edit.textCursor().currentList()->format().indent(), 2);
    const int levelTwo = edit.cursorRect().left();
    EXPECT_GT(levelTwo, levelOne);
    EXPECT_EQ(listLabel(edit.textCursor().block()), QStringLiteral("a."));
    const Bytes saved = writeRtf(edit.document());
    QTextDocument again;
    readRtf(saved, &again);
    const Shape s = shapeOf(again);
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0]->rows(), 2);
    EXPECT_EQ(s.tables[0]->columns(), 3);
    EXPECT_EQ(cellText(s.tables[0], 0, 0), QStringLiteral("a1"));
    EXPECT_GT(s.tables[0]->cellAt(0, 0).format().toTableCellFormat().topBorder(), 0) << "grid lines kept";
    EXPECT_EQ(s.labels, QStringList({QStringLiteral("1."), QStringLiteral("a.")}));
    QTest::keyClick(edit.viewport(), Qt::Key_Backtab);
    EXPECT_EQ(listLabel(edit.textCursor().block()), QStringLiteral("2."));
    EXPECT_EQ(edit.cursorRect().left(), levelOne) << "back where a first-level item stands";
    QTest::keyClick(edit.viewport(), Qt::Key_Tab);
    EXPECT_EQ(edit.cursorRect().left(), levelTwo) << "no deeper than the first time";
    LISTTOGGLE(&edit, true); // off again
    EXPECT_FALSE(edit.textCursor().currentList());
}

// Tab on the first item of a numbered list makes it the first item of a level below; Shift+Tab brings it back
// into its list, which counts 1, 2, 3 again.
TEST(RichDocument, FirstItemMovedDownAndBackRejoinsItsList) {
    RichEdit edit;
    readRtf("{\\rtf1 Steps:\\par{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}one\\par"
            "{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}two\\par"
            "{\\pntext 3.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}three\\par\\pard after}",
            edit.document());
    edit.setTextCursor(edit.document()->find(QStringLiteral("one")));
    QTest::keyClick(edit.viewport(), Qt::Key_Tab);
    EXPECT_EQ(shapeOf(*edit.document()).labels,
              QStringList({QStringLiteral("a."), QStringLiteral("1."), QStringLiteral("2.")}));
    QTest::keyClick(edit.viewport(), Qt::Key_Backtab);
    EXPECT_EQ(shapeOf(*edit.document()).labels,
              QStringList({QStringLiteral("1."), QStringLiteral("2."), QStringLiteral("3.")}));
}

// Rows and columns added to a table read from a document have the grid lines of the cells beside them, also
// at the table's right and bottom edges.
TEST(RichDocument, AddedRowsAndColumnsKeepTheGridLines) {
    const Bytes cell = "\\clbrdrt\\brdrs\\brdrw20\\clbrdrl\\brdrs\\brdrw20\\clbrdrb\\brdrs\\brdrw20"
                       "\\clbrdrr\\brdrs\\brdrw20";
    const Bytes row = "\\trowd" + cell + "\\cellx1500" + cell + "\\cellx3000";
    RichEdit edit;
    readRtf("{\\rtf1 " + row + "\\pard\\intbl a\\cell b\\cell\\row" + row +
                "\\pard\\intbl c\\cell d\\cell\\row\\pard after\\par}",
            edit.document());
    const QTextTable* t = shapeOf(*edit.document()).tables.at(0);
    edit.setTextCursor(t->cellAt(1, 1).firstCursorPosition());
    ASSERT_TRUE(TABLECOLINSERT(&edit));
    ASSERT_TRUE(TABLEROWINSERT(&edit));
    ASSERT_EQ(t->rows(), 3);
    ASSERT_EQ(t->columns(), 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const QTextTableCellFormat f = t->cellAt(r, c).format().toTableCellFormat();
            EXPECT_GT(f.topBorder(), 0) << r << "," << c;
            EXPECT_GT(f.rightBorder(), 0) << r << "," << c;
        }
}

// The clipboard carries RTF: what is copied comes back with its table and pictures' bytes, and RTF from
// LibreOffice is read by our reader.
TEST(RichDocument, ClipboardCarriesTablesListsAndPictures) {
    RichEdit from;
    readRtf(fixture(QStringLiteral("structure.rtf")), from.document());
    from.selectAll();
    std::unique_ptr<QMimeData> data(from.createMimeDataFromSelectionForTest());
    ASSERT_TRUE(data->hasFormat(QStringLiteral("text/rtf")));
    RichEdit to;
    to.insertFromMimeDataForTest(data.get());
    expectStructure(*to.document(), "pasted");
    // LibreOffice's clipboard: text/rtf beside HTML
    QMimeData lo;
    lo.setData(QStringLiteral("text/rtf"), fixtureBytes(QStringLiteral("structure.rtf")));
    lo.setHtml(QStringLiteral("<p>html</p>"));
    RichEdit other;
    other.insertFromMimeDataForTest(&lo);
    expectStructure(*other.document(), "pasted from LibreOffice");
}

// A paste that offers only HTML, as LibreOffice writes it, brings tables, lists, links and pictures as a
// paste of RTF does. Pictures come from data: URIs and regular local files only; one on the network or a
// file: URL that names no regular file is left out, never fetched.
TEST(RichDocument, PasteOfHtmlOnlyKeepsTablesListsPicturesAndLinks) {
    QFile page(QStringLiteral(EXAMICA_FIXTURES "/rtf/structure.clipboard.htm"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    QString html = QString::fromUtf8(page.readAll());
    const QString sources[] = {
        QUrl::fromLocalFile(QStringLiteral(EXAMICA_FIXTURES "/rtf/structure.jpg")).toString(),
        QStringLiteral("data:image/png;base64,") +
            QString::fromLatin1(fixtureBytes(QStringLiteral("structure.png")).toBase64()),
        QStringLiteral("https://example.org/picture.gif"),
        QUrl::fromLocalFile(QStringLiteral(EXAMICA_FIXTURES "/rtf")).toString(),
    };
    const QRegularExpression src(QStringLiteral("src=\"structure_html_[0-9a-f]+\\.[a-z]+\""));
    for (const QString& to : sources) {
        const QRegularExpressionMatch m = src.match(html);
        ASSERT_TRUE(m.hasMatch());
        html.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("src=\"") + to + QLatin1Char('"'));
    }
    QMimeData clip;
    clip.setHtml(html);
    RichEdit edit;
    edit.insertFromMimeDataForTest(&clip);
    for (const QTextDocument* doc :
         {static_cast<const QTextDocument*>(edit.document()), static_cast<const QTextDocument*>(nullptr)}) {
        QTextDocument again;
        if (!doc) {
            readRtf(writeRtf(edit.document()), &again);
            doc = &again;
        }
        SCOPED_TRACE(doc == edit.document() ? "pasted" : "saved and read again");
        const Shape s = shapeOf(*doc);
        ASSERT_EQ(s.tables.size(), 2u);
        const QTextTable* outer = s.tables[0];
        EXPECT_EQ(outer->rows(), 4);
        EXPECT_EQ(outer->cellAt(0, 0).columnSpan(), outer->columns()) << "the merged header";
        EXPECT_EQ(cellText(outer, 0, 0), u("Свойства элементов"));
        EXPECT_EQ(outer->cellAt(1, 0).rowSpan(), 2);
        EXPECT_EQ(s.tables[1]->parentFrame(), outer);
        EXPECT_GT(outer->cellAt(1, 1).format().toTableCellFormat().topBorder(), 0) << "grid lines";
        EXPECT_NEAR(outer->format().cellPadding(), 3.84, 0.5) << "padding: 0.04in";
        EXPECT_EQ(s.labels,
                  QStringList({u("•"), u("◦"), u("◦"), u("•"), u("1."), u("2."), u("a."), u("b."), u("3.")}));
        ASSERT_EQ(s.pictures.size(), 2u);
        EXPECT_EQ(s.pictures[0].stringProperty(richprop::PictureKind), QStringLiteral("jpeg"));
        EXPECT_EQ(s.pictures[0].property(richprop::PictureBytes).toByteArray(),
                  fixtureBytes(QStringLiteral("structure.jpg")));
        EXPECT_EQ(s.pictures[1].property(richprop::PictureBytes).toByteArray(),
                  fixtureBytes(QStringLiteral("structure.png")));
        EXPECT_NEAR(s.pictures[0].width(), 96, 1);
        EXPECT_FALSE(
            doc->resource(QTextDocument::ImageResource, QUrl(s.pictures[1].name())).value<QImage>().isNull());
        EXPECT_EQ(s.links, QStringList{QStringLiteral("https://example.org/table?x=1")});
    }
}

// A picture pasted with only a width is saved with the height its proportions give, as the display shows it.
TEST(RichDocument, PictureWithOnlyAWidthKeepsItsProportions) {
    QTextDocument doc;
    QImage image(90, 60, QImage::Format_RGB32);
    image.fill(Qt::blue);
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pasted.png")), image);
    QTextImageFormat f;
    f.setName(QStringLiteral("pasted.png"));
    f.setWidth(60);
    QTextCursor(&doc).insertImage(f);
    const Bytes out = writeRtf(&doc);
    EXPECT_NE(out.find("\\picwgoal900\\pichgoal600"), Bytes::npos) << out.substr(0, 400);
    QTextDocument again;
    readRtf(out, &again);
    const Shape s = shapeOf(again);
    ASSERT_EQ(s.pictures.size(), 1u);
    EXPECT_EQ(s.pictures[0].width(), 60);
    EXPECT_EQ(s.pictures[0].height(), 40);
}

namespace {

// A project document with a header of the given title, then lists, fonts and colours enough to fill any
// table that stands before the text: `lists` lists of two items each, the even ones numbered with an item a
// level down, every run of text in a font and a colour of its own.
void makeLargeHeaderDocument(QTextDocument* doc, const QString& title, int lists, int fonts, int colours) {
    doc->setDefaultFont(QFont(QStringLiteral("Times New Roman"), 12));
    QTextCursor c(doc);
    c.insertText(QStringLiteral("<TITLE:") + title + QStringLiteral(":3:10 TITLE>"));
    c.insertBlock();
    c.insertText(QStringLiteral("<QUE1:S") + u("ответ"));
    int run = 0;
    auto insertRun = [&](const QString& text) {
        QTextCharFormat f;
        if (fonts > 0)
            f.setFontFamilies({QStringLiteral("Font Family Number %1").arg(run % fonts)});
        if (colours > 0)
            f.setForeground(QColor::fromRgb(QRgb(0x010203u * unsigned(run % colours + 1))));
        ++run;
        c.insertText(text, f);
    };
    for (int i = 0; i < std::max({fonts, colours}); ++i) {
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertRun(u("Строка %1").arg(i));
    }
    for (int l = 0; l < lists; ++l) {
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.insertText(u("Между списками"));
        QTextListFormat lf;
        lf.setStyle(l % 2 ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
        lf.setIndent(1);
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.createList(lf);
        insertRun(QStringLiteral("first %1").arg(l));
        c.insertBlock();
        insertRun(QStringLiteral("second %1").arg(l));
        if (l % 2) {
            QTextListFormat sub;
            sub.setStyle(QTextListFormat::ListLowerAlpha);
            sub.setIndent(2);
            c.insertBlock();
            c.createList(sub);
            insertRun(QStringLiteral("sub %1").arg(l));
        }
    }
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    c.insertText(QStringLiteral("QUE1>"));
}

} // namespace

// Whatever a document holds before its text (many lists, a long font and colour table), the project header
// that the program writes ends within the file's first 1024 bytes, where the project list reads it; the
// lists still reach our reader, a question's display and LibreOffice.
TEST(RichDocument, TheProjectHeaderStaysInTheFirstKilobyte) {
    // the longest title a header line holds in practice: Cyrillic letters, each written as an escape
    const QString longTitle = QString(u("Ж")).repeated(60);
    const struct {
        const char* name;
        int lists, fonts, colours;
        bool headerTablesFirst; // the lists stand before the text, as Word itself writes them
    } cases[] = {
        {"one bullet list", 1, 0, 0, false},
        {"no lists", 0, 3, 3, true},
        {"twenty lists", 20, 0, 0, false},
        {"twenty lists, forty fonts, forty colours", 20, 40, 40, false},
    };
    QTemporaryDir dir;
    QString largest;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QTextDocument doc;
        makeLargeHeaderDocument(&doc, longTitle, k.lists, k.fonts, k.colours);
        const Bytes rtf = writeRtf(&doc);
        const size_t end = rtf.find("TITLE>");
        ASSERT_NE(end, Bytes::npos);
        EXPECT_LE(end + 6, 1024u);
        const Header h = readHeader(CLEARBNK(rtf.substr(0, 1024)));
        EXPECT_TRUE(h.found);
        EXPECT_EQ(h.tokens, 4);
        EXPECT_EQ(h.title, to1251(longTitle));
        EXPECT_EQ(h.questions, 3);
        EXPECT_EQ(h.minutes, 10);
        if (k.headerTablesFirst)
            EXPECT_LT(rtf.find("{\\fonttbl"), end);
        // read back whole: the same lists and labels
        QTextDocument again;
        again.setDefaultFont(doc.defaultFont());
        readRtf(rtf, &again);
        const Shape before = shapeOf(doc), after = shapeOf(again);
        EXPECT_EQ(after.listItems, before.listItems);
        EXPECT_EQ(after.labels, before.labels);
        EXPECT_EQ(documentText(&again), documentText(&doc));
        EXPECT_EQ(writeRtf(&again), rtf) << "written again alike";
        // a question shown as the prologue and its fragment still numbers its list
        if (k.lists >= 2) {
            const size_t second = rtf.find("second 1");
            ASSERT_NE(second, Bytes::npos);
            const size_t from = rtf.rfind("\\pard", rtf.rfind("\\pard", second) - 1);
            QTextDocument shown;
            readRtf(prologueOf(rtf) + rtf.substr(from, rtf.find("QUE1>") - from), &shown);
            const Shape s = shapeOf(shown);
            ASSERT_GE(s.labels.size(), 3);
            EXPECT_EQ(s.labels.mid(0, 3),
                      QStringList({QStringLiteral("1."), QStringLiteral("2."), QStringLiteral("a.")}));
        }
        largest = dir.path() + QStringLiteral("/largest.rtf");
        ASSERT_TRUE(fs::writeFileSafely(to1251(largest), rtf));
    }
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    // LibreOffice reads the largest one with its lists, their items and its text
    QTextDocument doc;
    makeLargeHeaderDocument(&doc, longTitle, 20, 40, 40);
    QStringList paragraphs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        paragraphs.append(b.text());
    const QString copy = dir.path() + QStringLiteral("/copy.rtf");
    ASSERT_TRUE(QFile::copy(largest, copy));
    const auto [got, unused] = libreOfficeShapes(largest, copy);
    ASSERT_TRUE(got.error.isEmpty()) << got.error.toStdString();
    EXPECT_EQ(got.listItems, 50);
    EXPECT_EQ(got.paragraphs, paragraphs);
}

namespace {

// An editor holding the given items, each (level, numbered): first all of them as a bulleted list at their
// levels, then "Нумерованный список" on each numbered one, as a teacher would click it.
void typeList(RichEdit* edit, const std::vector<std::pair<int, bool>>& items) {
    QTextCursor c(edit->document());
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            c.insertBlock();
        c.insertText(QStringLiteral("item %1").arg(i + 1));
        edit->setTextCursor(c);
        if (i == 0)
            LISTTOGGLE(edit, false);
        for (int l = edit->textCursor().currentList()->format().indent(); l < items[i].first; ++l)
            LISTLEVEL(edit, 1);
        for (int l = edit->textCursor().currentList()->format().indent(); l > items[i].first; --l)
            LISTLEVEL(edit, -1);
        c = edit->textCursor();
    }
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].second) {
            edit->setTextCursor(QTextCursor(edit->document()->findBlockByNumber(int(i))));
            LISTTOGGLE(edit, true);
        }
}

} // namespace

// "Нумерованный список" on some items of a bulleted list numbers those items only, at their level; what the
// editor shows is what is saved and read back, a numbered sub-list after a bulleted one included.
TEST(RichDocument, ListKindChangesOnlyTheChosenItemsAndIsSavedAsShown) {
    const struct {
        const char* name;
        std::vector<std::pair<int, bool>> items; // level, numbered
        QStringList labels;
    } cases[] = {
        {"one item of three", {{1, false}, {1, true}, {1, false}}, {u("•"), u("1."), u("•")}},
        {"a numbered sub-item under bullets", {{1, false}, {2, true}, {1, false}}, {u("•"), u("a."), u("•")}},
        {"a bulleted sub-list, then a numbered one",
         {{1, false}, {2, false}, {1, false}, {2, true}, {2, true}},
         {u("•"), u("◦"), u("•"), u("a."), u("b.")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RichEdit edit;
        typeList(&edit, k.items);
        EXPECT_EQ(shapeOf(*edit.document()).labels, k.labels);
        QTextDocument again;
        readRtf(writeRtf(edit.document()), &again);
        EXPECT_EQ(shapeOf(again).labels, k.labels);
    }
}

// A new table is typed in the text's font; Tab and Shift+Tab go from cell to cell, Tab in the last cell adds
// a row; the table-size dialog shows its whole title.
TEST(RichDocument, NewTablesTakeTheTextFontAndTabMovesBetweenCells) {
    RichEdit edit;
    edit.document()->setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    QTextCharFormat times;
    times.setFontFamilies({QStringLiteral("Times New Roman")});
    times.setFontPointSize(12);
    QTextCursor c(edit.document());
    c.insertText(QStringLiteral("text "), times);
    edit.setTextCursor(c);
    ASSERT_TRUE(TABLEINSERT(&edit, 1, 2));
    edit.resize(600, 400);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QTest::keyClicks(edit.viewport(), QStringLiteral("a"));
    QTest::keyClick(edit.viewport(), Qt::Key_Tab);
    QTest::keyClicks(edit.viewport(), QStringLiteral("b"));
    QTest::keyClick(edit.viewport(), Qt::Key_Tab); // the last cell: a new row
    QTest::keyClicks(edit.viewport(), QStringLiteral("c"));
    QTest::keyClick(edit.viewport(), Qt::Key_Backtab); // back across the rows
    QTest::keyClicks(edit.viewport(), QStringLiteral("B"));
    QTextTable* t = edit.textCursor().currentTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows(), 2);
    EXPECT_EQ(cellText(t, 0, 0), QStringLiteral("a"));
    EXPECT_EQ(cellText(t, 0, 1), QStringLiteral("B")) << "the cell's text selected and typed over";
    EXPECT_EQ(cellText(t, 1, 0), QStringLiteral("c"));
    const QTextCharFormat typed =
        t->cellAt(0, 0).firstCursorPosition().block().begin().fragment().charFormat();
    EXPECT_EQ(typed.fontFamilies().toStringList(), QStringList{QStringLiteral("Times New Roman")});
    EXPECT_EQ(typed.fontPointSize(), 12);
    // saved and read back in that font
    QTextDocument again;
    readRtf(writeRtf(edit.document()), &again);
    EXPECT_NE(documentText(&again).indexOf(QStringLiteral("a\tB")), -1) << documentText(&again).toStdString();
    // and as wide as the text, as it was made, not a page's width in pixels
    QTextTable* back = nullptr;
    for (QTextFrame* f : again.rootFrame()->childFrames())
        if ((back = qobject_cast<QTextTable*>(f)))
            break;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format().width().type(), QTextLength::PercentageLength);
    EXPECT_NEAR(back->format().width().rawValue(), 100, 0.01);
    ASSERT_EQ(back->format().columnWidthConstraints().size(), 2);
    for (const QTextLength& column : back->format().columnWidthConstraints()) {
        EXPECT_EQ(column.type(), QTextLength::PercentageLength);
        EXPECT_NEAR(column.rawValue(), 50, 0.1);
    }

    WhenModal size(QStringLiteral("TableSize"), [](QWidget* d) {
        const int needed = d->fontMetrics().horizontalAdvance(d->windowTitle());
        const bool wide = d->width() > needed + 100;
        static_cast<QDialog*>(d)->reject();
        return wide;
    });
    EXPECT_EQ(ASKTABLESIZE(&edit), std::make_pair(0, 0));
    EXPECT_TRUE(size.ok());
}

// Older and Word lists read as their labels say: a \pnlvlbody sub-item indented under an item is a level
// down and the items after it count on; an empty paragraph Word leaves with a list's formatting but no label
// is no item.
TEST(RichDocument, ListsNumberAsTheirLabelsSay) {
    const Bytes listTable = "{\\*\\listtable{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1{"
                            "\\leveltext\\'02\\'00.;}"
                            "{\\levelnumbers\\'01;}}\\listid1}}{\\*\\listoverridetable{"
                            "\\listoverride\\listid1\\listoverridecount0\\ls1}}";
    const struct {
        const char* name;
        Bytes rtf;
        QStringList labels;
        QString text;
    } cases[] = {
        {"a \\pnlvlbody sub-item",
         "{\\rtf1 {\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}\\li720\\fi-360 one\\par"
         "\\pard{\\pntext a.\\tab}{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxta .}}\\li1440\\fi-360 sub\\par"
         "\\pard{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}\\li720\\fi-360 two\\par\\pard "
         "after}",
         {u("1."), u("a."), u("2.")},
         u("1.\tone\na.\tsub\n2.\ttwo\nafter")},
        {"a Word list with an empty paragraph after it",
         "{\\rtf1 " + listTable +
             "\\pard\\ls1{\\listtext 1.\\tab}one\\par{\\listtext 2.\\tab}two\\par\\pard\\ls1\\par\\pard "
             "after}",
         {u("1."), u("2.")},
         u("1.\tone\n2.\ttwo\n\nafter")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QTextDocument doc;
        readRtf(k.rtf, &doc);
        EXPECT_EQ(shapeOf(doc).labels, k.labels);
        EXPECT_EQ(documentText(&doc), k.text);
    }
}

// Word nests a list inside another list's item by indent alone: in its document the dashes under "1. a" are
// the first level of a list of their own, indented past the item. They stay one level below that item, on
// reading and after saving, and the numbered items after them go on at their own level.
TEST(RichDocument, AListIndentedUnderAnotherListsItemNestsInIt) {
    QTextDocument doc;
    readRtf(fixture(QStringLiteral("word.rtf")), &doc);
    const auto levels = [](const QTextDocument& d) {
        std::vector<std::pair<QString, int>> items;
        for (QTextBlock b = d.begin(); b.isValid(); b = b.next())
            if (b.textList())
                items.emplace_back(b.text(), b.textList()->format().indent());
        return items;
    };
    const std::vector<std::pair<QString, int>> expected = {
        {u("a"), 2}, {u("aa"), 3}, {u("ab"), 3}, {u("b"), 2}, {u("c"), 2}};
    EXPECT_EQ(levels(doc), expected);
    // and the dashes are dashes, as Word's list says, not Qt's discs
    EXPECT_EQ(shapeOf(doc).labels, (QStringList{u("1."), u("-"), u("-"), u("2."), u("3.")}));
    QTextDocument again;
    readRtf(writeRtf(&doc), &again);
    EXPECT_EQ(levels(again), expected);
    EXPECT_EQ(shapeOf(again).labels, shapeOf(doc).labels);
}

// The text of a document keeps every cell in its column: a cell under a merge from above stands empty, and
// the rows of a table nested in a cell follow its row, each a line of its own.
TEST(RichDocument, DocumentTextKeepsCellsInTheirColumns) {
    const Bytes rtf = "{\\rtf1 start\\par \\trowd\\clvmgf\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl "
                      "A\\cell B\\cell C\\cell\\row"
                      "\\trowd\\clvmrg\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl\\cell E\\cell "
                      "\\pard\\intbl\\itap2 x\\nestcell "
                      "y\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}"
                      "\\pard\\intbl\\itap2 z\\nestcell "
                      "w\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}"
                      "\\pard\\intbl F\\cell\\row\\pard end}";
    QTextDocument doc;
    readRtf(rtf, &doc);
    EXPECT_EQ(documentText(&doc), QStringLiteral("start\nA\tB\tC\n\tE\tF\nx\ty\nz\tw\nend"));
}

// What the program does not show it keeps and writes back: the page set-up, the headers and footers with
// their pictures; paragraph spacing is shown and written back.
TEST(RichDocument, PageSetUpHeadersAndSpacingAreWrittenBack) {
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const Bytes header =
        "{\\header \\pard\\qc {\\pict\\pngblip\\picw4\\pich4 " + png.toHex().toStdString() + "}\\par}";
    const Bytes footer = "{\\footer \\pard page footer\\par}";
    const Bytes rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\paperw16838\\paperh11906\\margl1134"
        "\\margr1134\\landscape" +
        header + footer +
        "\\pard\\sb120\\sa240\\sl360\\slmult1 spaced\\par\\pard\\sl-300\\slmult0 exact\\par\\pard "
        "plain}";
    QTextDocument doc;
    readRtf(rtf, &doc);
    EXPECT_EQ(documentText(&doc), QStringLiteral("spaced\nexact\nplain")) << "headers and footers not shown";
    const QTextBlockFormat spaced = doc.begin().blockFormat();
    EXPECT_NEAR(spaced.topMargin(), 8, 0.01);
    EXPECT_NEAR(spaced.bottomMargin(), 16, 0.01);
    EXPECT_EQ(spaced.lineHeightType(), QTextBlockFormat::ProportionalHeight);
    EXPECT_NEAR(spaced.lineHeight(), 150, 0.01);
    EXPECT_EQ(doc.begin().next().blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
    EXPECT_EQ(doc.lastBlock().blockFormat().topMargin(), 0);
    const Bytes out = writeRtf(&doc);
    for (const Bytes& kept :
         {Bytes("\\paperw16838\\paperh11906\\margl1134\\margr1134\\landscape"), header, footer,
          Bytes("\\sb120\\sa240\\sl360\\slmult1"), Bytes("\\sl-300\\slmult0 exact")})
        EXPECT_NE(out.find(kept), Bytes::npos) << kept;
    QTextDocument again;
    readRtf(out, &again);
    EXPECT_EQ(writeRtf(&again), out) << "written again alike";

    // a table's row heights, cell padding and vertical alignment; the alignment is shown
    QTextDocument table;
    readRtf("{\\rtf1 \\trowd\\trrh-600\\clvertalc\\clpadl200\\clpadfl3\\cellx2000\\clvertalb\\cellx4000"
            "\\pard\\intbl a\\cell b\\cell\\row\\pard end}",
            &table);
    const Shape ts = shapeOf(table);
    ASSERT_EQ(ts.tables.size(), 1u);
    EXPECT_EQ(ts.tables[0]->cellAt(0, 0).format().verticalAlignment(), QTextCharFormat::AlignMiddle);
    EXPECT_EQ(ts.tables[0]->cellAt(0, 1).format().verticalAlignment(), QTextCharFormat::AlignBottom);
    // shown: beside a taller cell, the middle one's text stands lower than the top one's, the bottom one's lower
    QTextDocument shown;
    readRtf("{\\rtf1 \\trowd\\cellx2000\\clvertalc\\cellx4000\\clvertalb\\cellx6000"
            "\\pard\\intbl a\\par a\\par a\\par a\\cell b\\cell c\\cell\\row\\pard end}",
            &shown);
    shown.setTextWidth(600);
    auto top = [&](const QString& text) {
        for (QTextBlock b = shown.begin(); b.isValid(); b = b.next())
            if (b.text() == text)
                return shown.documentLayout()->blockBoundingRect(b).top();
        return -1.0;
    };
    EXPECT_GT(top(QStringLiteral("b")), top(QStringLiteral("a")) + 10);
    EXPECT_GT(top(QStringLiteral("c")), top(QStringLiteral("b")) + 10);
    const Bytes tableOut = writeRtf(&table);
    for (const Bytes& kept :
         {Bytes("\\trrh-600"), Bytes("\\clvertalc\\clpadl200\\clpadfl3\\cellx"), Bytes("\\clvertalb\\cellx")})
        EXPECT_NE(tableOut.find(kept), Bytes::npos) << kept << "\n" << tableOut;

    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    // LibreOffice reads the page as landscape A4 with its header picture and footer
    QTemporaryDir dir;
    const QString saved = dir.path() + QStringLiteral("/saved.rtf");
    ASSERT_TRUE(fs::writeFileSafely(to1251(saved), out));
    QProcess p;
    p.start(QStringLiteral("soffice"),
            {QStringLiteral("--headless"),
             QStringLiteral("-env:UserInstallation=file://") + dir.path() + QStringLiteral("/profile"),
             QStringLiteral("--convert-to"), QStringLiteral("fodt"), QStringLiteral("--outdir"), dir.path(),
             saved});
    ASSERT_TRUE(p.waitForFinished(300000));
    QFile f(dir.path() + QStringLiteral("/saved.fodt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(xml.contains(QStringLiteral("style:print-orientation=\"landscape\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("fo:page-width=\"11.6929in\"")) ||
                xml.contains(QStringLiteral("fo:page-width=\"29.7")))
        << "A4 across";
    const qsizetype headerAt = xml.indexOf(QStringLiteral("<style:header>"));
    ASSERT_GE(headerAt, 0);
    EXPECT_GT(xml.indexOf(QStringLiteral("<draw:image"), headerAt), headerAt) << "the header's picture";
    EXPECT_TRUE(xml.contains(QStringLiteral("page footer")));
}

// Word's clip-art copies bitmaps through masks (raster operations): inside a document such a picture is drawn
// as it is drawn alone, not as a black square.
TEST(RichDocument, MaskedMetafileInADocumentLooksAsItDoesAlone) {
    const QByteArray wmf = metafile::maskedWmf();
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Times New Roman;}}\\pard "
                           "{\\pict\\wmetafile8\\picw3175\\pich3175\\picwgoal1800\\pichgoal1800 " +
                           wmf.mid(22).toHex() + "}\\par}";
    QTextDocument doc;
    readRtf(fromQByteArray(rtf), &doc);
    const Shape s = shapeOf(doc);
    ASSERT_EQ(s.pictures.size(), 1u);
    const QImage shown =
        doc.resource(QTextDocument::ImageResource, QUrl(s.pictures[0].name())).value<QImage>();
    ASSERT_EQ(shown.size(), QSize(120, 120));
    QImage inDocument(shown.size(), QImage::Format_RGB32);
    inDocument.fill(Qt::white);
    QPainter(&inDocument).drawImage(0, 0, shown);
    const QImage alone = Picture::fromData(wmf, QStringLiteral("bulb.wmf")).render(shown.size());
    int most = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x) {
            const QRgb p = alone.pixel(x, y), q = inDocument.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    EXPECT_LE(most, 3);
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS")) {
        inDocument.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") +
                        QStringLiteral("/bulb_in_document.png"));
        alone.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") + QStringLiteral("/bulb_alone.png"));
    }
    EXPECT_GT(qRed(inDocument.pixel(40, 40)), 200) << "the bulb is yellow, not black";
    EXPECT_EQ(qAlpha(shown.pixel(20, 20)), 0) << "around the bulb the page shows through";
}

// Word writes rows whose cell edges differ by a few twips. Shown, near-equal edges meet as word processors
// draw them (Qt would give the sliver of a column between them half the width of the cell that spans it);
// edges further apart stay apart. The document itself keeps every edge.
TEST(RichDocument, NearEqualCellEdgesOfRowsMeetInTheDisplay) {
    const Bytes sides = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                        "\\clbrdrr\\brdrs\\brdrw10";
    struct Case {
        int shift; // twips the second row's first edge lies right of the first row's
        bool meet;
    } cases[] = {{15, true}, {-15, true}, {30, true}, {5, true}, {600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        const Bytes edge = std::to_string(2000 + c.shift);
        const Bytes rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\f0\\fs20 "
                          "\\trowd\\trgaph108" +
                          sides + "\\cellx2000" + sides + "\\cellx4000" + sides +
                          "\\cellx6000\\pard\\intbl first\\cell second cell words\\cell third\\cell\\row"
                          "\\trowd\\trgaph108" +
                          sides + "\\cellx" + edge + sides + "\\cellx4000" + sides +
                          "\\cellx6000\\pard\\intbl Pneumonoultramicroscopic\\cell lower second\\cell lower "
                          "third\\cell\\row\\pard after\\par}";
        RichTextBox box;
        box.resize(600, 300);
        box.setValue(rtf);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        const Shape s = shapeOf(*box.document());
        ASSERT_EQ(s.tables.size(), 1u);
        const QTextTable* t = s.tables[0];
        // where the second cell of each row begins: the left side of its first line
        auto secondCellLeft = [&](int row) {
            const QTextTableCell first = t->cellAt(row, 0);
            const QTextTableCell cell = t->cellAt(row, first.column() + first.columnSpan());
            return box.document()
                ->documentLayout()
                ->blockBoundingRect(cell.firstCursorPosition().block())
                .left();
        };
        const qreal apart = std::abs(secondCellLeft(1) - secondCellLeft(0));
        if (c.meet)
            EXPECT_LE(apart, 1.0) << "near-equal edges meet";
        else
            EXPECT_GE(apart, 30.0) << "edges 40 pixels apart stay apart";
        // the document as read for saving keeps the edge where it was
        QTextDocument kept;
        readRtf(rtf, &kept);
        const QTextTable* whole = shapeOf(kept).tables.at(0);
        EXPECT_EQ(cellEdges(whole, 1).front(), 2000 + c.shift);
    }
}

// A table wider than the box can be scrolled to whether lines are wrapped or not, and switching the wrapping
// shows the text from its left side.
TEST(RichDocument, WideTableCanBeScrolledToWithLinesWrappedOrNot) {
    Bytes rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 A line of text above the table\\par\\trowd";
    for (int edge = 1500; edge <= 12000; edge += 1500)
        rtf += "\\cellx" + std::to_string(edge);
    rtf += "\\pard\\intbl";
    for (int c = 1; c <= 8; ++c)
        rtf += " column" + std::to_string(c) + "\\cell";
    rtf += "\\row\\pard after\\par}";
    for (const bool scrolling : {true, false}) {
        SCOPED_TRACE(scrolling);
        RichTextBox box;
        box.setHorizontalScrolling(scrolling);
        box.resize(400, 200);
        box.setValue(rtf);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QScrollBar* bar = box.horizontalScrollBar();
        QTRY_VERIFY(bar->maximum() >= 800 - 400);
        EXPECT_TRUE(bar->isVisible()) << "the eighth column, 800 pixels from the left, can be reached";
        bar->setValue(bar->maximum());
        box.setHorizontalScrolling(!scrolling);
        EXPECT_EQ(bar->value(), 0) << "the first columns show again";
        QTRY_VERIFY(bar->maximum() >= 800 - 400);
    }
}

// Qt lays out a nested table twice for each table around it. The display reads tables nested four deep at
// most (deeper text goes into the cells of the fourth level), so that a document of deeply nested tables is
// laid out in about the time of its text; reading for editing and saving keeps every level.
TEST(RichDocument, DisplayKeepsTablesNestedFourDeepAtMost) {
    const Bytes rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\trowd\\cellx6000\\pard\\intbl\\itap12 deep "
        "text\\nestcell{\\*\\nesttableprops\\trowd\\cellx5000\\nestrow}\\pard\\intbl\\itap1 outer"
        "\\cell\\row\\pard after\\par}";
    auto depthOf = [](const QTextDocument& doc) {
        int deepest = 0;
        std::function<void(const QTextFrame*, int)> walk = [&](const QTextFrame* f, int depth) {
            for (const QTextFrame* child : f->childFrames()) {
                const int d = depth + (qobject_cast<const QTextTable*>(child) ? 1 : 0);
                deepest = std::max(deepest, d);
                walk(child, d);
            }
        };
        walk(doc.rootFrame(), 0);
        return deepest;
    };
    QTextDocument kept;
    readRtf(rtf, &kept);
    EXPECT_EQ(depthOf(kept), 12);
    RichTextBox box;
    box.resize(500, 300);
    box.setValue(rtf);
    EXPECT_EQ(depthOf(*box.document()), kDisplayTableLevels);
    EXPECT_FALSE(box.document()->find(QStringLiteral("deep text")).isNull());
    EXPECT_FALSE(box.document()->find(QStringLiteral("after")).isNull());
}
