/*
 * Shows a running test and passes the learner's actions to a TestModel, which lives either in this
 * program or behind the exam service. A slot typically calls the model and then refresh(), which
 * brings the controls in line with the model's TestDisplay. Counters in the display tell refresh()
 * when the list, the answer box or the pressed buttons must be started afresh, so that other
 * refreshes leave the learner's input alone. The model can also call back, for a loaded picture, a
 * sound to release or a changed display. TESTER() picks the model, opens the window modally and
 * destroys it when it closes.
 */
#include "testing/ui/testing_window.h"

#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "editor/ui/rich_text_box.h"
#include "exam/route.h"
#include "exam/service_model.h"
#include "media/ui/picture_box.h"
#include "media/ui/sound_player.h"
#include "platform/fs.h"
#include "testing/texts.h"
#include "testing/ui/focus_marks.h"
#include "testing/ui/hint_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

namespace examica {
namespace {

// Base units of the 800 x 600 design scaled to the screen.
QRect at(double x, double y, double w, double h) {
    const AppState& s = state();
    // Position and size are rounded separately: with KW at 1.28 an x of 10 becomes 13 and a width
    // of 320 becomes 410.
    return QRect(qRound(x * s.KW), qRound(y * s.KH), qRound(w * s.KW), qRound(h * s.KH));
}

QFont qfont(const char* family, int size, bool bold = false) {
    QFont f(QString::fromLatin1(family), size);
    f.setBold(bold);
    return f;
}

void setTextColour(QWidget* w, const QColor& c) {
    // Which role a control reads depends on its kind (labels WindowText, input fields Text,
    // buttons ButtonText), so all three are set.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

QLabel* label(QWidget* parent, const char* name, const QRect& r, const QString& text, const QFont& f,
              const QColor& colour = Qt::black) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(r);
    l->setFont(f);
    setTextColour(l, colour);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

// Columns and widths of the question area (ARC): 1 the full width, 3 the left half, 5 the right half.
QRect questionArea(int column) {
    // The halves meet in design units: the left one starts at 10 and is 320 wide, so it ends at
    // 330, where the right one begins.
    switch (column) {
    case 3:
        return at(10, 105, 320, 330);
    case 5:
        return at(330, 105, 320, 330);
    default:
        return at(10, 105, 640, 330);
    }
}

// The order is shared with the caption table in build() and the list of values in refresh(); all
// three index m_values, so a change in one must be made in the others.
const char* const kValueNames[] = {"lblnQw1", "lblQwR1",  "lblQwN1", "lblQwO1",
                                   "lblTmr1", "lblTmrP1", "lblTmrO1"};

// Removes a control made for one question. It may be the sender of the call that removes it (Enter in the
// answer box), so it goes away once that call has returned.
template <typename T> void dropControl(T*& control) {
    if (!control)
        return;
    // Deletion waits for the event loop, so until then the control is hidden, loses its name (a
    // lookup by name must not find it beside its successor) and is cut off from its slots. The
    // null pointer tells the callers that there is no control any more.
    control->hide();
    control->setObjectName(QString());
    control->disconnect();
    control->deleteLater();
    control = nullptr;
}

} // namespace

// Runs the test in this program. A null random source falls back to the clock-seeded one and an
// empty clock to the current time.
WinTest::WinTest(QWidget* owner, RandomSource* random, TestRun::Clock clock)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    auto local = std::make_unique<LocalTestModel>(
        m_prompter, random ? *random : clockSeededRandom(),
        clock ? std::move(clock) : TestRun::Clock([] { return QDateTime::currentDateTime(); }));
    // Only observes the model that m_model owns. It is set only for the local model, and
    // setTimerPeriods() relies on that to tell the two kinds apart.
    m_local = local.get();
    m_model = std::move(local);
    attach();
}

// Runs the test through the service. A failed connection does not stop the construction: the
// window is still built, and the caller must ask connected() before showing it.
WinTest::WinTest(QWidget* owner, const QString& socketPath)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    auto remote = std::make_unique<exam::ServiceTestModel>(m_prompter);
    QString error;
    m_connected = remote->connectTo(socketPath, &error);
    // The service's own refusal lines take precedence over the text of the connection error.
    if (!m_connected)
        m_connectError = remote->refusal().empty() ? std::vector<Bytes>{to1251(error)} : remote->refusal();
    m_model = std::move(remote);
    attach();
}

// Needs m_model in place, since build() reads the titles from it. The callbacks are set before the
// controls exist. The name field takes the focus last, after refresh() has applied the focus the
// model asked for.
void WinTest::attach() {
    m_model->releaseSound = [this] { releasePlayer(); };
    m_model->mediaLoaded = [this] {
        refreshPicture();
        refreshSound();
    };
    m_model->changed = [this] { refresh(); };
    build();
    refresh();
    m_txtFIO->setFocus();
}

