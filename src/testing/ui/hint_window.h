#pragma once

#include "platform/codepage.h"

#include <QDialog>

namespace examica {

// The hint window WinHint: the open question's hint, read-only, over the testing window.
class WinHint : public QDialog {
    Q_OBJECT
  public:
    WinHint(const Bytes& caption, const Bytes& text, QWidget* parent = nullptr);
};

} // namespace examica
