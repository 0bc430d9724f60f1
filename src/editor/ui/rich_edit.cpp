/*
 * Implements a rich text editor on top of QTextEdit, and the free functions that drive it:
 * selection, clipboard, undo, search, zoom, tables, lists, character formats, loading and saving.
 * The functions take the editor as their first argument and work through its text cursor, so most
 * act on the current selection or caret. Lists and tables are edited as Qt objects, with list
 * marks and cell formats adjusted afterwards. Typing, pasting and REPLACESEL keep the text within
 * kTextLimit. Format 2 stands for RTF in both LOADRTF and SAVERTF, and any other value for plain
 * text.
 */
#include "editor/ui/rich_edit.h"

#include "editor/rich_document.h"
#include "editor/rtf_reader.h"
#include "editor/rtf_writer.h"
#include "editor/ui/rich_text_box.h"
#include "platform/fs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QToolTip>

#include <cmath>
#include <memory>
#include <optional>

namespace examica {
namespace {

// Answers prepared for the next dialog. CHOOSECLR and ASKTABLESIZE take such a value, reset it and
// return without showing anything, so it serves one call; the call after that opens the dialog
// again.
std::optional<int> g_nextColour;
std::optional<std::pair<int, int>> g_nextTableSize;

const char* const kRtfTypes[] = {"text/rtf", "text/richtext", "application/rtf"};

// The types are tried in the order of kRtfTypes and the first one offered wins. An empty result
// stands for no RTF.
QByteArray rtfOf(const QMimeData* source) {
    for (const char* type : kRtfTypes)
        if (source->hasFormat(QLatin1String(type)))
            return source->data(QLatin1String(type));
    return {};
}

// The pictures of a document: their formats' names.
QStringList pictureNames(const QTextDocument* doc) {
    // A picture stands in the text as a fragment with an image format, whose name is also the key
    // of its resource. A picture used twice is listed twice, and copyPictures then only adds the
    // same resource again.
    QStringList names;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names.append(it.fragment().charFormat().toImageFormat().name());
    return names;
}

// A copied fragment carries just the names of its pictures, while the images themselves are
// resources of the document. Without this step the other document would have names with nothing
// behind them.
void copyPictures(const QTextDocument* from, QTextDocument* to) {
    for (const QString& name : pictureNames(from)) {
        const QVariant image = from->resource(QTextDocument::ImageResource, QUrl(name));
        if (image.isValid())
            to->addResource(QTextDocument::ImageResource, QUrl(name), image);
    }
}

// Three styles repeat with depth. For numbers, level 1 gives decimal, 2 letters, 3 roman, and
// level 4 gives (4 - 1) % 3 = 0, decimal again. A level below 1 counts as 1.
QTextListFormat::Style styleForLevel(QTextListFormat::Style style, int indent) {
    const bool numbered = style == QTextListFormat::ListDecimal || style == QTextListFormat::ListLowerAlpha ||
                          style == QTextListFormat::ListLowerRoman ||
                          style == QTextListFormat::ListUpperAlpha ||
                          style == QTextListFormat::ListUpperRoman;
    static const QTextListFormat::Style numbers[] = {
        QTextListFormat::ListDecimal, QTextListFormat::ListLowerAlpha, QTextListFormat::ListLowerRoman};
    static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                     QTextListFormat::ListSquare};
    return (numbered ? numbers : bullets)[(std::max(indent, 1) - 1) % 3];
}

bool isNumbered(QTextListFormat::Style style) {
    return style != QTextListFormat::ListDisc && style != QTextListFormat::ListCircle &&
           style != QTextListFormat::ListSquare;
}

// The blocks the selection touches.
std::vector<QTextBlock> selectedBlocks(const QTextCursor& c) {
    std::vector<QTextBlock> blocks;
    const QTextDocument* doc = c.document();
    // Without a selection both ends are the caret, which gives its one paragraph. A selection
    // ending right at the start of a paragraph includes that paragraph too. The result is a
    // separate vector, so callers may change lists while going through it.
    const QTextBlock last = doc->findBlock(c.selectionEnd());
    for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
        blocks.push_back(b);
        if (b == last)
            break;
    }
    return blocks;
}

// Sets the block's mark for the labels its list needs (see paintListLabels).
void markBlock(const QTextBlock& block) {
    // setBlockFormat replaces the whole format, so the block's own is copied and only the mark
    // changed. It is written back only if it differs, which spares the undo history an empty step.
    QTextBlockFormat f = block.blockFormat();
    markForList(f, block.textList());
    if (f != block.blockFormat())
        QTextCursor(block).setBlockFormat(f);
}

// Puts a block into a list of the given level: the one of that level just above it, or a new one.
// Takes a block out of its list for another: Qt leaves the list's indentation on a block it takes out, which
// the new list's own would add to.
void leaveList(QTextList* list, const QTextBlock& block) {
    list->remove(block);
    QTextBlockFormat bf = block.blockFormat();
    bf.setIndent(0);
    QTextCursor(block).setBlockFormat(bf);
}