int WinTest::RedrawingPrompter::message(const std::vector<Bytes>& lines, const Bytes& buttons) {
    // A prompt can come up in the middle of a model call, before the slot has reached its own
    // refresh(); redrawing here keeps the window behind the box up to date. Before build() has
    // made the list there is nothing to redraw.
    if (m_window->m_grid) // built
        m_window->refresh();
    return messageBoxPrompter().message(lines, buttons);
}

Bytes WinTest::RedrawingPrompter::askText(const std::vector<Bytes>& lines) {
    if (m_window->m_grid)
        m_window->refresh();
    return messageBoxPrompter().askText(lines);
}

// The callbacks capture this window, and the model is destroyed only after this body has run.
// Clearing them keeps a late call from reaching controls that are being taken apart.
WinTest::~WinTest() {
    m_model->releaseSound = nullptr;
    m_model->mediaLoaded = nullptr;
    m_model->changed = nullptr;
}

void WinTest::setTimerPeriods(int minuteMs, int secondMs) {
    // Kept because refreshTimers() scales the time to the next tick by it.
    m_minuteMs = minuteMs;
    // Without a local model the model is the service's, as the two constructors create no other
    // kind, so the cast holds.
    if (!m_local)
        static_cast<exam::ServiceTestModel*>(m_model.get())->setClocks(minuteMs, secondMs);
    m_tmrTST->setInterval(minuteMs);
    m_tmrQ->setInterval(secondMs);
}

