/*
 * Builds the program's message windows, runs them modally and turns the way they were closed into
 * an answer of 1 or 2, or into a typed text. MSGMY and MSGTEXT share one window builder, and the
 * prompter class reaches both after converting its code page 1251 lines. Both look at the
 * scripting state first: when it is on they record the request and take a queued reply, and no
 * widget is made. That state and the last answer are plain globals without a lock.
 */
#include "app/ui/msgbox.h"

#include "app/ui/resources.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <deque>
#include <memory>

namespace examica {
namespace {

struct Seam {
    bool on = false;
    std::deque<int> answers;
    std::deque<QString> texts;
    std::vector<msgseam::Shown> shown;
    std::function<void(const msgseam::Shown&)> unexpected;
};

// The state is made on first use, so it does not depend on the order in which static objects are
// initialised.
Seam& seam() {
    static Seam s;
    return s;
}

// The answer of the last message box.
int NRET = 2;

} // namespace

namespace msgseam {
void enableScripting(bool on) {
    seam().on = on;
}
bool scripting() {
    return seam().on;
}
void pushAnswer(int answer) {
    seam().answers.push_back(answer);
}
// Empties both queues and the record, but leaves the scripting switch and the unexpected handler
// as they were.
void clear() {
    seam().answers.clear();
    seam().texts.clear();
    seam().shown.clear();
}
// Counts box answers and texts together, so zero means the whole script has been used up.
int pendingAnswers() {
    return int(seam().answers.size() + seam().texts.size());
}
void pushText(const QString& text) {
    seam().texts.push_back(text);
}
const std::vector<Shown>& shown() {
    return seam().shown;
}
void setUnexpectedHandler(std::function<void(const Shown&)> handler) {
    seam().unexpected = std::move(handler);
}
} // namespace msgseam

QDialog* buildMessageWindow(const QStringList& lines, const QString& title, const QColor& colour,
                            const QString& buttons, QWidget* parent, int defaultButton) {
    qsizetype longest = 0;
    for (const QString& l : lines)
        longest = std::max(longest, l.size());
    // The width is guessed at 9 pixels a character with 40 to spare, and 300 at the least: 20
    // characters give 180 and so 300, 40 characters give 360 and so 400.
    int w = int(9 * longest);
    w = w < 300 ? 300 : w + 40;

    auto* dlg = new QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                        Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
    dlg->setObjectName(QStringLiteral("WinMsg"));
    dlg->setWindowTitle(QStringLiteral("  ") + title);
    dlg->setWindowIcon(programIcon());
    dlg->setAutoFillBackground(true);
    QPalette pal = dlg->palette();
    pal.setColor(QPalette::Window, colour);
    dlg->setPalette(pal);
    // This is the result for a caller that reads it before the dialog is run; exec() sets its own
    // starting value.
    dlg->setResult(2);

    const QFont labelFont(QStringLiteral("Times"), 12, QFont::Bold);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto* l = new QLabel(lines[i], dlg);
        l->setObjectName(QStringLiteral("Label_%1").arg(i + 1));
        l->setGeometry(0, int(15 + 25 * i), w, 25);
        l->setFont(labelFont);
        l->setAlignment(Qt::AlignCenter);
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, QColor(0, 0, 128));
        l->setPalette(lp);
    }
    // The buttons stand 10 pixels below the last line: three lines give 15 + 75 + 10 = 100, and a
    // window 170 high.
    const int y = int(15 + 25 * lines.size() + 10);

    auto addButton = [&](const QString& name, const QString& text, int x, int result) {
        auto* b = new QPushButton(text, dlg);
        b->setObjectName(name);
        b->setGeometry(x, y, 120, 30);
        b->setFont(QFont(QStringLiteral("Times"), 12));
        b->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
        // Enter presses the button that has the focus, the first one at the start.
        b->setAutoDefault(true);
        QObject::connect(b, &QPushButton::clicked, dlg, [dlg, result] { dlg->done(result); });
        return b;
    };
    if (buttons == QLatin1String("OK")) {
        QPushButton* first = addButton(QStringLiteral("Btn1"), QStringLiteral("Ok"), w / 2 - 60, 2);
        first->setDefault(true);
        first->setFocus();
    } else if (buttons == QLatin1String("YN") || buttons == QLatin1String("CC")) {
        // The two buttons, 120 wide, lie 5 pixels to each side of the middle, so the pair is
        // centred with a gap of 10.
        const bool yes = buttons == QLatin1String("YN");
        QPushButton* first =
            addButton(QStringLiteral("Btn1"), QString::fromUtf8(yes ? "Да" : "Продолжить"), w / 2 - 125, 1);
        QPushButton* second =
            addButton(QStringLiteral("Btn2"), QString::fromUtf8(yes ? "Нет" : "Отмена"), w / 2 + 5, 2);
        // A value other than 2 falls back to the first button. Focus is set along with the default
        // because these buttons are auto-default, and Enter goes to the one that has the focus.
        QPushButton* chosen = defaultButton == 2 ? second : first;
        chosen->setDefault(true);
        chosen->setFocus();
    }
    // The close box and Escape give 2 (QDialog::reject).
    QObject::connect(dlg, &QDialog::rejected, dlg, [dlg] { dlg->setResult(2); });
    dlg->setFixedSize(w, y + 70);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        dlg->move(area.center() - QPoint(w / 2, (y + 70) / 2));
    }
    return dlg;
}

