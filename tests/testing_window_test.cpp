// The testing window taking the demo test as a learner would: mouse and keyboard on the real window, message
// boxes answered through the seam, chance and the clock replaced, the timers' periods shortened.
#include "exam_service_support.h"
#include "gui_support.h"
#include "process_support.h"

#include "authoring/compiler.h"
#include "authoring/project_list.h"
#include "exam/service_model.h"
#include "journal/journal_store.h"
#include "platform/private_folder.h"
#include "settings/settings_store.h"
#include "testing/texts.h"
#include "testing/ui/focus_marks.h"
#include "testing/ui/testing_window.h"
#include "text/primitives.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>

#include "editor/rich_document.h"
#include "editor/ui/rich_text_box.h"
#include "media/ui/sound_player.h"
#include "support.h"

using namespace examica;
using namespace examica::test;

namespace {

class FixedRandom : public RandomSource {
  public:
    std::vector<double> values;
    double next() override { return values.empty() ? 0.0 : values[m_index++ % values.size()]; }

  private:
    size_t m_index = 0;
};

// Types text as key presses; QTest::keyClicks takes ASCII only.
void typeText(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 128)
            QTest::keyClick(w, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

const QDateTime kNow(QDate(2026, 12, 15), QTime(9, 30, 5));

// The same tests run a second time with the test in an exam service of their own (ctest's
// testing_window_service_test); the tests that look into the model in the program run only the first time.
bool throughService() {
    return qEnvironmentVariableIsSet("EXAMICA_TEST_THROUGH_SERVICE");
}
#define IN_PROGRAM_ONLY()                                                                                    \
    if (throughService())                                                                                    \
    GTEST_SKIP() << "looks into the model in the program"

// The demo test compiled into THEME/, the shipped templates beside the settings.
struct Fixture {
    ProgramFolder dir;
    ScriptedMessages messages;
    FixedRandom random;
    QDateTime now = kNow;
    std::unique_ptr<ExamService> examd;
    std::unique_ptr<WinTest> w;

    explicit Fixture(bool demo = true) {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 0;
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        const QString home = dir.qpath();
        for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
            QFile::copy(QStringLiteral(EXAMICA_DATA "/") + QLatin1String(t),
                        home + QLatin1Char('/') + QLatin1String(t));
        if (!demo)
            return;
        QDir().mkpath(home + QStringLiteral("/PROJECT/DEMO"));
        QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"),
                    home + QStringLiteral("/PROJECT/DEMO.RTF"));
        const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
        for (const QString& name : QDir(media).entryList(QDir::Files))
            QFile::copy(media + QLatin1Char('/') + name, home + QStringLiteral("/PROJECT/DEMO/") + name);
        ScriptedPrompter quiet;
        const CompileResult r = APPLP(TESTTITLE(state().PATHPROJECT + "DEMO.RTF"), quiet);
        EXPECT_EQ(r.outcome, CompileResult::Succeeded);
    }
    ~Fixture() {
        w.reset();
        examd.reset();
    }

    // Opens the window with the settings as they are now (through the service: written for it to read).
    WinTest& open() {
        if (throughService()) {
            EXPECT_TRUE(SAVEINI(1));
            // one service for the fixture, as one for the machine: a window opened again (after a kill)
            // reaches the service that holds its test
            w.reset();
            if (!examd)
                examd = std::make_unique<ExamService>(dir.qpath());
            w = std::make_unique<WinTest>(nullptr, examd->socket());
            EXPECT_TRUE(w->connected());
        } else {
            w = std::make_unique<WinTest>(nullptr, &random, [this] { return now; });
        }
        w->setTimerPeriods(3600000, 3600000); // no tick unless a test asks for one
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return *w;
    }
    template <typename T = QWidget> T* c(const char* name) const {
        T* found = child<T>(w.get(), name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QTreeWidget* grid() const { return c<QTreeWidget>("Grid1"); }
    QLineEdit* txtDV() const { return child<QLineEdit>(w.get(), "txtDV"); }
    QPushButton* ot(int i) const {
        return c<QPushButton>(QStringLiteral("Ot%1").arg(i).toLatin1().constData());
    }

    void start(const QString& name = u("Петров")) {
        c<QLineEdit>("txtFIO")->clear();
        typeText(c("txtFIO"), name);
        QTest::mouseClick(c("Start"), Qt::LeftButton);
    }
    // A double click on the row, as the learner opens a question.
    void openRow(int row) {
        QTreeWidget* g = grid();
        const QRect r = g->visualItemRect(g->topLevelItem(row));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Types into the answer box, or presses the buttons of a six-character mask, then "Ответ готов".
    void answer(const QString& value) {
        if (QLineEdit* box = txtDV(); box && box->isVisible()) {
            box->selectAll();
            typeText(box, value);
        } else {
            for (int i = 0; i < 6 && i < value.size(); ++i)
                if (value[i] == QLatin1Char('1'))
                    QTest::mouseClick(ot(i + 1), Qt::LeftButton);
        }
        QTest::mouseClick(c("OtR"), Qt::LeftButton);
    }
    QColor rowColour(int row) const { return grid()->topLevelItem(row)->foreground(1).color(); }
    // The package's number of the question in a row, as the model has it (through the service: as its view
    // carries it).
    int numberAt(int row) const {
        if (throughService()) {
            auto& remote =
                const_cast<exam::ServiceTestModel&>(static_cast<const exam::ServiceTestModel&>(w->model()));
            const std::vector<int>& numbers = remote.client().view().numbers;
            return row < int(numbers.size()) ? numbers[size_t(row)] : 0;
        }
        return w->run().AUSER[size_t(row)].numberInPackage;
    }
    // Waits until the program's journal records have been sent (in the program; the service sends its own).
    void sendJournal() const {
        if (!throughService()) {
            EXPECT_TRUE(w->run().recorder()->sendWaiting(20000));
        }
    }
    QString value(const char* name) const { return c<QLabel>(name)->text(); }
};

// What a learner types for each question of the demo test, right and wrong.
struct DemoAnswer {
    int number;
    QString right, wrong, recordedWrong;
};
const std::vector<DemoAnswer>& demoAnswers() {
    static const std::vector<DemoAnswer> a = {
        {1, u("  москва "), u("Питер"), u("ПИТЕР")},
        {2, u("3.14"), u("3.15"), u("3.15")},
        {3, u("12041961"), u("12041962"), u("12.04.1962")},
        {4, u("100000"), u("010000"), u("010000")},
        {5, u("101000"), u("100000"), u("100000")},
        {6, u("6"), u("60"), u("60")},
        {7, u("3"), u("0"), u("0")},
    };
    return a;
}

const QColor kBlue(0, 0, 200), kNavy(0, 0, 128), kGreen(0, 128, 0), kRed(200, 0, 0);

} // namespace

TEST(TestingWindow, BuiltAsTabledAtBothScreenSizes) {
    struct Case {
        int width, height;
        QSize window;
        QRect grid, txtFIO, ot6;
        int titlePoints;
    } cases[] = {
        {800, 600, {800, 570}, {651, 106, 135, 328}, {360, 15, 340, 20}, {725, 470, 50, 50}, 18},
        {1024, 768, {1024, 730}, {833, 136, 173, 420}, {461, 19, 435, 26}, {928, 602, 64, 64}, 24},
    };
    for (const Case& k : cases) {
        Fixture f;
        setScreen(k.width, k.height);
        WinTest& w = f.open();
        EXPECT_EQ(w.size(), k.window);
        EXPECT_EQ(w.pos(), QPoint(0, 0));
        EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(f.grid()->geometry(), k.grid);
        EXPECT_EQ(f.c("txtFIO")->geometry(), k.txtFIO);
        EXPECT_EQ(f.ot(6)->geometry(), k.ot6);
        EXPECT_EQ(f.c<QLabel>("lbl1")->font().pointSize(), k.titlePoints);
        EXPECT_EQ(f.grid()->headerItem()->text(1), u("В о п р о с ы"));
        EXPECT_EQ(f.grid()->columnWidth(0), 0);
        EXPECT_EQ(f.c<QPushButton>("OtR")->text(), u("О т в е т   г о т о в"));
        EXPECT_FALSE(f.c("OtR")->isEnabled());
        EXPECT_TRUE(f.c("ButHint")->isHidden());
        EXPECT_TRUE(f.c("lblTmrOff")->isHidden());
        EXPECT_EQ(f.c<QToolButton>("Start")->text(), u("Старт"));
        EXPECT_EQ(f.c<QComboBox>("cboTema")->currentText(), u("Демонстрационный тест"));
        EXPECT_EQ(f.c<RichTextBox>("Edit1")->value(), CTITMAIN(state().FONT14, state().FONT12));
        EXPECT_TRUE(f.c<QCheckBox>("Check1")->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), f.c("txtFIO"));
        typeText(f.c("txtFIO"), u("петров ivan ёж"));
        EXPECT_EQ(f.c<QLineEdit>("txtFIO")->text(), u("ПЕТРОВ IVAN ЁЖ"));
    }
    setScreen(800, 600);
}

TEST(TestingWindow, EveryAnswerKindRightAndWrongWithTheRowColours) {
    for (const bool right : {true, false}) {
        Fixture f;
        settings().AINITEST[2] = 3;
        f.open();
        f.start();
        EXPECT_EQ(f.c<QToolButton>("Start")->text(), u("Стоп"));
        EXPECT_FALSE(f.c("txtFIO")->isEnabled());
        EXPECT_EQ(f.grid()->topLevelItemCount(), 7);
        EXPECT_EQ(f.value("lblnQw1"), u("  7"));
        EXPECT_EQ(f.value("lblTmr1"), u(" 15"));
        EXPECT_EQ(QApplication::focusWidget(), f.grid());
        msgseam::pushAnswer(2); // "На все вопросы даны ответы ."
        for (const DemoAnswer& a : demoAnswers()) {
            f.openRow(a.number - 1);
            EXPECT_EQ(f.c<QLabel>("lblNQ")->text(), u(" Вопрос ") + QString::number(a.number));
            f.answer(right ? a.right : a.wrong);
            if (a.number < 7) {
                EXPECT_EQ(f.rowColour(a.number - 1), right ? kGreen : kRed) << a.number;
                EXPECT_EQ(f.value("lblQwO1"), QStringLiteral("%1").arg(7 - a.number, 3));
            }
        }
        EXPECT_EQ(f.messages.lastLines(), QStringList{u("На все вопросы даны ответы .")});
        EXPECT_FALSE(f.w->model().running());
        if (!throughService()) {
            const TestRun& run = f.w->run();
            for (const DemoAnswer& a : demoAnswers()) {
                const QuestionRecord& q = run.AUSER[size_t(a.number - 1)];
                EXPECT_EQ(q.status, right ? 2 : 1) << a.number;
                if (!right) {
                    EXPECT_EQ(from1251(q.answer1), a.recordedWrong) << a.number;
                }
            }
        }
        EXPECT_EQ(f.value("lblQwR1"), right ? u("  7") : u("  0"));
        EXPECT_EQ(f.value("lblQwN1"), right ? u("  0") : u("  7"));
        // idle again: the name box empty, the list empty, the welcome text shown
        EXPECT_TRUE(f.c<QLineEdit>("txtFIO")->text().isEmpty());
        EXPECT_TRUE(f.c("txtFIO")->isEnabled());
        EXPECT_EQ(f.grid()->topLevelItemCount(), 0);
        EXPECT_EQ(f.c<QToolButton>("Start")->text(), u("Старт"));
        EXPECT_EQ(f.c<RichTextBox>("Edit1")->value(), CTITMAIN(state().FONT14, state().FONT12));
        EXPECT_EQ(QApplication::focusWidget(), f.c("txtFIO"));
        EXPECT_EQ(fs::listFiles(state().PATHTHEME), std::vector<Bytes>{"DEMO.EXQ"})
            << "nothing left extracted";
    }
}

TEST(TestingWindow, EachRefusalHasItsMessageAndLeavesTheFocusWhereItBelongs) {
    IN_PROGRAM_ONLY();
    Fixture f;
    f.dir.write("THEME/BROKEN.EXQ", "PK damaged");
    f.open();
    auto* cbo = f.c<QComboBox>("cboTema");
    const int demo = cbo->findText(u("Демонстрационный тест"));
    const int broken = 1 - demo;
    struct Case {
        QString name;
        int item;
        QString message;
        const char* focus;
    } cases[] = {
        {u("   "), demo, u("Отсутствует Ф И О !"), "txtFIO"},
        {u("A"), -1, u("Не выбрана тема !"), "cboTema"},
        {u("A"), broken, u("Файл темы не найден !"), nullptr},
    };
    for (const Case& k : cases) {
        cbo->setCurrentIndex(k.item);
        msgseam::pushAnswer(2);
        f.start(k.name);
        EXPECT_EQ(f.messages.lastLines(), QStringList{k.message});
        EXPECT_FALSE(f.w->run().LTEMA);
        if (k.focus) {
            EXPECT_EQ(QApplication::focusWidget(), f.c(k.focus)) << k.focus;
        }
    }
    cbo->setCurrentIndex(demo);
    f.start();
    ASSERT_TRUE(f.w->run().LTEMA);

    struct Answer {
        int row;
        QString typed;
        QString message;
    } answers[] = {
        {0, u("   "), u("Вы не ввели ответ !")},
        {2, QString(), u("Вы не ввели ответ !")},
        {2, u("31022003"), u("Вы не ввели ответ !")}, // no such date
        {3, u("000000"), u("Вы не выбрали ответ !")},
    };
    for (const Answer& a : answers) {
        f.openRow(a.row);
        msgseam::pushAnswer(2);
        f.answer(a.typed);
        EXPECT_EQ(f.messages.lastLines(), QStringList{a.message});
        EXPECT_TRUE(f.c("OtR")->isEnabled()) << "the question stays open";
        if (f.txtDV() && f.txtDV()->isVisible()) {
            EXPECT_EQ(QApplication::focusWidget(), f.txtDV());
        }
    }
    EXPECT_EQ(f.w->run().AUSER[0].attempts, 0);
    f.answer(u("100000"));
    msgseam::pushAnswer(2);
    f.openRow(3); // one attempt per question by default
    EXPECT_EQ(f.messages.lastLines(), QStringList{u("На этот вопрос все попытки выбраны !")});
    EXPECT_FALSE(f.c("OtR")->isEnabled());

    // Alt+X, Esc and the window manager's close request cannot end a test
    const size_t before = msgseam::shown().size();
    msgseam::pushAnswer(2);
    QTest::keyClick(f.w.get(), Qt::Key_X, Qt::AltModifier);
    msgseam::pushAnswer(2);
    EXPECT_FALSE(f.w->close());
    QTest::keyClick(f.grid(), Qt::Key_Escape);
    EXPECT_EQ(msgseam::shown().size(), before + 2);
    EXPECT_EQ(f.messages.lastLines(), QStringList{u("Вы не закончили работу с темой ?")});
    EXPECT_TRUE(f.w->isVisible());
    EXPECT_TRUE(f.w->run().LTEMA);
}

TEST(TestingWindow, AttemptsZeroLockTheListAndThreeKeepThreeAnswers) {
    IN_PROGRAM_ONLY();
    {
        Fixture f;
        settings().AINITEST[5] = 0;
        f.open();
        f.start();
        f.openRow(0);
        EXPECT_FALSE(f.grid()->isEnabled()) << "the question must be answered first";
        f.answer(u("москва"));
        EXPECT_TRUE(f.grid()->isEnabled());
        msgseam::pushAnswer(2);
        f.openRow(0);
        EXPECT_EQ(f.messages.lastLines(), QStringList{u("На этот вопрос все попытки выбраны !")});
    }
    {
        Fixture f;
        settings().AINITEST[5] = 3;
        f.open();
        f.start();
        for (const QString& typed : {u("3.15"), u("3.14"), u("0")}) {
            f.openRow(1);
            EXPECT_TRUE(f.grid()->isEnabled());
            EXPECT_EQ(f.txtDV()->text(), u("0")) << "a number box starts at 0";
            f.answer(typed);
        }
        const QuestionRecord& q = f.w->run().AUSER[1];
        EXPECT_EQ(q.attempts, 3);
        EXPECT_EQ(q.answer1 + "|" + q.answer2 + "|" + q.answer3, "3.15|3.14|0.00");
        EXPECT_EQ(q.status, 1) << "the last answer decides";
        msgseam::pushAnswer(2);
        f.openRow(1);
        EXPECT_EQ(f.messages.lastLines(), QStringList{u("На этот вопрос все попытки выбраны !")});
    }
}

TEST(TestingWindow, OrderingModesAndIndicationModes) {
    IN_PROGRAM_ONLY();
    struct Order {
        int mode;
        std::vector<double> draws;
        QStringList labels;
    } orders[] = {
        {1, {}, {u(" Вопрос 1"), u(" Вопрос 2"), u(" Вопрос 7")}},
        {2, {0.99}, {u(" Вопрос 1"), u(" Вопрос 2"), u(" Вопрос 7")}},
        {3, {0.99}, {u(" Вопрос 7"), u(" Вопрос 6"), u(" Вопрос 1")}},
    };
    for (const Order& o : orders) {
        Fixture f;
        settings().AINITEST[1] = o.mode;
        f.random.values = o.draws;
        f.open();
        f.start();
        QTreeWidget* g = f.grid();
        EXPECT_EQ(QStringList({g->topLevelItem(0)->text(1), g->topLevelItem(1)->text(1),
                               g->topLevelItem(6)->text(1)}),
                  o.labels)
            << o.mode;
        const std::vector<QuestionRecord>& records = f.w->run().AUSER;
        EXPECT_EQ(records[0].numberInPackage, o.mode == 1 ? 1 : 7) << o.mode;
    }

    struct Indication {
        int mode;
        QColor open, right, wrong;
    } indications[] = {{1, kBlue, kBlue, kBlue}, {2, kNavy, kGreen, kGreen}, {3, kNavy, kGreen, kRed}};
    for (const Indication& k : indications) {
        Fixture f;
        settings().AINITEST[2] = k.mode;
        f.open();
        f.start();
        f.openRow(3);
        f.answer(u("100000")); // right
        f.openRow(4);
        f.answer(u("010000")); // wrong
        EXPECT_EQ(f.rowColour(0), k.open) << k.mode;
        EXPECT_EQ(f.rowColour(3), k.right) << k.mode;
        EXPECT_EQ(f.rowColour(4), k.wrong) << k.mode;
        // The statuses are nowhere the learner can reach: the status column does not open when its header
        // section is dragged or the list scrolled sideways, and no cell of the list holds them.
        QTreeWidget* g = f.grid();
        g->header()->resizeSection(0, 40);
        g->horizontalScrollBar()->setValue(g->horizontalScrollBar()->minimum());
        EXPECT_EQ(g->columnWidth(0), 0) << k.mode;
        EXPECT_EQ(g->header()->sectionViewportPosition(1), 0) << k.mode;
        const QAbstractItemModel* m = g->model();
        for (int row = 0; row < m->rowCount(); ++row)
            for (int col = 0; col < m->columnCount(); ++col)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole),
                                 int(Qt::UserRole)}) {
                    const QString d = m->data(m->index(row, col), role).toString();
                    EXPECT_FALSE(d == QLatin1String("0") || d == QLatin1String("1") ||
                                 d == QLatin1String("2"))
                        << k.mode << " row " << row << " column " << col;
                }
    }
}