// Creates the controls once, with positions in design units. Their state comes from refresh(),
// which has to follow; the timers are only prepared here and are started by refreshTimers().
void WinTest::build() {
    const AppState& s = state();
    setObjectName(QStringLiteral("WinTest"));
    setWindowTitle(QString::fromLatin1(CNAMEAPP));
    setWindowIcon(programIcon());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, qcolor(WINCLR));
    setPalette(pal);
    setFixedSize(qRound(800 * s.KW), qRound(570 * s.KH));
    move(0, 0);

    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    altX->setObjectName(QStringLiteral("hkAltX"));
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &WinTest::ALTX);
    installHelpKey(this, Guide::Learner, QString());
    m_tmrTST = new QTimer(this);
    m_tmrTST->setObjectName(QStringLiteral("tmrTST"));
    m_tmrTST->setInterval(60000);
    connect(m_tmrTST, &QTimer::timeout, this, &WinTest::TIMERTST);
    m_tmrQ = new QTimer(this);
    m_tmrQ->setObjectName(QStringLiteral("tmrQ"));
    m_tmrQ->setInterval(1000);
    connect(m_tmrQ, &QTimer::timeout, this, &WinTest::TIMERQ);

    // Frames are two pixels thick at every screen size.
    auto frame = [this](const char* name, double left, double top, double right, double bottom, QColor c) {
        // The frame is given by its edges, while at() takes a size. QRect's bottom() and right()
        // lie one pixel inside the edge, hence the + 1 below: at scale 1, top 5 and bottom 72 give
        // a height of 67 and a bottom() of 71.
        const QRect r = at(left, top, right - left, bottom - top);
        LBLBOX(this, QString::fromLatin1(name), r.top(), r.left(), r.bottom() + 1, r.right() + 1, 2, c, c);
    };
    frame("frame1", 5, 5, 787, 72, Qt::white);
    const QFont title = qfont("Times", 2 * s.FONT9, true);
    label(this, "lbl1", at(20, 20, 300, 30), QString::fromUtf8("Модуль тестирования"), title, Qt::white);
    // The same title in black, one unit further right and down and on top of the white one, gives
    // the letters a light edge.
    label(this, "lbl1S", at(21, 21, 300, 30), QString::fromUtf8("Модуль тестирования"), title, Qt::black);
    label(this, "lbl2", at(320, 15, 50, 20), QString::fromUtf8("ФИО"), qfont("Times", s.FONT10, true));
    m_txtFIO = new QLineEdit(this);
    m_txtFIO->setObjectName(QStringLiteral("txtFIO"));
    m_txtFIO->setGeometry(at(360, 15, 340, 20));
    m_txtFIO->setFont(qfont("Times", s.FONT10, true));
    // textEdited comes only from the user's typing, so the setText() inside does not call this
    // again. It does move the cursor to the end, so the position is put back for edits in the
    // middle of the name.
    connect(m_txtFIO, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper(); // as typed, Cyrillic letters included
        if (upper != text) {
            const int cursor = m_txtFIO->cursorPosition();
            m_txtFIO->setText(upper);
            m_txtFIO->setCursorPosition(cursor);
        }
    });
    label(this, "lbl3", at(320, 40, 50, 20), QString::fromUtf8("Тема"), qfont("Times", s.FONT10, true));
    m_cboTema = new QComboBox(this);
    m_cboTema->setObjectName(QStringLiteral("cboTema"));
    m_cboTema->setGeometry(at(360, 40, 340, 20));
    m_cboTema->setFont(qfont("Arial", s.FONT10));
    // Limits the open list to about 200 design units: at KH 1 and a font height of 16, 200 / 20
    // gives 10 rows. The inner qMax avoids a division by zero, the outer one keeps at least one
    // row.
    m_cboTema->setMaxVisibleItems(
        qMax(1, qRound(200 * s.KH) / qMax(1, m_cboTema->fontMetrics().height() + 4)));
    for (const Bytes& t : m_model->titles())
        m_cboTema->addItem(from1251(t));
    m_start = new QToolButton(this);
    m_start->setObjectName(QStringLiteral("Start"));
    m_start->setGeometry(at(710, 15, 65, 50));
    m_start->setFont(qfont("Times", s.FONT14, true));
    m_start->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_start->setFocusPolicy(Qt::StrongFocus);
    // Enter on this button is turned into a click by eventFilter().
    m_start->installEventFilter(this);
    connect(m_start, &QToolButton::clicked, this, &WinTest::startOrStop);

    m_lblTema =
        label(this, "lblTema", at(10, 85, 400, 20), QString(), qfont("Times New Roman", s.FONT11, true));
    m_lblNQ = label(this, "lblNQ", at(500, 85, 100, 20), QString(), qfont("Arial", s.FONT11, true));
    m_edit = new RichTextBox(this);
    m_edit->setObjectName(QStringLiteral("Edit1"));
    m_edit->setGeometry(questionArea(1));
    m_edit->setTabChangesFocus(true);
    m_edit->setHorizontalScrolling(true);
    m_image = new PictureBox(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(questionArea(1));
    m_image->setFit(PictureBox::Fit::Stretch);
    m_image->hide();
    frame("frame2", 7, 105, 787, 435, Qt::black);
    // SETHSCR() stacks the remade text box below this part of the frame.
    m_frame2Top = findChild<QWidget*>(QStringLiteral("frame21"));

    m_grid = new QTreeWidget(this);
    m_grid->setObjectName(QStringLiteral("Grid1"));
    m_grid->setGeometry(at(651, 106, 135, 328));
    m_grid->setColumnCount(2);
    m_grid->setHeaderLabels({QString(), QString::fromUtf8("В о п р о с ы")});
    m_grid->header()->setMinimumSectionSize(0);
    m_grid->header()->setSectionsMovable(false);
    m_grid->setColumnWidth(0, 0);
    m_grid->setColumnWidth(1, qRound(110 * s.KW));
    // The first column is the status column of width 0: hidden, so that no drag of its header section and no
    // sideways scroll opens it, and empty, for the statuses are not in the view at all (only the colours they
    // give the labels): a learner must not see what the indication mode hides.
    m_grid->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_grid->setColumnHidden(0, true);
    m_grid->setRootIsDecorated(false);
    m_grid->setUniformRowHeights(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setFont(qfont("Arial", s.FONT11, true));
    QPalette gp = m_grid->palette();
    gp.setColor(QPalette::Base, Qt::white);
    gp.setColor(QPalette::Text, QColor(0, 0, 128));
    m_grid->setPalette(gp);
    // The view does not take ownership of a delegate, so the grid is made its parent.
    m_grid->setItemDelegate(new RowMarkDelegate(m_grid));
    m_grid->installEventFilter(this);
    // Keeps the model's selection in step with the list; no current item is passed on as -1.
    // refreshGrid() blocks the grid's signals, so changes made from the model do not come back
    // through here.
    connect(m_grid, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        m_model->select(item ? m_grid->indexOfTopLevelItem(item) : -1);
        refresh();
    });
    connect(m_grid, &QTreeWidget::itemDoubleClicked, this, [this] { CLICKBIL(); });
    // The highlight is always on the current row, where the keyboard is: a move by the arrow keys would
    // otherwise leave it on the row before.
    auto highlightCurrent = [this] {
        QTreeWidgetItem* current = m_grid->currentItem();
        // Both calls below change the selection and so trigger this handler again; the
        // isSelected() test ends the recursion once the current row is highlighted.
        if (current && !current->isSelected()) {
            m_grid->clearSelection();
            current->setSelected(true);
        }
    };
    // Selection and current row can change one without the other, so both signals are followed.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, highlightCurrent);
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, highlightCurrent);

    m_check = new QCheckBox(QString::fromUtf8("Горизонтальная прокрутка текста"), this);
    m_check->setObjectName(QStringLiteral("Check1"));
    m_check->setGeometry(at(410, 440, 220, 20));
    m_check->setFont(qfont("Arial", s.FONT10));
    m_check->resize(qMax(m_check->width(), m_check->sizeHint().width()), m_check->height());
    // Set before the connection below, so that SETHSCR() does not run during the build; the text
    // box was created with scrolling on to match.
    m_check->setChecked(true);
    connect(m_check, &QCheckBox::toggled, this, &WinTest::SETHSCR);

    frame("frame3", 10, 460, 400, 560, Qt::black);
    const QFont caption = qfont("Arial", s.FONT10), value = qfont("Arial", s.FONT11, true);
    struct Row {
        const char* name;
        double x, y, w;
        const char* text;
        bool underline;
        double vx, vy;
    } rows[] = {
        {"lblnQw", 30, 470, 100, "Всего вопросов", true, 130, 470},
        {"lblQwR", 40, 490, 80, "Правильно", false, 130, 490},
        {"lblQwN", 40, 510, 80, "Неправильно", false, 130, 510},
        {"lblQwO", 40, 530, 80, "Осталось", false, 130, 530},
        {"lblTmr", 220, 470, 130, "Всего время (мин)", true, 350, 470},
        {"lblTmrP", 240, 490, 110, "Прошло   (мин)", false, 350, 490},
        {"lblTmrO", 240, 510, 110, "Осталось (мин)", false, 350, 510},
    };
    // Makes a caption and its value label per row. The index i ties the row to kValueNames and
    // m_values.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        QFont f = caption;
        f.setUnderline(r.underline);
        QLabel* l = label(this, r.name, at(r.x, r.y, r.w, 25), QString::fromUtf8(r.text), f);
        l->resize(qMax(l->width(), l->sizeHint().width()), l->height()); // the fonts here run a little wider
        m_values[i] =
            label(this, kValueNames[i], at(r.vx, r.vy, 40, 25), QString(), value, QColor(0, 0, 128));
    }
    m_lblTmrOff = label(this, "lblTmrOff", at(240, 530, 140, 25), QString::fromUtf8("Таймер отключен"),
                        qfont("Arial", s.FONT10, true), QColor(192, 0, 0));
    m_lblTmrOff->hide();

    frame("frame4", 410, 460, 790, 560, Qt::black);
    for (int i = 0; i < 6; ++i) {
        auto* b = new QPushButton(QString::number(i + 1), this);
        b->setObjectName(QStringLiteral("Ot%1").arg(i + 1));
        b->setGeometry(at(425 + 60 * i, 470, 50, 50));
        b->setFont(qfont("Times New Roman", s.FONT28));
        b->setCheckable(true);
        b->setAutoDefault(false); // Space presses a choice; only "Ответ готов" takes Enter
        showFocusFrame(b);
        // A pressed choice is shown in bold. The signal also comes when refresh() releases the
        // buttons, which turns the font back to normal.
        connect(b, &QPushButton::toggled, b, [b](bool on) {
            QFont f = b->font();
            f.setBold(on);
            b->setFont(f);
        });
        m_ot[i] = b;
    }
    m_otR = new QPushButton(QString::fromUtf8("О т в е т   г о т о в"), this);
    m_otR->setObjectName(QStringLiteral("OtR"));
    m_otR->setGeometry(at(510, 525, 190, 25));
    m_otR->setFont(qfont("Arial", s.FONT14));
    m_otR->setStyleSheet(QStringLiteral("QPushButton { background-color: white; color: rgb(0,0,255); }"
                                        "QPushButton:disabled { color: gray; }"));
    m_otR->setEnabled(false);
    connect(m_otR, &QPushButton::clicked, this, &WinTest::OTREADY);
    // The digit keys 1..6 press the answer buttons of an open choice question from wherever the focus is
    // (a text box keeps its digits), and "Ответ готов" takes the focus, so that Enter or Space answers.
    for (int i = 0; i < 6; ++i) {
        const Qt::Key key = Qt::Key(Qt::Key_1 + i);
        // Digits from the keypad carry KeypadModifier and would not match the plain key, so a
        // digit gets two shortcuts. They share one object name, by which refresh() finds both.
        for (const QKeySequence& keys :
             {QKeySequence(key), QKeySequence(QKeyCombination(Qt::KeypadModifier, key))}) {
            auto* digit = new QShortcut(keys, this);
            digit->setObjectName(QStringLiteral("hkOt%1").arg(i + 1));
            digit->setContext(Qt::WindowShortcut);
            digit->setEnabled(false); // while a choice question is open
            connect(digit, &QShortcut::activated, this, [this, i] {
                if (!m_otR->isEnabled() || !m_ot[i]->isVisible() || !m_ot[i]->isEnabled())
                    return;
                // A click toggles the button, so pressing the same digit again takes the choice
                // back.
                m_ot[i]->click();
                m_otR->setFocus(Qt::ShortcutFocusReason);
            });
        }
    }
    m_hint = new QToolButton(this);
    m_hint->setObjectName(QStringLiteral("ButHint"));
    m_hint->setGeometry(at(745, 525, 30, 30));
    m_hint->setAutoRaise(true);
    m_hint->setIcon(QIcon(picture(QStringLiteral("HELP"))));
    m_hint->setIconSize(m_hint->size() - QSize(6, 6));
    m_hint->setToolTip(QString::fromUtf8("Подсказка к вопросу"));
    m_hint->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; }").arg(qcolor(WINCLR).name()));
    m_hint->setFocusPolicy(Qt::StrongFocus);
    m_hint->installEventFilter(this);
    m_hint->hide();
    connect(m_hint, &QToolButton::clicked, this, &WinTest::SHOWHINT);
    setTabChain();
}