// Moves one paragraph to list level indent, where a level below 1 takes it out of lists
// altogether. Otherwise it joins a list of that level found above, then one found below, and only
// failing both starts a new list in the style topStyle gives for that depth. Callers hold the edit
// block that makes this one undo step.
void moveToLevel(QTextBlock block, int indent, QTextListFormat::Style topStyle) {
    QTextList* from = block.textList();
    if (indent < 1) {
        if (from)
            from->remove(block);
        QTextCursor c(block);
        QTextBlockFormat bf = block.blockFormat();
        bf.setIndent(0);
        // The object index is what ties a paragraph to its list, so the format written back must
        // not carry one.
        bf.clearProperty(QTextFormat::ObjectIndex);
        c.setBlockFormat(bf);
        return;
    }
    // Deeper items are passed over; a plain paragraph or a shallower item ends the search, since a
    // list beyond it belongs to another branch. Moving an item to level 2 below items of levels 1,
    // 2 and 3 skips the 3 and joins the list of the 2.
    for (QTextBlock b = block.previous(); b.isValid(); b = b.previous()) {
        QTextList* l = b.textList();
        if (!l || l->format().indent() < indent)
            break;
        if (l->format().indent() == indent) {
            if (from)
                leaveList(from, block);
            l->add(block);
            markBlock(block);
            return;
        }
    }
    // or the list of that level the items after it belong to (a first item moved back up rejoins its list)
    for (QTextBlock b = block.next(); b.isValid(); b = b.next()) {
        QTextList* l = b.textList();
        if (!l || l->format().indent() < indent)
            break;
        if (l->format().indent() == indent && l != from) {
            if (from)
                leaveList(from, block);
            l->add(block);
            markBlock(block);
            return;
        }
    }
    // The format is copied before the block leaves, because a list disappears with its last item.
    // The start number is cleared so that the new list does not take over the one of the list it
    // came from.
    QTextListFormat f = from ? from->format() : QTextListFormat();
    f.setIndent(indent);
    f.setStyle(styleForLevel(topStyle, indent));
    f.clearProperty(richprop::ListStart);
    if (from)
        leaveList(from, block);
    QTextCursor(block).createList(f);
    markBlock(block);
}

// The cell is filled in only when the caret is in a table, so callers must test the returned
// pointer before they use it.
QTextTable* tableAt(RichEdit* h, QTextTableCell* cell) {
    QTextCursor c = h->textCursor();
    QTextTable* t = c.currentTable();
    if (t && cell)
        *cell = t->cellAt(c);
    return t;
}

void setWidths(QTextTable* t, QList<QTextLength> widths) {
    // columns without a width of their own share the text's width
    bool fixed = false;
    for (const QTextLength& l : widths)
        fixed = fixed || l.type() == QTextLength::FixedLength;
    // Shares are worked out anew from the present number of columns. Otherwise three columns of
    // 33.3 percent and a copied fourth would add up to about 133; now each gets 25. One fixed
    // width is enough to keep the list as passed in.
    if (!fixed) {
        widths.clear();
        for (int i = 0; i < t->columns(); ++i)
            widths.append(QTextLength(QTextLength::PercentageLength, 100.0 / t->columns()));
    }
    QTextTableFormat f = t->format();
    f.setColumnWidthConstraints(widths);
    t->setFormat(f);
}

// The run's own size comes first, then the default font's. A font set in pixels reports a point
// size of -1, and 9 is used then.
qreal pointSizeOf(const QTextCharFormat& f, const QTextDocument* doc) {
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
        return f.fontPointSize();
    const qreal d = doc->defaultFont().pointSizeF();
    return d > 0 ? d : 9;
}

// Qt can hold the family as a list or as a single name. The list is asked first, and the
// document's default stands in when the run has neither.
QString familyOf(const QTextCharFormat& f, const QTextDocument* doc) {
    const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
    if (!families.isEmpty())
        return families.first();
    if (f.hasProperty(QTextFormat::FontFamily))
        return f.stringProperty(QTextFormat::FontFamily);
    return doc->defaultFont().family();
}

// Text without a colour of its own counts as 0, so SETCHARFORM sees it as equal to text whose
// packed colour is 0.
quint32 colourOf(const QTextCharFormat& f) {
    return f.hasProperty(QTextFormat::ForegroundBrush) ? packColour(f.foreground().color()) : 0;
}

// The format of each run inside [start, end).
template <typename F> void forEachRun(const QTextDocument* doc, int start, int end, F&& f) {
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // Both ranges exclude their end, so a run that only touches the selection is left out:
            // a run over 5 to 10 does not belong to a selection from 10 to 12. A run partly inside
            // is reported with its format like any other.
            const int fs = frag.position(), fe = fs + frag.length();
            if (fe > start && fs < end)
                f(frag.charFormat());
        }
}

} // namespace

