// The journal window on a small journal: filters, sorting, an attempt, the statistics with both charts, both
// exports and deleting; the "Журнал" button of the generation window.
#include "gui_support.h"
#include "journal_fixture.h"

#include "app/ui/dialogs.h"
#include "authoring/ui/generation_window.h"
#include "journal/attempt_table_model.h"
#include "journal/ui/journal_window.h"
#include "journal/ui/statistics_window.h"

#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

using namespace examica;
using namespace examica::journal;
using namespace examica::test;

namespace {

const QString kPhysics = QStringLiteral("1111"), kHistory = QStringLiteral("2222");

// A program folder whose journal holds five attempts at two tests, one learner named like a formula.
struct Workplace {
    ProgramFolder dir;
    ScriptedMessages messages;
    Workplace() {
        setScreen(800, 600);
        fs::makeDir(state().PATHTHEME);
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        EXPECT_TRUE(store) << error.toStdString();
        const QString physics = u("Физика, 9 класс"), history = u("История");
        record(*store, {u("ИВАНОВ ИВАН"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(2, 9),
                        {right(1), right(2), wrong(3, u("42"))}});
        record(*store, {u("ПЕТРОВА ОЛЯ"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(2, 10),
                        {right(1), wrong(2, u("7")), wrong(3, u("42"))}});
        record(*store, {u("=HYPERLINK(\"http://x\")"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(3, 9),
                        {right(1), right(2), right(3)}});
        record(*store, {u("ИВАНОВ ИВАН"),
                        QStringLiteral("HIST.EXQ"),
                        kHistory,
                        history,
                        fixtureTime(4, 9),
                        {wrong(1, u("1812")), skipped(2)}});
        record(*store, {u("АНДРЕЕВ ПЁТР"),
                        QStringLiteral("HIST.EXQ"),
                        kHistory,
                        history,
                        fixtureTime(5, 9),
                        {right(1), right(2)},
                        EndReason::None});
    }
    std::unique_ptr<WinJournal> window() {
        QString error;
        auto store = openProgramJournal(&error);
        auto w = std::make_unique<WinJournal>(std::move(store));
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->fillTests();
        return w;
    }
};

QStringList learners(const AttemptTableModel& m) {
    QStringList l;
    for (int r = 0; r < m.rowCount(); ++r)
        l << m.attemptAt(r)->learner;
    return l;
}

TEST(JournalWindow, FiltersAndSorts) {
    Workplace place;
    auto w = place.window();
    AttemptTableModel& m = *w->model();
    EXPECT_EQ(m.total(), 5);
    EXPECT_EQ(m.attemptAt(0)->learner, u("АНДРЕЕВ ПЁТР")); // newest first
    EXPECT_EQ(m.data(m.index(0, int(AttemptColumn::State))).toString(), u("идёт"));
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    EXPECT_EQ(grid->model()->rowCount(), 5);

    // The learner's text, in any letter case, once typing pauses.
    child<QLineEdit>(w.get(), "txtLearner")->insert(u("иванов")); // as typed: Qt Test types Latin keys only
    QTRY_COMPARE(m.total(), 2);
    // The test: the list holds both versions in the journal.
    auto* test = child<QComboBox>(w.get(), "cboTest");
    ASSERT_EQ(test->count(), 3);
    test->setCurrentIndex(test->findText(u("История"), Qt::MatchStartsWith));
    EXPECT_EQ(m.total(), 1);
    EXPECT_EQ(m.attemptAt(0)->packageFile, QStringLiteral("HIST.EXQ"));
    child<QLineEdit>(w.get(), "txtLearner")->clear();
    test->setCurrentIndex(0);
    QTRY_COMPARE(m.total(), 5);
    // The dates: both ends count whole days.
    child<QDateEdit>(w.get(), "dtFrom")->setDate(QDate(2026, 3, 3));
    child<QDateEdit>(w.get(), "dtTo")->setDate(QDate(2026, 3, 4));
    EXPECT_EQ(m.total(), 2);
    child<QDateEdit>(w.get(), "dtFrom")->setDate(QDate(2000, 1, 1));
    child<QDateEdit>(w.get(), "dtTo")->setDate(QDate(2000, 1, 1));
    EXPECT_EQ(m.total(), 5);

    // Every column sorts, both ways; a click on the header as the teacher does it.
    grid->sortByColumn(int(AttemptColumn::Learner), Qt::AscendingOrder);
    EXPECT_EQ(learners(m), (QStringList{u("=HYPERLINK(\"http://x\")"), u("АНДРЕЕВ ПЁТР"), u("ИВАНОВ ИВАН"),
                                        u("ИВАНОВ ИВАН"), u("ПЕТРОВА ОЛЯ")}));
    grid->sortByColumn(int(AttemptColumn::Right), Qt::DescendingOrder);
    EXPECT_EQ(m.attemptAt(0)->right, 3);
    EXPECT_EQ(m.attemptAt(4)->right, 0);
    grid->sortByColumn(int(AttemptColumn::Started), Qt::AscendingOrder);
    EXPECT_EQ(m.attemptAt(0)->started, fixtureTime(2, 9));
    for (int c = 0; c < kAttemptColumns; ++c) {
        grid->sortByColumn(c, Qt::DescendingOrder);
        EXPECT_EQ(m.rowCount(), 5) << c;
    }
}

TEST(JournalWindow, OpensAnAttemptAndTheStatisticsWithBothCharts) {
    Workplace place;
    auto w = place.window();
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    grid->sortByColumn(int(AttemptColumn::Started), Qt::AscendingOrder);
    grid->selectRow(1); // ПЕТРОВА ОЛЯ at physics

    WhenModal attempt(QStringLiteral("frmAttempt"), [](QWidget* d) {
        auto* questions = child<QTableWidget>(d, "gridQuestions");
        const bool ok = questions && questions->rowCount() == 3 &&
                        questions->item(1, 3)->text() == u("неверно") &&
                        questions->item(1, 5)->text() == u("7");
        d->close();
        return ok;
    });
    // A double click on the row, as the teacher does it (Qt Test's double click comes after a click).
    const QPoint row = grid->visualRect(grid->model()->index(1, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, row);
    EXPECT_TRUE(attempt.ok());

    QTemporaryDir out;
    const QString scores = out.filePath(QStringLiteral("scores.png")),
                  items = out.filePath(QStringLiteral("items.png"));
    fileseam::enableScripting(true);
    fileseam::pushFileName(scores);
    fileseam::pushFileName(items);
    WhenModal stats(QStringLiteral("frmStats"), [&](QWidget* d) {
        auto* f = static_cast<FrmStats*>(d);
        const Statistics& st = f->statistics();
        bool ok = st.test.attempts == 3 && st.questions.size() == 3 && std::abs(st.test.mean - 2) < 1e-9 &&
                  st.questions[2].wrong.size() == 1 && st.questions[2].wrong[0].second == 2;
        auto* tabs = child<QTabWidget>(d, "tabStats");
        for (const char* chart : {"chartScores", "chartItems"}) {
            auto* view = child<QChartView>(d, chart);
            tabs->setCurrentWidget(view);
            ok = ok && view->chart() && !view->chart()->series().isEmpty() && f->saveChart();
        }
        // The first attempt of each learner: the same three here.
        child<QComboBox>(d, "cboChoice")->setCurrentIndex(1);
        ok = ok && f->statistics().test.attempts == 3;
        d->close();
        return ok;
    });
    child<QPushButton>(w.get(), "cmdStats")->click();
    EXPECT_TRUE(stats.ok());
    fileseam::enableScripting(false);
    fileseam::clear();
    for (const QString& png : {scores, items}) {
        const QImage image(png);
        EXPECT_FALSE(image.isNull()) << png.toStdString();
        EXPECT_GT(image.width(), 100);
    }
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(JournalWindow, ExportsBothFormatsAndDeletes) {
    Workplace place;
    auto w = place.window();
    QTemporaryDir out;
    fileseam::enableScripting(true);
    fileseam::pushFileName(out.path());
    fileseam::pushFileName(out.filePath(QStringLiteral("journal")));
    msgseam::pushAnswer(2); // "Журнал выгружен в папку"
    msgseam::pushAnswer(2); // "Журнал выгружен в книгу"
    child<QPushButton>(w.get(), "cmdCsv")->click();
    child<QPushButton>(w.get(), "cmdXlsx")->click();
    fileseam::enableScripting(false);
    fileseam::clear();
    const QString attempts = readText(out.filePath(QStringLiteral("attempts.csv")));
    QFile csv(out.filePath(QStringLiteral("attempts.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().startsWith("\xEF\xBB\xBF" + attemptsColumns().join(QLatin1Char(',')).toUtf8() +
                                         "\r\n"));
    EXPECT_TRUE(attempts.contains(u(",\"'=HYPERLINK(\"\"http://x\"\")\",PHYS.EXQ,\"Физика, 9 класс\",")));
    EXPECT_TRUE(attempts.contains(u(",2026-03-02T09:00:00+03:00,")));
    for (const char* table : {"answers.csv", "questions.csv", "tests.csv"})
        EXPECT_FALSE(readText(out.filePath(QString::fromLatin1(table))).isEmpty()) << table;
    QFile book(out.filePath(QStringLiteral("journal.xlsx")));
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_TRUE(book.read(2) == "PK");

    // One attempt, after the question; "Нет" keeps it.
    AttemptTableModel& m = *w->model();
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    grid->selectRow(0);
    msgseam::pushAnswer(2);
    child<QPushButton>(w.get(), "cmdDel")->click();
    EXPECT_EQ(m.total(), 5);
    msgseam::pushAnswer(1);
    child<QPushButton>(w.get(), "cmdDel")->click();
    EXPECT_EQ(m.total(), 4);
    EXPECT_EQ(w->store().count({}), 4);
    // All of a test: the selected attempt's.
    grid->selectRow(0);
    const QString file = m.attemptAt(0)->packageFile;
    msgseam::pushAnswer(1);
    child<QPushButton>(w.get(), "cmdDelTest")->click();
    for (int r = 0; r < m.rowCount(); ++r)
        EXPECT_NE(m.attemptAt(r)->packageFile, file);
    EXPECT_EQ(w->store().count({}), m.total());
}

TEST(JournalWindow, GenerationWindowOpensTheJournal) {
    Workplace place;
    fs::makeDir(state().PATHPROJECT);
    int opened = 0;
    setJournalOpener([&](QWidget* parent) {
        ++opened;
        EXPECT_EQ(parent->objectName(), QStringLiteral("WinGen"));
    });
    {
        WinGen gen;
        gen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gen));
        auto* button = child<QPushButton>(&gen, "cmdJournal");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), u("Журнал"));
        button->click();
        QTest::keyClick(&gen, Qt::Key_J, Qt::AltModifier);
        EXPECT_EQ(opened, 2);
    }
    setJournalOpener(nullptr);
}

} // namespace