// The program dies in the middle of a test and the learner continues it with "Да": the list shows the rows
// of the attempt with their own labels, in every ordering mode, though the new start drew another order.
TEST(TestingWindow, AContinuedTestKeepsItsLabelsInEveryOrderingMode) {
    for (const int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        Fixture f;
        settings().AINITEST[1] = mode;
        settings().AINITEST[5] = 3;
        f.random.values = {0.99, 0.3, 0.6, 0.1};
        f.open();
        f.start(u("Белова"));
        QTreeWidget* g = f.grid();
        const auto labels = [&] {
            QStringList l;
            for (int row = 0; row < f.grid()->topLevelItemCount(); ++row)
                l << f.grid()->topLevelItem(row)->text(1);
            return l;
        };
        const QStringList before = labels();
        const int first = f.numberAt(0);
        f.openRow(0);
        f.answer(demoAnswers()[size_t(first - 1)].right);
        ASSERT_EQ(g->topLevelItem(0)->text(1), before[0]);
        f.sendJournal();
        f.w.reset(); // killed: no end reaches the journal

        f.random.values = {0.0, 0.7, 0.2, 0.9}; // the next start draws another order
        f.open();
        msgseam::pushAnswer(1); // continue: "Да"
        f.start(u("Белова"));
        EXPECT_EQ(labels(), before);
        for (int row = 0; row < f.grid()->topLevelItemCount(); ++row) {
            const int shownNumber = labels()[row].section(QLatin1Char(' '), -1).toInt();
            EXPECT_EQ(shownNumber, mode == 2 ? row + 1 : f.numberAt(row)) << row;
        }
        EXPECT_EQ(f.numberAt(0), first) << "the answered question is in its row";
        EXPECT_EQ(f.value("lblQwO1").trimmed(), QStringLiteral("6"));
        // the row opens the question its label names
        f.openRow(1);
        EXPECT_EQ(f.value("lblNQ"), before[1]);
        msgseam::pushAnswer(1);
        QTest::mouseClick(f.c("Start"), Qt::LeftButton); // Stop, "Да"
    }
}

