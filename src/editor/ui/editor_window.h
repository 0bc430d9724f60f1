#pragma once

#include <vector>

#include "editor/ui/rich_edit.h"
#include "platform/codepage.h"

#include <QDialog>
#include <QStringList>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace examica {

// The editor's working state, set each time the editor opens and read by its find dialog and media library.
struct EditorState {
    Bytes CFILEEDIT;         // the document being edited
    Bytes PATHMEDIAEDIT;     // its media folder: the path up to its last ".", then the separator
    Bytes CNAMETEMA;         // the project's title
    RichEdit* HED = nullptr; // the editing control while the editor is open
    QStringList ALISTFONT;
    int NWIDTH = 665, NHEIGHT = 560;
    int NSBUT = 25;
    std::optional<std::pair<int, int>> APOZ; // (line, column) of the selection's end at the last refresh
};
EditorState& editorState();

// Opens the project editor on the document at path for the project named title and returns when its window
// has been closed.
void RTFEDIT(QWidget* parent, const Bytes& path, const Bytes& title);

// The window WinRTF. It shows the control and the toolbar and forwards commands to the control's operations.
class EditorWindow : public QDialog {
    Q_OBJECT
  public:
    // How often a modified document is copied to its recovery file.
    static constexpr int kRecoveryIntervalMs = 60000;

    EditorWindow(QWidget* parent, const Bytes& path, const Bytes& title);
    ~EditorWindow() override;

    void OPENRTF(const Bytes& path);
    // Writes the document; false (with a message, the old file kept) when it could not be written.
    bool SAVE_FILE();
    // The close request: asks about unsaved changes; false keeps the window open (a save that failed).
    bool WINEND_CLICK();
    void READ_FONT();
    void BTN_STAT();
    void SETZOOM_CLICK();

    void SELFONT(int mode);
    void SETBTNFONT(const CharFormat& record);
    void SETNAME_CLICK();
    void SETSIZE_CLICK();
    void SETSTYLEFONTRTF(int which);
    void SETCOLOR_CLICK();

    // Writes the recovery copy when the document has unsaved changes; true when one was written.
    bool writeRecoveryCopy();
    RichEdit* editor() const { return m_edit; }
    QMenu* contextMenu() const { return m_menu; }
    QTimer* recoveryTimer() const { return m_recovery; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void buildToolbar();
    void command(void (*op)(RichEdit*));
    void selectionChanged();
    void setToggleCaption(QToolButton* b, bool pressed);

    RichEdit* m_edit = nullptr;
    QComboBox *m_font = nullptr, *m_size = nullptr, *m_zoom = nullptr;
    QToolButton *m_save = nullptr, *m_copy = nullptr, *m_paste = nullptr, *m_cut = nullptr,
                *m_clear = nullptr, *m_undo = nullptr, *m_redo = nullptr;
    QToolButton* m_toggles[4] = {};
    QLabel* m_parts[4] = {};
    QMenu* m_menu = nullptr;
    std::vector<QAction*> m_tableItems; // only in a table
    QAction *m_itCopy = nullptr, *m_itCut = nullptr, *m_itPaste = nullptr;
    QTimer* m_recovery = nullptr;
    bool m_opened = false;
};

// The family names of the font box: the installed families, and the names "Arial", "Courier New" and
// "Times New Roman" where the system maps them onto a metric-compatible family.
QString editorFontNames();

} // namespace examica
