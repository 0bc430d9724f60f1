/*
 * Guards the settings with a password prompt, shows them in a scrolling dialog and puts the edited
 * values back into the record and its file. SETPARAM first goes through LOGIN and continues only
 * on a result of 2. It fills its controls from settings(), and the save button gathers them into a
 * ParamForm that applyParamForm checks and takes into memory; only then does SAVEINI write the
 * file. The toggle labels, radio groups and spinners each turn a stored number into something
 * visible and back, so their order and texts are tied to the record's values.
 */
#include "settings/ui/settings_dialog.h"

#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "settings/settings_store.h"

#include <QButtonGroup>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace examica {

// Outcome of the last password prompt: 0 cancelled, 1 wrong password, 2 accepted. It is global, so
// it keeps its value between prompts.
int NLOGIN = 0;

namespace {

// These two texts are also the state of a ToggleLabel, which compares its own text with kYes, so
// they must stay different from each other.
const QString kYes = QString::fromUtf8("Да");
const QString kNo = QString::fromUtf8("Нет");

// A child widget does not paint the Window colour of its palette by itself, hence the auto-fill
// flag next to the colour.
void setBackground(QWidget* w, const QColor& c) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

// Uses the widget's current size, so it has to be called after the widget is resized. A 330 by 160
// dialog on a 1920 by 1080 screen at the origin goes to 959 - 165 = 794 and 539 - 80 = 459.
// Without a screen the widget stays where it is.
void centreOnScreen(QWidget* w) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
}

QLabel* label(QWidget* parent, const char* name, int x, int y, const QString& text, const QFont& font) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    // The size follows from the font and the text, so both are set before this.
    l->adjustSize();
    l->move(x, y);
    return l;
}

QPushButton* pictureButton(QWidget* parent, const char* name, const QRect& geometry, const QString& text,
                           const char* pictureName) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setFont(QFont(QStringLiteral("Times"), 12));
    b->setIcon(QIcon(picture(QString::fromLatin1(pictureName))));
    b->setIconSize(picture(QString::fromLatin1(pictureName)).size());
    b->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
    b->setAutoDefault(true); // Enter presses the focused button, else the dialog's default one
    return b;
}

QLineEdit* passwordBox(QWidget* parent, const char* name, const QRect& geometry, const QString& text) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(geometry);
    e->setEchoMode(QLineEdit::Password);
    e->setFont(QFont(QStringLiteral("Courier"), 11));
    // Matches the 255 bytes that applyParamForm keeps of a password; the text becomes one byte a
    // character there.
    e->setMaxLength(255);
    return e;
}

// Builds a column of radio buttons, 25 pixels each, in a box of its own. The selected number
// counts from 1; a number outside the list leaves every button unchecked.
QWidget* radioGroup(QWidget* parent, const char* name, int x, int y, const QStringList& items, int selected,
                    const QString& tip) {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y, 350, int(25 * items.size()));
    box->setToolTip(tip);
    auto* group = new QButtonGroup(box);
    group->setObjectName(QString::fromLatin1(name) + QStringLiteral("Group"));
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], box);
        r->setObjectName(QString::fromLatin1(name) + QString::number(i + 1));
        r->setGeometry(0, int(25 * i), 350, 25);
        // The ids start at 1 because they are the very numbers stored in the record, and because
        // QButtonGroup reports -1 when nothing is checked.
        group->addButton(r, int(i + 1));
        if (i + 1 == selected)
            r->setChecked(true);
    }
    return box;
}

// Finds the group through its parent box and gives the number of the checked button. With nothing
// checked the answer is 1, so a stored 0 that matched no button is saved as 1.
int radioValue(QWidget* box) {
    auto* group = box->findChild<QButtonGroup*>();
    return group && group->checkedId() > 0 ? group->checkedId() : 1;
}

} // namespace

ToggleLabel::ToggleLabel(bool on, QWidget* parent) : QLabel(on ? kYes : kNo, parent) {
    setAlignment(Qt::AlignCenter);
    setFont(QFont(QStringLiteral("Times"), 12));
    setBackground(this, Qt::white);
    // a stop of the Tab chain in its place among the controls; Space switches it
    setFocusPolicy(Qt::StrongFocus);
}

// The shown text is the only place the state is kept; setting another text from outside would read
// as off.
bool ToggleLabel::isOn() const {
    return text() == kYes;
}

void ToggleLabel::toggle() {
    setText(text() == kYes ? kNo : kYes);
}

// Any mouse button switches the label, on the press and not on the release.
void ToggleLabel::mousePressEvent(QMouseEvent* event) {
    toggle();
    QLabel::mousePressEvent(event);
}