namespace colourseam {
void setNextColour(int packed) {
    g_nextColour = packed;
}
void clear() {
    g_nextColour.reset();
}
} // namespace colourseam

namespace tableseam {
void setNextSize(int rows, int columns) {
    g_nextTableSize = std::make_pair(rows, columns);
}
void clear() {
    g_nextTableSize.reset();
}
} // namespace tableseam

RichEdit::RichEdit(QWidget* parent) : QTextEdit(parent) {
    document()->setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    setAcceptRichText(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The caret can move without a selection and a selection can change in its own right, so both
    // signals are passed on. One action may therefore raise selectionRangeChanged twice.
    connect(this, &QTextEdit::cursorPositionChanged, this, &RichEdit::selectionRangeChanged);
    connect(this, &QTextEdit::selectionChanged, this, &RichEdit::selectionRangeChanged);
}

int RichEdit::textLength() const {
    // Qt counts the closing paragraph mark as a character: an empty document has a count of 1 and
    // a length of 0 here.
    return document()->characterCount() - 1;
}

// Zero and negative factors mean no zoom. An unchanged factor returns early, which saves laying
// out the whole document again.
void RichEdit::setZoom(double zoom) {
    if (zoom <= 0)
        zoom = 1;
    if (std::fabs(zoom - m_zoom) < 1e-9)
        return;
    m_zoom = zoom;
    // The document keeps its true sizes; only its layout measures fonts and pictures at a resolution scaled
    // by the zoom. Saving, the clipboard, the format record and the undo history never see the zoom.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    if (std::fabs(zoom - 1) < 1e-9) {
        // The layout lets go of the device before the image behind it is replaced.
        layout->setPaintDevice(nullptr);
        m_zoomDevice = QImage();
    } else {
        // An inch is 0.0254 m, so a screen of 96 dots per inch at zoom 2 gives 192 / 0.0254,
        // rounded to 7559 dots per metre. The image is a single pixel because only its resolution
        // is read.
        const double dpmX = logicalDpiX() * zoom / 0.0254, dpmY = logicalDpiY() * zoom / 0.0254;
        m_zoomDevice = QImage(1, 1, QImage::Format_RGB32);
        m_zoomDevice.setDotsPerMeterX(int(std::lround(dpmX)));
        m_zoomDevice.setDotsPerMeterY(int(std::lround(dpmY)));
        layout->setPaintDevice(&m_zoomDevice);
    }
    // Exchanging the device does not by itself measure the text again, so the whole document is
    // marked as changed for the layout.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

QMimeData* RichEdit::createMimeDataFromSelection() const {
    // Qt's own forms (plain text, HTML) and ours beside them
    std::unique_ptr<QMimeData> qt(QTextEdit::createMimeDataFromSelection());
    auto* data = new QMimeData;
    for (const QString& format : qt->formats())
        data->setData(format, qt->data(format));
    // writeRtf takes a whole document, so the selection is first made into one. It gets the same
    // default font, so that text without a font of its own means the same there, and the pictures,
    // which the fragment does not bring along.
    QTextDocument part;
    part.setDefaultFont(document()->defaultFont());
    QTextCursor(&part).insertFragment(textCursor().selection());
    copyPictures(document(), &part);
    data->setData(QStringLiteral("text/rtf"), toQByteArray(writeRtf(&part)));
    return data;
}

bool RichEdit::canInsertFromMimeData(const QMimeData* source) const {
    // Qt's own check does not know RTF, so without this a clipboard holding nothing else would be
    // refused.
    return !rtfOf(source).isEmpty() || QTextEdit::canInsertFromMimeData(source);
}

void RichEdit::insertFromMimeData(const QMimeData* source) {
    // The paste replaces the selection, so the selected characters count as free room: with 10
    // left below the limit and 5 selected, 15 fit in.
    const int room =
        kTextLimit - textLength() + (textCursor().selectionEnd() - textCursor().selectionStart());
    // RTF, and else HTML, is read by our readers into a document of its own, then put in at the caret
    QTextDocument part;
    part.setDefaultFont(document()->defaultFont());
    // Data offered as RTF that does not begin as RTF is passed over, and HTML or plain text is
    // tried instead. Plain text goes to Qt when it fits and is cut to the room when it does not.
    const QByteArray rtf = rtfOf(source);
    if (!rtf.isEmpty() && rtf.startsWith("{\\rtf"))
        readRtf(fromQByteArray(rtf), &part);
    else if (source->hasHtml())
        readHtml(source->html(), &part);
    else if (source->hasText() && source->text().size() > room) {
        if (room > 0)
            textCursor().insertText(source->text().left(room));
        return;
    } else {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    if (part.characterCount() - 1 <= room) {
        // The pictures are added before the fragment so that their names already lead to images
        // when the text is laid out.
        copyPictures(&part, document());
        QTextCursor c = textCursor();
        c.insertFragment(QTextDocumentFragment(&part));
        setTextCursor(c);
        return;
    }
    // too long for the limit: its text, cut to what fits
    if (room > 0)
        textCursor().insertText(part.toPlainText().left(room));
}

void RichEdit::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    // The labels are drawn over what Qt has just painted, so the base call has to come first.
    paintListLabelsOver(this, event->rect());
}

bool RichEdit::viewportEvent(QEvent* event) {
    // Shows the target of the link under the mouse, and hides the tip elsewhere. Returning true
    // keeps Qt from handling the same event with a tip of its own.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString href = anchorAt(help->pos());
        if (href.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), href, viewport());
        return true;
    }
    return QTextEdit::viewportEvent(event);
}

