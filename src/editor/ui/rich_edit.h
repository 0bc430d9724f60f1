#pragma once

#include "platform/codepage.h"

#include <QImage>
#include <QTextEdit>
#include <functional>

namespace examica {

// The project editor's rich-text control: text limit 510000 characters, new text in Arial 9, a display zoom
// that scales everything shown, and a signal on every change of the selection.
class RichEdit : public QTextEdit {
    Q_OBJECT
  public:
    static constexpr int kTextLimit = 510000;
    explicit RichEdit(QWidget* parent = nullptr);

    double zoom() const { return m_zoom; }
    // Scales what is shown of every run and picture; the document itself keeps its true sizes. 1 is no zoom.
    void setZoom(double zoom);
    int textLength() const;
    // the clipboard forms, for the tests
    QMimeData* createMimeDataFromSelectionForTest() const { return createMimeDataFromSelection(); }
    void insertFromMimeDataForTest(const QMimeData* source) { insertFromMimeData(source); }

  signals:
    void selectionRangeChanged();

  protected:
    // The clipboard carries RTF written by our writer beside Qt's own forms, and RTF from elsewhere
    // (LibreOffice, Word) is read by our reader: tables, lists, pictures with their own bytes and links come
    // through whole.
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    // a link shows its target as a tooltip
    bool viewportEvent(QEvent* event) override;
    // the labels of lists that do not start at 1 (see paintListLabels)
    void paintEvent(QPaintEvent* event) override;

  private:
    // Tab in a table: the next cell (a new row after the last one), or with back the previous one.
    void moveToNeighbourCell(bool back);

    double m_zoom = 1.0;
    QImage m_zoomDevice; // the resolution the layout measures at while zoomed
};

// The character format record exchanged by GETCHARFORM and SETCHARFORM.
struct CharFormat {
    QString faceName; // at most 31 characters
    int size = 0;     // whole points
    bool bold = false, italic = false;
    quint32 colour = 0; // red + 256 green + 65536 blue
    bool underline = false, strikeout = false;
    int charset = 204; // read only
};

enum FormatMask : quint32 {
    CFM_BOLD = 0x1,
    CFM_ITALIC = 0x2,
    CFM_UNDERLINE = 0x4,
    CFM_STRIKEOUT = 0x8,
    CFM_COLOR = 0x40000000,
    CFM_FACE = 0x20000000,
    CFM_SIZE = 0x80000000,
};

struct SelRange {
    int start = 0, end = 0;
    friend bool operator==(const SelRange&, const SelRange&) = default;
};
struct FindResult {
    int start = 0, end = 0, position = -1;
};

// The named operations of the rich-text control; positions count characters from 0, (0, -1) is the whole
// text.
void BACKRTF(RichEdit* h);
SelRange GETSELRANGE(RichEdit* h);
void SETSELRANGE(RichEdit* h, int start = 0, int end = 0);
int RANGESELRTF(RichEdit* h);
void COPYRTF(RichEdit* h);
void CUTRTF(RichEdit* h);
void PASTERTF(RichEdit* h);
void CLEARRTF(RichEdit* h);
void UNDORTF(RichEdit* h);
void REDORTF(RichEdit* h);
bool CANUNDO(RichEdit* h);
bool CANREDO(RichEdit* h);
bool CANPASTE(RichEdit* h);
bool MODIFYRTF(RichEdit* h, int reset = 0);
std::pair<int, int> LINEPOS(RichEdit* h);
QString GETSELTEXT(RichEdit* h);
int REPLACESEL(RichEdit* h, const QString& text);
int SETZOOM(RichEdit* h, int numerator, int denominator);
FindResult FINDCHR(RichEdit* h, const QString& text, bool down, bool wholeWord, bool matchCase, bool select);
bool LOADRTF(RichEdit* h, const Bytes& path, int format);
bool SAVERTF(RichEdit* h, const Bytes& path, int format);
CharFormat GETCHARFORM(RichEdit* h, int which);
bool SETCHARFORM(RichEdit* h, int target, const QString& faceName, int size, bool bold, bool italic,
                 quint32 colour, bool underline, bool strikeout, quint32 mask = 0);
QString RR_GETFONTS();

// Tables: a table of rows x columns at the caret (its columns share the width of the text), rows and columns
// added after or removed at the caret's cell. False when the caret is in no table (or the size is not sane).
bool TABLEINSERT(RichEdit* h, int rows, int columns);
bool TABLEROWINSERT(RichEdit* h);
bool TABLEROWDELETE(RichEdit* h);
bool TABLECOLINSERT(RichEdit* h);
bool TABLECOLDELETE(RichEdit* h);
// Lists: the selected paragraphs become items of a bulleted or numbered list, or stop being items when they
// already are items of that kind; the level of the selected items goes down (+1) or up (-1).
void LISTTOGGLE(RichEdit* h, bool numbered);
bool LISTLEVEL(RichEdit* h, int delta);
// Asks the size of a new table (rows, columns); {0, 0} when cancelled.
std::pair<int, int> ASKTABLESIZE(QWidget* owner = nullptr);
int CHOOSECLR(QWidget* owner = nullptr, int colour = 0, const std::vector<quint32>& custom = {});

// Test seam of the colour dialog: the next colour it gives (-1 for a cancelled dialog).
namespace colourseam {
void setNextColour(int packed);
void clear();
} // namespace colourseam

// Test seam of the table size question: the next answer it gives ({0, 0} for a cancelled question).
namespace tableseam {
void setNextSize(int rows, int columns);
void clear();
} // namespace tableseam

inline quint32 packColour(const QColor& c) {
    return quint32(c.red() + 256 * c.green() + 65536 * c.blue());
}
inline QColor unpackColour(quint32 v) {
    return QColor(int(v % 256), int((v / 256) % 256), int((v / 65536) % 256));
}

} // namespace examica
