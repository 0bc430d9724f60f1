// Recording one answer in the results journal, as the testing model does after each check: the median of 1000
// on SQLite (WAL, synchronous=FULL) and on a local PostgreSQL server (a private one, fsync and synchronous
// commit on), against the floor of any durable record, appending the same answer to a file and calling
// fdatasync.
#include "../tests/pg_server.h"
#include "journal/journal_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace examica;

namespace {

// Serves both as the number of timed records and as the number of questions in the attempt, so
// each answer goes to a question of its own.
constexpr int kAnswers = 1000;

// Sorts its own copy, leaving the caller's times in order. With an even count it takes the upper
// of the two middle values: of 1000 times, index 500. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of each of kAnswers recordings of one answer into an attempt of kAnswers questions.
std::vector<double> recordAnswers(const journal::Config& config) {
    QString error;
    auto store = journal::Store::open(config, &error);
    if (!store) {
        std::fprintf(stderr, "journal: %s\n", qPrintable(error));
        std::exit(2);
    }
    journal::Attempt a;
    a.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    a.learner = QString::fromUtf8("ИВАНОВ ПЁТР");
    a.packageFile = QStringLiteral("BIG.EXQ");
    a.packageHash = QStringLiteral("0123456789abcdef");
    a.title = QStringLiteral("Benchmark");
    a.host = QStringLiteral("bench");
    a.started = QDateTime::currentDateTime();
    // Positions and numbers count from 1, while the index into the vector counts from 0: the last
    // row has index 999 and position 1000.
    for (int i = 0; i < kAnswers; ++i) {
        journal::QuestionRow r;
        r.position = i + 1;
        r.number = i + 1;
        r.kind = journal::QuestionKind::Text;
        a.questions.push_back(r);
    }
    // The attempt with all its questions is recorded before the clock is first started, so its
    // cost is not in the times.
    if (!store->begin(&a)) {
        std::fprintf(stderr, "begin: %s\n", qPrintable(store->lastError()));
        std::exit(2);
    }
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < kAnswers; ++i) {
        journal::QuestionRow r = a.questions[size_t(i)];
        r.status = 2;
        r.attempts = 1;
        r.answer1 = QString::fromUtf8("МОСКВА");
        r.secondsOpen = 7;
        t.start();
        // The second argument is the record's sequence number. It begins at 2 and rises by one
        // with each answer, as in live_bench.cpp, where a begun attempt stands at 1. Every answer
        // is right, so the right count is i + 1 and the wrong count stays 0.
        if (!store->answer(a.uid, i + 2, r, i + 1, 0, i, QDateTime::currentDateTime())) {
            std::fprintf(stderr, "answer: %s\n", qPrintable(store->lastError()));
            std::exit(2);
        }
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

// Opens the file once and times each write together with its fdatasync, so that every sample
// includes one flush to the disk.
std::vector<double> appendAndSync(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const QByteArray line = QString::fromUtf8("answer\t1\t2\t1\tМОСКВА\t7\t0\n").toUtf8();
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < kAnswers; ++i) {
        t.start();
        // A short write counts as a failure too. If the file could not be opened, fd is -1 and the
        // first write fails here.
        if (::write(fd, line.constData(), size_t(line.size())) != line.size() || ::fdatasync(fd) != 0)
            std::exit(2);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    ::close(fd);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The log lies in the same temporary folder as the SQLite journal, so both are measured on the
    // same file system.
    const double floor = median(appendAndSync(dir.filePath(QStringLiteral("answers.log"))));

    journal::Config sqlite;
    sqlite.sqlitePath = dir.filePath(QStringLiteral("JOURNAL/journal.db"));
    sqlite.spoolPath = dir.filePath(QStringLiteral("spool.db"));
    const double sq = median(recordAnswers(sqlite));

    test::PgServer server;
    QString error;
    if (!server.start(&error, true)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    // The database has to exist before the connection below names it.
    server.psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE bench"));
    journal::Config pg;
    pg.backend = journal::Backend::Postgres;
    pg.connection = server.connection(QStringLiteral("bench"));
    pg.spoolPath = sqlite.spoolPath;
    const double p = median(recordAnswers(pg));
    server.stop();

    std::printf("recording one answer, median of %d:\n", kAnswers);
    std::printf("  append + fdatasync of the answer line   %7.3f ms\n", floor);
    std::printf("  SQLite journal (WAL, synchronous=FULL)  %7.3f ms  (%.2fx the floor)\n", sq, sq / floor);
    std::printf("  PostgreSQL journal (local, fsync on)    %7.3f ms  (%.2fx the floor)\n", p, p / floor);
    std::printf("  PostgreSQL / SQLite                      %.2fx\n", p / sq);
    // The exit code tells a script the outcome: 0 when both medians are under 5 ms, 1 when either
    // is not, and 2 when something failed before the figures were complete.
    return sq < 5 && p < 5 ? 0 : 1;
}