// Sets the whole Tab order anew. A newly created control goes to the end of the order, so this
// must run again whenever the answer box or the text box has been remade.
void WinTest::setTabChain() {
    QList<QWidget*> chain{m_txtFIO, m_cboTema, m_start, m_grid};
    for (QPushButton* b : m_ot)
        chain << b;
    if (m_txtDV)
        chain << m_txtDV;
    chain << m_otR << m_hint << m_check << m_edit;
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void WinTest::placeEdit(int column) {
    const QRect r = questionArea(column);
    if (m_edit->geometry() != r)
        m_edit->setGeometry(r);
}

// Brings the controls in line with the model's display and may be called at any time after
// build(). Apart from the places that compare with what was shown last, it simply sets the values
// again.
void WinTest::refresh() {
    const TestDisplay& d = m_model->view();
    const bool testing = d.testing;
    // An empty caption marks the first refresh; later the button changes only when a test starts
    // or stops.
    if (m_start->text().isEmpty() || testing != m_wasTesting) {
        m_start->setText(testing ? QString::fromUtf8("Стоп") : QString::fromUtf8("Старт"));
        m_start->setIcon(QIcon(picture(testing ? QStringLiteral("CANC") : QStringLiteral("OK"))));
        m_start->setIconSize(QSize(m_start->width() / 2, m_start->height() / 2));
        m_start->setStyleSheet(QStringLiteral("QToolButton { background-color: white; color: %1; }")
                                   .arg(testing ? QColor(196, 0, 0).name() : QColor(0, 128, 0).name()));
    }
    // m_wasTesting still holds the state of the previous refresh here; it is updated near the end,
    // so that the moment a test stops is seen exactly once.
    if (m_wasTesting && !testing)
        m_txtFIO->clear(); // the next learner types a new name
    m_txtFIO->setEnabled(!testing);
    m_cboTema->setEnabled(!testing);
    m_lblTema->setText(from1251(d.lblTema));
    m_lblNQ->setText(from1251(d.lblNQ));
    // The same order as kValueNames.
    const Bytes* values[] = {&d.lblnQw1, &d.lblQwR1,  &d.lblQwN1, &d.lblQwO1,
                             &d.lblTmr1, &d.lblTmrP1, &d.lblTmrO1};
    for (size_t i = 0; i < std::size(values); ++i)
        m_values[i]->setText(from1251(*values[i]));
    m_lblTmrOff->setVisible(d.lblTmrOffVisible);

    // An unchanged text is not set again, so a refresh caused by a clock tick does not reload the
    // box while the learner reads.
    if (m_edit->value() != d.Edit1)
        m_edit->setValue(d.Edit1);
    placeEdit(d.editColumn);
    m_edit->setVisible(d.editVisible);
    refreshPicture();

    refreshGrid();
    // A counter instead of a flag: when it goes from 4 to 5 the six buttons are released once, and
    // further refreshes at 5 keep what the learner has pressed.
    if (d.answerPanelResets != m_panelResets) {
        m_panelResets = d.answerPanelResets;
        for (QPushButton* b : m_ot)
            b->setChecked(false);
    }
    for (QPushButton* b : m_ot)
        b->setVisible(d.buttonsVisible);
    // Finds the main-key and the keypad shortcuts alike, as they have the same names. They work
    // only while a choice question can be answered, so otherwise digits go to the focused control.
    for (QShortcut* digit : findChildren<QShortcut*>(QRegularExpression(QStringLiteral("^hkOt\\d$"))))
        digit->setEnabled(d.OtREnabled && d.buttonsVisible);
    refreshAnswerBox();
    m_otR->setEnabled(d.OtREnabled);
    m_hint->setVisible(d.ButHintVisible);
    refreshSound();
    refreshTimers();
    m_wasTesting = testing;
    // Comes last because the target may have been created, shown or enabled only by the steps
    // above.
    applyFocus();
}

void WinTest::refreshPicture() {
    const TestDisplay& d = m_model->view();
    m_image->setGeometry(questionArea(d.imageColumn));
    // The picture is loaded again only when its data or file has changed. A file takes precedence
    // over data held in memory, and with neither the box is cleared.
    if (d.picture != m_shownPicture || d.pictureFile != m_shownPictureFile) {
        m_shownPicture = d.picture;
        m_shownPictureFile = d.pictureFile;
        if (!d.pictureFile.empty())
            m_image->setPictureFile(fs::resolve(d.pictureFile), from1251(d.pictureName));
        else if (!d.picture.empty())
            m_image->setPictureData(QByteArray(d.picture.data(), qsizetype(d.picture.size())),
                                    from1251(d.pictureName));
        else
            m_image->clear();
    }
    m_image->setVisible(d.imageVisible);
}

void WinTest::refreshGrid() {
    const std::vector<GridRow>& rows = m_model->rows();
    // Without the block, clearing the list or setting the current row would call the model's
    // select() and refresh() from inside this refresh.
    const QSignalBlocker block(m_grid);
    auto colour = [this](const Bytes& status) {
        // The status is a digit character, and an empty one counts as 0. In mode 3 a status of "2"
        // gives green.
        const Rgb c = BFRCOLOR(m_model->indication(), status.empty() ? 0 : status[0] - '0');
        return QBrush(QColor(c.r, c.g, c.b));
    };
    // The build counter catches a new list even if it has as many rows as the old one.
    if (m_model->view().listBuilds != m_listBuilds || m_grid->topLevelItemCount() != int(rows.size())) {
        m_listBuilds = m_model->view().listBuilds;
        // a new list: the rows are made whole before they go in, so the view lays them out once
        m_grid->clear();
        m_gridStatus.clear();
        QList<QTreeWidgetItem*> items;
        items.reserve(qsizetype(rows.size()));
        for (const GridRow& r : rows) {
            auto* item = new QTreeWidgetItem({QString(), from1251(r.label)});
            item->setForeground(1, colour(r.statusChar));
            m_gridStatus.push_back(r.statusChar);
            items << item;
        }
        m_grid->addTopLevelItems(items);
    }
    // m_gridStatus holds the status last drawn for each row, index by index, so only rows whose
    // status has changed get a new colour. Right after a rebuild there are none.
    for (int i = 0; i < int(rows.size()); ++i) {
        const Bytes& status = rows[size_t(i)].statusChar;
        if (m_gridStatus[size_t(i)] != status) {
            m_gridStatus[size_t(i)] = status;
            m_grid->topLevelItem(i)->setForeground(1, colour(status));
        }
    }
    const int row = m_model->selected();
    // A selection outside the list, such as -1, leaves the grid without a current row.
    if (row >= 0 && row < m_grid->topLevelItemCount()) {
        if (m_grid->currentItem() != m_grid->topLevelItem(row))
            m_grid->setCurrentItem(m_grid->topLevelItem(row));
    } else if (m_grid->currentItem()) {
        m_grid->setCurrentItem(nullptr);
    }
    m_grid->setEnabled(m_model->view().gridEnabled);
}

// Creates, keeps or removes the field for a typed answer.
void WinTest::refreshAnswerBox() {
    const TestDisplay& d = m_model->view();
    if (!d.txtDVPresent) {
        dropControl(m_txtDV);
        return;
    }
    // The same creation count means the same question, so the field stays with what has been
    // typed. Otherwise a minute tick in the middle of typing would empty it.
    if (m_txtDV && d.typedAnswerCreations == m_answerBoxes)
        return;
    m_answerBoxes = d.typedAnswerCreations;
    dropControl(m_txtDV);
    m_txtDV = new QLineEdit(this);
    m_txtDV->setObjectName(QStringLiteral("txtDV"));
    m_txtDV->setGeometry(at(460, 480, 290, 30));
    m_txtDV->setFont(qfont("Arial", state().FONT14));
    QPalette p = m_txtDV->palette();
    p.setColor(QPalette::Base, QColor(192, 192, 192));
    m_txtDV->setPalette(p);
    if (d.answerKind == AnswerKind::Number) {
        // eight integer digits, and exactly as many fraction digits as the key has
        const size_t dot = d.numberMask.find('.');
        // Counts the digits after the point: for the mask "99.99" the point is at 2 and the size
        // is 5, so 5 - 2 - 1 = 2 fraction digits are allowed. A mask without a point allows whole
        // numbers only.
        const int fraction = dot == Bytes::npos ? 0 : int(d.numberMask.size() - dot - 1);
        const QString pattern = fraction > 0 ? QStringLiteral("\\d{0,8}([.,]\\d{0,%1})?").arg(fraction)
                                             : QStringLiteral("\\d{0,8}");
        m_txtDV->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), m_txtDV));
        m_txtDV->setText(QStringLiteral("0"));
        // The 0 is selected, so the first digit typed replaces it.
        m_txtDV->selectAll();
    } else if (d.answerKind == AnswerKind::Date) {
        m_txtDV->setInputMask(QStringLiteral("99.99.9999;_"));
        m_txtDV->setCursorPosition(0);
    }
    // With a validator or an input mask Qt sends returnPressed only for acceptable input, so Enter
    // does nothing on a half-typed date.
    connect(m_txtDV, &QLineEdit::returnPressed, this, &WinTest::OTREADY);
    // A child created after its window has been shown stays hidden until it is shown itself.
    m_txtDV->show();
    setTabChain();
}

