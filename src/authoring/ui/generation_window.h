#pragma once

#include "authoring/project_list.h"
#include "platform/codepage.h"

#include <QDialog>
#include <functional>

class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace examica {

class PictureBox;
class ProjectTreeModel;
class RichTextBox;

// How "Открыть" and a newly created project reach the project editor. Until the editor is plugged in, the
// document opens in a read-only view. The call returns when the editor has been closed.
using EditorOpener = std::function<void(QWidget* parent, const Bytes& documentPath, const Bytes& title)>;
void setEditorOpener(EditorOpener opener);

// How "Журнал" (and Alt+J) opens the results journal; returns when its window has been closed. Unset, the
// button opens nothing.
using JournalOpener = std::function<void(QWidget* parent)>;
void setJournalOpener(JournalOpener opener);

// The generation window WinGen: the project tree, the selected project's facts, the preview area and the
// project buttons. It shows what the authoring logic reads and forwards the author's actions to it.
class WinGen : public QDialog {
    Q_OBJECT
  public:
    explicit WinGen(QWidget* parent = nullptr);
    ~WinGen() override;

    // Rebuilds the project list and the tree and selects the first node.
    void ADDTREE();
    // Follows the tree's selection: shows the project's facts and resets the preview; returns NTEMA.
    int CHANGETREE();
    // Selects the node of the project with this path.
    void SETTREEVALUE(const Bytes& path);
    // Shows the selected question in the preview area.
    void PREQUE();

    // The button actions.
    void NEWTEMA();
    void openSelected();
    void DELTEMA();
    void COPYTEMA();
    void APPLP();
    void openJournal();

    const ProjectList& projects() const;
    // The selected project, counted from 1.
    int NTEMA() const { return m_ntema; }
    // The tree's value: the position of the selected node or item.
    int treeValue() const;
    void setTreeValue(int position);
    bool isCompiling() const { return m_compiling; }
    // The scale factors the window is laid out with: KW and KH, the height one brought down so that the
    // window with its title bar fits a screen lower than 600 pixels.
    double kw() const { return m_kw; }
    double kh() const { return m_kh; }

  public slots:
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRect box(double x, double y, double w, double h) const;
    // The preview area's place for a column and width of ARC.
    QRect arcBox(int column, int width) const;
    void frame(const char* name, int left, int top, int right, int bottom);
    const ProjectEntry* selected() const;
    void resetPreview();
    void showProtocol(const Bytes& protocol);
    void setBusy(bool busy);
    bool eventFilter(QObject* watched, QEvent* event) override;

    double m_kw = 1, m_kh = 1;
    double m_arc[7] = {};
    int m_ntema = 1;
    bool m_compiling = false;
    ProjectTreeModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
    QLabel* m_tema1 = nullptr;
    QLabel* m_tema3 = nullptr;
    QLabel* m_tema4 = nullptr;
    QLabel* m_lblQ = nullptr;
    RichTextBox* m_edit = nullptr;
    PictureBox* m_image = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_journal = nullptr;
    QList<QPushButton*> m_buttons;
};

// Opens the generation window as a child of the launcher and returns when it has been closed.
void GENER();

} // namespace examica