// An attempt whose token this program does not have (begun on another machine or account) goes on only with
// a teacher's one-time code, typed into the box the window shows; without one the window stays idle.
TEST(TestingWindow, AnAttemptBegunElsewhereContinuesWithATeachersCode) {
    IN_PROGRAM_ONLY(); // the service keeps the tokens of its own
    Fixture f;
    f.open();
    f.start(u("Кодова"));
    f.openRow(0);
    f.answer(demoAnswers()[size_t(f.w->run().AUSER[0].numberInPackage - 1)].right);
    f.sendJournal(); // the window's program holds the attempt
    f.w.reset();     // killed
    journal::Config config;
    QString error;
    ASSERT_TRUE(journal::configFor(f.dir.qpath(), QString(), &config, &error));
    auto store = journal::Store::open(config, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const journal::Attempt a = store->attempts({}).front();
    ASSERT_TRUE(QFile::remove(config.tokenFolder + QLatin1Char('/') + a.uid + QStringLiteral(".token")));

    f.open();
    msgseam::pushText(QString()); // no code
    f.start(u("Кодова"));
    EXPECT_EQ(msgseam::shown().back().buttons, u("TEXT"));
    EXPECT_EQ(f.c<QToolButton>("Start")->text(), u("Старт")) << "nothing started";
    EXPECT_EQ(f.grid()->topLevelItemCount(), 0);
    EXPECT_TRUE(f.c("txtFIO")->isEnabled());

    ASSERT_TRUE(
        store->permitElsewhere(a.id, u("1234-5678"), 3600, u("teacher"), QDateTime::currentDateTime()));
    msgseam::pushText(u("1234-5678"));
    f.start(u("Кодова"));
    EXPECT_EQ(f.c<QToolButton>("Start")->text(), u("Стоп"));
    EXPECT_EQ(f.w->run().NQWR, 1) << "continued where it was";
    EXPECT_EQ(store->attempts({}).size(), 1u);
    msgseam::pushAnswer(1);
    QTest::mouseClick(f.c("Start"), Qt::LeftButton); // Stop, "Да"
}

TEST(TestingWindow, HintPictureAndSoundQuestions) {
    IN_PROGRAM_ONLY();
    Fixture f;
    settings().AINITEST[7] = 1;
    f.open();
    f.start();
    f.openRow(0);
    EXPECT_TRUE(f.c("ButHint")->isVisible());
    QString caption;
    Bytes shown;
    bool recordedWhileOpen = false;
    WhenModal hint(QStringLiteral("WinHint"), [&](QWidget* h) {
        // the journal has the hint while its window is open: a kill now keeps it (the service's worker
        // sends it on its own)
        f.sendJournal();
        journal::Config config;
        QString error;
        QElapsedTimer waited;
        waited.start();
        while (!recordedWhileOpen && waited.elapsed() < 20000) {
            if (journal::configFor(f.dir.qpath(), QString(), &config, &error))
                if (auto store = journal::Store::open(config, &error))
                    for (const journal::Attempt& a : store->attempts({}))
                        if (const std::optional<journal::Attempt> full = store->attempt(a.id))
                            for (const journal::QuestionRow& q : full->questions)
                                recordedWhileOpen = recordedWhileOpen || (q.position == 1 && q.hintOpened);
            if (!recordedWhileOpen)
                QThread::msleep(50);
        }
        caption = h->windowTitle();
        shown = child<RichTextBox>(h, "Edit1")->value();
        QTest::keyClick(h, Qt::Key_Escape);
        return true;
    });
    QTest::mouseClick(f.c("ButHint"), Qt::LeftButton);
    EXPECT_TRUE(hint.ok());
    EXPECT_TRUE(recordedWhileOpen);
    EXPECT_EQ(caption, u("Подсказка -  Вопрос 1"));
    EXPECT_EQ(shown, f.w->run().hintText());
    EXPECT_EQ(f.w->focusWidget(), f.c("Check1"));
    EXPECT_TRUE(f.c("OtR")->isEnabled()) << "the question stays open";

    f.openRow(3); // picture and text, no hint
    EXPECT_TRUE(f.c("ButHint")->isHidden());
    EXPECT_TRUE(f.c("Image1")->isVisible());
    EXPECT_EQ(f.c("Image1")->geometry(), QRect(10, 105, 320, 330));
    EXPECT_EQ(f.c("Edit1")->geometry(), QRect(330, 105, 320, 330));
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(f.ot(i)->isVisible());
    QTest::mouseClick(f.ot(2), Qt::LeftButton);
    EXPECT_TRUE(f.ot(2)->font().bold());
    EXPECT_FALSE(f.ot(1)->font().bold());
    // unchecking the scroll toggle makes the box anew, same text, same place
    QWidget* before = f.c("Edit1");
    const Bytes text = f.c<RichTextBox>("Edit1")->value();
    QTest::mouseClick(f.c("Check1"), Qt::LeftButton, {}, QPoint(5, 5));
    auto* edit = f.c<RichTextBox>("Edit1");
    EXPECT_NE(edit, before);
    EXPECT_EQ(edit->value(), text);
    EXPECT_EQ(edit->geometry(), QRect(330, 105, 320, 330));
    EXPECT_FALSE(edit->horizontalScrolling());

    f.openRow(6); // the sound question
    EXPECT_FALSE(f.ot(2)->isChecked()) << "the answer panel is reset";
    // the sound is read from the package while the window goes on
    QTRY_VERIFY(!f.w->run().mediaPending());
    auto* player = child<SoundPlayer>(f.w.get(), "Play1");
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->isVisible());
    EXPECT_EQ(player->geometry(), QRect(651, 76, 135, 28));
    // the sound is extracted under a hidden name of the program's own choosing into the user's private
    // folder, never into THEME
    const auto themeFiles = [] {
        return QDir(fs::resolve(state().PATHTHEME)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    const auto extracted = [] {
        return QDir(privatefolder::scratch()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    EXPECT_EQ(themeFiles(), QStringList{QStringLiteral("DEMO.EXQ")});
    EXPECT_EQ(extracted().filter(QStringLiteral(".wav")).size(), 1) << extracted().join(u' ').toStdString();
    f.openRow(5); // another question closes it: player and file gone
    EXPECT_FALSE(child<SoundPlayer>(f.w.get(), "Play1"));
    QTRY_VERIFY(!f.w->run().mediaPending());
    QTRY_VERIFY(extracted().filter(QStringLiteral(".wav")).isEmpty());
    EXPECT_EQ(extracted().size(), 1) << "the picture of the open question";
    f.openRow(6);
    QTRY_VERIFY(child<SoundPlayer>(f.w.get(), "Play1"));
    msgseam::pushAnswer(1);
    QTest::mouseClick(f.c("Start"), Qt::LeftButton); // Stop, "Да"
    EXPECT_FALSE(child<SoundPlayer>(f.w.get(), "Play1"));
    EXPECT_EQ(fs::listFiles(state().PATHTHEME), std::vector<Bytes>{"DEMO.EXQ"});
}

// What the window shows at the moment each message of the end of a test appears: the step's figures first.
TEST(TestingWindow, EachStepIsOnScreenBeforeItsMessage) {
    IN_PROGRAM_ONLY();
    struct Seen {
        QString message, elapsed, left, right, unanswered;
        bool answerReady = true;
        Bytes edit;
        QColor lastRow;
    };
    enum Ending { TimeUp, AllAnswered, MissingTemplate };
    for (const Ending ending : {TimeUp, AllAnswered, MissingTemplate}) {
        Fixture f;
        settings().AINITEST[4] = 1;
        settings().AINITEST[2] = 3;
        settings().AINIPROT[1] = ending == MissingTemplate ? 9 : 0; // there is no prtr9.rtf
        f.open();
        std::vector<Seen> seen;
        msgseam::setUnexpectedHandler([&](const msgseam::Shown& s) {
            Seen v{s.lines.join(QLatin1Char('|')), f.value("lblTmrP1"), f.value("lblTmrO1"),
                   f.value("lblQwR1"), f.value("lblQwO1")};
            v.answerReady = f.c("OtR")->isEnabled();
            v.edit = f.c<RichTextBox>("Edit1")->value();
            if (f.grid()->topLevelItemCount() == 7)
                v.lastRow = f.rowColour(6);
            seen.push_back(v);
        });
        f.start();
        const TestRun& run = f.w->run();
        if (ending == TimeUp) {
            f.openRow(0);
            f.now = kNow.addSecs(15 * 60);
            f.w->setTimerPeriods(20, 3600000);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !run.LTEMA; }, 10000));
        } else if (ending == AllAnswered) {
            for (const DemoAnswer& a : demoAnswers()) {
                f.openRow(a.number - 1);
                f.answer(a.right);
            }
        } else {
            f.openRow(0);
            msgseam::pushAnswer(1); // "Вы действительно закончили работу с темой ?": "Да"
            QTest::mouseClick(f.c("Start"), Qt::LeftButton);
        }
        ASSERT_FALSE(run.LTEMA) << ending;
        ASSERT_EQ(seen.size(), 1u) << ending;
        const Seen& v = seen.front();
        switch (ending) {
        case TimeUp:
            EXPECT_EQ(v.message, u("Ваше время вышло !"));
            EXPECT_EQ(v.elapsed, u(" 15"));
            EXPECT_EQ(v.left, u("  0"));
            EXPECT_TRUE(v.answerReady) << "the question is still open when the time is up";
            break;
        case AllAnswered:
            EXPECT_EQ(v.message, u("На все вопросы даны ответы ."));
            EXPECT_EQ(v.right, u("  7"));
            EXPECT_EQ(v.unanswered, u("  0"));
            EXPECT_EQ(v.lastRow, kGreen) << "the last row recoloured";
            EXPECT_FALSE(v.answerReady) << "the last question closed";
            EXPECT_EQ(v.edit, run.ctitv);
            break;
        case MissingTemplate:
            EXPECT_EQ(v.message, u("Файл шаблона протокола не найден !"));
            EXPECT_FALSE(v.answerReady) << "the open question closed";
            EXPECT_EQ(v.edit, run.ctitv);
            break;
        }
    }
}

TEST(TestingWindow, TimeUpStopAnsweredNoAndYes) {
    IN_PROGRAM_ONLY();
    {
        Fixture f;
        settings().AINIPROT[1] = 1;
        settings().AINIPROT[2] = 1;
        settings().AINITEST[4] = 1; // the limit counts
        f.open();
        f.w->setTimerPeriods(20, 3600000); // a minute lasts 20 ms
        f.start();
        f.openRow(0);
        f.now = kNow.addSecs(15 * 60);
        msgseam::pushAnswer(2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !f.w->run().LTEMA; }, 10000));
        EXPECT_EQ(f.messages.lastLines(), QStringList{u("Ваше время вышло !")});
        EXPECT_EQ(f.value("lblTmrP1"), u(" 15"));
        EXPECT_EQ(f.value("lblTmrO1"), u("  0"));
        const Bytes protocol = state().PATHUSER + cp("ПЕТРОВ_1.rtf");
        ASSERT_TRUE(fs::fileExists(protocol));
        EXPECT_EQ(f.c<RichTextBox>("Edit1")->value(), fs::readFile(protocol)) << "the protocol is shown";
        EXPECT_NE(fs::readFile(protocol).find("09:45"), Bytes::npos) << "the end time from the clock";
        EXPECT_FALSE(f.c("OtR")->isEnabled());
    }
    {
        Fixture f;
        f.open();
        f.w->setTimerPeriods(3600000, 10);
        f.start();
        f.openRow(0);
        typeText(f.txtDV(), u("мос"));
        msgseam::pushAnswer(2);
        QTest::mouseClick(f.c("Start"), Qt::LeftButton);
        EXPECT_EQ(f.messages.lastLines(), QStringList{u("Вы действительно закончили работу с темой ?")});
        EXPECT_TRUE(f.w->run().LTEMA);
        EXPECT_EQ(f.txtDV()->text(), u("мос")) << "the question stays open as it was";
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.w->run().AUSER[0].secondsOpen >= 3; }))
            << "the clock runs on";
        msgseam::pushAnswer(1);
        QTest::mouseClick(f.c("Start"), Qt::LeftButton);
        EXPECT_FALSE(f.w->run().LTEMA);
        EXPECT_EQ(f.c<RichTextBox>("Edit1")->value(), f.w->run().ctitmain);
        EXPECT_EQ(f.value("lblnQw1"), u("  7")) << "the counts stay";
        EXPECT_EQ(f.c<QComboBox>("cboTema")->currentIndex(), 0);
        EXPECT_TRUE(fs::listFiles(state().PATHUSER).empty()) << "no template set";
        const int seconds = f.w->run().AUSER[0].secondsOpen;
        QTest::qWait(50); // closed: the question clock stands still
        EXPECT_EQ(f.w->run().AUSER[0].secondsOpen, seconds);
    }
}

