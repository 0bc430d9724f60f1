// Recording never makes the learner wait. Two comparisons on the SQLite journal (busy timeout 3 s, as in
// use), each side in this one run:
//  - the testing model's question switch (open a question and answer it, which makes one record) with the
//    journal held locked by another program against the journal free: medians and their ratio;
//  - the start of a test (the model made, the learner's name given) with 20,000 and 100,000 records of an
//    earlier outage waiting in the spool against an empty spool: the best of a few starts and the ratios; and
//    how long the worker then takes to send the spool beside the running test.
#include "app/prompter.h"
#include "app/state.h"
#include "big_package.h"
#include "journal/journal_store.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace examica;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::unique_ptr<TestRun> startedRun(Prompter& prompter, RandomSource& random, const journal::Config& config,
                                    const Bytes& learner, double* seconds = nullptr) {
    QElapsedTimer t;
    t.start();
    auto run = std::make_unique<TestRun>(prompter, random);
    run->setRecorder(journal::makeRecorder(config));
    run->TESTER();
    if (!run->STARTTEMA(learner, 1) || run->AUSER.size() != 999) {
        std::fprintf(stderr, "the test did not start\n");
        std::exit(1);
    }
    if (seconds)
        *seconds = t.nsecsElapsed() / 1e9;
    return run;
}

// Milliseconds of each question switch: select a row, open it, answer it.
std::vector<double> switches(TestRun& run, int count) {
    std::vector<double> ms;
    for (int row = 0; row < count; ++row) {
        QElapsedTimer t;
        t.start();
        run.selectRow(row);
        if (!run.CLICKBIL() || !run.OTREADY(AnswerInput{"N1.5", {}})) {
            std::fprintf(stderr, "question %d could not be answered\n", row + 1);
            std::exit(1);
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return ms;
}

// Puts records of an earlier attempt into the spool while the journal cannot be reached (a file stands where
// its folder is), as an outage leaves them.
void fillSpool(const journal::Config& config, int records) {
    const QString folder = QFileInfo(config.sqlitePath).absolutePath(),
                  away = folder + QStringLiteral(".away");
    QDir().rename(folder, away);
    QFile(folder).open(QIODevice::WriteOnly);
    {
        auto recorder = journal::makeRecorder(config);
        journal::Attempt a;
        a.learner = QStringLiteral("EARLIER");
        a.packageHash = QStringLiteral("00");
        a.started = QDateTime::currentDateTime().addDays(-1);
        recorder->begin(&a);
        for (int i = 1; i < records; ++i)
            recorder->tick(i, a.started.addSecs(i));
    }
    QFile::remove(folder);
    QDir().rename(away, folder);
    const qint64 waiting = journal::spooledRecords(config);
    if (waiting < records) {
        std::fprintf(stderr, "the spool holds %lld records, not %d\n", (long long)waiting, records);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    QTemporaryDir tmp;
    bench::makeBigPackage(tmp.path(), [](int) { return Bytes("N1.5"); });
    settings() = defaultSettings(timestampNow());
    settings().AINIPROT[1] = 0;
    settings().AINITEST[1] = 1;
    journal::Config config;
    config.sqlitePath = tmp.filePath(QStringLiteral("JOURNAL/journal.db"));
    config.spoolPath = tmp.filePath(QStringLiteral("state/journal-spool.db"));
    bench::Quiet quiet;
    RandomSource& random = clockSeededRandom();

    // --- the question switch, journal free and journal locked
    std::vector<double> free, locked;
    {
        auto run = startedRun(quiet, random, config, "FREE");
        free = switches(*run, count);
        run->ENDTEMA(1);
        run->recorder()->sendWaiting(60000);
    }
    {
        QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        lock.setDatabaseName(config.sqlitePath);
        if (!lock.open() || !QSqlQuery(lock).exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
            std::fprintf(stderr, "the journal could not be locked\n");
            return 1;
        }
        auto run = startedRun(quiet, random, config, "LOCKED");
        locked = switches(*run, count);
        run->ENDTEMA(1);
        QSqlQuery(lock).exec(QStringLiteral("COMMIT"));
        lock.close();
        lock = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
        run->recorder()->sendWaiting(60000);
    }
    std::printf("question switch, journal free:   median %.3f ms (of %d)\n", median(free), count);
    std::printf("question switch, journal locked: median %.3f ms, slowest %.3f ms\n", median(locked),
                *std::max_element(locked.begin(), locked.end()));
    std::printf("ratio locked / free:             %.2f\n", median(locked) / median(free));

    // --- the start of a test with a large spool
    auto bestStart = [&](int rounds) {
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            double s = 0;
            auto run = startedRun(quiet, random, config, "START", &s);
            best = std::min(best, s);
            run->abandon();
        }
        return best;
    };
    const double empty = bestStart(5);
    std::printf("start, empty spool:              %.4f s\n", empty);
    for (const int records : {20000, 100000}) {
        fillSpool(config, records);
        double s = 0;
        QElapsedTimer sending;
        sending.start();
        auto run = startedRun(quiet, random, config, "START", &s);
        run->abandon();
        const bool sent = run->recorder()->sendWaiting(600000);
        const double drained = sending.nsecsElapsed() / 1e9;
        std::printf(
            "start, %6d records waiting:   %.4f s   ratio to the empty spool: %.2f   (the worker sent "
            "them beside the test in %.1f s%s)\n",
            records, s, s / empty, drained, sent ? "" : ", not all");
    }
    return 0;
}