void WinTest::releasePlayer() {
    if (!m_player)
        return;
    // The file is let go at once, as the model may delete it right after this call, whereas the
    // control itself lives on until the event loop deletes it.
    m_player->release();
    dropControl(m_player);
    // Lets a later refreshSound() create a player again, even for the same file.
    m_playerFile.clear();
}

void WinTest::refreshSound() {
    const QString want =
        m_model->view().soundFile.empty() ? QString() : fs::resolve(m_model->view().soundFile);
    // The player is kept while its file stays the same, so a refresh does not interrupt the sound.
    // Without a sound both names are empty and nothing happens.
    if (want == m_playerFile)
        return;
    releasePlayer();
    if (want.isEmpty())
        return;
    const AppState& s = state();
    m_player = new SoundPlayer(this);
    m_player->setObjectName(QStringLiteral("Play1"));
    m_player->setGeometry(qRound(651 * s.KW), qRound(76 * s.KH), qRound(135 * s.KW), 28);
    m_player->setFile(want, from1251(m_model->view().soundName)); // the entry's name, not the file's of the copy
    m_player->show();
    m_playerFile = want;
}

// Starts or stops the timers as the model asks. The time to the next minute tick is scaled by the
// set period: 15000 ms left with a period of 600 ms gives 150 ms. The product is taken in 64 bits
// because 60000 * 60000 does not fit in an int, and the result is at least 1 ms.
void WinTest::refreshTimers() {
    // A tick handler stops its timer while it runs; a running timer is not restarted, so its period goes on.
    if (m_model->minuteClock()) {
        // the next whole minute of the attempt's wall time, which after a continuation may be near
        if (!m_tmrTST->isActive())
            m_tmrTST->start(int(std::max<qint64>(1, qint64(m_model->msToNextTick()) * m_minuteMs / 60000)));
    } else {
        m_tmrTST->stop();
    }
    if (m_model->secondClock()) {
        if (!m_tmrQ->isActive())
            m_tmrQ->start();
    } else {
        m_tmrQ->stop();
    }
}

