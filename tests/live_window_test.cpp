// The window of the running class: opened from the journal window, it shows the class and follows a record
// made while it is open, with every heading whole at the default size.
#include "gui_support.h"
#include "journal_fixture.h"

#include "journal/journal_queries.h"
#include "journal/ui/journal_window.h"
#include "journal/ui/live_window.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

using namespace examica;
using namespace examica::journal;
using namespace examica::test;

namespace {

// The enum's value serves as the model's column number, so the order of LiveColumn has to follow
// the columns of the model. data() without a role gives the displayed text, the same that a user
// reads in the grid.
QString cell(QTableView* grid, int row, LiveColumn column) {
    return grid->model()->index(row, int(column)).data().toString();
}

// Looks a learner up by the shown name, so the checks don't depend on how the window sorts its
// rows. The first match wins, and -1 means that no row has the name.
int rowOf(QTableView* grid, const QString& learner) {
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        if (cell(grid, r, LiveColumn::Learner) == learner)
            return r;
    return -1;
}

TEST(LiveWindow, FollowsTheClassFromTheJournalWindow) {
    ProgramFolder dir;
    ScriptedMessages messages;
    setScreen(800, 600);
    fs::makeDir(state().PATHTHEME);
    QString error;
    std::unique_ptr<Store> store = openProgramJournal(&error);
    ASSERT_TRUE(store) << error.toStdString();
    // Both attempts begin a minute ago, so the answer recorded further down at the current time
    // falls after their start.
    const QDateTime now = QDateTime::currentDateTime().addSecs(-60);
    FixtureAttempt working{u("ИВАНОВ ИВАН"),
                           QStringLiteral("PHYS.EXQ"),
                           QStringLiteral("1111"),
                           u("Физика"),
                           now,
                           {right(1), skipped(2), skipped(3)}};
    // Without an end reason the attempt counts as running. The second fixture leaves its end alone
    // and is listed as finished, which gives the summary one of each.
    working.end = EndReason::None;
    const qint64 id = record(*store, working);
    record(*store, {u("ПЕТРОВА ОЛЯ"),
                    QStringLiteral("PHYS.EXQ"),
                    QStringLiteral("1111"),
                    u("Физика"),
                    now,
                    {right(1), wrong(2, u("7")), right(3)}});

    // The window gets a store of its own, so what the test writes through its store can reach the
    // window only by way of the journal.
    WinJournal journal(openProgramJournal(&error));
    journal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&journal));
    auto* open = child<QPushButton>(&journal, "cmdLive");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), u("Ход тестирования"));
    // between the table and the buttons' frame, touching neither
    EXPECT_GT(open->geometry().top(), child<QWidget>(&journal, "gridAttempts")->geometry().bottom() + 1);
    // QRect's bottom() is top + height - 1, so bottom() + 1 is the first row of pixels below a
    // widget. A button with top 300 and height 25 has bottom() 324, and 325 < top lets the frame
    // start at 326 at the earliest: one free row at least.
    EXPECT_LT(open->geometry().bottom() + 1, child<QWidget>(&journal, "boxCmd1")->geometry().top());
    // Must be in place before open->click() below, since the checks run while the window is open.
    // What the lambda returns is what live.ok() reports.
    WhenModal live(QStringLiteral("WinLive"), [&](QWidget* w) {
        auto* grid = child<QTableView>(w, "gridLive");
        auto* summary = child<QLabel>(w, "lblSummary");
        if (!grid || !summary || !QTest::qWaitFor([&] { return grid->model()->rowCount() == 2; }, 20000))
            return false;
        EXPECT_EQ(summary->text(), u("Идут: 1, молчат: 0, завершили: 1"));
        const int ivanov = rowOf(grid, u("ИВАНОВ ИВАН"));
        EXPECT_EQ(cell(grid, ivanov, LiveColumn::State), u("идёт"));
        EXPECT_EQ(cell(grid, rowOf(grid, u("ПЕТРОВА ОЛЯ")), LiveColumn::State), u("завершён: все ответы"));
        // every heading whole at the default size, and the table inside the window
        const QHeaderView* header = grid->horizontalHeader();
        for (int c = 0; c < kLiveColumns; ++c) {
            const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
            EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title))
                << title.toStdString();
        }
        EXPECT_LE(grid->geometry().right(), w->width());

        // a record made while the window is open shows without anything pressed
        const std::optional<Attempt> a = store->attempt(id);
        // Index 1 is question 2, skipped in the fixture; the change makes it a wrong answer, hence
        // 1 in the Wrong column and 2 in the Question column.
        QuestionRow q = a->questions[1];
        q.status = 1;
        q.attempts = 1;
        q.answer1 = QStringLiteral("5");
        EXPECT_TRUE(store->answer(a->uid, 100, q, 1, 1, 90, QDateTime::currentDateTime()));
        const bool followed = QTest::qWaitFor(
            [&] {
                // The row is looked up anew at each poll, as a refresh may move it.
                return cell(grid, rowOf(grid, u("ИВАНОВ ИВАН")), LiveColumn::Wrong) == QStringLiteral("1");
            },
            20000);
        EXPECT_TRUE(followed);
        EXPECT_EQ(cell(grid, rowOf(grid, u("ИВАНОВ ИВАН")), LiveColumn::Question), QStringLiteral("2"));

        // Enter on a row shows that attempt's questions and answers so far
        grid->setCurrentIndex(grid->model()->index(rowOf(grid, u("ИВАНОВ ИВАН")), 0));
        // Set up before the key is pressed, for the same reason as the outer one. Three rows are
        // expected though question 3 has no answer yet.
        WhenModal shown(QStringLiteral("frmAttempt"), [&](QWidget* a) {
            auto* questions = child<QTableWidget>(a, "gridQuestions");
            const bool whole = questions && questions->rowCount() == 3;
            a->close();
            return whole;
        });
        QTest::keyClick(grid, Qt::Key_Return);
        EXPECT_TRUE(shown.ok());
        w->close();
        return followed;
    });
    open->click();
    EXPECT_TRUE(live.ok());
}

} // namespace
