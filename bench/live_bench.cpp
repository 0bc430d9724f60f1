// The view of a running class with 300 learners at work: a writer thread records answers and minute ticks as
// a class makes them (about 15 records a second, each committed before its time is taken), while the view's
// watcher and model follow the journal. Measured on SQLite and on a private PostgreSQL server:
// - the update latency, from a record's commit to the model showing it, against the 2 s asked for;
// - the statements the view sends to the journal a second, against the one small query a second allowed,
//   and SQLite's data_version checks (read from shared memory, no table);
// - a read of what changed against reading every running attempt again, which a view without watching
//   would do each second;
// - the time the window's thread spends in the model a second.
#include "../tests/pg_server.h"
#include "journal/live_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>

using namespace examica;
using Clock = std::chrono::steady_clock;

namespace {

// At 15 records a second for 20 seconds the writer makes about 300 records, on average one for
// each learner.
constexpr int kLearners = 300;
constexpr int kQuestions = 30;
constexpr int kSeconds = 20;
constexpr int kRecordsPerSecond = 15;

// A record waiting to be seen by the view: its sequence number within its attempt and the time
// from which its latency counts.
struct Commit {
    qint64 seq;
    Clock::time_point at;
};

// What the writer thread and the view's side have in common. The lock guards pending; written is
// atomic and is changed without it. Each queue is in order of sequence number, since only the
// writer appends.
struct Shared {
    std::mutex lock;
    std::map<qint64, std::deque<Commit>> pending; // by attempt
    std::atomic<int> written{0};
};

// Ends the process with 2 on failure, so callers use the result without a check. The writer thread
// calls it for a store of its own rather than sharing one with the main thread.
std::unique_ptr<journal::Store> open(const journal::Config& config) {
    QString error;
    auto store = journal::Store::open(config, &error);
    if (!store) {
        std::fprintf(stderr, "journal: %s\n", qPrintable(error));
        std::exit(2);
    }
    return store;
}

// The writer's own account of an attempt, from which it takes the totals and the next sequence
// number without asking the journal. A begun attempt stands at 1, so its first record gets 2.
struct Running {
    QString uid;
    qint64 id = 0;
    qint64 seq = 1;
    int answered = 0, right = 0, wrong = 0;
    qint64 elapsed = 0;
};

std::vector<Running> startClass(journal::Store& store) {
    std::vector<Running> list;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < kLearners; ++i) {
        journal::Attempt a;
        a.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        a.learner = QString::fromUtf8("УЧЕНИК %1").arg(i + 1);
        a.packageFile = QStringLiteral("CLASS.EXQ");
        a.packageHash = QStringLiteral("feedface");
        a.title = QString::fromUtf8("Контрольная");
        // Thirty host names for 300 learners, ten to each: learner 1 and learner 31 both sit at
        // pc-1.
        a.host = QStringLiteral("pc-%1").arg(i % 30 + 1);
        a.started = now;
        a.settings.timer = 1;
        a.timeLimitMinutes = 45;
        for (int q = 0; q < kQuestions; ++q) {
            journal::QuestionRow r;
            r.position = q + 1;
            r.number = q + 1;
            a.questions.push_back(r);
        }
        if (!store.begin(&a)) {
            std::fprintf(stderr, "begin: %s\n", qPrintable(store.lastError()));
            std::exit(2);
        }
        // The id is read only after begin has succeeded. It is the key under which the writer and
        // the view meet in pending.
        list.push_back({a.uid, a.id});
    }
    return list;
}