TEST(TestingWindow, KeyboardOnlyFromNameToEndAndAltX) {
    IN_PROGRAM_ONLY();
    Fixture f;
    settings().AINITEST[6] = 1; // automatic advance
    WinTest& w = f.open();
    auto key = [](int k, Qt::KeyboardModifiers m = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), m);
    };
    typeText(QApplication::focusWidget(), u("сидоров"));
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.c("cboTema"));
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.c("Start"));
    key(Qt::Key_Return);
    ASSERT_TRUE(w.run().LTEMA);
    EXPECT_EQ(from1251(w.run().learnerName), u("СИДОРОВ"));
    EXPECT_EQ(QApplication::focusWidget(), f.grid());
    key(Qt::Key_Return); // opens the first row
    EXPECT_EQ(QApplication::focusWidget(), f.txtDV());
    typeText(f.txtDV(), u("Москва"));
    key(Qt::Key_Return); // "Ответ готов"; the next question opens by itself
    EXPECT_EQ(w.run().AUSER[0].status, 2);
    EXPECT_EQ(w.run().openRow, 1);
    typeText(QApplication::focusWidget(), u("3.14"));
    key(Qt::Key_Enter);
    typeText(QApplication::focusWidget(), u("12041961"));
    key(Qt::Key_Return);
    ASSERT_EQ(w.run().openRow, 3); // a choice question: Tab to the buttons, Space presses
    EXPECT_EQ(QApplication::focusWidget(), f.grid());
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.ot(1))
        << QApplication::focusWidget()->objectName().toStdString();
    key(Qt::Key_Space);
    EXPECT_TRUE(f.ot(1)->isChecked());
    for (int i = 0; i < 6; ++i)
        key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.c("OtR"));
    key(Qt::Key_Space);
    EXPECT_EQ(w.run().AUSER[3].status, 2);
    // Stop from the keyboard: back to Start
    EXPECT_EQ(QApplication::focusWidget(), f.grid()) << "after an answer the list has the focus";
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f.c("Start"));
    msgseam::pushAnswer(1);
    key(Qt::Key_Return);
    EXPECT_FALSE(w.run().LTEMA);
    EXPECT_EQ(QApplication::focusWidget(), f.c("txtFIO"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible()) << "Esc does not close the window";
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    EXPECT_FALSE(w.isVisible()) << "Alt+X closes the idle window";
}

