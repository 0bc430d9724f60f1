#pragma once

#include "app/prompter.h"
#include "app/state.h"

#include <QColor>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

namespace examica {

inline QColor qcolor(const Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

// The program's only message box: lines, title, background colour and button set "OK", "YN" or "CC" (any
// other set shows no buttons). Returns 1 for "Да"/"Продолжить", 2 for everything else, the close box
// included. defaultButton 2 makes "Нет"/"Отмена" the button that Enter presses (questions that destroy data).
int MSGMY(const QStringList& lines, const QString& title, const QColor& colour, const QString& buttons,
          int defaultButton = 1);

// The message box with a line to type into: the typed text (trimmed) after "Продолжить", empty after "Отмена"
// or the close box. Under the test seam it takes the next scripted text.
QString MSGTEXT(const QStringList& lines, const QString& title, const QColor& colour);

// The message box window as MSGMY builds it, not yet shown; the dialog's result code is the answer.
QDialog* buildMessageWindow(const QStringList& lines, const QString& title, const QColor& colour,
                            const QString& buttons, QWidget* parent = nullptr, int defaultButton = 1);

// A frame of four labels B1 (top), B2 (left), B3 (bottom), B4 (right).
void LBLBOX(QWidget* parent, const QString& name, int top, int left, int bottom, int right, int thickness,
            const QColor& topLeft, const QColor& bottomRight);

// The message box of the windows, for the logic: title CNAMEAPP, colour WINCLR.
class MessageBoxPrompter : public Prompter {
  public:
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override;
    int askBeforeDestroying(const std::vector<Bytes>& lines, const Bytes& buttons) override;
    Bytes askText(const std::vector<Bytes>& lines) override;
};
MessageBoxPrompter& messageBoxPrompter();

// Test seam: with scripting on, message boxes are never shown; each takes the next scripted answer, and a box
// with no answer left goes to the unexpected handler (default: abort with its text) and gives 2.
namespace msgseam {
struct Shown {
    QStringList lines;
    QString buttons;
    int defaultButton = 1; // the button Enter presses
};
void enableScripting(bool on);
bool scripting();
void pushAnswer(int answer);
void pushText(const QString& text); // the next text box's answer
void clear();
int pendingAnswers();
const std::vector<Shown>& shown();
void setUnexpectedHandler(std::function<void(const Shown&)> handler);
} // namespace msgseam

} // namespace examica