void RichEdit::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Y redoes, as in the word processors teachers know, besides the platform's Ctrl+Shift+Z.
    if (event->key() == Qt::Key_Y && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
        !isReadOnly()) {
        redo();
        event->accept();
        return;
    }
    // Tab and Shift+Tab move list items a level down and up
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && textCursor().currentList() &&
        !(event->modifiers() & Qt::ControlModifier)) {
        // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, so both are accepted.
        // Lists are tested before tables: in a list inside a cell, Tab changes the level and does
        // not leave the cell.
        const bool up = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        LISTLEVEL(this, up ? -1 : 1);
        event->accept();
        return;
    }
    // in a table, Tab and Shift+Tab go to the next and the previous cell; Tab in the last cell adds a row,
    // as in the word processors
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && textCursor().currentTable() &&
        !(event->modifiers() & Qt::ControlModifier) && !isReadOnly()) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        moveToNeighbourCell(back);
        event->accept();
        return;
    }
    // Arrows, Backspace and most shortcuts carry no printable text and pass even at the limit.
    // Enter is tested by key because it adds a paragraph mark, and typing over a selection passes
    // because the selection makes room.
    const bool inserts = !event->text().isEmpty() && event->text().at(0).isPrint();
    const bool replaces = textCursor().hasSelection();
    if ((inserts || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !replaces &&
        textLength() >= kTextLimit) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

namespace {
// New cells take the format of the cell before them (above a new row's cells, left of a new column's): its
// grid lines, shading and padding. Qt gives them that of the cell after, or none at the table's end.
void formatLikeNeighbour(QTextTable* t, int row, int column, int fromRow, int fromColumn) {
    // For a place covered by a merged cell, cellAt returns that cell with its own row and column.
    // The mismatch shows that no new cell begins here, and the merged cell keeps its format.
    QTextTableCell added = t->cellAt(row, column);
    if (added.row() != row || added.column() != column || fromRow < 0 || fromColumn < 0)
        return;
    added.setFormat(t->cellAt(fromRow, fromColumn).format());
}
} // namespace

void RichEdit::moveToNeighbourCell(bool back) {
    QTextCursor c = textCursor();
    QTextTable* t = c.currentTable();
    if (!t)
        return;
    const QTextTableCell cell = t->cellAt(c);
    // the cells in reading order, each merged cell once
    int row = cell.row(), column = cell.column();
    // Each turn moves one grid place, and the loop ends at the first place where a cell really
    // begins. With a cell merged over columns 1 and 2, going forward from it tries column 2, gets
    // the same cell with column 1, and goes on to column 3.
    for (;;) {
        if (back) {
            if (--column < 0) {
                column = t->columns() - 1;
                if (--row < 0)
                    return; // the first cell stays
            }
        } else if (column + 1 >= t->columns()) {
            column = 0;
            if (++row >= t->rows()) {
                // The new row and its formats share one edit block, so a single undo takes back
                // both.
                c.beginEditBlock();
                t->appendRows(1);
                for (int col = 0; col < t->columns(); ++col)
                    formatLikeNeighbour(t, row, col, row - 1, col);
                c.endEditBlock();
            }
        } else {
            ++column;
        }
        const QTextTableCell next = t->cellAt(row, column);
        if (next.isValid() && next.row() == row && next.column() == column) {
            QTextCursor to = next.firstCursorPosition();
            to.setPosition(next.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            setTextCursor(to); // its text selected, as the word processors do
            return;
        }
    }
}

// The limits are those of the fields in ASKTABLESIZE, and its answer {0, 0} for a cancelled dialog
// is refused here as well. On success the caret stands in the first cell.
bool TABLEINSERT(RichEdit* h, int rows, int columns) {
    if (rows < 1 || columns < 1 || rows > 500 || columns > 64)
        return false;
    QTextTableFormat f;
    f.setBorder(1);
    f.setBorderBrush(Qt::black);
    f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    f.setBorderCollapse(true);
    f.setCellSpacing(0);
    f.setCellPadding(4);
    f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    QList<QTextLength> widths;
    for (int i = 0; i < columns; ++i)
        widths.append(QTextLength(QTextLength::PercentageLength, 100.0 / columns));
    f.setColumnWidthConstraints(widths);
    QTextCursor c = h->textCursor();
    // the cells are typed in the text's own font, not the document's default one
    const QTextCharFormat text = c.charFormat();
    c.beginEditBlock();
    QTextTable* t = c.insertTable(rows, columns, f);
    for (int r = 0; r < rows; ++r)
        for (int col = 0; col < columns; ++col) {
            // An empty cell has no characters to hold a format, so the format is given to its
            // paragraph as well as to the cursor.
            QTextCursor cell = t->cellAt(r, col).firstCursorPosition();
            cell.setBlockCharFormat(text);
            cell.setCharFormat(text);
        }
    c.endEditBlock();
    h->setTextCursor(t->cellAt(0, 0).firstCursorPosition());
    return true;
}

bool TABLEROWINSERT(RichEdit* h) {
    QTextTableCell cell;
    QTextTable* t = tableAt(h, &cell);
    if (!t)
        return false;
    // The span is added so that the row goes below the whole cell: from a cell at row 1 spanning
    // two rows, the new row is 3 and takes its formats from row 2.
    const int at = cell.row() + cell.rowSpan();
    t->insertRows(at, 1);
    for (int c = 0; c < t->columns(); ++c)
        formatLikeNeighbour(t, at, c, at - 1, c);
    return true;
}

bool TABLEROWDELETE(RichEdit* h) {
    QTextTableCell cell;
    QTextTable* t = tableAt(h, &cell);
    if (!t)
        return false;
    t->removeRows(cell.row(), 1); // the last row takes the table with it
    return true;
}

bool TABLECOLINSERT(RichEdit* h) {
    QTextTableCell cell;
    QTextTable* t = tableAt(h, &cell);
    if (!t || t->columns() >= 64)
        return false;
    const int at = cell.column() + cell.columnSpan();
    // The widths are read before the table changes, so that they still match the old columns. The
    // new column then copies the width on its left: with at = 2, widths[1] is inserted at index 2.
    // setWidths makes even shares instead if no width is fixed.
    QList<QTextLength> widths = t->format().columnWidthConstraints();
    t->insertColumns(at, 1);
    for (int r = 0; r < t->rows(); ++r)
        formatLikeNeighbour(t, r, at, r, at - 1);
    if (widths.size() >= at && at > 0)
        widths.insert(at, widths[at - 1]);
    setWidths(t, widths);
    return true;
}

bool TABLECOLDELETE(RichEdit* h) {
    QTextTableCell cell;
    QTextTable* t = tableAt(h, &cell);
    if (!t)
        return false;
    const int at = cell.column();
    QList<QTextLength> widths = t->format().columnWidthConstraints();
    // Removing every row takes the table away with its last column. The function returns at once
    // because t must not be used after that.
    if (t->columns() == 1) {
        t->removeRows(0, t->rows());
        return true;
    }
    t->removeColumns(at, 1);
    if (at < widths.size())
        widths.removeAt(at);
    setWidths(t, widths);
    return true;
}

// The list at the caret decides what happens. If it is already of the wanted kind, the selected
// paragraphs leave their lists; if it is of the other kind, it is changed in whole or in part;
// without a list, a new one starts at level 1. Everything is one undo step.
void LISTTOGGLE(RichEdit* h, bool numbered) {
    QTextCursor c = h->textCursor();
    const QTextListFormat::Style style = numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
    QTextList* current = c.currentList();
    c.beginEditBlock();
    if (current && isNumbered(current->format().style()) == numbered) {
        for (const QTextBlock& b : selectedBlocks(c))
            moveToLevel(b, 0, style);
    } else if (current) {
        QTextListFormat f = current->format();
        f.setStyle(styleForLevel(style, f.indent()));
        // Only items of the caret's own list are converted. With items 3 and 4 of five bullets
        // chosen, these two become a numbered list while 1, 2 and 5 stay bullets. With all five
        // chosen and no matching list right above, the list just changes its format.
        const std::vector<QTextBlock> chosen = selectedBlocks(c);
        std::vector<QTextBlock> items;
        for (const QTextBlock& b : chosen)
            if (b.textList() == current)
                items.push_back(b);
        // a list of that kind and level right above the chosen items takes them in: they go on counting there
        QTextList* above = nullptr;
        if (!items.empty()) {
            const QTextBlock before = items.front().previous();
            QTextList* l = before.isValid() ? before.textList() : nullptr;
            if (l && l != current && l->format().indent() == f.indent() && l->format().style() == f.style())
                above = l;
        }
        if (!above && int(items.size()) == current->count()) {
            current->setFormat(f); // the whole list changes its kind
        } else {
            // only the chosen items: they become a list of the other kind at their level, and the items
            // around them stay what they were
            f.clearProperty(richprop::ListStart);
            std::vector<QTextBlock> left; // the list goes when its last item leaves it
            for (int i = 0; i < current->count(); ++i)
                if (std::find(items.begin(), items.end(), current->item(i)) == items.end())
                    left.push_back(current->item(i));
            QTextList* made = above;
            for (const QTextBlock& b : items) {
                leaveList(current, b);
                if (made)
                    made->add(b);
                else
                    made = QTextCursor(b).createList(f);
                markBlock(b);
            }
            for (const QTextBlock& b : left)
                markBlock(b); // the items left count anew
        }
    } else {
        QTextListFormat f;
        f.setStyle(style);
        f.setIndent(1);
        c.createList(f);
    }
    c.endEditBlock();
}

bool LISTLEVEL(RichEdit* h, int delta) {
    QTextCursor c = h->textCursor();
    if (!c.currentList())
        return false;
    c.beginEditBlock();
    // The items are taken from top to bottom, so that each finds where the one before went. When
    // two neighbours of level 1 move down, the first starts a list of level 2 and the second joins
    // it.
    for (const QTextBlock& b : selectedBlocks(c)) {
        const QTextList* l = b.textList();
        if (!l)
            continue;
        // Moving an item of level 1 up gives 0, which moveToLevel takes as leaving the list.
        const int indent = std::clamp(l->format().indent() + delta, 0, 9);
        // the style of the list's first level decides the kind of the new level
        QTextListFormat::Style top = l->format().style();
        moveToLevel(b, indent, isNumbered(top) ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
    }
    c.endEditBlock();
    return true;
}

// Returns rows and columns, or {0, 0} when the dialog is cancelled.
std::pair<int, int> ASKTABLESIZE(QWidget* owner) {
    if (g_nextTableSize) {
        const auto size = *g_nextTableSize;
        g_nextTableSize.reset();
        return size;
    }
    QDialog d(owner ? owner : QApplication::activeWindow());
    d.setObjectName(QStringLiteral("TableSize"));
    d.setWindowTitle(QString::fromUtf8("Вставить таблицу"));
    // wide enough for its title, which the window's frame would otherwise elide
    d.setMinimumWidth(d.fontMetrics().horizontalAdvance(d.windowTitle()) * 2 + 160);
    auto* form = new QFormLayout(&d);
    auto* rows = new QSpinBox(&d);
    rows->setObjectName(QStringLiteral("TableRows"));
    rows->setRange(1, 500);
    rows->setValue(2);
    auto* columns = new QSpinBox(&d);
    columns->setObjectName(QStringLiteral("TableColumns"));
    columns->setRange(1, 64);
    columns->setValue(2);
    form->addRow(QString::fromUtf8("Строк:"), rows);
    form->addRow(QString::fromUtf8("Столбцов:"), columns);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    form->addRow(buttons);
    if (d.exec() != QDialog::Accepted)
        return {0, 0};
    return {rows->value(), columns->value()};
}

void BACKRTF(RichEdit* h) {
    h->setFocus();
    h->ensureCursorVisible();
}

SelRange GETSELRANGE(RichEdit* h) {
    const QTextCursor c = h->textCursor();
    // The smaller position comes first whichever way the text was selected, so the direction of
    // the selection is not kept.
    return {c.selectionStart(), c.selectionEnd()};
}

// A negative end means the end of the text, and a negative start puts the caret there with nothing
// selected. So 0 and -1 select everything, and 5 and 99 in a text of 20 characters select 5 to 20.
void SETSELRANGE(RichEdit* h, int start, int end) {
    const int length = h->textLength();
    if (end < 0)
        end = length;
    if (start < 0)
        start = end = length;
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    QTextCursor c = h->textCursor();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    h->setTextCursor(c);
}

int RANGESELRTF(RichEdit* h) {
    const SelRange r = GETSELRANGE(h);
    return r.end - r.start;
}

void COPYRTF(RichEdit* h) {
    h->copy();
}
void CUTRTF(RichEdit* h) {
    h->cut();
}
void PASTERTF(RichEdit* h) {
    h->paste();
}
void CLEARRTF(RichEdit* h) {
    h->textCursor().removeSelectedText();
}
void UNDORTF(RichEdit* h) {
    h->undo();
}
void REDORTF(RichEdit* h) {
    h->redo();
}
bool CANUNDO(RichEdit* h) {
    return h->document()->isUndoAvailable();
}
bool CANREDO(RichEdit* h) {
    return h->document()->isRedoAvailable();
}
bool CANPASTE(RichEdit* h) {
    return h->canPaste();
}

bool MODIFYRTF(RichEdit* h, int reset) {
    // A nonzero reset clears the flag before it is read, so the result is then false and not the
    // earlier state. Ask with 0 first if that state matters.
    if (reset != 0)
        h->document()->setModified(false);
    return h->document()->isModified();
}

// Returns the line and the column of the selection's end, both counted from 0. Lines are those on
// screen: after a first paragraph wrapped into three lines, the second line of the next paragraph
// is 4.
std::pair<int, int> LINEPOS(RichEdit* h) {
    const int end = GETSELRANGE(h).end;
    const QTextBlock block = h->document()->findBlock(end);
    int line = 0;
    // A paragraph not laid out yet has no lines, but still counts as one.
    for (QTextBlock b = h->document()->begin(); b.isValid() && b != block; b = b.next())
        line += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    const QTextLayout* layout = block.layout();
    const int offset = end - block.position();
    if (layout && layout->lineCount() > 0) {
        const QTextLine l = layout->lineForTextPosition(offset);
        if (l.isValid())
            return {line + l.lineNumber(), offset - l.textStart()};
    }
    // Without a usable layout the column is counted from the start of the paragraph instead of the
    // line.
    return {line, offset};
}

QString GETSELTEXT(RichEdit* h) {
    // Qt marks paragraph and line breaks in selected text with Unicode separators, which become a
    // carriage return and a vertical tab here. At most 1023 characters are returned, and the rest
    // is cut without notice.
    QString t = h->textCursor().selectedText();
    t.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\r'));
    t.replace(QChar(QChar::LineSeparator), QLatin1Char('\v'));
    return t.left(1023);
}

int REPLACESEL(RichEdit* h, const QString& text) {
    QTextCursor c = h->textCursor();
    // The selected characters are replaced, so their number is added to the room. The returned
    // count is smaller than the length of text when the limit cut it.
    const int room = RichEdit::kTextLimit - h->textLength() + (c.selectionEnd() - c.selectionStart());
    const QString put = text.left(std::max(room, 0));
    c.insertText(put); // one undoable step
    h->setTextCursor(c);
    return int(put.size());
}

// Returns 1 when the zoom was set and 0 when it was refused and left alone. 3 over 2 gives 1.5, 0
// over 0 returns to normal size, and 1 over 100 is refused for being below 1/64.
int SETZOOM(RichEdit* h, int numerator, int denominator) {
    if (numerator == 0 && denominator == 0) {
        h->setZoom(1.0);
        return 1;
    }
    if (numerator <= 0 || denominator <= 0)
        return 0;
    const double z = double(numerator) / denominator;
    if (z < 1.0 / 64 || z > 64)
        return 0;
    h->setZoom(z);
    return 1;
}

// Searches from the selection's end, or backwards from its start, so that repeated calls move on
// from match to match. The result holds the new selection and the start of the match. When nothing
// is found, the selection stays as it was and the last value is -1.
FindResult FINDCHR(RichEdit* h, const QString& text, bool down, bool wholeWord, bool matchCase, bool select) {
    const SelRange sel = GETSELRANGE(h);
    QTextDocument::FindFlags flags;
    if (wholeWord)
        flags |= QTextDocument::FindWholeWords;
    if (matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    QTextCursor found;
    if (text.isEmpty())
        return {sel.start, sel.end, -1};
    if (down) {
        found = h->document()->find(text, sel.end, flags);
    } else {
        // backwards: the match must end at the selection's start at the latest, so it starts at or before
        // start - length; a backward find from p looks at matches starting before p
        const int from = sel.start - int(text.size()) + 1;
        // With the selection starting at 10 and a text of 3 characters, from is 8, so a match
        // starts at 7 at the latest and ends by 10. At 0 or less there is no room for the text in
        // front of the selection.
        if (from > 0)
            found = h->document()->find(text, from, flags | QTextDocument::FindBackward);
    }
    if (found.isNull())
        return {sel.start, sel.end, -1};
    int start = found.selectionStart(), end = found.selectionEnd();
    // Without select the caret goes behind the match, and only the third value still tells where
    // the match began.
    if (!select)
        start = end;
    SETSELRANGE(h, start, end);
    return {start, end, found.selectionStart()};
}

bool LOADRTF(RichEdit* h, const Bytes& path, int format) {
    bool ok = false;
    const Bytes data = fs::readFile(path, &ok);
    // A file that cannot be read leaves the document in the editor untouched.
    if (!ok)
        return false;
    QTextDocument* doc = h->document();
    doc->setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    if (format == 2)
        readRtf(data, doc);
    else
        readPlainText(data, doc);
    // A freshly loaded document starts with no history and unmodified; otherwise undo could step
    // back into the loading itself.
    doc->clearUndoRedoStacks();
    doc->setModified(false);
    return true;
}

// The modified flag is not touched here. A caller that regards the text as saved clears it through
// MODIFYRTF.
bool SAVERTF(RichEdit* h, const Bytes& path, int format) {
    const Bytes data = format == 2 ? writeRtf(h->document()) : writePlainText(h->document());
    return fs::writeFileSafely(path, data);
}

CharFormat GETCHARFORM(RichEdit* h, int which) {
    // With which at 0 or below the format stays empty, so face, size and colour below come from
    // the fallbacks, which describe the document's default text.
    QTextCharFormat f;
    QTextDocument* doc = h->document();
    if (which > 0) {
        const QTextCursor cur = h->textCursor();
        if (cur.hasSelection()) {
            QTextCursor c(doc);
            // A cursor reports the format of the character before it, so one is added to get the
            // first selected character: for a selection from 4 to 9, position 5 gives character 4.
            c.setPosition(cur.selectionStart() + 1);
            f = c.charFormat();
        } else {
            f = cur.charFormat();
        }
    }
    CharFormat r;
    r.faceName = familyOf(f, doc).left(31);
    // Sizes are rounded down, 10.5 to 10. The tiny addition keeps a 12 stored as slightly less
    // than 12 from turning into 11.
    r.size = int(std::floor(pointSizeOf(f, doc) + 1e-9));
    r.bold = f.fontWeight() >= QFont::DemiBold;
    r.italic = f.fontItalic();
    r.colour = colourOf(f);
    r.underline = f.fontUnderline();
    r.strikeout = f.fontStrikeOut();
    return r;
}

bool SETCHARFORM(RichEdit* h, int target, const QString& faceName, int size, bool bold, bool italic,
                 quint32 colour, bool underline, bool strikeout, quint32 mask) {
    if (size < 0 || size > 1638)
        return false;
    QTextDocument* doc = h->document();
    QTextCursor cur = h->textCursor();
    if (target < 0) {
        // This cursor is a copy, so the whole text is formatted while the user's own selection
        // stays as it is.
        cur.select(QTextCursor::Document);
    }
    if (mask == 0) {
        // the attributes uniform over the selection
        mask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_COLOR | CFM_FACE | CFM_SIZE;
        // In text that is italic throughout but only partly bold, the bold bit is dropped and the
        // others stay, so the mixed bold survives the call. Without a selection there is nothing
        // to compare, and every attribute is applied.
        if (cur.hasSelection()) {
            std::optional<QTextCharFormat> first;
            forEachRun(doc, cur.selectionStart(), cur.selectionEnd(), [&](const QTextCharFormat& f) {
                if (!first) {
                    first = f;
                    return;
                }
                const QTextCharFormat& a = *first;
                // Weights are compared only as bold or not, with the same border as in
                // GETCHARFORM, so two different bold weights count as equal.
                if ((a.fontWeight() >= QFont::DemiBold) != (f.fontWeight() >= QFont::DemiBold))
                    mask &= ~quint32(CFM_BOLD);
                if (a.fontItalic() != f.fontItalic())
                    mask &= ~quint32(CFM_ITALIC);
                if (a.fontUnderline() != f.fontUnderline())
                    mask &= ~quint32(CFM_UNDERLINE);
                if (a.fontStrikeOut() != f.fontStrikeOut())
                    mask &= ~quint32(CFM_STRIKEOUT);
                if (colourOf(a) != colourOf(f))
                    mask &= ~quint32(CFM_COLOR);
                if (familyOf(a, doc) != familyOf(f, doc))
                    mask &= ~quint32(CFM_FACE);
                if (pointSizeOf(a, doc) != pointSizeOf(f, doc))
                    mask &= ~quint32(CFM_SIZE);
            });
        }
    }
    // The format starts empty and is merged, so attributes left out of the mask keep their values
    // in the text. An empty face name or a size of 0 also changes nothing, even when its bit is
    // set.
    QTextCharFormat f;
    if (mask & CFM_BOLD)
        f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    if (mask & CFM_ITALIC)
        f.setFontItalic(italic);
    if (mask & CFM_UNDERLINE)
        f.setFontUnderline(underline);
    if (mask & CFM_STRIKEOUT)
        f.setFontStrikeOut(strikeout);
    if (mask & CFM_COLOR)
        f.setForeground(unpackColour(colour));
    if ((mask & CFM_FACE) && !faceName.isEmpty())
        f.setFontFamilies({faceName.left(31)});
    if ((mask & CFM_SIZE) && size != 0)
        f.setFontPointSize(size);
    // Without a selection there is no text to change; the format then applies to what is typed
    // next at the caret.
    if (cur.hasSelection())
        cur.mergeCharFormat(f);
    else
        h->mergeCurrentCharFormat(f);
    return true;
}

QString RR_GETFONTS() {
    return QFontDatabase::families(QFontDatabase::Latin).join(QLatin1Char(','));
}

// Returns the chosen colour packed, or -1 when the dialog is cancelled. A negative colour opens
// the dialog on packed 0.
int CHOOSECLR(QWidget* owner, int colour, const std::vector<quint32>& custom) {
    if (g_nextColour) {
        const int c = *g_nextColour;
        g_nextColour.reset();
        return c;
    }
    const QColor face = QApplication::palette().color(QPalette::Button);
    // Qt keeps the custom colours for the whole program, so all 16 places are set on each opening.
    // Places beyond the end of custom get the button colour instead of what an earlier call left
    // there.
    for (int i = 0; i < 16; ++i)
        QColorDialog::setCustomColor(i, i < int(custom.size()) ? unpackColour(custom[size_t(i)]) : face);
    if (!owner)
        owner = QApplication::activeWindow();
    const QColor chosen = QColorDialog::getColor(unpackColour(quint32(std::max(colour, 0))), owner);
    return chosen.isValid() ? int(packColour(chosen)) : -1;
}

} // namespace examica