void WinTest::applyFocus() {
    QWidget* target = nullptr;
    switch (m_model->takeFocus()) {
    case Focus::Keep:
        break;
    case Focus::txtFIO:
        target = m_txtFIO;
        break;
    case Focus::cboTema:
        target = m_cboTema;
        break;
    case Focus::Grid1:
        target = m_grid;
        break;
    case Focus::txtDV:
        target = m_txtDV;
        break;
    case Focus::Check1:
        target = m_check;
        break;
    }
    // The target is null for Keep, and also for txtDV while there is no answer field.
    if (target)
        target->setFocus();
}

void WinTest::STARTTEMA() {
    // The model counts the topics from 1, so the first entry is passed as 1 and an empty choice
    // (index -1) as 0.
    m_model->start(to1251(m_txtFIO->text()), m_cboTema->currentIndex() + 1);
    refresh();
}

void WinTest::startOrStop() {
    if (!m_model->running()) {
        STARTTEMA();
        return;
    }
    m_model->end(0);
    refresh();
}

// Opens the row the model already knows from select(), so no row is passed. A double click and
// Enter in the list both lead here.
void WinTest::CLICKBIL() {
    m_model->open();
    refresh();
}

void WinTest::OTREADY() {
    // Enter in the answer field comes here without going through the button, so the button's state
    // has to be checked.
    if (!m_otR->isEnabled())
        return;
    // The input is collected before the model is called, because the refresh() afterwards may
    // release the buttons and drop the answer field, which may be the sender of this very call.
    AnswerInput input;
    if (m_txtDV && m_model->view().txtDVPresent)
        input.typed = to1251(m_txtDV->text());
    for (size_t i = 0; i < 6; ++i)
        input.pressed[i] = m_ot[i]->isChecked();
    m_model->answer(input);
    refresh();
}

