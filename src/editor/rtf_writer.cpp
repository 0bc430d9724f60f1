/*
 * Turns a QTextDocument into RTF bytes, or into plain text in code page 1251. A Writer walks the
 * blocks once to number their fonts and colours, then walks the frame tree and builds the body,
 * and only then puts the header tables around it, because list entries and cell colours are still
 * being added while the body grows. While it writes, it keeps the state that an RTF reader would
 * have at that point (run format, paragraph format, table level, open link), so that only
 * differences go out. Table cells and nested tables go back through the same item and block
 * methods as the outer text, with a higher level.
 */
#include "editor/rtf_writer.h"

#include "editor/rich_document.h"

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <cmath>
#include <map>
#include <unordered_map>

namespace examica {
namespace {

// The character format as RTF counts it. font is a position in m_fonts; fg and bg are colour table
// numbers, where 0 is the table's empty first entry, the reader's default colour. The initial
// values are what a reader holds before any run sets something else, apart from font and size,
// which run() sets.
struct RunState {
    int font = 0;
    int size = 0; // half-points
    bool bold = false, italic = false, underline = false, strike = false;
    int fg = 0, bg = 0;
};

// Good for one run() only: the body, the tables and the tracked state pile up and are not reset.
// It keeps a plain pointer to the document and uses list addresses as keys, so the document must
// outlive it and stay unchanged meanwhile.
class Writer {
  public:
    explicit Writer(const QTextDocument* doc) : m_doc(doc) {
        m_defaultFamily = doc->defaultFont().family();
        // pointSizeF() is not positive for a font sized in pixels; 9 points stand in then.
        // Doubling gives RTF's half-points, so 10.5 points become 21.
        const qreal pt = doc->defaultFont().pointSizeF();
        m_defaultSize = int(std::lround((pt > 0 ? pt : 9) * 2));
    }

    // The order matters: default font, first pass, body, assembly. The body refers to fonts and
    // colours by number, and numbers once given never change, so tables written last fit the words
    // written earlier.
    Bytes run() {
        // Takes number 0 for the default family, which \deff0 in the header and the \f0 of the
        // first paragraph rely on.
        fontIndex(m_defaultFamily);
        // first pass: fonts and colours
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                stateOf(it.fragment().charFormat());
        // A guess of two bytes a character to spare reallocations; the body may still grow past
        // it.
        m_body.reserve(size_t(m_doc->characterCount()) * 2);
        // Must agree with the \f0\fs words that writeBlock() puts into the first paragraph, or the
        // first run would leave out a change it needs.
        m_current.font = 0;
        m_current.size = m_defaultSize;
        writeFrame(m_doc->rootFrame(), 0);
        // Comes after the body because cell borders, cell backgrounds and lists get their numbers
        // only while tables and paragraphs are written.
        return assemble();
    }

  private:
    // The RTF header (fonts, colours, lists) and the text. A project's readers find its header
    // "<TITLE:…TITLE>" in the first 1024 bytes of the file, so a table that would push its end past them goes
    // right after the paragraph that ends it, where Word and LibreOffice still read it: the headers and
    // footers first, then the lists, then the colours, then the fonts, as the displays of a question need the
    // fonts and colours of the part before the header most.
    Bytes assemble() {
        const Bytes opening = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049";
        const Bytes fonts = fontTable(), colours = colourTable(), lists = listTables();
        // the page set-up and the headers and footers, kept as they came
        const QTextFrameFormat root = m_doc->rootFrame()->frameFormat();
        // A missing property gives an empty byte array, so a document that never had these groups
        // adds nothing here.
        const Bytes page = root.property(richprop::PageWords).toByteArray().toStdString();
        const Bytes kept = root.property(richprop::KeptGroups).toByteArray().toStdString();
        const Bytes textStart = "\r\n\\viewkind4\\uc1";
        // The search works on finished RTF, which is why writeBlock() lets no control word split
        // the header's letters.
        const size_t titleEnd = m_body.find("TITLE>");
        bool keptFirst = true, listsFirst = true, coloursFirst = true, fontsFirst = true;
        // Without a header, or without a known place after it, nothing is moved and the tables
        // keep their usual order at the front.
        if (titleEnd != Bytes::npos && m_headerParagraphEnd != Bytes::npos) {
            // Where the header would end in the file, counted just past "TITLE>" (6 letters), with
            // the tables that are still in front. It reads the flags afresh at each call, so each
            // test below sees the effect of the one before.
            auto headerEnd = [&] {
                return opening.size() + (fontsFirst ? fonts.size() : 0) +
                       (coloursFirst ? colours.size() : 0) + (listsFirst ? lists.size() : 0) + page.size() +
                       (keptFirst ? kept.size() : 0) + textStart.size() + titleEnd + 6;
            };
            // For example, with fonts 200, colours 150, lists 900, no page words or kept groups
            // and the tag at 300, the end is 41 + 200 + 150 + 900 + 16 + 300 + 6 = 1613. Giving up
            // the kept groups changes nothing, giving up the lists brings it to 713, and the
            // colours and fonts stay in front.
            if (headerEnd() > kHeaderBytes)
                keptFirst = false;
            if (headerEnd() > kHeaderBytes)
                listsFirst = false;
            if (headerEnd() > kHeaderBytes)
                coloursFirst = false;
            if (headerEnd() > kHeaderBytes)
                fontsFirst = false;
        }
        Bytes out = opening;
        // Collects what has to wait, in the same order as in front: fonts, colours, lists, kept
        // groups.
        Bytes later;
        (fontsFirst ? out : later) += fonts;
        (coloursFirst ? out : later) += colours;
        (listsFirst ? out : later) += lists;
        out += page;
        (keptFirst ? out : later) += kept;
        out += textStart;
        // Also the case when a flag was cleared but its table is empty, so the body is not split
        // for nothing.
        if (later.empty()) {
            out += m_body;
        } else {
            // The offset is valid here: something can be in "later" only if a flag was cleared,
            // and that needs m_headerParagraphEnd to be set. It lies between outer paragraphs, so
            // the tables do not land inside a field or a table row.
            out.append(m_body, 0, m_headerParagraphEnd);
            out += later + "\r\n";
            out.append(m_body, m_headerParagraphEnd, Bytes::npos);
        }
        out += "\r\n}\r\n";
        return out;
    }