namespace {

// How many pixels of a colour the row of the question list shows (its label's letters).
int pixelsOfRow(QTreeWidget* g, int row, const QColor& colour) {
    const QImage shot = g->viewport()->grab().toImage();
    const QRect r = g->visualItemRect(g->topLevelItem(row)) & shot.rect();
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += QColor(shot.pixel(x, y)) == colour;
    return n;
}

} // namespace

// The highlight of the question list goes where the keyboard goes, and a highlighted row still shows the
// colour its status gives it.
TEST(TestingWindow, TheListsHighlightFollowsTheKeyboardAndKeepsTheRowsColour) {
    IN_PROGRAM_ONLY();
    const QColor pale = selectedRowBackground();
    const struct {
        int mode;
        QColor answered; // the colour of row 1 once answered wrong
    } cases[] = {{1, kBlue}, {2, kGreen}, {3, kRed}};
    for (const auto& c : cases) {
        Fixture f;
        settings().AINITEST[2] = c.mode;
        f.open();
        f.start();
        QTreeWidget* g = f.grid();
        ASSERT_EQ(QApplication::focusWidget(), g);
        QTest::keyClick(g, Qt::Key_Down);
        QTest::keyClick(g, Qt::Key_Return); // opens "Вопрос 2"
        ASSERT_EQ(f.w->run().openRow, 1) << c.mode;
        EXPECT_EQ(g->currentItem(), g->topLevelItem(1)) << c.mode;
        EXPECT_TRUE(g->topLevelItem(1)->isSelected()) << c.mode;
        // with the focus in the answer box the highlight stays on row 2, not row 1
        EXPECT_GT(pixelsOfRow(g, 1, pale), 100) << c.mode;
        EXPECT_EQ(pixelsOfRow(g, 0, pale), 0) << c.mode;
        f.answer(u("3.15")); // wrong
        // back to row 1 by the keyboard: highlighted, and still in the colour of its status
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Up);
        EXPECT_EQ(g->currentItem(), g->topLevelItem(0)) << c.mode;
        EXPECT_GT(pixelsOfRow(g, 0, pale), 100) << c.mode;
        EXPECT_GT(pixelsOfRow(g, 1, c.answered), 10) << c.mode;
        EXPECT_EQ(pixelsOfRow(g, 1, pale), 0) << c.mode;
        QTest::keyClick(g, Qt::Key_Down);
        EXPECT_GT(pixelsOfRow(g, 1, pale), 100) << c.mode;
        EXPECT_GT(pixelsOfRow(g, 1, c.answered), 10) << c.mode << ": the highlight hides the row's colour";
    }
}

