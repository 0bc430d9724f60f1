/*
 * Builds journal attempts for tests from short descriptions. The right, wrong and skipped helpers
 * make the questions, a FixtureAttempt gathers them, and record() plays them into a store: begin
 * first, then answers with running totals, then the end. The attempt's number, set once begin has
 * run, ties each answer to it.
 */
#pragma once

// Journals for the tests of the journal window and its commands, recorded through the store as the testing
// module records them.

#include "journal/journal_store.h"

#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

namespace examica::test {

// Status is 2 for right, 1 for wrong and 0 for neither, as record() counts them. The helpers below
// initialise by position, so the order of the fields matters.
struct FixtureQuestion {
    int number, status, attempts;
    QString answers[3];
    int seconds = 10;
    bool hint = false;
};

struct FixtureAttempt {
    QString learner, file, hash, title;
    QDateTime started;
    std::vector<FixtureQuestion> questions;
    journal::EndReason end = journal::EndReason::AllAnswered; // None leaves it running
    QString protocol = {};
};

inline QDateTime fixtureTime(int day, int hour, int minute = 0) {
    // The fixed offset keeps these times the same in whatever zone the tests run.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), QTimeZone(3 * 3600));
}

// Records the attempt as a test run would: begin, every answered question, the end. Returns its number.
inline qint64 record(journal::Store& store, const FixtureAttempt& f) {
    using namespace examica::journal;
    Attempt a;
    a.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    a.learner = f.learner;
    a.packageFile = f.file;
    a.packageHash = f.hash;
    a.title = f.title;
    a.host = QStringLiteral("class-pc-1");
    a.started = f.started;
    a.questionCount = int(f.questions.size());
    for (size_t i = 0; i < f.questions.size(); ++i) {
        QuestionRow r;
        r.position = int(i) + 1;
        r.number = f.questions[i].number;
        r.kind = QuestionKind(f.questions[i].number % 4);
        a.questions.push_back(r);
    }
    EXPECT_TRUE(store.begin(&a)) << store.lastError().toStdString();
    // Raised before each use: after two answers, numbered 2 and 3, the end is number 4. A question
    // passed over takes no number.
    qint64 seq = 1;
    int right = 0, wrong = 0, elapsed = 0;
    for (size_t i = 0; i < f.questions.size(); ++i) {
        const FixtureQuestion& q = f.questions[i];
        elapsed += q.seconds;
        // A question opened but left unanswered is still sent, because its seconds are not zero.
        if (q.status == 0 && q.seconds == 0)
            continue;
        right += q.status == 2;
        wrong += q.status == 1;
        QuestionRow r = a.questions[i];
        r.attemptId = a.id;
        r.status = q.status;
        r.attempts = q.attempts;
        r.answer1 = q.answers[0];
        r.answer2 = q.answers[1];
        r.answer3 = q.answers[2];
        r.secondsOpen = q.seconds;
        r.hintOpened = q.hint;
        EXPECT_TRUE(store.answer(a.uid, ++seq, r, right, wrong, elapsed, f.started.addSecs(elapsed)))
            << store.lastError().toStdString();
    }
    if (f.end != EndReason::None) {
        // What is neither right nor wrong counts as skipped: 5 questions with 3 right and 1 wrong
        // leave 1.
        EXPECT_TRUE(store.finish(a.uid, ++seq, f.end, right, wrong, int(f.questions.size()) - right - wrong,
                                 elapsed, f.started.addSecs(elapsed), f.protocol))
            << store.lastError().toStdString();
    }
    return a.id;
}

inline FixtureQuestion right(int n, int seconds = 10) {
    return {n, 2, 1, {QStringLiteral("ok")}, seconds};
}
inline FixtureQuestion wrong(int n, const QString& answer, int seconds = 10) {
    return {n, 1, 1, {answer}, seconds};
}
inline FixtureQuestion skipped(int n) {
    // Zero seconds together with status 0 is what makes record() send nothing for it.
    return {n, 0, 0, {}, 0};
}

} // namespace examica::test