void WinTest::SHOWHINT() {
    Bytes caption, text;
    if (!m_model->hintAvailable() || !m_model->hint(&caption, &text))
        return;
    WinHint hint(caption, text, this);
    // exec() runs its own event loop, so the test's clocks go on ticking while the hint is open.
    // hintClosed() must follow it to tell the model that the reading is over.
    hint.exec();
    m_model->hintClosed();
    refresh();
}

void WinTest::SETHSCR() {
    // The box is made anew with the text it shows, at its place, with its visibility.
    const QRect place = m_edit->geometry();
    // isVisible() would also be false when only the window is not shown; isHidden() tells the
    // state of the box itself.
    const bool visible = !m_edit->isHidden();
    // Can be deleted at once, since the call comes from the check box and not from the text box.
    delete m_edit;
    m_edit = new RichTextBox(this);
    m_edit->setObjectName(QStringLiteral("Edit1"));
    m_edit->setGeometry(place);
    m_edit->setTabChangesFocus(true);
    m_edit->setHorizontalScrolling(m_check->isChecked());
    m_edit->setValue(m_model->shownText());
    // A new child lies on top of its siblings and would cover the frame's line.
    if (m_frame2Top)
        m_edit->stackUnder(m_frame2Top);
    m_edit->setVisible(visible);
    setTabChain();
}