// A choice question answered with two keys: a digit presses its button, Enter answers. The focused answer
// button shows a frame that can be seen.
TEST(TestingWindow, DigitKeysPressTheAnswerButtonsAndTheFocusShows) {
    IN_PROGRAM_ONLY();
    Fixture f;
    f.open();
    f.start();
    QTreeWidget* g = f.grid();
    auto key = [](int k, Qt::KeyboardModifiers m = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), m);
    };
    // before a question opens a digit presses nothing
    key(Qt::Key_1);
    EXPECT_FALSE(f.ot(1)->isChecked());
    g->setCurrentItem(g->topLevelItem(4)); // question 5: options 1 and 3
    key(Qt::Key_Return);
    ASSERT_EQ(f.w->run().openRow, 4);
    key(Qt::Key_1);
    key(Qt::Key_3, Qt::KeypadModifier);
    key(Qt::Key_2);
    key(Qt::Key_2); // pressed again: released
    EXPECT_TRUE(f.ot(1)->isChecked() && f.ot(3)->isChecked());
    EXPECT_FALSE(f.ot(2)->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), f.c("OtR"));
    key(Qt::Key_Return);
    EXPECT_EQ(f.w->run().AUSER[4].status, 2);
    EXPECT_EQ(f.w->run().AUSER[4].answer1, "101000");

    // a typed answer keeps its digits
    g->setCurrentItem(g->topLevelItem(5));
    QTest::keyClick(g, Qt::Key_Return);
    ASSERT_TRUE(f.txtDV());
    f.txtDV()->clear();
    key(Qt::Key_6);
    EXPECT_EQ(f.txtDV()->text(), QStringLiteral("6"));

    // the focus frame: a band of dark pixels along the focused button's edge that the others do not have
    g->setCurrentItem(g->topLevelItem(3));
    QTest::keyClick(g, Qt::Key_Return);
    f.ot(2)->setFocus(Qt::TabFocusReason);
    auto framePixels = [](QWidget* b) {
        const QImage shot = b->grab().toImage();
        int n = 0;
        for (int x = 0; x < shot.width(); ++x)
            for (int y : {1, 2, shot.height() - 3})
                n += qGray(shot.pixel(x, y)) < 80;
        return n;
    };
    EXPECT_GT(framePixels(f.ot(2)), 2 * f.ot(2)->width());
    EXPECT_LT(framePixels(f.ot(1)), f.ot(1)->width() / 2);
}

