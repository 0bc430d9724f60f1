// The journal window on a small journal: filters, sorting, an attempt, the statistics with both charts, both
// exports and deleting; the "Журнал" button of the generation window.
#include "gui_support.h"
#include "journal_fixture.h"

#include "app/ui/dialogs.h"
#include "authoring/ui/generation_window.h"
#include "editor/ui/rich_text_box.h"
#include "journal/attempt_table_model.h"
#include "journal/attempt_view.h"
#include "journal/ui/attempt_window.h"
#include "journal/ui/export_progress.h"
#include "journal/ui/journal_window.h"
#include "journal/ui/statistics_window.h"

#include <QAction>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <sys/stat.h>

using namespace examica;
using namespace examica::journal;
using namespace examica::test;

namespace {

// Drives the journal window and its dialogs through their own widgets, found by object name, each
// test on a new program folder with recorded attempts. A modal dialog holds up the click that
// opens it, so the code that inspects and closes it is registered before the click and its verdict
// read after. Replies to message boxes and file choosers are queued in the same way, in the order
// the window will ask for them. The checks then compare the grid's model, the store behind the
// window and the files on disk. The two constants stand for package hashes, which tell one version
// of a test from another.
const QString kPhysics = QStringLiteral("1111"), kHistory = QStringLiteral("2222");

// A program folder whose journal holds five attempts at two tests, one learner named like a formula.
struct Workplace {
    // Declared first, so it exists when the constructor body asks for its path and is destroyed
    // after the other member.
    ProgramFolder dir;
    ScriptedMessages messages;
    // Records the attempts through a store of its own, which closes when the constructor ends;
    // window() opens another on the same journal.
    Workplace() {
        setScreen(800, 600);
        // The column widths a teacher sets are kept in the user's settings: here, in the test's folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.qpath());
        // The constructor puts no package here, so the attempts name files by hash alone. The test
        // of versions writes its own PHYS.EXQ into this folder.
        fs::makeDir(state().PATHTHEME);
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does
        // not allow that.
        EXPECT_TRUE(store) << error.toStdString();
        const QString physics = u("Физика, 9 класс"), history = u("История");
        // Two right of three. With the next two physics attempts the scores are 2, 1 and 3, which
        // gives the mean of 2 that the statistics test expects.
        record(*store, {u("ИВАНОВ ИВАН"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(2, 9),
                        {right(1), right(2), wrong(3, u("42"))}});
        // Gives the same wrong answer "42" to question 3 as the attempt above, so the statistics
        // must fold the two into one entry counted twice.
        record(*store, {u("ПЕТРОВА ОЛЯ"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(2, 10),
                        {right(1), wrong(2, u("7")), wrong(3, u("42"))}});
        // The name starts with an equals sign and holds quotes, so the CSV export has to both
        // disarm the formula and escape the quotes. It is also the only attempt with three right
        // answers.
        record(*store, {u("=HYPERLINK(\"http://x\")"),
                        QStringLiteral("PHYS.EXQ"),
                        kPhysics,
                        physics,
                        fixtureTime(3, 9),
                        {right(1), right(2), right(3)}});
        // The same learner as in the first attempt but another test, so a filter by name finds two
        // rows, and name and test together find one.
        record(*store, {u("ИВАНОВ ИВАН"),
                        QStringLiteral("HIST.EXQ"),
                        kHistory,
                        history,
                        fixtureTime(4, 9),
                        {wrong(1, u("1812")), skipped(2)}});
        // EndReason::None leaves this attempt running. It is also the newest, so it stands in row
        // 0 of a freshly opened window.
        record(*store, {u("АНДРЕЕВ ПЁТР"),
                        QStringLiteral("HIST.EXQ"),
                        kHistory,
                        history,
                        fixtureTime(5, 9),
                        {right(1), right(2)},
                        EndReason::None});
    }
    // The window takes over the store, and tests reach it later through w->store(). fillTests is
    // called here once the window is exposed, so the caller can use the test list at once.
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

// Reads the names in the model's current row order, so a sort can be compared with one whole list.
QStringList learners(const AttemptTableModel& m) {
    QStringList l;
    for (int r = 0; r < m.rowCount(); ++r)
        l << m.attemptAt(r)->learner;
    return l;
}

TEST(JournalWindow, FiltersAndSorts) {
    Workplace place;
    auto w = place.window();
    // The reference is held through all the filters and sorts below, so the test relies on the
    // window keeping one model and refilling it.
    AttemptTableModel& m = *w->model();
    EXPECT_EQ(m.total(), 5);
    EXPECT_EQ(m.attemptAt(0)->learner, u("АНДРЕЕВ ПЁТР")); // newest first
    EXPECT_EQ(m.data(m.index(0, int(AttemptColumn::State))).toString(), u("идёт"));
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    EXPECT_EQ(grid->model()->rowCount(), 5);

    // The learner's text, in any letter case, once typing pauses.
    child<QLineEdit>(w.get(), "txtLearner")->insert(u("иванов")); // as typed: Qt Test types Latin keys only
    // Retries while events are processed, because the filter is applied some time after the
    // keystrokes. A plain comparison here could still see all 5 rows.
    QTRY_COMPARE(m.total(), 2);
    // The test: the list holds both versions in the journal.
    auto* test = child<QComboBox>(w.get(), "cboTest");
    // Entry 0 stands for all tests, followed by one entry for each of the two packages.
    ASSERT_EQ(test->count(), 3);
    // Matched by its beginning, since the entry goes on after the title with the file, a time and
    // the hash.
    test->setCurrentIndex(test->findText(u("История"), Qt::MatchStartsWith));
    // The learner filter is still on, so this shows that filters combine: two attempts at history,
    // of which one is by this learner.
    EXPECT_EQ(m.total(), 1);
    EXPECT_EQ(m.attemptAt(0)->packageFile, QStringLiteral("HIST.EXQ"));
    child<QLineEdit>(w.get(), "txtLearner")->clear();
    test->setCurrentIndex(0);
    QTRY_COMPARE(m.total(), 5);
    // The dates: both ends count whole days.
    child<QDateEdit>(w.get(), "dtFrom")->setDate(QDate(2026, 3, 3));
    // The attempts of 3 and 4 March both began at 09:00. If the end date meant its midnight, the
    // one of the 4th would drop out and the total would be 1.
    child<QDateEdit>(w.get(), "dtTo")->setDate(QDate(2026, 3, 4));
    EXPECT_EQ(m.total(), 2);
    child<QDateEdit>(w.get(), "dtFrom")->setDate(QDate(2000, 1, 1));
    // 1 January 2000 in a date field means no limit. Taken as a real end date it would leave 0
    // rows, not 5.
    child<QDateEdit>(w.get(), "dtTo")->setDate(QDate(2000, 1, 1));
    EXPECT_EQ(m.total(), 5);

    // Every column sorts, both ways; a click on the header as the teacher does it.
    grid->sortByColumn(int(AttemptColumn::Learner), Qt::AscendingOrder);
    // The equals sign sorts before the Cyrillic letters, so the formula name comes first, and the
    // learner with two attempts fills two neighbouring rows.
    EXPECT_EQ(learners(m), (QStringList{u("=HYPERLINK(\"http://x\")"), u("АНДРЕЕВ ПЁТР"), u("ИВАНОВ ИВАН"),
                                        u("ИВАНОВ ИВАН"), u("ПЕТРОВА ОЛЯ")}));
    grid->sortByColumn(int(AttemptColumn::Right), Qt::DescendingOrder);
    EXPECT_EQ(m.attemptAt(0)->right, 3);
    // The history attempt with one wrong and one skipped answer is the only one with nothing
    // right, so it must come last.
    EXPECT_EQ(m.attemptAt(4)->right, 0);
    grid->sortByColumn(int(AttemptColumn::Started), Qt::AscendingOrder);
    EXPECT_EQ(m.attemptAt(0)->started, fixtureTime(2, 9));
    // Only the row count is checked here: sorting by a column must neither fail nor lose rows,
    // whatever the column holds.
    for (int c = 0; c < kAttemptColumns; ++c) {
        grid->sortByColumn(c, Qt::DescendingOrder);
        EXPECT_EQ(m.rowCount(), 5) << c;
    }
}

TEST(JournalWindow, OpensAnAttemptAndTheStatisticsWithBothCharts) {
    Workplace place;
    auto w = place.window();
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    // Oldest first makes the row numbers follow the order of recording in Workplace, so row 1 is
    // the attempt of 2 March at 10:00.
    grid->sortByColumn(int(AttemptColumn::Started), Qt::AscendingOrder);
    grid->selectRow(1); // ПЕТРОВА ОЛЯ at physics

    // The lambda runs while the dialog is open and has to close it, or the double click below
    // would not return. It hands back its verdict instead of asserting, and ok() reports it
    // afterwards.
    WhenModal attempt(QStringLiteral("frmAttempt"), [](QWidget* d) {
        auto* questions = child<QTableWidget>(d, "gridQuestions");
        // Row 1 is question 2, which this learner answered with "7"; column 3 holds the verdict
        // and column 5 the answer given.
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
    // Enter in the list, the teacher's first key, opens it too
    WhenModal byKey(QStringLiteral("frmAttempt"), [](QWidget* d) {
        d->close();
        return true;
    });
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(byKey.ok());

    QTemporaryDir out;
    const QString scores = out.filePath(QStringLiteral("scores.png")),
                  items = out.filePath(QStringLiteral("items.png"));
    fileseam::enableScripting(true);
    // The names are used up in the order they are queued, so the one for the scores must come
    // first, as the loop over the charts saves that chart first.
    fileseam::pushFileName(scores);
    fileseam::pushFileName(items);
    WhenModal stats(QStringLiteral("frmStats"), [&](QWidget* d) {
        auto* f = static_cast<FrmStats*>(d);
        const Statistics& st = f->statistics();
        // The selected row belongs to physics, so three attempts count: (2 + 1 + 3) / 3 = 2.
        // Question 3 was missed twice with the same "42", which makes one entry in its wrong list
        // with the count 2.
        bool ok = st.test.attempts == 3 && st.questions.size() == 3 && std::abs(st.test.mean - 2) < 1e-9 &&
                  st.questions[2].wrong.size() == 1 && st.questions[2].wrong[0].second == 2;
        auto* tabs = child<QTabWidget>(d, "tabStats");
        for (const char* chart : {"chartScores", "chartItems"}) {
            auto* view = child<QChartView>(d, chart);
            // saveChart is not told which chart to save, so the wanted tab is brought to the front
            // first.
            tabs->setCurrentWidget(view);
            ok = ok && view->chart() && !view->chart()->series().isEmpty() && f->saveChart();
        }
        // The question everyone got right (facility 1) is marked on the chart as in the table.
        QChart* chart = child<QChartView>(d, "chartItems")->chart();
        // value(0) yields null for an empty list, and the check of bars below relies on that.
        // Question 1 was right in 3 of 3 attempts and question 2 in 2 of 3, so bar 0 is selected
        // in both sets and bar 1 is not.
        auto* bars = static_cast<QBarSeries*>(chart->series().value(0));
        ok = ok && bars && bars->barSets().size() == 2 && bars->barSets()[0]->isBarSelected(0) &&
             !bars->barSets()[0]->isBarSelected(1) && bars->barSets()[1]->isBarSelected(0);
        // Each chart names the test and the attempts it counts.
        for (const char* name : {"chartScores", "chartItems"})
            ok = ok && child<QChartView>(d, name)->chart()->title().contains(u("Физика, 9 класс")) &&
                 child<QChartView>(d, name)->chart()->title().contains(u("все попытки"));
        // The first attempt of each learner: the same three here.
        child<QComboBox>(d, "cboChoice")->setCurrentIndex(1);
        ok = ok && f->statistics().test.attempts == 3 &&
             child<QChartView>(d, "chartItems")
                 ->chart()
                 ->title()
                 .contains(u("первая попытка каждого ученика"));
        d->close();
        return ok;
    });
    // Returns only after the lambda above has closed the dialog, so both pictures are on disk from
    // here on.
    child<QPushButton>(w.get(), "cmdStats")->click();
    EXPECT_TRUE(stats.ok());
    fileseam::enableScripting(false);
    // Drops any name left unused, so that it cannot answer a file chooser in a later test.
    fileseam::clear();
    for (const QString& png : {scores, items}) {
        const QImage image(png);
        EXPECT_FALSE(image.isNull()) << png.toStdString();
        EXPECT_GT(image.width(), 100);
        // The chart's own white to its corners, not the window's colour.
        for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                    QPoint(image.width() - 1, image.height() - 1)})
            EXPECT_EQ(image.pixelColor(corner), QColor(Qt::white)) << png.toStdString();
    }
}

// Gives an empty string when the file cannot be opened, so the callers that expect text fail for a
// missing file just as for an empty one.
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
    // Given without an extension, yet journal.xlsx is read below: the window has to add it. The
    // name queued before it is a folder, because the CSV export writes several files.
    fileseam::pushFileName(out.filePath(QStringLiteral("journal")));
    msgseam::pushAnswer(2); // "Журнал выгружен в папку"
    msgseam::pushAnswer(2); // "Журнал выгружен в книгу"
    child<QPushButton>(w.get(), "cmdCsv")->click();
    child<QPushButton>(w.get(), "cmdXlsx")->click();
    fileseam::enableScripting(false);
    fileseam::clear();
    const QString attempts = readText(out.filePath(QStringLiteral("attempts.csv")));
    // Opened a second time for its raw bytes: fromUtf8 drops a leading byte order mark, so the
    // decoded text could not show whether it is there.
    QFile csv(out.filePath(QStringLiteral("attempts.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The file must start with the UTF-8 byte order mark, by which spreadsheets recognise the
    // encoding, then the column names and a CRLF line end.
    EXPECT_TRUE(csv.readAll().startsWith("\xEF\xBB\xBF" + attemptsColumns().join(QLatin1Char(',')).toUtf8() +
                                         "\r\n"));
    // Two steps show in the name. An apostrophe goes before the equals sign, so a spreadsheet
    // takes the cell for text; then the field is put in quotes and each quote inside it is
    // doubled. The title is quoted too, for its comma.
    EXPECT_TRUE(
        attempts.contains(u(",\"'=HYPERLINK(\"\"http://x\"\")\",PHYS.EXQ,1111,\"Физика, 9 класс\",")));
    // The time is written with its offset from UTC, so the moment stays clear on a computer in
    // another time zone.
    EXPECT_TRUE(attempts.contains(u(",2026-03-02T09:00:00+03:00,")));
    for (const char* table : {"answers.csv", "questions.csv", "tests.csv"})
        EXPECT_FALSE(readText(out.filePath(QString::fromLatin1(table))).isEmpty()) << table;
    QFile book(out.filePath(QStringLiteral("journal.xlsx")));
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    // An xlsx book is a ZIP archive, and those begin with the letters PK.
    EXPECT_TRUE(book.read(2) == "PK");

    // One attempt, after the question; "Нет" keeps it.
    AttemptTableModel& m = *w->model();
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    grid->selectRow(0);
    // Button 2 is "no" and button 1 "yes". The answer has to be queued before the click that
    // raises the question.
    msgseam::pushAnswer(2);
    child<QPushButton>(w.get(), "cmdDel")->click();
    EXPECT_EQ(m.total(), 5);
    EXPECT_EQ(msgseam::shown().back().defaultButton, 2) << "Enter keeps the attempt";
    msgseam::pushAnswer(1);
    child<QPushButton>(w.get(), "cmdDel")->click();
    EXPECT_EQ(m.total(), 4);
    // The store is asked as well as the model, so the attempt is known to be gone from the journal
    // and not merely from the list.
    EXPECT_EQ(w->store().count({}), 4);
    // All of a test: the selected attempt's.
    grid->selectRow(0);
    // Copied before the click, because the deletion changes the rows and row 0 then means another
    // attempt.
    const QString file = m.attemptAt(0)->packageFile;
    msgseam::pushAnswer(1);
    child<QPushButton>(w.get(), "cmdDelTest")->click();
    EXPECT_EQ(msgseam::shown().back().defaultButton, 2) << "Enter keeps the attempts";
    for (int r = 0; r < m.rowCount(); ++r)
        EXPECT_NE(m.attemptAt(r)->packageFile, file);
    EXPECT_EQ(w->store().count({}), m.total());
}

TEST(JournalWindow, TestFilterNamesVersionsApartAndDropsEmptyOnes) {
    Workplace place;
    // PHYS.EXQ compiled again: the package in THEME has another content now, and one attempt at it.
    const QString package = fs::resolve(state().PATHTHEME) + QStringLiteral("/PHYS.EXQ");
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Any content would do: only its hash and the file's time are used below.
        f.write("the package compiled again");
        f.close();
        // setFileTime needs an open file. The file is closed and opened again for reading, so that
        // no pending write can alter the time after it is set.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(
            f.setFileTime(QDateTime(QDate(2026, 3, 6), QTime(10, 30)), QFileDevice::FileModificationTime));
    }
    // Computed from the new content, so the attempt recorded under it belongs to the package now
    // lying in THEME.
    const QString hash = fileHash(package);
    {
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        ASSERT_TRUE(store) << error.toStdString();
        record(*store, {u("ОРЛОВ"),
                        QStringLiteral("PHYS.EXQ"),
                        hash,
                        u("Физика, 9 класс"),
                        fixtureTime(6, 11),
                        {right(1), right(2), right(3)}});
    }
    auto w = place.window();
    auto* test = child<QComboBox>(w.get(), "cboTest");
    // The entry for all tests, history, and two versions of physics that share both title and file
    // name.
    ASSERT_EQ(test->count(), 4);
    QStringList physics;
    for (int i = 1; i < test->count(); ++i)
        if (test->itemText(i).startsWith(u("Физика")))
            physics << test->itemText(i);
    ASSERT_EQ(physics.size(), 2);
    // The older version by its first attempt, the newer by the time its package was compiled; both by hash.
    EXPECT_EQ(physics[0], u("Физика, 9 класс (PHYS.EXQ, 02.03.2026 09:00, 1111)"));
    // The entry shows the first 8 characters of the hash; the older version's "1111" is shorter
    // than that and appears whole.
    EXPECT_EQ(physics[1], u("Физика, 9 класс (PHYS.EXQ, 06.03.2026 10:30, ") + hash.left(8) + u(")"));
    test->setCurrentIndex(test->findText(physics[1]));
    AttemptTableModel& m = *w->model();
    EXPECT_EQ(m.total(), 1);

    // The version deleted leaves the list, and the filter goes back to every test.
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    grid->selectRow(0);
    msgseam::pushAnswer(1);
    child<QPushButton>(w.get(), "cmdDelTest")->click();
    EXPECT_EQ(test->count(), 3);
    EXPECT_EQ(test->findText(physics[1]), -1);
    EXPECT_EQ(test->currentIndex(), 0);
    // Six attempts less one. The three older attempts also name PHYS.EXQ and they stay, so the
    // deletion goes by version and not by file name.
    EXPECT_EQ(m.total(), 5);
    // Another version's last attempt deleted: that entry goes too, the chosen one stays chosen.
    test->setCurrentIndex(test->findText(u("История"), Qt::MatchStartsWith));
    ASSERT_EQ(m.total(), 2);
    // The row is selected anew on each pass, as the deletion changes the list. The second pass
    // removes the last history attempt, and with it the entry the filter was set to.
    for (int left = 2; left > 0; --left) {
        grid->selectRow(0);
        msgseam::pushAnswer(1);
        child<QPushButton>(w.get(), "cmdDel")->click();
    }
    EXPECT_EQ(test->findText(u("История"), Qt::MatchStartsWith), -1);
    EXPECT_EQ(test->currentIndex(), 0);
    // With the filter back on all tests, the three attempts at the older physics version are what
    // remains.
    EXPECT_EQ(m.total(), 3);
}

// The export runs in a worker behind a progress bar; "Отмена" leaves no file, and an older export stays.
TEST(JournalWindow, ExportCancelledLeavesNoFile) {
    Workplace place;
    auto w = place.window();
    for (const char* button : {"cmdCsv", "cmdXlsx"}) {
        SCOPED_TRACE(button);
        QTemporaryDir out;
        const QString old =
            out.filePath(QString::fromLatin1(button) == u("cmdCsv") ? u("tests.csv") : u("journal.xlsx"));
        // An earlier export lies where the new one would go, so the test can see whether a
        // cancelled run touches it.
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        QSemaphore pressed;
        // Holds the export until "Отмена" has been pressed; five or so rows could otherwise be
        // written before the dialog is seen. The 20 second limit keeps the test from hanging if
        // the dialog does not appear.
        setExportGateForTests([&] { pressed.tryAcquire(1, 20000); });
        fileseam::enableScripting(true);
        fileseam::pushFileName(QString::fromLatin1(button) == u("cmdCsv") ? out.path() : old);
        WhenModal progress(QStringLiteral("dlgExport"), [&](QWidget* d) {
            auto* cancel = d->findChild<QPushButton*>();
            const bool ok = cancel && cancel->text() == u("Отмена") && d->findChild<QProgressBar*>();
            if (cancel)
                cancel->click();
            // Released after the click, so the export goes on with the cancel already given, and
            // released even without a button, so it does not wait out the time limit.
            pressed.release();
            return ok;
        });
        child<QPushButton>(w.get(), button)->click(); // returns once the worker is done
        // The gate refers to the semaphore of this pass, so it is taken away before that semaphore
        // is destroyed.
        setExportGateForTests(nullptr);
        fileseam::enableScripting(false);
        fileseam::clear();
        EXPECT_TRUE(progress.ok());
        EXPECT_EQ(readText(old), u("old"));
        // Hidden files are listed too, so a temporary file left behind by the cancelled export
        // would show up here.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(old).fileName()});
    }
    // Not cancelled, the same export is written, with the progress bar shown meanwhile.
    QTemporaryDir out;
    fileseam::enableScripting(true);
    fileseam::pushFileName(out.path());
    msgseam::pushAnswer(2); // "Журнал выгружен в папку"
    child<QPushButton>(w.get(), "cmdCsv")->click();
    fileseam::enableScripting(false);
    fileseam::clear();
    EXPECT_TRUE(readText(out.filePath(QStringLiteral("tests.csv"))).contains(u("PHYS.EXQ,1111,")));
}

// Every cell's text and every header with its sort arrow fit their column, and every column is on screen.
bool fitsColumns(QTableView* grid, bool sortable, std::string* why, const QSet<int>& mayCut = {}) {
    QHeaderView* header = grid->horizontalHeader();
    const QFontMetrics cell(grid->font()), head(header->font());
    const int arrow = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    QAbstractItemModel* m = grid->model();
    int total = 0;
    for (int c = 0; c < m->columnCount(); ++c) {
        const int w = grid->columnWidth(c);
        // Columns excused from showing all their text still count towards the total width, since
        // no column may lie beyond the view.
        total += w;
        const QString title = m->headerData(c, Qt::Horizontal).toString();
        // The sort arrow takes room only in a grid that sorts, and 4 pixels are kept as a margin.
        if (head.horizontalAdvance(title) + (sortable ? arrow : 0) + 4 > w && !mayCut.contains(c))
            *why += "header " + title.toStdString() + " ";
        for (int r = 0; r < m->rowCount() && !mayCut.contains(c); ++r) {
            const QString t = m->data(m->index(r, c)).toString();
            if (cell.horizontalAdvance(t) + 6 > w)
                *why += "cell " + t.toStdString() + " " + std::to_string(cell.horizontalAdvance(t)) + " in " +
                        std::to_string(w) + " ";
        }
    }
    if (total > grid->viewport()->width()) {
        *why += "columns beyond the view " + std::to_string(total) + " > " +
                std::to_string(grid->viewport()->width()) + ":";
        for (int c = 0; c < m->columnCount(); ++c)
            *why += " " + std::to_string(grid->columnWidth(c));
    }
    // The verdict is whether any complaint was gathered, so the caller must pass in an empty
    // string.
    return why->empty();
}

TEST(JournalWindow, ColumnsShowTheirContentAtTheDefaultSize) {
    for (const auto& [width, height] : {std::pair{800, 600}, {1024, 768}, {1920, 1080}}) {
        SCOPED_TRACE(width);
        Workplace place;
        // Comes after Workplace, whose constructor sets the screen to 800 by 600.
        setScreen(width, height);
        auto w = place.window();
        auto* grid = child<QTableView>(w.get(), "gridAttempts");
        std::string why;
        // On the smaller screens a long name may be cut (its tooltip has it whole, and the column widens);
        // every other column shows all it holds, and no column is out of sight.
        EXPECT_TRUE(fitsColumns(grid, true, &why, width > 1024 ? QSet<int>() : QSet<int>{0, 1})) << why;
        // Interactive means the border can be dragged, which is how a teacher widens a column with
        // a cut name.
        EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);

        grid->selectRow(0);
        WhenModal stats(QStringLiteral("frmStats"), [&](QWidget* d) {
            auto* questions = child<QTableView>(d, "gridQuestions");
            std::string whyStats;
            bool ok = fitsColumns(questions, false, &whyStats);
            auto* summary = child<QLabel>(d, "lblSummary");
            // Lays out the summary, wrapped at the label's real width, in a box far taller than
            // needed. The height that comes back is what the text takes up, and the label must
            // offer at least that.
            const QRect need = QFontMetrics(summary->font())
                                   .boundingRect(QRect(0, 0, summary->width(), 10000),
                                                 Qt::AlignLeft | Qt::TextWordWrap, summary->text());
            ok = ok && need.height() <= summary->height();
            if (!ok)
                ADD_FAILURE() << whyStats << " summary " << need.height() << " in " << summary->height();
            d->close();
            return ok;
        });
        child<QPushButton>(w.get(), "cmdStats")->click();
        EXPECT_TRUE(stats.ok());
    }
    // A column the teacher widened keeps its width in the next window.
    Workplace place;
    {
        auto w = place.window();
        // The window is destroyed at the end of this block, before the next one is built on the
        // same Workplace and so on the same settings folder.
        child<QTableView>(w.get(), "gridAttempts")->setColumnWidth(0, 333);
    }
    auto w = place.window();
    EXPECT_EQ(child<QTableView>(w.get(), "gridAttempts")->columnWidth(0), 333);
}

// The attempt window shows a protocol only from the program folder's STD/, reached without a link; a row
// naming anything else shows "Протокол не найден" and nothing of the file.
TEST(JournalWindow, AnAttemptShowsOnlyAProtocolOfStd) {
    Workplace place;
    const QString home = place.dir.qpath(), stdDir = home + QStringLiteral("/STD");
    QDir().mkpath(stdDir);
    QTemporaryDir outside;
    auto put = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    const QByteArray ours("{\\rtf1 PROTOCOL OF STD}"), secret("{\\rtf1 SECRET}");
    ASSERT_TRUE(put(stdDir + QStringLiteral("/IVANOV_1.rtf"), ours));
    ASSERT_TRUE(put(outside.filePath(QStringLiteral("secret.rtf")), secret));
    // A link inside STD to a file outside it: the path looks right, but what it leads to is not
    // STD's.
    ASSERT_TRUE(
        QFile::link(outside.filePath(QStringLiteral("secret.rtf")), stdDir + QStringLiteral("/LINK_1.rtf")));
    ASSERT_TRUE(QFile::link(stdDir, outside.filePath(QStringLiteral("std-link"))));
    // Opening a pipe for reading waits until someone writes to it, so a window that simply opened
    // this one would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(stdDir + QStringLiteral("/FIFO_1.rtf")).constData(), 0644), 0);
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(put(stdDir + QStringLiteral("/HUGE_1.rtf"), QByteArray(kMaxShownProtocolBytes + 1, 'x')));
    // Each case is a path as a journal row may hold it, and whether its text may appear. The
    // accepted ones all end at the real IVANOV_1.rtf, even by way of ".." or through a linked
    // folder; the others are outside STD, a link, not a regular file, or too big.
    struct Case {
        QString path;
        bool shown;
    } cases[] = {
        {stdDir + QStringLiteral("/IVANOV_1.rtf"), true},
        {stdDir + QStringLiteral("/../STD/IVANOV_1.rtf"), true},
        {outside.filePath(QStringLiteral("std-link/IVANOV_1.rtf")), true}, // the file itself is STD's
        {outside.filePath(QStringLiteral("secret.rtf")), false},
        {stdDir + QStringLiteral("/LINK_1.rtf"), false},
        {stdDir + QStringLiteral("/FIFO_1.rtf"), false},
        {stdDir + QStringLiteral("/HUGE_1.rtf"), false},
        {QStringLiteral("/etc/passwd"), false},
        {stdDir + QStringLiteral("/../THEME"), false},
        {stdDir, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Attempt a;
        a.learner = u("ИВАНОВ");
        a.protocolPath = c.path;
        FrmAttempt window(a);
        auto* view = child<RichTextBox>(&window, "Edit1");
        // The text box exists only when a protocol is shown, so a refused path must leave no box
        // at all, not an empty one.
        EXPECT_EQ(view != nullptr, c.shown);
        if (view) {
            EXPECT_EQ(view->value(), Bytes(ours.constData(), size_t(ours.size())));
        }
        auto* label = child<QLabel>(&window, "lblProtocol");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text().startsWith(u("Протокол не найден")), !c.shown);
    }
}

// A long protocol opens at its top, where the learner's name and the test stand.
TEST(JournalWindow, AProtocolOpensAtItsTop) {
    Workplace place;
    const QString stdDir = fs::resolve(state().PATHUSER);
    QDir().mkpath(stdDir);
    QByteArray rtf("{\\rtf1\\ansi ");
    // 300 paragraphs are meant to be more than the window can hold; the check of the scroll bar's
    // maximum confirms it, as position 0 would prove nothing for a text that fits.
    for (int i = 0; i < 300; ++i)
        rtf += "line " + QByteArray::number(i) + "\\par ";
    rtf += "}";
    QFile f(stdDir + QStringLiteral("/LONG_1.rtf"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(rtf) == rtf.size());
    f.close();
    Attempt a;
    a.learner = u("ДОЛГОВ");
    a.protocolPath = f.fileName();
    FrmAttempt window(a);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Leaves time for any scrolling that happens after the window appears, so the position is read
    // once things have settled.
    QTest::qWait(200);
    auto* view = child<RichTextBox>(&window, "Edit1");
    ASSERT_TRUE(view);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

// A learner's name of 16 MB is a row like any other: the list, the test filter and the attempt window show
// its first characters.
TEST(JournalWindow, AHugeNameIsShownClipped) {
    Workplace place;
    // 8 << 20 is 8,388,608 characters, and this letter takes two bytes in UTF-8.
    const QString huge = QString(8 << 20, QChar(0x0416)); // 8 million letters, 16 MB in UTF-8
    {
        QString error;
        std::unique_ptr<Store> store = openProgramJournal(&error);
        ASSERT_TRUE(store) << error.toStdString();
        // The name serves as the test's title too, so both columns and the filter list have to
        // clip. The date is later than all the others, which puts the attempt in row 0.
        record(*store, {huge, QStringLiteral("PHYS.EXQ"), kPhysics, huge, fixtureTime(9, 9), {right(1)}});
    }
    auto w = place.window();
    const AttemptTableModel& m = *w->model();
    ASSERT_GE(m.rowCount(), 1);
    const QString shown = m.data(m.index(0, int(AttemptColumn::Learner))).toString();
    // The first kShownTextChars characters and one ellipsis, U+2026, in place of the rest.
    EXPECT_EQ(shown.size(), kShownTextChars + 1);
    EXPECT_TRUE(huge.startsWith(shown.left(kShownTextChars)));
    EXPECT_EQ(shown.back(), QChar(0x2026));
    EXPECT_LE(m.data(m.index(0, int(AttemptColumn::Test))).toString().size(), kShownTextChars + 1);
    for (int i = 0; i < child<QComboBox>(w.get(), "cboTest")->count(); ++i)
        EXPECT_LE(child<QComboBox>(w.get(), "cboTest")->itemText(i).size(), 3 * kShownTextChars);
    // Fetched from the store by id, to show that the clipping belongs to the display and not to
    // the stored data.
    std::optional<Attempt> full = w->store().attempt(m.attemptAt(0)->id);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->learner.size(), huge.size()) << "the journal keeps the name whole";
    FrmAttempt window(*full);
    // Room for two clipped texts, each with its ellipsis, and 3 characters between them.
    EXPECT_LE(window.windowTitle().size(), 2 * (kShownTextChars + 1) + 3);
    for (QLabel* l : window.findChildren<QLabel*>())
        EXPECT_LE(l->text().size(), 4 * kShownTextChars) << l->objectName().toStdString();
}

// A teacher gives a running attempt more minutes, and a one-time code for continuing it on another machine;
// both are refused for a finished attempt.
TEST(JournalWindow, ExtraTimeAndACodeForARunningAttempt) {
    Workplace place;
    auto w = place.window();
    AttemptTableModel& m = *w->model();
    auto* grid = child<QTableView>(w.get(), "gridAttempts");
    int running = -1, finished = -1;
    // The conditional picks which of the two variables gets the row. Workplace has one running
    // attempt; of the finished ones the last row wins, and any would do.
    for (int r = 0; r < m.rowCount(); ++r)
        (m.attemptAt(r)->state == AttemptState::Running ? running : finished) = r;
    ASSERT_GE(running, 0);
    ASSERT_GE(finished, 0);
    // ASSERT inside the lambda leaves only the lambda, not the test around it.
    auto trigger = [&](const char* name) {
        auto* a = grid->findChild<QAction*>(QLatin1String(name));
        ASSERT_TRUE(a) << name;
        EXPECT_TRUE(grid->actions().contains(a)) << "in the grid's context menu";
        a->trigger();
    };
    // The id is kept, because it names the attempt whatever row it stands in.
    const qint64 id = m.attemptAt(running)->id;
    const QString uid = w->store().attempt(id)->uid;
    // its program held it with a token, and died long ago
    HoldRequest first;
    first.uid = uid;
    first.secret = QStringLiteral("token");
    // The request carries both the token and its hash to be stored, so the attempt is held under a
    // secret before the teacher steps in.
    first.newTokenHash = secretHash(first.secret);
    first.holder = QStringLiteral("pc-1/1/a");
    first.host = QStringLiteral("pc-1");
    // A lease of 0 seconds, taken 1000 seconds ago, has run out. The later requests from another
    // machine are therefore decided by their secret and not by a holder still at work.
    first.leaseSeconds = 0;
    first.at = QDateTime::currentDateTime().addSecs(-1000);
    ASSERT_EQ(w->store().hold(first)->result, HoldResult::Granted);

    grid->selectRow(running);
    msgseam::pushText(u("7"));
    trigger("actAddTime");
    EXPECT_EQ(msgseam::shown().back().buttons, u("TEXT"));
    std::optional<Attempt> a = w->store().attempt(id);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->extraMinutes, 7);
    // The minutes are kept as a list of grants besides the sum, each with who gave it and when.
    ASSERT_EQ(a->extraTimeList.size(), 1u);
    EXPECT_FALSE(a->extraTimeList[0].grantedBy.isEmpty());
    EXPECT_TRUE(a->extraTimeList[0].at.isValid());
    // 0 and 601 lie just outside the range of 1 to 600, and "x" is no number. Each pass queues the
    // typed text first and then the button that closes the complaint.
    for (const char* typed : {"0", "601", "x"}) {
        grid->selectRow(running);
        msgseam::pushText(QString::fromLatin1(typed));
        msgseam::pushAnswer(2);
        trigger("actAddTime");
        EXPECT_EQ(msgseam::shown().back().lines.value(0), u("Число минут от 1 до 600 !")) << typed;
    }
    EXPECT_EQ(w->store().attempt(id)->extraMinutes, 7);

    grid->selectRow(running);
    msgseam::pushAnswer(2);
    trigger("actPermit");
    // The code is shown to the teacher in the third line of the message, as two groups of four
    // digits.
    const QString code = msgseam::shown().back().lines.value(2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{4}$")).match(code).hasMatch())
        << code.toStdString();
    HoldRequest r;
    r.uid = uid;
    // Has the form of a real code, so it is the value that gets it refused and not its shape.
    r.secret = QStringLiteral("1111-1111");
    r.holder = QStringLiteral("elsewhere/1/x");
    r.host = QStringLiteral("elsewhere");
    r.at = QDateTime::currentDateTime();
    EXPECT_EQ(w->store().hold(r)->result, HoldResult::BadSecret) << "a guess is refused";
    // The same request with the teacher's code. It is granted after the failed guess, so one wrong
    // try does not use the code up.
    r.secret = code;
    r.holder = QStringLiteral("elsewhere/1/x");
    r.host = QStringLiteral("elsewhere");
    r.at = QDateTime::currentDateTime();
    std::optional<Hold> h = w->store().hold(r);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->result, HoldResult::Granted) << "the code lets another machine continue";
    // The minutes added earlier come with the hold, so the other machine learns of them.
    EXPECT_EQ(h->extraMinutes, 7);

    grid->selectRow(finished);
    for (const char* action : {"actAddTime", "actPermit"}) {
        // No minutes are queued for actAddTime: a finished attempt is refused before the question
        // about them is asked.
        msgseam::pushAnswer(2);
        trigger(action);
        EXPECT_EQ(msgseam::shown().back().lines.value(0), u("Попытка уже завершена")) << action;
    }
}

TEST(JournalWindow, GenerationWindowOpensTheJournal) {
    Workplace place;
    fs::makeDir(state().PATHPROJECT);
    int opened = 0;
    // Stands in for the real journal window: it counts the calls and checks that the generation
    // window passes itself as the parent.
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
        // One opening from the click and one from Alt+J, so both ways lead to the same opener.
        EXPECT_EQ(opened, 2);
    }
    // Removes the lambda while the counter it refers to still exists, so later tests do not call
    // it.
    setJournalOpener(nullptr);
}

} // namespace
