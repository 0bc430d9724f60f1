#pragma once

#include "editor/ui/rich_edit.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace examica {

// The find dialog WinFind: one search per opening, from the control's selection, in one direction.
class FindDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FindDialog(RichEdit* h, QWidget* parent = nullptr);
    // Takes the selected text as the search text.
    void INIT_FIND();
    // Searches and closes; an empty or blank text does nothing and the dialog stays open.
    void FINDNEXT_CLICK();

  private:
    RichEdit* m_h;
    QLineEdit* m_text;
    QCheckBox *m_case, *m_whole;
    QRadioButton *m_up, *m_down;
};

// Runs the find dialog over the control modally; returns 1 when it has closed.
int SEARCHRTF(RichEdit* h);

} // namespace examica