void WinTest::TIMERTST() {
    // refreshTimers() leaves a running timer alone, so it is stopped here for refresh() to start
    // it again with a newly calculated time to the next whole minute.
    m_tmrTST->stop();
    m_model->minuteTick();
    refresh();
}

void WinTest::TIMERQ() {
    // Stopped and started again as in TIMERTST(), but only the timers are updated afterwards, not
    // the whole display.
    m_tmrQ->stop();
    m_model->secondTick();
    refreshTimers();
}

void WinTest::ALTX() {
    if (!m_model->mayClose()) {
        refresh();
        return;
    }
    // Records that the model has agreed, so a close event that follows does not ask it again. The
    // base class is called by name because this class's own reject() does nothing.
    m_closing = true;
    QDialog::reject();
}

// Empty so that the ways by which QDialog itself rejects, such as Esc, cannot close the window
// past mayClose().
void WinTest::reject() {}

void WinTest::closeEvent(QCloseEvent* event) {
    // The window manager's close request (Alt+F4) is Alt+X: refused while a test runs.
    if (!m_closing && !m_model->mayClose()) {
        event->ignore();
        refresh();
        return;
    }
    // The request came from outside and the model agreed: reject() ends exec(), and the flag is
    // set first so that this branch is not entered twice.
    if (!m_closing) {
        m_closing = true;
        QDialog::reject();
    }
    event->accept();
}

void WinTest::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc that no control took do nothing: no default button, and Esc does not close the window.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Makes Enter work on the controls that have this filter: in the list it opens the question, on
// the two tool buttons it clicks. Returning true keeps the key from being handled again by the
// control.
bool WinTest::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_grid)
                CLICKBIL();
            else if (watched == m_start || watched == m_hint)
                static_cast<QToolButton*>(watched)->click();
            else
                return QDialog::eventFilter(watched, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TESTER() {
    // Without an active window the top-level window named WinSpl becomes the owner, if there is
    // one; otherwise the window has no owner.
    QWidget* owner = QApplication::activeWindow();
    if (!owner)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WinSpl"))
                owner = w;
    // a learner of a school folder that only the exam service reads takes the test through the service
    std::unique_ptr<WinTest> window = exam::throughService(programFolder())
                                          ? std::make_unique<WinTest>(owner, exam::serviceSocket())
                                          : std::make_unique<WinTest>(owner);
    WinTest& w = *window;
    // The window was built but never shown; the reasons are listed under a heading line, and it is
    // destroyed on return.
    if (!w.connected()) {
        std::vector<Bytes> lines = w.connectError();
        lines.insert(lines.begin(), cp("Служба тестирования недоступна !"));
        messageBoxPrompter().message(lines, "OK");
        return;
    }
    // Runs once the event loop of exec() has started and the window is on the screen. With the
    // window as context the call is dropped if the window is gone by then.
    QTimer::singleShot(0, &w, [&w] {
        w.raise();
        w.activateWindow();
    });
    w.exec();
}

} // namespace examica