int MSGMY(const QStringList& lines, const QString& title, const QColor& colour, const QString& buttons,
          int defaultButton) {
    NRET = 2;
    Seam& s = seam();
    if (s.on) {
        msgseam::Shown shown{lines, buttons, defaultButton};
        // The box is recorded before an answer is looked for, so one without an answer is in the
        // record too.
        s.shown.push_back(shown);
        if (s.answers.empty()) {
            if (s.unexpected)
                s.unexpected(shown);
            else
                qFatal("Unexpected message box: %s", qPrintable(lines.join(QLatin1Char('|'))));
            // Reached when the handler returns; NRET still holds the 2 set on entry.
            return NRET;
        }
        NRET = s.answers.front();
        s.answers.pop_front();
        return NRET;
    }
    QWidget* parent = QApplication::activeWindow();
    QDialog* dlg = buildMessageWindow(lines, title, colour, buttons, parent, defaultButton);
    dlg->setWindowModality(Qt::ApplicationModal);
    const int r = dlg->exec();
    // Only 1 counts as consent; whatever else the dialog ends with becomes 2.
    NRET = (r == 1) ? 1 : 2;
    // With an active window as its parent the dialog would otherwise live on until that window is
    // destroyed.
    delete dlg;
    return NRET;
}

void LBLBOX(QWidget* parent, const QString& name, int top, int left, int bottom, int right, int thickness,
            const QColor& topLeft, const QColor& bottomRight) {
    // The labels belong to the parent, which destroys them. Each is filled with its colour through
    // the palette.
    auto edge = [&](int index, int x, int y, int w, int h, const QColor& c) {
        auto* l = new QLabel(parent);
        l->setObjectName(name + QString::number(index));
        l->setGeometry(x, y, w, h);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, c);
        l->setPalette(p);
    };
    edge(1, left, top, right - left, thickness, topLeft);
    edge(2, left, top, thickness, bottom - top, topLeft);
    edge(3, left, bottom, right - left, thickness, bottomRight);
    // The bottom and right edges lie outside the given rectangle, and this one is longer by the
    // thickness to fill their corner: with top 10, bottom 50 and thickness 2 it is 42 high.
    edge(4, right, top, thickness, bottom - top + thickness, bottomRight);
}

int MessageBoxPrompter::message(const std::vector<Bytes>& lines, const Bytes& buttons) {
    QStringList l;
    for (const Bytes& line : lines)
        l << from1251(line);
    return MSGMY(l, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), from1251(buttons));
}

QString MSGTEXT(const QStringList& lines, const QString& title, const QColor& colour) {
    Seam& s = seam();
    if (s.on) {
        msgseam::Shown shown{lines, QStringLiteral("TEXT"), 1};
        s.shown.push_back(shown);
        if (s.texts.empty()) {
            if (s.unexpected)
                s.unexpected(shown);
            else
                qFatal("Unexpected text box: %s", qPrintable(lines.join(QLatin1Char('|'))));
            // Scripted texts have their own queue, so a text box never uses up an answer meant for
            // a message box.
            return QString();
        }
        const QString text = s.texts.front();
        s.texts.pop_front();
        return text;
    }
    // the message box with a line to type into above its two buttons
    std::unique_ptr<QDialog> dlg(buildMessageWindow(lines + QStringList{QString()}, title, colour,
                                                    QStringLiteral("CC"), QApplication::activeWindow()));
    dlg->setObjectName(QStringLiteral("WinText"));
    auto* edit = new QLineEdit(dlg.get());
    edit->setObjectName(QStringLiteral("txtText"));
    edit->setMaxLength(64);
    // The builder was given one extra empty line, and the field covers its label: with two lines
    // it stands at 65, and the buttons come at 100.
    edit->setGeometry(dlg->width() / 2 - 100, int(15 + 25 * lines.size()), 200, 24);
    edit->setFocus();
    dlg->setWindowModality(Qt::ApplicationModal);
    // An empty entry and a cancelled box both give an empty text.
    return dlg->exec() == 1 ? edit->text().trimmed() : QString();
}

Bytes MessageBoxPrompter::askText(const std::vector<Bytes>& lines) {
    QStringList l;
    for (const Bytes& line : lines)
        l << from1251(line);
    return to1251(MSGTEXT(l, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR)));
}

int MessageBoxPrompter::askBeforeDestroying(const std::vector<Bytes>& lines, const Bytes& buttons) {
    QStringList l;
    for (const Bytes& line : lines)
        l << from1251(line);
    // The last argument puts Enter on the second button, so a hasty key press does not agree to
    // the loss.
    return MSGMY(l, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), from1251(buttons), 2);
}

MessageBoxPrompter& messageBoxPrompter() {
    static MessageBoxPrompter p;
    return p;
}

} // namespace examica