namespace {

// The resident memory of this process, in kB, as the kernel counts it.
long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

// Attempt after attempt in one window, each question with its picture and sound opened and the protocol shown
// at the end: what an attempt takes it gives back, so the window does not grow with the attempts.
TEST(TestingWindow, AttemptAfterAttemptTheWindowDoesNotGrow) {
    IN_PROGRAM_ONLY();
    Fixture f;
    settings().AINIPROT[1] = 1; // a protocol, shown to the learner
    settings().AINIPROT[2] = 1;
    f.open();
    std::vector<long> kb;
    for (int attempt = 0; attempt < 6; ++attempt) {
        f.start(u("Петров"));
        ASSERT_TRUE(f.w->run().LTEMA);
        msgseam::pushAnswer(2); // "На все вопросы даны ответы ."
        for (const DemoAnswer& a : demoAnswers()) {
            f.openRow(a.number - 1);
            QTest::qWait(30); // the media read in the background arrive
            f.answer(a.wrong);
        }
        ASSERT_FALSE(f.w->run().LTEMA);
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kb.push_back(residentKb());
        std::printf("attempt %d: %ld kB\n", attempt + 1, kb.back());
    }
    // the first attempts fill caches (fonts, the journal, the helpers); then each attempt gives back what it
    // took
    EXPECT_LT(kb.back() - kb[2], 8 * 1024) << "kB after each attempt: " << ::testing::PrintToString(kb);
}

TEST(TestingWindow, TheProtocolIsTheOneTheCommandLineWrites) {
    IN_PROGRAM_ONLY();
    Fixture f;
    settings().AINIPROT[1] = 1;
    settings().AINIPROT[2] = 0;
    ASSERT_TRUE(SAVEINI(1));
    f.now = QDateTime::currentDateTime();
    f.open();
    const std::vector<std::pair<int, QString>> sheet = {{1, u("москва")},   {2, u("3.15")},
                                                        {3, u("12041961")}, {4, u("100000")},
                                                        {5, u("100000")},   {7, u("3")}};
    f.start(u("Иванов И.И."));
    for (const auto& [n, typed] : sheet) {
        f.openRow(n - 1);
        f.answer(typed);
    }
    msgseam::pushAnswer(1);
    QTest::mouseClick(f.c("Start"), Qt::LeftButton);
    const QString windowProtocol = f.dir.qpath() + u("/STD/ИВАНОВ И.И._1.rtf");
    ASSERT_TRUE(QFile::exists(windowProtocol));

    const QByteArray answers = "1: москва\n2: 3.15\n3: 12.04.1961\n4: 100000\n5: 100000\n7: 3\n";
    const ProcessResult r =
        runProgram(cliBinary(),
                   {QStringLiteral("take"), QStringLiteral("DEMO.EXQ"), QStringLiteral("--name"),
                    u("Иванов И.И."), QStringLiteral("--answers"), QStringLiteral("-")},
                   f.dir.qpath(), answers);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    auto read = [](const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // the start and end times are the only difference
        return QString::fromLatin1(file.readAll())
            .replace(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d")), QStringLiteral("hh:mm"));
    };
    const QString cliText = read(f.dir.qpath() + u("/STD/ИВАНОВ И.И._2.rtf"));
    EXPECT_FALSE(cliText.isEmpty());
    EXPECT_EQ(read(windowProtocol), cliText);
}

// A question whose text holds a table and a numbered list shows them with their structure in the window: the
// cells side by side at the widths the document gives, a grid line between them, the items behind their
// labels.
TEST(TestingWindow, QuestionTextShowsItsTableAndNumberedList) {
    IN_PROGRAM_ONLY();
    Fixture f(false);
    const Bytes cell = "\\clbrdrt\\brdrs\\brdrw20\\clbrdrl\\brdrs\\brdrw20\\clbrdrb\\brdrs\\brdrw20"
                       "\\clbrdrr\\brdrs\\brdrw20";
    const Bytes project =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\pard\\f0\\fs24 "
        "<TITLE:Tables:1:15 TITLE>\\par <QUE1:S1\\par <TEXT:\\par Question\\par "
        "\\trowd\\trgaph60" +
        cell + "\\cellx1500" + cell +
        "\\cellx4500\\pard\\intbl A\\cell B\\cell\\row"
        "\\pard{\\pntext 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}one\\par"
        "{\\pntext 2.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}two\\par\\pard after\\par "
        "TEXT>\\par QUE1>\\par }";
    ASSERT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "TABLES.RTF", project));
    ScriptedPrompter quiet;
    ASSERT_EQ(APPLP(TESTTITLE(state().PATHPROJECT + "TABLES.RTF"), quiet).outcome, CompileResult::Succeeded);
    f.open();
    f.start();
    f.openRow(0);
    auto* box = f.c<RichTextBox>("Edit1");
    ASSERT_TRUE(box && box->isVisible());
    QTextDocument* doc = box->document();
    QTextTable* table = nullptr;
    for (auto it = doc->rootFrame()->begin(); !it.atEnd() && !table; ++it)
        table = qobject_cast<QTextTable*>(it.currentFrame());
    ASSERT_TRUE(table) << "the table is a table";
    ASSERT_EQ(table->rows(), 1);
    ASSERT_EQ(table->columns(), 2);
    auto* layout = doc->documentLayout();
    const QRectF a = layout->blockBoundingRect(table->cellAt(0, 0).firstCursorPosition().block());
    const QRectF b = layout->blockBoundingRect(table->cellAt(0, 1).firstCursorPosition().block());
    EXPECT_NEAR(a.top(), b.top(), 1) << "one row";
    EXPECT_NEAR(b.left() - a.left(), 100, 3) << "the first cell is 1500 twips wide";
    EXPECT_NEAR(layout->frameBoundingRect(table).width(), 300, 6);
    // a vertical grid line between the cells, in what the window shows
    const QImage shot = box->viewport()->grab().toImage();
    const int dx = box->horizontalScrollBar()->value(), dy = box->verticalScrollBar()->value();
    int dark = 0, rows = 0;
    for (int y = int(a.top()) - dy; y < int(a.bottom()) - dy; ++y, ++rows)
        for (int x = int(b.left()) - dx - 10; x <= int(b.left()) - dx + 2; ++x)
            if (x >= 0 && x < shot.width() && y >= 0 && y < shot.height() && qGray(shot.pixel(x, y)) < 80) {
                ++dark;
                break;
            }
    EXPECT_GE(dark, rows - 2) << "a grid line between the cells";
    const QTextBlock one = doc->find(QStringLiteral("one")).block();
    const QTextBlock two = doc->find(QStringLiteral("two")).block();
    EXPECT_EQ(listLabel(one), QStringLiteral("1."));
    EXPECT_EQ(listLabel(two), QStringLiteral("2."));
    EXPECT_EQ(one.charFormat().fontPointSize(), 12) << "the first label is drawn as large as the item's text";
    EXPECT_GT(box->cursorRect(doc->find(QStringLiteral("one"))).left(),
              box->cursorRect(doc->find(QStringLiteral("after"))).left() + 10)
        << "list items stand indented behind their labels";
    // and the labels are drawn: dark pixels left of the item's text, where none are left of the plain line
    const QRect item = box->cursorRect(doc->find(QStringLiteral("one")));
    int labelInk = 0;
    for (int y = item.top(); y < item.bottom(); ++y)
        for (int x = std::max(0, item.left() - 30); x < item.left() - 2; ++x)
            labelInk += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
    EXPECT_GT(labelInk, 3) << "the label \"1.\" is drawn";
    if (!qEnvironmentVariableIsEmpty("EXAMICA_SCREENSHOTS"))
        shot.save(qEnvironmentVariable("EXAMICA_SCREENSHOTS") + QStringLiteral("/testing_table.png"));
}
