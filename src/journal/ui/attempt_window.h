#pragma once

#include "journal/journal_store.h"

#include <QDialog>

namespace examica::journal {

// The attempt window frmAttempt: the facts of one attempt, each question with its status, answers, tries,
// seconds and hint, the resumes, and the results protocol when one was written and is still there.
class FrmAttempt : public QDialog {
    Q_OBJECT
  public:
    FrmAttempt(const Attempt& attempt, QWidget* parent = nullptr);
};

} // namespace examica::journal
