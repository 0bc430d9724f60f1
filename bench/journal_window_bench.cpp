// The journal window on 100,000 attempts of 30 questions (3 million answers) in SQLite: opening the window
// until its first rows are painted, and the statistics of a test with 10,000 attempts, against
// "examica-cli journal stats" of the same test, all in this one run. Prints the best times and the ratios.
#include "app/state.h"
#include "journal/attempt_table_model.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_window.h"
#include "journal_fill.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

using namespace examica;
using namespace examica::journal;

namespace {

// The list must not be empty; main sees to that by running at least one round.
double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int attempts = 100000, questions = 30;
    QTemporaryDir tmp;
    state().CPASSW = kDefaultArchiveKey;
    setProgramFolder(to1251(tmp.path()));
    setScreen(1024, 768);
    QString error;
    {
        std::unique_ptr<Store> store = openProgramJournal(&error); // makes the schema
        if (!store) {
            std::fprintf(stderr, "journal: %s\n", qPrintable(error));
            return 1;
        }
    }
    QElapsedTimer fillTime;
    fillTime.start();
    // The store that made the tables is closed by now, as its block has ended. The path must be
    // the one the program's journal uses under the folder set above.
    if (!bench::fill(tmp.path() + QStringLiteral("/JOURNAL/journal.db"), attempts, questions)) {
        std::fprintf(stderr, "the journal could not be filled\n");
        return 1;
    }
    std::printf("journal of %d attempts x %d questions filled in %.1f s\n", attempts, questions,
                fillTime.elapsed() / 1000.0);

    // Milliseconds, one entry a round in each list.
    std::vector<double> paint, read, stats, cli;
    for (int r = 0; r < rounds; ++r) {
        // The window: from the call until the table has painted its first rows.
        QElapsedTimer t;
        t.start();
        // Opening the journal counts towards the first paint, as does building the window, which
        // takes over the store.
        std::unique_ptr<Store> store = openProgramJournal(&error);
        WinJournal window(std::move(store));
        auto* grid = window.findChild<QTableView*>(QStringLiteral("gridAttempts"));
        bool painted = false;
        // Notes that a paint event has arrived and returns false, so that the event still goes on
        // to the table. The filter runs before the drawing, but the loop below looks at the flag
        // only after processEvents has returned, when the drawing is done.
        struct Watch : QObject {
            bool* painted;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint)
                    *painted = true;
                return false;
            }
        } watch;
        watch.painted = &painted;
        // A table view draws its rows in its viewport, so that is where the paint events arrive.
        grid->viewport()->installEventFilter(&watch);
        window.show();
        // There is no time limit here: the loop runs until a paint event comes.
        while (!painted)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        paint.push_back(t.nsecsElapsed() / 1e6);
        if (window.model()->rowCount() == 0)
            std::fprintf(stderr, "no rows painted\n");
        // From here on, repaints no longer reach the filter, whose flag belongs to this round.
        grid->viewport()->removeEventFilter(&watch);

        // The statistics of test 1 (10,000 attempts), as the statistics window computes them.
        t.restart();
        TestSelection s;
        // The filling gives this hash to every attempt of test 1, so the selection finds the same
        // attempts as T01.EXQ does on the command line.
        s.filter.packageHash = QStringLiteral("hash-1");
        const std::vector<AttemptResult> results = attemptResults(window.store(), s);
        read.push_back(t.nsecsElapsed() / 1e6);
        const Statistics st = computeStatistics(results);
        // The clock was not restarted after the reading, so this time holds both the reading and
        // the computing, while the one in read holds the first part alone.
        stats.push_back(t.nsecsElapsed() / 1e6);
        // Every tenth attempt belongs to test 1, hence 10,000 of 100,000. A different count is
        // reported, but the round's times stay in the lists.
        if (st.test.attempts != attempts / 10)
            std::fprintf(stderr, "statistics counted %d attempts\n", st.test.attempts);
        window.close();

        // The same statistics from the command line.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXAMICA_HOME"), tmp.path());
        p.setProcessEnvironment(env);
        // The time of the command line includes starting the process, opening the journal and
        // printing.
        t.restart();
        p.start(QStringLiteral(EXAMICA_CLI_BINARY),
                {QStringLiteral("journal"), QStringLiteral("stats"), QStringLiteral("T01.EXQ")});
        p.waitForFinished(600000);
        cli.push_back(t.nsecsElapsed() / 1e6);
        // The expected count is typed out here, so it has to be changed together with attempts.
        if (p.exitCode() != 0 || !p.readAllStandardOutput().contains("attempts\t10000"))
            std::fprintf(stderr, "journal stats failed: %s\n", p.readAllStandardError().constData());
    }
    std::printf("window first paint (100,000 attempts):   best %8.1f ms of %d\n", best(paint), rounds);
    std::printf("statistics of 10,000 attempts (window):   best %8.1f ms\n", best(stats));
    std::printf("  of which reading the journal:             best %8.1f ms\n", best(read));
    std::printf("examica-cli journal stats (same test):     best %8.1f ms\n", best(cli));
    // Each ratio divides two best times, which may come from different rounds.
    std::printf("statistics window / journal stats: %.2f; first paint / journal stats: %.2f\n",
                best(stats) / best(cli), best(paint) / best(cli));
    return 0;
}