// The class at work: answers and ticks at kRecordsPerSecond, each noted with its commit time.
void work(const journal::Config& config, std::vector<Running> list, Shared* shared,
          const std::atomic<bool>* stop) {
    auto store = open(config);
    std::mt19937 random(7);
    const auto period = std::chrono::microseconds(1000000 / kRecordsPerSecond);
    // The due time moves on by a fixed period of about 66.7 ms, whatever a record took. After a
    // slow commit the next wait is shorter or none, so the rate holds on average.
    auto next = Clock::now();
    while (!*stop) {
        Running& r = list[random() % list.size()];
        ++r.seq;
        r.elapsed += 10;
        // noted before the commit (the view may see it at once) and timed again after it
        {
            std::lock_guard<std::mutex> g(shared->lock);
            shared->pending[r.id].push_back({r.seq, Clock::now()});
        }
        bool ok;
        // About two records in three are answers, the rest ticks. An attempt with all 30 questions
        // answered gets only ticks, so the position never passes kQuestions.
        if (r.answered < kQuestions && random() % 3 != 0) {
            journal::QuestionRow q;
            q.attemptId = r.id;
            q.position = ++r.answered;
            q.number = q.position;
            // Three answers in four are right (2), the others wrong (1).
            q.status = random() % 4 ? 2 : 1;
            q.attempts = 1;
            q.answer1 = QString::fromUtf8("ОТВЕТ");
            (q.status == 2 ? r.right : r.wrong)++;
            ok = store->answer(r.uid, r.seq, q, r.right, r.wrong, r.elapsed, QDateTime::currentDateTime());
        } else {
            ok = store->tick(r.uid, r.seq, r.elapsed, QDateTime::currentDateTime());
        }
        if (!ok) {
            std::fprintf(stderr, "record: %s\n", qPrintable(store->lastError()));
            std::exit(2);
        }
        {
            std::lock_guard<std::mutex> g(shared->lock);
            auto& queue = shared->pending[r.id];
            // The view may have taken the entry out already, between the commit and this lock.
            // Then there is nothing to correct, and its latency was counted from the earlier time,
            // which makes it longer, never shorter.
            if (!queue.empty() && queue.back().seq == r.seq)
                queue.back().at = Clock::now();
        }
        ++shared->written;
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// Sorts a copy and takes the value at index p times the count: for 300 values and p = 0.95, index
// 285. The bound keeps p = 1 inside the list, and an empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Filled in three steps: measure sets the latencies, the counts, the statements and the model's
// time; readCosts sets the three values for reading; main adds the probes.
struct Result {
    double median = 0, p95 = 0, max = 0;
    size_t seen = 0, written = 0;
    double statementsPerSecond = 0, probesPerSecond = 0;
    double deltaMs = 0, fullMs = 0, deltaRows = 0;
    double modelMsPerSecond = 0;
};

// One read of what changed after a second of the class's records, against a load of every attempt.
void readCosts(const journal::Config& config, Result* result) {
    QString error;
    auto feed = journal::LiveFeed::open(config, &error);
    auto store = open(config);
    std::vector<journal::LiveAttempt> rows;
    const QDateTime since = QDateTime::currentDateTime().addSecs(-3600);
    QElapsedTimer t;
    std::vector<double> full, delta;
    double rowsRead = 0;
    std::vector<Running> list;
    // Takes up the attempts that measure left in the journal, each with its last sequence number,
    // so that the ticks below go on from there: after 4 comes 5.
    for (const journal::Attempt& a : store->attempts({}))
        list.push_back({a.uid, a.id, store->lastSeq(a.uid)});
    std::mt19937 random(11);
    for (int round = 0; round < 7; ++round) {
        t.start();
        feed->load(since, &rows);
        full.push_back(double(t.nsecsElapsed()) / 1e6);
        // The attempts are drawn at random and one can be drawn twice, so 15 ticks may change
        // fewer than 15 rows. That is why the rows are counted.
        for (int i = 0; i < kRecordsPerSecond; ++i) {
            Running& r = list[random() % list.size()];
            store->tick(r.uid, ++r.seq, 600, QDateTime::currentDateTime());
        }
        QElapsedTimer wait;
        wait.start();
        // Waits at most 2 s for the feed to notice the ticks. This wait, the pause and the second
        // check all come before the clock starts, so only the read itself is timed.
        while (!feed->changed() && !wait.hasExpired(2000))
            QThread::msleep(1);
        QThread::msleep(20);
        feed->changed();
        t.start();
        feed->read(&rows);
        delta.push_back(double(t.nsecsElapsed()) / 1e6);
        rowsRead += double(rows.size());
    }
    result->fullMs = percentile(full, 0.5);
    result->deltaMs = percentile(delta, 0.5);
    // The 7 is the number of rounds in the loop above; the two must be changed together. This is a
    // mean, while the times are medians.
    result->deltaRows = rowsRead / 7;
}

Result measure(const journal::Config& config) {
    Result result;
    std::vector<Running> list;
    {
        auto store = open(config);
        list = startClass(*store);
    }
    // The slots below hold references to these variables. They are declared before the model and
    // the watcher and are therefore destroyed after them.
    Shared shared;
    std::vector<double> latencies;
    qint64 modelNs = 0;
    journal::LiveModel model([] { return QDateTime::currentDateTime(); });
    journal::LiveWatcher watcher(config, QDateTime::currentDateTime().addSecs(-3600), {});
    {
        // the model's own work, timed around its slots
        QObject::connect(&watcher, &journal::LiveWatcher::loaded, &model,
                         [&](const std::vector<journal::LiveAttempt>& rows) {
                             QElapsedTimer t;
                             t.start();
                             model.load(rows);
                             modelNs += t.nsecsElapsed();
                         });
        QObject::connect(
            &watcher, &journal::LiveWatcher::changed, &model,
            [&](const std::vector<journal::LiveAttempt>& rows) {
                QElapsedTimer t;
                t.start();
                model.apply(rows);
                modelNs += t.nsecsElapsed();
                // Taken after apply, so a latency includes the model's own work on the update.
                const auto now = Clock::now();
                std::lock_guard<std::mutex> g(shared.lock);
                for (const journal::LiveAttempt& a : rows) {
                    auto& queue = shared.pending[a.attempt.id];
                    // One update can cover several records of an attempt. With 3, 4, 5 and 6
                    // waiting and a lastSeq of 5, the first three each give a latency and 6 stays
                    // for a later update.
                    while (!queue.empty() && queue.front().seq <= a.lastSeq) {
                        latencies.push_back(
                            std::chrono::duration<double, std::milli>(now - queue.front().at).count());
                        queue.pop_front();
                    }
                }
            });
    }
    QTimer clock;
    clock.setInterval(1000);
    QObject::connect(&clock, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        model.tick();
        // Asks for every cell of all rows once a second, which is at least as much as a window
        // showing only part of them would need.
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < journal::kLiveColumns; ++c)
                model.data(model.index(r, c)); // what a view shows of every row
        modelNs += t.nsecsElapsed();
    });
    clock.start();
    // the view has loaded the class before the class goes on
    QElapsedTimer wait;
    wait.start();
    while (model.rowCount() < kLearners && !wait.hasExpired(30000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Statements and model time are counted from here, so the first load of the class is left out
    // of both rates.
    const qint64 before = watcher.statements();
    modelNs = 0;
    std::atomic<bool> stop{false};
    // The thread gets its own copies of the configuration and the list, but only pointers to
    // shared and stop. It must be joined before this function returns.
    std::thread writer(work, config, list, &shared, &stop);
    QElapsedTimer run;
    run.start();
    while (!run.hasExpired(kSeconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    stop = true;
    writer.join();
    // the last records reach the view
    wait.start();
    // Three seconds are longer than the 2 s asked for, so a last record that arrives just within
    // the limit is still counted.
    while (!wait.hasExpired(3000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The span includes the join and the three seconds after it, about 23 s in all. The statements
    // and the model's time are taken over the same span.
    const double seconds = double(run.elapsed()) / 1000.0;
    result.statementsPerSecond = double(watcher.statements() - before) / seconds;
    result.modelMsPerSecond = double(modelNs) / 1e6 / seconds;
    result.median = percentile(latencies, 0.5);
    result.p95 = percentile(latencies, 0.95);
    result.max = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    result.seen = latencies.size();
    result.written = size_t(shared.written.load());
    return result;
}

// Uses a feed of its own, with no writer at work, and asks it about four times in a second. The
// feed's own count of probes is then divided by the time that really passed, which is a little
// over the second.
double probesPerSecond(const journal::Config& config) {
    QString error;
    auto feed = journal::LiveFeed::open(config, &error);
    QElapsedTimer t;
    t.start();
    int checks = 0;
    while (!t.hasExpired(1000)) {
        feed->changed();
        ++checks;
        QThread::msleep(250);
    }
    return double(feed->probes()) * 1000.0 / double(t.elapsed());
}

void report(const char* name, const Result& r) {
    std::printf("%s, %d running attempts of %d questions, %d records/s for %d s:\n", name, kLearners,
                kQuestions, kRecordsPerSecond, kSeconds);
    std::printf("  records written %zu, seen by the view %zu\n", r.written, r.seen);
    std::printf("  update latency: median %.0f ms, 95%% %.0f ms, max %.0f ms  (max / 2 s = %.2f)\n", r.median,
                r.p95, r.max, r.max / 2000.0);
    // The same number is printed twice because the limit is 1 a second, so the ratio equals the
    // rate.
    std::printf("  statements on the journal's tables: %.2f a second  (/ 1 allowed = %.2f)\n",
                r.statementsPerSecond, r.statementsPerSecond);
    std::printf("  data_version checks (no table read): %.1f a second\n", r.probesPerSecond);
    // The lower bound of 0.001 ms keeps the division from having a zero below the line.
    std::printf("  a read of what changed in a second: %.2f ms for %.1f rows; reading all %d again: %.2f ms  "
                "(%.1fx less)\n",
                r.deltaMs, r.deltaRows, kLearners, r.fullMs, r.fullMs / std::max(r.deltaMs, 1e-3));
    // Milliseconds a second divided by 10 are a percentage: 5 ms of 1000 ms are 0.5%.
    std::printf("  the window's thread in the model: %.2f ms a second  (%.3f%% of its time)\n",
                r.modelMsPerSecond, r.modelMsPerSecond / 10.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    journal::Config sqlite;
    sqlite.sqlitePath = dir.filePath(QStringLiteral("JOURNAL/journal.db"));
    sqlite.spoolPath = dir.filePath(QStringLiteral("spool.db"));
    Result sq = measure(sqlite);
    // Has to follow measure, because it works on the running attempts that measure began in this
    // journal.
    readCosts(sqlite, &sq);
    sq.probesPerSecond = probesPerSecond(sqlite);
    report("SQLite", sq);

    test::PgServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    server.psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE bench"));
    journal::Config pg;
    pg.backend = journal::Backend::Postgres;
    pg.connection = server.connection(QStringLiteral("bench"));
    pg.spoolPath = sqlite.spoolPath;
    Result p = measure(pg);
    readCosts(pg, &p);
    p.probesPerSecond = probesPerSecond(pg);
    report("PostgreSQL", p);
    server.stop();
    // Judges the slowest update, not the median, and leaves 5% of room above one statement a
    // second. The exit code is 0 only if both databases keep both limits.
    return sq.max < 2000 && p.max < 2000 && sq.statementsPerSecond <= 1.05 && p.statementsPerSecond <= 1.05
               ? 0
               : 1;
}