void ToggleLabel::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat is left out so that holding Space down switches once instead of flickering
    // between the two texts. Accepting the event keeps it from going on to the parent widgets.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        toggle();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ToggleLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // paintEvent draws the frame by hasFocus(), so each change of focus asks for a repaint;
    // without it the frame could appear late or linger.
    update();
}

void ToggleLabel::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}

void ToggleLabel::paintEvent(QPaintEvent* event) {
    // The label is painted first so that the frame lies on top of its background and text.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // the focus as a frame of two pixels that no background hides
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    // A pen two pixels wide is centred on its line, so the rectangle is drawn one pixel inside the
    // edge. For a 40 by 20 label it runs from 1,1 to 39,19 and the stroke covers the outermost two
    // pixels without being cut off.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// Decides what may be typed. A number above the maximum is Intermediate rather than Invalid, so it
// can be typed and is then brought down by fixup. With a maximum of 3, "12" is Intermediate, "3"
// is Acceptable, and "-1" or "12345" is refused at the keystroke.
QValidator::State ClampSpinBox::validate(QString& input, int& pos) const {
    (void)pos;
    if (input.isEmpty())
        return QValidator::Intermediate;
    for (QChar c : input)
        if (!c.isDigit())
            return QValidator::Invalid;
    if (input.size() > 4)
        return QValidator::Invalid;
    return input.toInt() > maximum() ? QValidator::Intermediate : QValidator::Acceptable;
}

// Qt calls this when text that is not Acceptable has to be turned into a value. Text above the
// maximum becomes the maximum; empty text is left alone, and the spinner then returns to its
// previous value.
void ClampSpinBox::fixup(QString& input) const {
    if (input.toInt() > maximum())
        input = QString::number(maximum());
}

// Corrects the visible text before the base class handles the loss of focus: with a maximum of 99,
// "250" is already "99" by then.
void ClampSpinBox::focusOutEvent(QFocusEvent* event) {
    QString t = lineEdit()->text();
    if (!t.isEmpty() && t.toInt() > maximum())
        lineEdit()->setText(QString::number(maximum()));
    QSpinBox::focusOutEvent(event);
}

// Asks for the access password and returns 2 when entry is allowed, 1 after a wrong password and 0
// when the prompt was cancelled. With no password stored it returns 2 without a prompt and leaves
// NLOGIN unchanged, so callers should use the returned value.
int LOGIN(const QString& title) {
    if (settings().AINISTART[1].empty())
        return 2;
    // Cancelling or pressing Escape sets nothing, so the result of an earlier prompt has to be
    // cleared here.
    NLOGIN = 0;
    QDialog dlg(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dlg.setObjectName(QStringLiteral("WinLogIn"));
    dlg.setWindowTitle(title);
    dlg.resize(330, 160);
    dlg.setWindowIcon(programIcon());
    setBackground(&dlg, qcolor(WINCLR));
    label(&dlg, "Lbl1", 60, 30, QString::fromUtf8("Пароль"), QFont(QStringLiteral("Times"), 14));
    QLineEdit* p1 = passwordBox(&dlg, "txtP1", QRect(140, 30, 150, 24), QString());
    QPushButton* ok =
        pictureButton(&dlg, "ButSave", QRect(70, 80, 100, 30), QString::fromUtf8("Войти"), "THIS");
    QPushButton* cancel =
        pictureButton(&dlg, "ButCancel", QRect(190, 80, 100, 30), QString::fromUtf8("Отмена"), "CLEAR");
    QObject::connect(ok, &QPushButton::clicked, &dlg, [&] {
        NLOGIN = to1251(p1->text()).find(settings().AINISTART[1]) != Bytes::npos ? 2 : 1;
        dlg.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    ok->setDefault(true);
    centreOnScreen(&dlg);
    p1->setFocus();
    dlg.exec();
    // Only a wrong password gets a message; a cancelled prompt ends silently.
    if (NLOGIN == 1)
        MSGMY({QString::fromUtf8("Неверно введен пароль"), QString::fromUtf8("Доступ запрещен.")},
              QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("OK"));
    return NLOGIN;
}

void SETPARAM() {
    if (LOGIN(QString::fromUtf8("Вход в настройку")) < 2)
        return;
    // A reference to the live record, read here only for the starting values. The controls hold
    // their own copies, so cancelling the dialog leaves the record as it was.
    const SettingsRecord& rec = settings();

    QDialog dlg(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
    dlg.setObjectName(QStringLiteral("WinParam"));
    installHelpKey(&dlg, Guide::Teacher, QString::fromUtf8("Настройки"));
    dlg.setWindowTitle(QString::fromUtf8("Настройка программы"));
    dlg.setWindowIcon(programIcon());
    dlg.setFixedSize(500, int(500 * state().KH));
    setBackground(&dlg, qcolor(WINCLR));

    auto* scroll = new QScrollArea(&dlg);
    scroll->setObjectName(QStringLiteral("scrParam"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(&dlg);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    auto* c = new QWidget;
    c->setObjectName(QStringLiteral("pnlParam"));
    // The panel is taller than the usual window and scrolls inside it; its width leaves 20 of the
    // dialog's 500 pixels for the vertical scroll bar, as horizontal scrolling is off.
    c->setFixedSize(480, 800);
    setBackground(c, qcolor(WINCLR));
    c->setFont(QFont(QStringLiteral("Arial"), 9));

    const QColor white(Qt::white), black(Qt::black), back = qcolor(WINCLR);
    const QFont caption(QStringLiteral("Times"), 11, QFont::Bold), group(QStringLiteral("Times"), 11);
    const QFont plain(QStringLiteral("Arial"), 9);
    // The caption is filled with the dialog's colour to cover what lies beneath it. Later siblings
    // are stacked above earlier ones, so it is made after its box.
    auto captionLabel = [&](const char* name, int x, int y, const char* text, const QFont& f) {
        QLabel* l = label(c, name, x, y, QString::fromUtf8(text), f);
        setBackground(l, back);
    };
    auto toggle = [&](const char* name, int y, int value) {
        // Only 1 counts as on; any other stored number shows as off and is saved as 0.
        auto* t = new ToggleLabel(value == 1, c);
        t->setObjectName(QString::fromLatin1(name));
        t->setGeometry(400, y, 40, 20);
        return t;
    };
    auto spinner = [&](const char* name, int y, int max, int value, const char* tip) {
        auto* s = new ClampSpinBox(c);
        s->setObjectName(QString::fromLatin1(name));
        s->setGeometry(400, y, 40, 24);
        s->setRange(0, max);
        // READINI accepts any number that fits an int, so the stored value may lie outside the
        // spinner's range: 7 with a maximum of 3 is shown as 3.
        s->setValue(std::clamp(value, 0, max));
        s->setToolTip(QString::fromUtf8(tip));
        return s;
    };

    LBLBOX(c, QStringLiteral("lblt"), 20, 10, 410, 460, 2, white, white);
    captionLabel("Lblt", 30, 10, " Параметры тестирования ", caption);
    LBLBOX(c, QStringLiteral("lbltm"), 50, 30, 140, 440, 1, black, black);
    captionLabel("Lbltm", 50, 40, " Порядок следования вопросов в списке ", group);
    // The position of an item is the number saved in AINITEST[1], 1 to 3. Reordering the items
    // would change the meaning of files already saved; the same holds for the next group and
    // AINITEST[2].
    QWidget* rgMix = radioGroup(
        c, "rgMix", 40, 60,
        {QString::fromUtf8("По номерам в тесте"),
         QString::fromUtf8("Перемешать с показом номеров по порядку"),
         QString::fromUtf8("Перемешать с показом номеров по тесту")},
        rec.AINITEST[1], QString::fromUtf8("Позволяет отображать  вопросы в списке случайным образом"));
    LBLBOX(c, QStringLiteral("lblti"), 160, 30, 250, 440, 1, black, black);
    captionLabel("Lblti", 50, 150, " Индикация отвеченных вопросов ", group);
    QWidget* rgInd = radioGroup(c, "rgInd", 40, 170,
                                {QString::fromUtf8("Без индикации"), QString::fromUtf8("Отвеченный вопрос"),
                                 QString::fromUtf8("Разбивать правильно - неправильно")},
                                rec.AINITEST[2],
                                QString::fromUtf8("В списке вопросов изменяет цвет отвеченных вопросов "));
    label(c, "Lbl2", 30, 270, QString::fromUtf8("Установить ограничение времени "), plain);
    ToggleLabel* lblTimer = toggle("LblTimer", 270, rec.AINITEST[4]);
    label(c, "Lbl9", 30, 300, QString::fromUtf8("Автоматически выбирать следующий вопрос "), plain);
    ToggleLabel* lblAuto = toggle("LblAuto", 300, rec.AINITEST[6]);
    label(c, "Lbl3", 30, 330, QString::fromUtf8("Количество попыток на вопрос"), plain);
    ClampSpinBox* spRep = spinner("SpRep", 330, 3, rec.AINITEST[5],
                                  " Принимает значения 0...3. При значениии 0 запрещен выбор вопроса пока не "
                                  "будет дан ответ!");
    label(c, "Lbl10", 30, 360, QString::fromUtf8("Разрешить пользоваться подсказкой"), plain);
    ToggleLabel* lblHint = toggle("LblHint", 360, rec.AINITEST[7]);
    LBLBOX(c, QStringLiteral("lblp"), 440, 10, 570, 460, 2, white, white);
    captionLabel("Lblp", 30, 430, " Параметры протокола тестирования ", caption);
    label(c, "Lbl1", 30, 470, QString::fromUtf8("Номер шаблона протокола "), plain);
    ClampSpinBox* spPrt =
        spinner("SpPrt", 470, 99, rec.AINIPROT[1],
                "Установка номера шаблона. Принимает значения 0...99. При значении 0 протокол "
                "не формируется");
    label(c, "Lbl5", 30, 500, QString::fromUtf8("Показать протокол тестируемому"), plain);
    ToggleLabel* lblProtC = toggle("LblProtC", 500, rec.AINIPROT[2]);
    label(c, "Lbl6", 30, 530,
          QString::fromUtf8("Установмть на файлы протокола атрибут \"только для чтения\""), plain);
    ToggleLabel* lblProtR = toggle("LblProtR", 530, rec.AINIPROT[3]);
    LBLBOX(c, QStringLiteral("lblW"), 600, 10, 700, 460, 2, white, white);
    captionLabel("LblW", 30, 590, " Пароль на доступ ", caption);
    label(c, "Lbl7", 30, 630, QString::fromUtf8("Ввод пароля"), plain);
    // The first box starts with the stored password, so saving without touching it counts as
    // unchanged and needs no confirmation. Emptying it removes the password, also without
    // confirmation.
    QLineEdit* p1 = passwordBox(c, "txtP1", QRect(200, 630, 200, 24), from1251(rec.AINISTART[1]));
    label(c, "Lbl8", 30, 660, QString::fromUtf8("Подтверждение пароля"), plain);
    QLineEdit* p2 = passwordBox(c, "txtP2", QRect(200, 660, 200, 24), QString());
    QPushButton* save =
        pictureButton(c, "ButSave", QRect(180, 720, 120, 30), QString::fromUtf8("Сохранить"), "SAVE");
    QPushButton* cancel =
        pictureButton(c, "ButCancel", QRect(320, 720, 120, 30), QString::fromUtf8("Отмена"), "CLEAR");
    // The panel was made without a parent; from here the scroll area owns it and deletes it with
    // the dialog.
    scroll->setWidget(c);
    save->setDefault(true);

    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, &dlg, [&] {
        // A value typed but not yet confirmed by leaving the spinner counts, brought into range.
        spRep->interpretText();
        spPrt->interpretText();
        ParamForm form;
        // The record keeps passwords as bytes of the 1251 code page, so the typed text is
        // converted before applyParamForm compares it.
        form.txtP1 = to1251(p1->text());
        form.txtP2 = to1251(p2->text());
        form.rgMix = radioValue(rgMix);
        form.rgInd = radioValue(rgInd);
        form.LblTimer = lblTimer->isOn();
        form.LblAuto = lblAuto->isOn();
        form.LblHint = lblHint->isOn();
        form.SpRep = std::min(spRep->value(), 3);
        form.SpPrt = std::min(spPrt->value(), 99);
        form.LblProtC = lblProtC->isOn();
        form.LblProtR = lblProtR->isOn();
        const QString title = QString::fromLatin1(CNAMEAPP);
        // Applying comes before closing: on a refused password the record is unchanged, and
        // returning keeps the dialog open with everything typed still in place.
        switch (applyParamForm(form, timestampNow())) {
        case ParamApply::NotConfirmed:
            MSGMY({QString::fromUtf8("Подтвердите пароль")}, title, qcolor(WINCLR), QStringLiteral("OK"));
            return;
        case ParamApply::ForbiddenCharacters:
            MSGMY({QString::fromUtf8("Пароль не может содержать символы"),
                   QString::fromUtf8("запятая \",\", звёздочка \"*\" и дефис \"-\"")},
                  title, qcolor(WINCLR), QStringLiteral("OK"));
            return;
        case ParamApply::Applied:
            break;
        }
        // accept() hides the dialog but the rest of this handler still runs, so a failed write is
        // reported after it has gone. The new values are already in the record by then and stay in
        // force.
        dlg.accept();
        if (!SAVEINI(1))
            MSGMY({QString::fromUtf8("Не удалось записать файл настройки !"),
                   QString::fromUtf8("Новые значения действуют до завершения работы программы")},
                  title, qcolor(WINCLR), QStringLiteral("OK"));
    });
    centreOnScreen(&dlg);
    dlg.exec();
}

} // namespace examica
