/*
 * Writes an invented journal into an SQLite file with two prepared inserts, one for attempts and
 * one for their questions, on a connection of its own. The tables must exist already, so the
 * callers first open the program's journal and close it again. For each attempt the question rows
 * go in first, because the attempt's row holds the counts of right, wrong and skipped answers that
 * are summed up on the way. The random numbers start from a fixed seed, so the same arguments give
 * the same rows in each run.
 */
#pragma once

// A large SQLite journal for the benchmarks: 100,000 attempts of 30 questions in seconds.

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace examica::bench {

// Fills the journal in one transaction, straight into its tables: recording 3 million answers one by one
// as a test does would take the benchmark hours.
inline bool fill(const QString& path, int attempts, int questions) {
    // The connection has a name of its own, so it does not replace the application's default
    // connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    // SQLite does not change this setting inside a transaction, so it has to come before the one
    // opened below.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
    db.transaction();
    QSqlQuery a(db), q(db);
    a.prepare(QStringLiteral(
        "INSERT INTO journal_attempts (id, uid, learner, learner_key, package_file, package_key, "
        "package_hash, "
        "title, host, started, started_utc, ended, ended_utc, ordering, indication, attempts_allowed, timer, "
        "hints, "
        "time_limit, question_count, state, end_reason, right_count, wrong_count, skipped_count, "
        "elapsed_seconds, "
        "last_seen, last_seen_utc, last_seq) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, 'pc', ?, ?, ?, ?, 1, 1, 1, 0, 0, 0, ?, 1, 1, ?, ?, ?, ?, ?, ?, 99)"));
    q.prepare(
        QStringLiteral("INSERT INTO journal_questions (attempt_id, position, number, kind, status, attempts, "
                       "answer1, seconds_open, seq) VALUES (?, ?, ?, 0, ?, 1, ?, ?, 1)"));
    quint32 seed = 7;
    // A linear congruential generator whose product wraps at 32 bits. The upper 16 bits are used,
    // so n must lie between 1 and 65536. From seed 7 the first step gives 52332, and next(3000)
    // gives 1332: the first attempt belongs to LEARNER 1332.
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    // The fixed offset of three hours keeps the written times independent of the machine's time
    // zone.
    const QDateTime base(QDate(2026, 9, 1), QTime(8, 0), Qt::OffsetFromUTC, 3 * 3600);
    for (int i = 1; i <= attempts; ++i) {
        // Test 1 has every tenth attempt (10,000 of 100,000); nine other tests share the rest.
        const int test = i % 10 == 0 ? 1 : 2 + i % 9;
        // Two digits with a leading zero: test 1 becomes T01.EXQ, the name that
        // journal_window_bench.cpp passes to the command line.
        const QString file = QStringLiteral("T%1.EXQ").arg(test, 2, 10, QLatin1Char('0'));
        const QString learner = QStringLiteral("LEARNER %1").arg(next(3000));
        const int ability = next(30);
        int right = 0, wrong = 0;
        for (int n = 1; n <= questions; ++n) {
            // With ability 12 and question 9 the limit is 12 + 2 = 14, so 14 of 40 draws give
            // status 2. Of the others, one in ten gets 0 and the rest get 1.
            const int status = next(40) < ability + n % 7 ? 2 : (next(10) == 0 ? 0 : 1);
            right += status == 2;
            wrong += status == 1;
            q.addBindValue(i);
            q.addBindValue(n);
            q.addBindValue(n);
            q.addBindValue(status);
            q.addBindValue(status == 1 ? QString::number(next(5)) : QStringLiteral("ok"));
            q.addBindValue(5 + next(60));
            if (!q.exec())
                return false;
        }
        const QDateTime started = base.addSecs(qint64(i) * 97);
        const QDateTime ended = started.addSecs(900);
        // The values are bound by position: their order must follow the question marks of the
        // insert above, where constants stand between them.
        for (const QVariant& v :
             {QVariant(i), QVariant(QStringLiteral("uid-%1").arg(i)), QVariant(learner),
              QVariant(learner.toCaseFolded()), QVariant(file), QVariant(file.toUpper()),
              QVariant(QStringLiteral("hash-%1").arg(test)), QVariant(QStringLiteral("Test %1").arg(test)),
              QVariant(started.toString(Qt::ISODate)), QVariant(started.toSecsSinceEpoch()),
              QVariant(ended.toString(Qt::ISODate)), QVariant(ended.toSecsSinceEpoch()), QVariant(questions),
              QVariant(right), QVariant(wrong), QVariant(questions - right - wrong), QVariant(900),
              QVariant(ended.toString(Qt::ISODate)), QVariant(ended.toSecsSinceEpoch())})
            a.addBindValue(v);
        if (!a.exec()) {
            std::fprintf(stderr, "%s\n", qPrintable(a.lastError().text()));
            return false;
        }
    }
    const bool ok = db.commit();
    // Both statements are released before the connection is closed.
    a.finish();
    q.finish();
    db.close();
    return ok;
}

} // namespace examica::bench