    // The number in \f is the position in m_fonts, so the order of that list must not change once
    // runs have been written.
    Bytes fontTable() const {
        Bytes out = "{\\fonttbl";
        for (size_t i = 0; i < m_fonts.size(); ++i)
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset204 " + escapeName(m_fonts[i]) + ";}";
        return out + "}";
    }

    // The lone ";" is entry 0, the default colour, and shifts the real colours to 1 and up, as
    // colourIndex() counts them. With no colours there is no table, and then no word refers to a
    // number above 0. Alpha is not written.
    Bytes colourTable() const {
        if (m_colours.empty())
            return {};
        Bytes out = "{\\colortbl ;";
        for (const QColor& c : m_colours)
            out += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" +
                   std::to_string(c.blue()) + ";";
        return out + "}";
    }

    // The blocks and tables of a frame; level is the table level (0 outside tables). Every block but the last
    // of the frame ends with \par; the last one is ended by whoever holds the frame.
    void writeFrame(const QTextFrame* frame, int level) {
        // Gathered before writing because writeItems() must know which item is the last, the one
        // that gets no \par.
        std::vector<std::pair<QTextBlock, const QTextTable*>> items;
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame* child = it.currentFrame()) {
                if (auto* table = qobject_cast<QTextTable*>(child))
                    items.push_back({QTextBlock(), table});
                else
                    writeFrame(child, level); // other frames are only boxes around their text
            } else if (it.currentBlock().isValid()) {
                items.push_back({it.currentBlock(), nullptr});
            }
        }
        writeItems(items, level);
    }

    // Writes one paragraph without its end; the caller adds \par, \cell or \nestcell. The steps
    // are paragraph words if needed, the list label, then the fragments with the format changes
    // between them.
    void writeBlock(const QTextBlock& b, int level) {
        const QTextBlockFormat bf = b.blockFormat();
        const QTextList* list = b.textList();
        // RTF carries paragraph formatting over \par, so a paragraph like the one before needs no
        // words: three plain paragraphs in a row share one \pard. Inside a table, or right after a
        // table or a list item, it is always written, because \intbl or \ls would otherwise carry
        // on or be missing.
        const bool fresh = m_first || level > 0 || m_lastLevel > 0 || list || m_lastList ||
                           !sameParagraph(bf, m_previousBlock);
        m_lastLevel = level;
        m_lastList = list != nullptr;
        if (fresh) {
            // Resets paragraph formatting only; the run format stays, so m_current remains true
            // across it.
            m_body += "\\pard";
            if (level > 0) {
                m_body += "\\intbl";
                // \intbl alone already means level 1.
                if (level > 1)
                    m_body += "\\itap" + std::to_string(level);
            }
            m_body += paragraphWords(bf);
            if (list)
                m_body += listWords(b);
            // Makes the reader's font and size what run() assumed in m_current.
            if (m_first)
                m_body += "\\f0\\fs" + std::to_string(m_defaultSize);
            // Ends the last control word; without it a text starting with a digit or letter would
            // be read as part of that word. Readers swallow this space.
            m_body += ' ';
            m_previousBlock = bf;
            m_first = false;
        }
        if (list) {
            // the label as older readers show it, in the item's own font
            const RunState s = m_current;
            m_body += "{\\pntext\\f" + std::to_string(s.font) + ' ';
            appendText(m_body, listLabel(b));
            m_body += "\\tab}";
        }
        // The project's header is markup that every reader takes as plain bytes: its letters are written in
        // the format its "<" has, with no control word between them.
        qsizetype headerFrom = -1, headerTo = -1;
        // Finds the part of this block, as offsets from headerFrom up to but not including
        // headerTo, that has to stay free of control words. For "<TITLE:abcTITLE>" at the block's
        // start, headerFrom is 0, the closing part is at 10 and headerTo is 16. If the closing
        // part is not in the block, the range runs to the block's end. Once the header has been
        // closed, later blocks are not searched.
        if (!m_headerWritten) {
            const QString text = b.text();
            headerFrom = text.indexOf(QLatin1String("<TITLE"));
            if (headerFrom >= 0) {
                const qsizetype close = text.indexOf(QLatin1String("TITLE>"), headerFrom);
                headerTo = close >= 0 ? close + 6 : text.size();
                m_headerWritten = close >= 0;
            }
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat cf = frag.charFormat();
            const QString href = cf.isAnchor() ? cf.anchorHref() : QString();
            if (cf.isImageFormat()) {
                if (href != m_link)
                    switchLink(href);
                const Bytes words = changes(m_current, stateOf(cf));
                if (!words.empty())
                    m_body += words + ' ';
                m_current = stateOf(cf);
                const QString text = frag.text();
                // Equal pictures side by side can share one fragment, with one object character
                // for each, so the picture is written once per character.
                for (qsizetype i = 0; i < text.size(); ++i)
                    m_body += picture(cf.toImageFormat());
                continue;
            }
            QString text = frag.text();
            // The fragment's offset in the block, to be compared with the header's range.
            const qsizetype at = frag.position() - b.position();
            // Strictly greater: the fragment holding the "<" still writes its own format, which
            // the rest of the header then goes on in. With headerTo 16, a fragment of 8 letters at
            // 12 has its first 4 written as they are and the other 4 handled below as usual text.
            // m_current is left alone, so those 4 get their changes from the format really in
            // force.
            if (headerFrom >= 0 && at > headerFrom && at < headerTo) {
                // inside the header: its letters go on in the format already written
                const qsizetype inside = std::min<qsizetype>(text.size(), headerTo - at);
                appendText(m_body, text.left(inside));
                text = text.mid(inside);
                if (text.isEmpty())
                    continue;
            }
            // Must come before changes(): leaving a link puts m_current back to the format outside
            // it, and the differences have to be counted from there.
            if (href != m_link)
                switchLink(href);
            const RunState s = stateOf(cf);
            const Bytes words = changes(m_current, s);
            if (!words.empty())
                m_body += words + ' ';
            m_current = s;
            appendText(m_body, text);
        }
        // Ends an open link with the paragraph, so a field never reaches over \par or \cell; a
        // link that goes on is opened again in the next block. noteHeaderParagraph() also needs
        // m_link empty between paragraphs.
        switchLink(QString());
    }

    // A hyperlink is a field around its text: {\field{\*\fldinst HYPERLINK "target"}{\fldrslt text}}.
    void switchLink(const QString& href) {
        if (href == m_link)
            return;
        if (!m_link.isEmpty()) {
            // Closes \fldrslt and then \field.
            m_body += "}}";
            m_current = m_linkOuter; // the groups end, and with them the formats set inside
        }
        m_link = href;
        if (!href.isEmpty()) {
            // Text inside the field starts with the format of the text around it, so m_current
            // stays as it is; the copy is for the moment the groups close.
            m_linkOuter = m_current;
            m_body += "{\\field{\\*\\fldinst HYPERLINK \"";
            QString target = href;
            // The target stands between quotation marks in the field's instruction, so a mark of
            // its own would end it early.
            target.remove(QLatin1Char('"'));
            appendText(m_body, target);
            m_body += "\"}{\\fldrslt ";
        }
    }

    // A pixel is 1/96 inch and a twip 1/1440 inch, so 15 twips make a pixel; 2 px give 30.
    static int twips(qreal px) { return int(std::lround(px * 15)); }

    // The right edges of a table's columns, twips.
    std::vector<int> columnEdges(const QTextTable* table) const {
        // \cellx takes positions, not widths, so the widths are added up. In a table of two
        // columns, 100 px and 50 percent, the edges are 1500 and 1500 + 4819 = 6319. A column
        // without a usable width gets an equal share of the page: 3212 twips with three columns.
        const QTextTableFormat tf = table->format();
        const QList<QTextLength> widths = tf.columnWidthConstraints();
        const int columns = table->columns();
        const int page = 9638; // the text width of an A4 page with 2 cm margins
        std::vector<int> edges;
        int x = 0;
        for (int c = 0; c < columns; ++c) {
            int w = page / std::max(columns, 1);
            if (c < widths.size()) {
                const QTextLength& l = widths[c];
                if (l.type() == QTextLength::FixedLength && l.rawValue() > 0)
                    w = twips(l.rawValue());
                else if (l.type() == QTextLength::PercentageLength && l.rawValue() > 0)
                    w = int(page * l.rawValue() / 100);
            }
            // At least one pixel for a column, so that the edges always rise and no two cells end
            // at the same place.
            x += std::max(w, 15);
            edges.push_back(x);
        }
        return edges;
    }

    // The words describing one cell of one row. right is the edge of the last column the cell
    // covers. \cellx has to come last, since it ends the definition and the words before it belong
    // to that cell.
    Bytes cellDefinition(const QTextTable* table, const QTextTableCell& cell, int row, int right) {
        Bytes out;
        const QTextTableCellFormat f = cell.format().toTableCellFormat();
        const QTextTableFormat tf = table->format();
        // A merged cell is met once for each row it covers, and cell.row() is its first row. One
        // that spans 3 rows from row 2 gives \clvmgf in row 2 and \clvmrg in rows 3 and 4.
        if (cell.rowSpan() > 1 && cell.row() == row)
            out += "\\clvmgf";
        else if (cell.row() < row)
            out += "\\clvmrg";
        // One index serves the side's letter, its border properties and, below, its padding, so
        // the orders have to stay the same: top, left, bottom, right.
        static constexpr const char* sides[4] = {"t", "l", "b", "r"};
        for (int side = 0; side < 4; ++side) {
            qreal width = 0;
            QColor colour(Qt::black);
            // A width of the cell's own wins over the table's border even when it is 0, which is
            // how a single side goes without a line. A side with no brush is black.
            if (f.hasProperty(richprop::CellBorderWidth[side])) {
                width = f.doubleProperty(richprop::CellBorderWidth[side]);
                const QBrush brush = qvariant_cast<QBrush>(f.property(richprop::CellBorderBrush[side]));
                if (brush.style() != Qt::NoBrush)
                    colour = brush.color();
            } else if (tf.border() > 0 && tf.borderStyle() != QTextFrameFormat::BorderStyle_None) {
                width = tf.border();
                if (tf.borderBrush().style() != Qt::NoBrush)
                    colour = tf.borderBrush().color();
            }
            if (width <= 0)
                continue;
            // A drawn border is kept between 1 and 255 twips: 1 px gives 15, a very thin one still
            // gives 1, and 20 px (300) is cut to 255.
            out += std::string("\\clbrdr") + sides[side] + "\\brdrs\\brdrw" +
                   std::to_string(std::clamp(twips(width), 1, 255)) + "\\brdrcf" +
                   std::to_string(colourIndex(colour));
        }
        if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
            out += "\\clcbpat" + std::to_string(colourIndex(f.background().color()));
        // Top alignment is what RTF assumes, so it is not written.
        if (f.verticalAlignment() == QTextCharFormat::AlignMiddle)
            out += "\\clvertalc";
        else if (f.verticalAlignment() == QTextCharFormat::AlignBottom)
            out += "\\clvertalb";
        static constexpr QTextFormat::Property paddings[4] = {
            QTextFormat::TableCellTopPadding, QTextFormat::TableCellLeftPadding,
            QTextFormat::TableCellBottomPadding, QTextFormat::TableCellRightPadding};
        // Only paddings set on the cell itself are written; the table's common padding goes into
        // \trgaph in rowDefinition().
        for (int side = 0; side < 4; ++side)
            if (f.hasProperty(paddings[side]))
                out += std::string("\\clpad") + sides[side] +
                       std::to_string(std::clamp(twips(f.doubleProperty(paddings[side])), 0, 1440)) +
                       "\\clpadf" + sides[side] + "3";
        out += "\\cellx" + std::to_string(right);
        return out;
    }

    // RTF has no word for a table as a whole, so each row repeats the full definition: the row's
    // words first, then one \cellx for each cell.
    Bytes rowDefinition(const QTextTable* table, int row, const std::vector<int>& edges) {
        const QTextTableFormat tf = table->format();
        const qreal padding = tf.hasProperty(QTextFormat::TableCellPadding) ? tf.cellPadding() : 0;
        Bytes out = "\\trowd\\trgaph" + std::to_string(std::clamp(twips(padding), 0, 1440)) + "\\trleft0";
        // This width unit is a fiftieth of a percent: 100 percent gives 5000, 50 percent gives
        // 2500.
        if (tf.width().type() == QTextLength::PercentageLength && tf.width().rawValue() > 0)
            out += "\\trftsWidth2\\trwWidth" +
                   std::to_string(std::clamp(int(std::lround(tf.width().rawValue() * 50)), 1, 5000));
        // The row's height is kept on its first cell. The sign goes out unchanged, because RTF
        // takes a positive height as the least and a negative one as exact.
        const QTextTableCellFormat first = table->cellAt(row, 0).format().toTableCellFormat();
        if (first.hasProperty(richprop::RowHeight) && first.intProperty(richprop::RowHeight) != 0)
            out += "\\trrh" + std::to_string(first.intProperty(richprop::RowHeight));
        for (int c = 0; c < table->columns();) {
            const QTextTableCell cell = table->cellAt(row, c);
            // The columns left of this cell from c on, at least 1 so that the loop moves on. A
            // cell at column 1 spanning 3 in a table of 5 ends at edges[3], and the next one
            // starts at column 4.
            const int span = std::max(1, cell.columnSpan() - (c - cell.column()));
            const int last = std::min(c + span, table->columns()) - 1;
            out += cellDefinition(table, cell, row, edges[size_t(last)]);
            c = last + 1;
        }
        return out;
    }

    // At the outer level the row's definition goes before its cells. In a nested table it comes
    // after them, in a group marked with \* that readers without nested tables skip; for those,
    // the \nonesttables group ends the row with a plain paragraph.
    void writeTable(const QTextTable* table, int level) {
        const std::vector<int> edges = columnEdges(table);
        for (int r = 0; r < table->rows(); ++r) {
            const Bytes definition = rowDefinition(table, r, edges);
            if (level == 1)
                m_body += definition + "\r\n";
            // Steps over columns exactly as rowDefinition() does. The number of \cell words must
            // equal the number of \cellx words, or the row's text would fall into the wrong cells.
            for (int c = 0; c < table->columns();) {
                const QTextTableCell cell = table->cellAt(r, c);
                const int span = std::max(1, cell.columnSpan() - (c - cell.column()));
                if (cell.row() == r) {
                    writeCell(cell, level);
                } else {
                    // covered by a cell merged from above: an empty cell of its own
                    m_body += "\\pard\\intbl";
                    if (level > 1)
                        m_body += "\\itap" + std::to_string(level);
                    m_body += ' ';
                    // No writeBlock() ran for this cell, so the level is noted here. It makes the
                    // next paragraph begin with \pard, which is needed since m_previousBlock knows
                    // nothing of the one written above.
                    m_lastLevel = level;
                }
                // Also ends the cell's last paragraph, which writeItems() left open.
                m_body += level == 1 ? "\\cell " : "\\nestcell ";
                c = std::min(c + span, table->columns());
            }
            if (level == 1)
                m_body += "\\row\r\n";
            else
                m_body += "{\\*\\nesttableprops" + definition + "\\nestrow}{\\nonesttables\\par}\r\n";
        }
    }

    // Blocks and nested tables in their order; every block but the last ends with \par.
    void writeItems(const std::vector<std::pair<QTextBlock, const QTextTable*>>& items, int level) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].second) {
                // A table needs no \par after it, since its last row ends it.
                writeTable(items[i].second, level + 1);
                if (level == 0)
                    noteHeaderParagraph();
                continue;
            }
            writeBlock(items[i].first, level);
            if (i + 1 < items.size())
                m_body += "\\par\r\n";
            // Called after \par has been added, so that the place it notes lies past the
            // paragraph's end. Only the outer level counts: a place inside a cell would put the
            // header tables in the middle of a row.
            if (level == 0)
                noteHeaderParagraph();
        }
    }

    // Where the paragraph that ends the project's header ends: between two paragraphs of the outer group.
    void noteHeaderParagraph() {
        // The first place found stays.
        if (m_headerParagraphEnd != Bytes::npos)
            return;
        // Only text added since the last call is searched, plus 5 bytes before it, one fewer than
        // "TITLE>" has, so that a match across the joint is still found without reading the whole
        // body again for each paragraph.
        const size_t from = m_titleSearchFrom > 5 ? m_titleSearchFrom - 5 : 0;
        if (m_body.find("TITLE>", from) != Bytes::npos && m_link.isEmpty())
            m_headerParagraphEnd = m_body.size();
        m_titleSearchFrom = m_body.size();
    }

    // Gathers the cell's content first, as writeFrame() does, so that its last paragraph stays
    // open for the \cell or \nestcell that writeTable() adds.
    void writeCell(const QTextTableCell& cell, int level) {
        std::vector<std::pair<QTextBlock, const QTextTable*>> items;
        for (auto it = cell.begin(); !it.atEnd(); ++it) {
            if (QTextFrame* child = it.currentFrame()) {
                if (auto* table = qobject_cast<QTextTable*>(child))
                    items.push_back({QTextBlock(), table});
            } else if (it.currentBlock().isValid()) {
                items.push_back({it.currentBlock(), nullptr});
            }
        }
        writeItems(items, level);
    }

    // --- lists: one list definition for each list that starts at the first level, shared by the lists
    // nested in it
    struct ListEntry {
        const QTextList* top = nullptr;
        // The format of each of RTF's nine levels, valid only where hasLevel is true; the first
        // list to use a level sets it.
        QTextListFormat levels[9];
        bool hasLevel[9] = {};
        // Position in m_entries plus 1. The same number serves as \listid and as \ls, so the two
        // tables and the paragraphs agree.
        int id = 0;
    };

    // Gives the number of the entry a list belongs to, making one when needed. The answer is
    // remembered, so all items of a list get the same number even with other lists between them.
    int listIdOf(const QTextList* list) {
        // Indents 1 to 9 become levels 0 to 8; anything outside is moved to the nearest end.
        const int level = std::clamp(list->format().indent(), 1, 9) - 1;
        auto it = m_listIds.find(list);
        if (it != m_listIds.end())
            return it->second;
        // a list below the first level joins the list entry the text is in, unless that entry's level is
        // already of another kind (a numbered sub-list after a bulleted one): a level has one kind in RTF
        int id = 0;
        // For example, a numbered list at indent 1 opens entry 1 and a bulleted one at indent 2
        // joins it. A lettered list at indent 2 then finds that level taken by another kind and
        // gets entry 2, while entry 1 stays the open one.
        if (level > 0 && m_openEntry > 0) {
            const ListEntry& open = m_entries[size_t(m_openEntry - 1)];
            if (!open.hasLevel[level] || sameKind(open.levels[level], list->format()))
                id = m_openEntry;
        }
        if (id == 0) {
            // May move the entries in memory, so references to them are taken only for short
            // stretches and again after this point.
            m_entries.emplace_back();
            m_entries.back().top = list;
            id = int(m_entries.size());
            m_entries.back().id = id;
        }
        if (level == 0)
            m_openEntry = id;
        ListEntry& e = m_entries[size_t(id - 1)];
        if (!e.hasLevel[level]) {
            e.hasLevel[level] = true;
            e.levels[level] = list->format();
        }
        m_listIds.emplace(list, id);
        return id;
    }

    // Whether two lists could share one level of an entry. A missing start number counts as 1, so
    // a list that states 1 and one that states nothing are alike.
    static bool sameKind(const QTextListFormat& a, const QTextListFormat& b) {
        auto start = [](const QTextListFormat& f) {
            return f.hasProperty(richprop::ListStart) ? f.intProperty(richprop::ListStart) : 1;
        };
        return a.style() == b.style() &&
               a.property(richprop::ListBullet) == b.property(richprop::ListBullet) &&
               a.numberPrefix() == b.numberPrefix() && a.numberSuffix() == b.numberSuffix() &&
               start(a) == start(b);
    }

    Bytes listWords(const QTextBlock& b) {
        const QTextList* list = b.textList();
        const int level = std::clamp(list->format().indent(), 1, 9) - 1;
        const int id = listIdOf(list);
        // Done for known lists too, which listIdOf() returns early: when an earlier first-level
        // list goes on, the sub-lists after it join that list again.
        if (level == 0)
            m_openEntry = id;
        // These follow the paragraph's own words, so their \fi and \li replace the block's
        // margins. They have to match the level's indents in listTables(): level 0 is at 720
        // twips, level 2 at 1440.
        return "\\ls" + std::to_string(id) + "\\ilvl" + std::to_string(level) + "\\fi-360\\li" +
               std::to_string(720 + 360 * level);
    }

    // RTF's codes for kinds of numbering. Styles that do not number come out as 23, the bullet,
    // which listTables() tests for.
    static int nfcOf(QTextListFormat::Style style) {
        switch (style) {
        case QTextListFormat::ListDecimal:
            return 0;
        case QTextListFormat::ListUpperRoman:
            return 1;
        case QTextListFormat::ListLowerRoman:
            return 2;
        case QTextListFormat::ListUpperAlpha:
            return 3;
        case QTextListFormat::ListLowerAlpha:
            return 4;
        default:
            return 23;
        }
    }

    Bytes listTables() const {
        if (m_entries.empty())
            return {};
        Bytes table = "{\\*\\listtable";
        Bytes overrides = "{\\*\\listoverridetable";
        for (const ListEntry& e : m_entries) {
            table += "{\\list\\listtemplateid" + std::to_string(e.id) + "\\listhybrid";
            // All nine levels are described, used or not. The unused ones get disc, circle and
            // square in turn, so levels 0, 3 and 6 have discs.
            for (int level = 0; level < 9; ++level) {
                QTextListFormat f = e.hasLevel[level] ? e.levels[level] : QTextListFormat();
                if (!e.hasLevel[level])
                    f.setStyle(level % 3 == 0   ? QTextListFormat::ListDisc
                               : level % 3 == 1 ? QTextListFormat::ListCircle
                                                : QTextListFormat::ListSquare);
                const int nfc = nfcOf(f.style());
                const int start = f.hasProperty(richprop::ListStart) ? f.intProperty(richprop::ListStart) : 1;
                table += "{\\listlevel\\levelnfc" + std::to_string(nfc) + "\\levelnfcn" +
                         std::to_string(nfc) + "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat" +
                         std::to_string(start) + "{\\leveltext";
                if (nfc == 23) {
                    const QString own = f.stringProperty(richprop::ListBullet);
                    // The document's own bullet comes first, by its first character only;
                    // otherwise the style decides, and a disc is the fallback.
                    const char16_t bullet = !own.isEmpty()                             ? own.at(0).unicode()
                                            : f.style() == QTextListFormat::ListCircle ? 0x25E6
                                            : f.style() == QTextListFormat::ListSquare ? 0x25AA
                                                                                       : 0x2022;
                    // \leveltext starts with its length as a byte, here 1 for the bullet alone.
                    // \levelnumbers is empty because there is no number to place.
                    table += "\\'01\\u" + std::to_string(int(bullet)) + " ?;}{\\levelnumbers;}";
                } else {
                    QString prefix = f.numberPrefix();
                    // An empty suffix that was set on purpose stays empty; only a missing one
                    // becomes a full stop.
                    QString suffix =
                        f.hasProperty(QTextFormat::ListNumberSuffix) ? f.numberSuffix() : QStringLiteral(".");
                    // Keeps the length at 41 or less, so it fits the one byte that holds it.
                    prefix.truncate(20);
                    suffix.truncate(20);
                    const int length = int(prefix.size() + 1 + suffix.size());
                    static const char* hex = "0123456789abcdef";
                    table += "\\'";
                    table += hex[length >> 4];
                    table += hex[length & 15];
                    appendText(table, prefix);
                    // The byte standing for the number itself: its value is the level, at most 8,
                    // so one digit is enough. For prefix "(" and suffix ")" at level 0 the text is
                    // \'03(\'00) and \levelnumbers holds \'02, the number's place counted from 1.
                    table += "\\'0" + std::to_string(level);
                    appendText(table, suffix);
                    table += ";}{\\levelnumbers\\'" + std::string(1, hex[(prefix.size() + 1) >> 4]) +
                             hex[(prefix.size() + 1) & 15] + ";}";
                }
                table += "\\fi-360\\li" + std::to_string(720 + 360 * level) + "}";
            }
            table += "\\listid" + std::to_string(e.id) + "}";
            // Paragraphs name a list through an override, so each entry gets one with the same
            // number that changes nothing.
            overrides += "{\\listoverride\\listid" + std::to_string(e.id) + "\\listoverridecount0\\ls" +
                         std::to_string(e.id) + "}";
        }
        return "\r\n" + table + "}\r\n" + overrides + "}";
    }

    // Compares what paragraphWords() writes. A property added there must be added here as well, or
    // a paragraph that differs only in it would silently keep the look of the one before.
    static bool sameParagraph(const QTextBlockFormat& a, const QTextBlockFormat& b) {
        return a.alignment() == b.alignment() && a.leftMargin() == b.leftMargin() &&
               a.rightMargin() == b.rightMargin() && a.textIndent() == b.textIndent() &&
               a.topMargin() == b.topMargin() && a.bottomMargin() == b.bottomMargin() &&
               a.lineHeight() == b.lineHeight() && a.lineHeightType() == b.lineHeightType();
    }

    // Leaves out values that are RTF's defaults, which works because \pard has just reset them
    // all.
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
        if (bf.topMargin() > 0)
            w += "\\sb" + twips(bf.topMargin());
        if (bf.bottomMargin() > 0)
            w += "\\sa" + twips(bf.bottomMargin());
        // \sl counts 240 for a single line when \slmult1 follows, so 150 percent gives 360. With
        // \slmult0 it is in twips, positive for a minimum and negative for an exact height: a
        // fixed 20 px gives \sl-300.
        switch (bf.lineHeightType()) {
        case QTextBlockFormat::ProportionalHeight:
            if (bf.lineHeight() > 0 && bf.lineHeight() != 100)
                w += "\\sl" + std::to_string(std::lround(bf.lineHeight() * 240 / 100)) + "\\slmult1";
            break;
        case QTextBlockFormat::MinimumHeight:
            if (bf.lineHeight() > 0)
                w += "\\sl" + twips(bf.lineHeight()) + "\\slmult0";
            break;
        case QTextBlockFormat::FixedHeight:
            if (bf.lineHeight() > 0)
                w += "\\sl-" + twips(bf.lineHeight()) + "\\slmult0";
            break;
        default:
            break;
        }
        return w;
    }

    // Finds or adds a family by its exact name. Families are only ever added at the end, so
    // numbers already written stay right.
    int fontIndex(const QString& family) {
        for (size_t i = 0; i < m_fonts.size(); ++i)
            if (m_fonts[i] == family)
                return int(i);
        m_fonts.push_back(family);
        return int(m_fonts.size()) - 1;
    }

    int colourIndex(const QColor& c) {
        // The key leaves out transparency, so colours that differ only in alpha share an entry.
        const QRgb key = c.rgb();
        auto it = m_colourIndex.find(key);
        if (it != m_colourIndex.end())
            return it->second;
        m_colours.push_back(c);
        // Taken after the colour is added, so the first one gets 1; 0 stays for the default
        // colour.
        const int index = int(m_colours.size());
        m_colourIndex.emplace(key, index);
        return index;
    }

    // Besides translating the format, it enters the font and colours into the tables, which is why
    // the first pass calls it and drops the result. An unset font or size falls back to the
    // document's default.
    RunState stateOf(const QTextCharFormat& cf) {
        RunState s;
        QString family;
        const QVariant families = cf.property(QTextFormat::FontFamilies);
        if (families.isValid() && !families.toStringList().isEmpty())
            family = families.toStringList().first();
        else if (cf.hasProperty(QTextFormat::FontFamily))
            family = cf.stringProperty(QTextFormat::FontFamily);
        s.font = fontIndex(family.isEmpty() ? m_defaultFamily : family);
        s.size = cf.hasProperty(QTextFormat::FontPointSize) ? int(std::lround(cf.fontPointSize() * 2))
                                                            : m_defaultSize;
        // RTF knows only bold or not, so DemiBold and heavier count as bold.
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

    // The control words that lead from format a to format b, empty when they are equal. Ending a
    // property needs its own word, such as \b0, because runs are not put in groups. Going from
    // plain 9 points to bold 12 gives \fs24\b. The caller adds the space that ends the last word.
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

    // Writes text so that it cannot be taken for markup and stays pure ASCII. Control words made
    // here carry their own ending space.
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
                // U+2028 is Qt's line break within a paragraph; it must not become \par.
                out += "\\line ";
            } else if (u == 0x00A0) {
                out += "\\~";
            } else if (u < 0x20 || u == 0x7F || u == 0xFFFC) {
                // control characters have no place in the text
            } else {
                const Bytes b = to1251(QString(ch));
                // A real question mark was written as ASCII above, so "?" here means that the code
                // page has no such letter. U+0410 is byte C0 there and becomes \'c0.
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

    // A brace or backslash in a font's name would otherwise break the font table's groups.
    static Bytes escapeName(const QString& name) {
        Bytes out;
        appendText(out, name);
        return out;
    }

    // Breaks the digits into lines of 128, that is 64 bytes each; readers ignore line ends within
    // picture data.
    static void appendHex(Bytes& out, const QByteArray& data) {
        const QByteArray hexData = data.toHex();
        for (qsizetype i = 0; i < hexData.size(); i += 128)
            out +=
                Bytes(hexData.constData() + i, size_t(std::min<qsizetype>(128, hexData.size() - i))) + "\r\n";
    }

    // A picture with its own bytes is written as it came; one without (pasted from elsewhere) as a PNG of
    // its image. The size shown is kept: with only a width or a height, the other follows the picture's
    // proportions.
    Bytes picture(const QTextImageFormat& f) const {
        const QByteArray own = f.property(richprop::PictureBytes).toByteArray();
        QString kind = f.stringProperty(richprop::PictureKind);
        if (!own.isEmpty() && kind.isEmpty())
            kind = pictureKindOf(own);
        QByteArray data = own;
        QSize pixels;
        // Without bytes of a known kind, the image is taken from the document's resources, or else
        // loaded with its name as a path. If neither gives one, the picture is left out.
        if (data.isEmpty() || kind.isEmpty()) {
            const QVariant res = m_doc->resource(QTextDocument::ImageResource, QUrl(f.name()));
            QImage image = res.value<QImage>();
            if (image.isNull())
                image = QImage(f.name());
            if (image.isNull())
                return {};
            data.clear();
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            kind = QStringLiteral("png");
            pixels = image.size();
        }
        // Still unset when the picture kept its own bytes; the image shown for it then supplies
        // the proportions.
        if (!pixels.isValid()) {
            const QImage shown =
                m_doc->resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
            pixels = shown.size();
        }
        double w = f.width(), h = f.height();
        // Falls back to 1 when the pixel size is unknown, which also avoids dividing by zero. A
        // 200 by 100 picture given only a width of 100 has ratio 0.5 and gets height 50.
        const double ratio =
            pixels.width() > 0 && pixels.height() > 0 ? double(pixels.height()) / pixels.width() : 1;
        if (w <= 0 && h <= 0) {
            w = pixels.width();
            h = pixels.height();
        } else if (h <= 0) {
            h = w * ratio;
        } else if (w <= 0) {
            w = h / ratio;
        }
        Bytes blip;
        if (kind == QLatin1String("png"))
            blip = "\\pngblip";
        else if (kind == QLatin1String("jpeg"))
            blip = "\\jpegblip";
        else if (kind == QLatin1String("emf"))
            blip = "\\emfblip";
        else if (kind == QLatin1String("wmf"))
            blip = "\\wmetafile" + std::to_string(f.hasProperty(richprop::PictureMapMode)
                                                      ? f.intProperty(richprop::PictureMapMode)
                                                      : 8);
        else if (kind == QLatin1String("dib"))
            blip = "\\dibitmap0";
        else if (kind == QLatin1String("bmp") && data.size() > 14) {
            blip = "\\dibitmap0"; // RTF holds bitmaps without their file header
            data = data.mid(14);
        } else
            return {};
        // Numbers that came with the picture are preferred to the pixel size.
        int picW = f.hasProperty(richprop::PictureW) ? f.intProperty(richprop::PictureW) : pixels.width();
        int picH = f.hasProperty(richprop::PictureH) ? f.intProperty(richprop::PictureH) : pixels.height();
        // For metafiles with no stored size these two words count hundredths of a millimetre
        // rather than pixels: 96 px are an inch, so they give 2540.
        if ((kind == QLatin1String("emf") || kind == QLatin1String("wmf")) &&
            !f.hasProperty(richprop::PictureW)) {
            picW = int(std::lround(w * 2540 / 96)); // hundredths of a millimetre
            picH = int(std::lround(h * 2540 / 96));
        }
        // The goal words carry the size shown, in twips, while \picw and \pich describe the data
        // itself and are at least 1.
        Bytes out = "{\\pict" + blip + "\\picw" + std::to_string(std::max(picW, 1)) + "\\pich" +
                    std::to_string(std::max(picH, 1)) + "\\picwgoal" + std::to_string(std::lround(w * 15)) +
                    "\\pichgoal" + std::to_string(std::lround(h * 15)) + "\r\n";
        appendHex(out, data);
        out += "}";
        // a picture that shows an embedded object is the object's result again
        const QByteArray head = f.property(richprop::ObjectHead).toByteArray();
        const QByteArray tail = f.property(richprop::ObjectTail).toByteArray();
        if (!head.isEmpty() && !tail.isEmpty())
            out = head.toStdString() + "{\\result " + out + "}" + tail.toStdString();
        return out;
    }

    // An end exactly at this many bytes still counts as inside.
    static constexpr size_t kHeaderBytes = 1024;
    const QTextDocument* m_doc;
    Bytes m_body;
    size_t m_headerParagraphEnd = Bytes::npos;
    bool m_headerWritten = false; // the header's letters have been written
    size_t m_titleSearchFrom = 0;
    // The run format in force at the end of m_body; it must be updated with each format word
    // written outside a group that restores it.
    RunState m_current;
    bool m_first = true;
    // The paragraph format last written after \pard in writeBlock(), compared to decide whether
    // the next block needs words.
    QTextBlockFormat m_previousBlock;
    int m_lastLevel = 0;
    bool m_lastList = false;
    QString m_link;
    RunState m_linkOuter;
    std::vector<ListEntry> m_entries;
    std::map<const QTextList*, int> m_listIds;
    // The entry that lists below the first level may join; 0 while no first-level list has been
    // met.
    int m_openEntry = 0;
    QString m_defaultFamily;
    int m_defaultSize = 18;
    std::vector<QString> m_fonts;
    std::vector<QColor> m_colours;
    std::unordered_map<QRgb, int> m_colourIndex;
};

} // namespace

// Each call uses a new Writer, so nothing carries over between documents. The pointer is used at
// once and must not be null.
Bytes writeRtf(const QTextDocument* document) {
    return Writer(document).run();
}

Bytes writePlainText(const QTextDocument* document) {
    QString text = documentText(document);
    // Line breaks within paragraphs first become plain line feeds, so that the last replacement
    // turns them into CR LF with the rest; the other way round they would stay bare.
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    // Takes out the characters that stand for pictures, which have no form in plain text.
    text.replace(QChar(0xFFFC), QString());
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return to1251(text);
}

} // namespace examica
