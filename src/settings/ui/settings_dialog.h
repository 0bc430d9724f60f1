#pragma once

#include <QLabel>
#include <QSpinBox>
#include <QString>

namespace examica {

// Outcome of the last password dialog: 0 cancelled, 1 wrong password, 2 access granted.
extern int NLOGIN;

// Asks for the access password; 2 at once when none is set.
int LOGIN(const QString& title);

// The settings dialog, behind the access password.
void SETPARAM();

// A label that shows "Да" or "Нет" and switches on every click, and on Space when it has the focus (it takes
// the focus by Tab, shown as a frame).
class ToggleLabel : public QLabel {
    Q_OBJECT
  public:
    ToggleLabel(bool on, QWidget* parent);
    bool isOn() const;
    void toggle();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A spinner that lets any number be typed and brings a value above its maximum down to it on losing focus.
class ClampSpinBox : public QSpinBox {
    Q_OBJECT
  public:
    using QSpinBox::QSpinBox;

  protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace examica
