/*
 * Asks for a search text and its options and runs one search in a RichEdit. SEARCHRTF creates the
 * dialog, lets INIT_FIND offer the current selection and then blocks until the dialog closes. The
 * Find button leads to FINDNEXT_CLICK, which closes the dialog whether or not there was a match.
 * The control is borrowed, so it must outlive the dialog.
 */
#include "editor/ui/find_dialog.h"

#include "app/state.h"
#include "app/ui/msgbox.h"
#include "editor/ui/window_parts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

namespace examica {

using parts::t;

// Without a parent the control's window takes that role, so the dialog stays above the editor; h
// must not be null then.
FindDialog::FindDialog(RichEdit* h, QWidget* parent)
    : QDialog(parent ? parent : h->window(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_h(h) {
    setObjectName(QStringLiteral("WinFind"));
    setWindowTitle(t("Поиск"));
    setWindowIcon(programIcon());
    parts::setBackground(this, qcolor(WINCLR));
    setFixedSize(450, 180);

    const QFont arial10(QStringLiteral("Arial"), 10);
    parts::label(this, "lab_1", QRect(20, 12, 60, 25), t("Искать:"), QFont(QStringLiteral("Arial"), 11));
    m_text = parts::named(new QLineEdit(this), "text_1", QRect(80, 10, 340, 25));
    m_text->setFont(arial10);
    m_text->setMaxLength(230);

    LBLBOX(this, QStringLiteral("lbl1"), 60, 20, 130, 170, 1, Qt::black, Qt::black);
    QLabel* options = parts::label(this, "lab_2", QRect(30, 50, 0, 20), t(" Опции "), arial10);
    options->adjustSize();
    // adjustSize fits the width to the caption but changes the height as well, so the height is
    // set back to 20.
    options->setFixedHeight(20);
    parts::setBackground(options, qcolor(WINCLR));
    m_case = parts::named(new QCheckBox(t("С учетом регистра"), this), "checkbox_1", QRect(30, 70, 130, 25));
    m_whole = parts::named(new QCheckBox(t("Целые слова"), this), "checkbox_2", QRect(30, 100, 130, 25));
    // the dialog font of the platform, small enough for the captions to fit their boxes
    const QFont small(QStringLiteral("Arial"), 8);
    m_case->setFont(small);
    m_whole->setFont(small);

    LBLBOX(this, QStringLiteral("lbl2"), 60, 190, 130, 310, 1, Qt::black, Qt::black);
    QLabel* direction = parts::label(this, "lab_3", QRect(200, 50, 0, 20), t(" Направление "), arial10);
    direction->adjustSize();
    direction->setFixedHeight(20);
    parts::setBackground(direction, qcolor(WINCLR));
    auto* group = parts::named(new QWidget(this), "radiogrp_1", QRect(200, 70, 70, 55));
    auto* buttons = new QButtonGroup(group);
    m_up = parts::named(new QRadioButton(t("Вверх"), group), "radiogrp_1_1", QRect(0, 0, 70, 25));
    m_down = parts::named(new QRadioButton(t("Вниз"), group), "radiogrp_1_2", QRect(0, 30, 70, 25));
    m_up->setFont(small);
    m_down->setFont(small);
    buttons->addButton(m_up, 1);
    buttons->addButton(m_down, 2);
    // One direction is chosen from the start and the group keeps the two exclusive, which is why
    // the search needs to read m_down alone.
    m_down->setChecked(true);

    auto button = [&](const char* name, int y, const char* text, const char* pic) {
        auto* b = parts::named(new QPushButton(t(text), this), name, QRect(330, y, 90, 30));
        b->setIcon(QIcon(picture(QString::fromLatin1(pic), QSize(16, 16))));
        b->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
        // Push buttons in a dialog are auto-default, so Enter would press whichever has the focus.
        // Turned off, Enter in the text line goes to the one default button, Btn_Find.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* find = button("Btn_Find", 60, "Найти", "FIND");
    find->setDefault(true);
    connect(find, &QPushButton::clicked, this, &FindDialog::FINDNEXT_CLICK);
    connect(button("Btn_Cancel", 100, "Отмена", "CLEAR"), &QPushButton::clicked, this, &QDialog::reject);
    m_text->setFocus();
}

// Call it before exec(). Without a selection, or when its first line is blank, the box stays
// empty.
void FindDialog::INIT_FIND() {
    if (RANGESELRTF(m_h) <= 0)
        return;
    // The box holds one line, and a match never spans a paragraph end: a selection over several lines offers
    // its first line, which can be found.
    QString selected = GETSELTEXT(m_h);
    // Cuts at the first line end: "Question 1\rAnswer" offers "Question 1". A selection that
    // begins with a line end leaves nothing and is dropped below.
    const qsizetype lineEnd = selected.indexOf(QRegularExpression(QStringLiteral("[\r\n\v]")));
    if (lineEnd >= 0)
        selected.truncate(lineEnd);
    if (selected.trimmed().isEmpty())
        return;
    // the typing limit does not shorten a longer selected text
    m_text->setMaxLength(std::max(230, int(selected.size())));
    m_text->setText(selected);
    m_text->selectAll();
}

void FindDialog::FINDNEXT_CLICK() {
    const QString text = m_text->text();
    // Stays true for an empty text, as the loop then has nothing to check.
    bool blank = true;
    for (QChar c : text)
        blank = blank && (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                          c == QLatin1Char('\n'));
    if (blank)
        return;
    // The flags are passed in the order down, whole words, letter case. Position 0 is a match at
    // the very start; only a negative one means not found.
    const FindResult r = FINDCHR(m_h, text, m_down->isChecked(), m_whole->isChecked(), m_case->isChecked(), true);
    if (r.position < 0)
        MSGMY({t("Не найдено")}, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("OK"));
    accept();
}

// The result is 1 after a match, a failed search and a cancel alike, so callers cannot tell them
// apart.
int SEARCHRTF(RichEdit* h) {
    FindDialog dlg(h);
    parts::centreOnScreen(&dlg);
    dlg.INIT_FIND();
    dlg.exec();
    return 1;
}

} // namespace examica
