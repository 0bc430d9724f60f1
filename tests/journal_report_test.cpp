// The journal's item statistics and its spreadsheet export, without a store and without windows.
#include "journal/statistics.h"
#include "journal/table_export.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

using namespace examica::journal;

namespace {

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A question of an attempt as the journal holds it.
struct Row {
    // Status is 2 for right, 1 for wrong, 0 for skipped. The answers stand in the order of the
    // tries, and attempts tells how many tries were made.
    int question, status, attempts;
    QString answers[3];
    int seconds;
};

// One set of attempts with two ways out: results() feeds the statistics directly, writeCsv() feeds
// the reference script. Both read the same entries, so a difference between the two calculations
// cannot come from the data.
struct Journal {
    struct Entry {
        qint64 id;
        QString learner;
        QDateTime started;
        bool finished;
        std::vector<Row> rows;
    };
    std::vector<Entry> entries;

    std::vector<AttemptResult> results() const {
        std::vector<AttemptResult> r;
        for (const Entry& e : entries) {
            // The start becomes milliseconds since the epoch, a plain number that orders attempts
            // by moment whatever their offset. The items start empty and are filled from the rows
            // below.
            AttemptResult a{e.id, e.learner, e.started.toMSecsSinceEpoch(), e.finished, {}};
            for (const Row& row : e.rows)
                a.items.push_back({row.question, row.status, row.seconds,
                                   wrongAnswersOf(row.status, row.attempts, row.answers)});
            r.push_back(std::move(a));
        }
        return r;
    }

    // attempts.csv and answers.csv as the export writes them (the columns the reference script reads).
    void writeCsv(const QString& folder) const {
        // A failed ASSERT leaves only this function, which must return void for it; the calling
        // test carries on.
        auto sink = csvSink(folder);
        ASSERT_TRUE(sink->begin(QStringLiteral("Attempts"),
                                QStringLiteral("attempt,learner,started,state").split(QLatin1Char(','))));
        for (const Entry& e : entries)
            sink->row({Cell::of(e.id), Cell::of(e.learner), Cell::of(e.started),
                       Cell::of(e.finished ? QStringLiteral("finished") : QStringLiteral("running"))});
        // A second begin on the same sink opens the next table. One finish after both completes
        // the whole export.
        ASSERT_TRUE(sink->begin(QStringLiteral("Answers"),
                                QStringLiteral("attempt,position,question,status,attempts,answer1,answer2,"
                                               "answer3,seconds")
                                    .split(QLatin1Char(','))));
        for (const Entry& e : entries) {
            // Counts from 1 within each attempt, following the rows present and not the question
            // numbers.
            int position = 0;
            for (const Row& r : e.rows)
                sink->row({Cell::of(e.id), Cell::of(++position), Cell::of(r.question), Cell::of(r.status),
                           Cell::of(r.attempts), Cell::of(r.answers[0]), Cell::of(r.answers[1]),
                           Cell::of(r.answers[2]), Cell::of(r.seconds)});
        }
        ASSERT_TRUE(sink->finish()) << sink->errorString().toStdString();
    }
};

QDateTime at(int minutes) {
    // Negative minutes go back before 08:00: at(-5) is 07:55 the same day. The long long factor
    // makes the product 64 bits wide.
    return QDateTime(QDate(2026, 3, 2), QTime(8, 0), QTimeZone(3 * 3600)).addSecs(60LL * minutes);
}

Row R(int q, int seconds = 10) {
    return {q, 2, 1, {u("ok")}, seconds};
}
Row W(int q, const char* answer = "x", int seconds = 10) {
    return {q, 1, 1, {u(answer)}, seconds};
}
Row S(int q) {
    // No seconds either, so a skipped question must not pull down the mean time of those who
    // opened it.
    return {q, 0, 0, {}, 0};
}

// Four learners, three questions: every figure below is worked out by hand in the comments.
Journal handJournal() {
    Journal j;
    j.entries.push_back({1, u("Аня"), at(0), true, {R(1), R(2), W(3)}});   // 2
    j.entries.push_back({2, u("Борис"), at(1), true, {R(1), W(2), W(3)}}); // 1
    j.entries.push_back({3, u("Вера"), at(2), true, {R(1), R(2), R(3)}});  // 3
    j.entries.push_back({4, u("Глеб"), at(3), true, {W(1), W(2), S(3)}});  // 0
    return j;
}

TEST(JournalStatistics, SmallTestWorkedOutByHand) {
    const Statistics st = computeStatistics(handJournal().results());
    const double sd = std::sqrt(5.0 / 3.0); // scores 2 1 3 0: squares of deviations 5, over n - 1
    EXPECT_EQ(st.test.attempts, 4);
    EXPECT_EQ(st.test.questions, 3);
    EXPECT_DOUBLE_EQ(st.test.mean, 1.5);
    // An even number of scores: halfway between the middle two of 0 1 2 3.
    EXPECT_DOUBLE_EQ(st.test.median, 1.5);
    EXPECT_DOUBLE_EQ(st.test.sd, sd);
    EXPECT_EQ(st.test.min, 0);
    EXPECT_EQ(st.test.max, 3);
    // item variances 1/4 + 1/3 + 1/4 = 5/6 against 5/3: alpha = 3/2 * (1 - 1/2)
    EXPECT_NEAR(st.test.alpha, 0.75, 1e-12);
    // The standard error is sd times the root of 1 - alpha: the root of 0.25 is 0.5.
    EXPECT_NEAR(st.test.sem, sd * 0.5, 1e-12);
    ASSERT_EQ(st.questions.size(), 3u);
    // Facility is the share of all attempts that got the question right, a skip counting as not
    // right. Question 3 has one right of four, so 0.25, although only three answered it.
    EXPECT_DOUBLE_EQ(st.questions[0].facility, 0.75);
    EXPECT_DOUBLE_EQ(st.questions[1].facility, 0.5);
    EXPECT_DOUBLE_EQ(st.questions[2].facility, 0.25);
    EXPECT_EQ(st.questions[0].answered, 4);
    EXPECT_EQ(st.questions[2].answered, 3); // Глеб skipped it
    // question 1 against the rest (1 0 2 0): covariance sum 3/4, sums of squares 3/4 and 11/4
    EXPECT_NEAR(st.questions[0].discrimination, 0.75 / std::sqrt(0.75 * 2.75), 1e-12);
    EXPECT_DOUBLE_EQ(st.questions[2].meanSeconds, 10.0); // the skipped question was never open
    // Facility 0.5, and against the rest (1 1 2 0) a correlation of 1 / sqrt(1 * 2), about 0.71:
    // neither figure is flagged.
    EXPECT_FALSE(st.questions[1].outOfRange());
    // Two learners gave "x"; the skipped row adds no wrong answer.
    EXPECT_EQ(st.questions[2].wrong, (std::vector<std::pair<QString, int>>{{u("x"), 2}}));
    // Indexed by score, from 0 up to the number of questions, hence four entries for three
    // questions. Each score occurs once here.
    EXPECT_EQ(st.distribution, (std::vector<int>{1, 1, 1, 1}));
}

TEST(JournalStatistics, CasesThatBreakNaiveCode) {
    { // no attempt at all, or only attempts that never finished
        Journal j;
        j.entries.push_back({1, u("Аня"), at(0), false, {R(1), W(2)}});
        // An empty list and a list holding nothing but an unfinished attempt must give the same
        // result: the running attempt's answers may not leak into any figure or create a question.
        for (const Statistics& st : {computeStatistics({}), computeStatistics(j.results())}) {
            EXPECT_EQ(st.test.attempts, 0);
            EXPECT_TRUE(st.questions.empty());
            for (double v : {st.test.mean, st.test.median, st.test.sd, st.test.min, st.test.max,
                             st.test.alpha, st.test.sem})
                EXPECT_FALSE(isDefined(v));
        }
    }
    { // one attempt: a mean and a facility, but no spread and no correlation
        Journal j;
        j.entries.push_back({1, u("Аня"), at(0), true, {R(1), W(2), R(3)}});
        const Statistics st = computeStatistics(j.results());
        EXPECT_EQ(st.test.attempts, 1);
        EXPECT_EQ(st.test.mean, 2);
        EXPECT_EQ(st.test.median, 2);
        EXPECT_EQ(st.test.min, 2);
        // The divisor n - 1 is zero for a single attempt, so the spread is undefined and not 0.
        // Alpha and the standard error depend on it and go the same way.
        EXPECT_FALSE(isDefined(st.test.sd));
        EXPECT_FALSE(isDefined(st.test.alpha));
        EXPECT_FALSE(isDefined(st.test.sem));
        // Zero is a real figure here: the one learner answered question 2 wrong. It must stay
        // distinct from undefined.
        EXPECT_EQ(st.questions[1].facility, 0);
        EXPECT_FALSE(isDefined(st.questions[0].discrimination));
    }
    { // everyone right on question 1 (no variance), everyone with the same score (no total variance)
        Journal j;
        j.entries.push_back({1, u("Аня"), at(0), true, {R(1), W(2), R(3)}});
        j.entries.push_back({2, u("Борис"), at(1), true, {R(1), R(2), W(3)}});
        const Statistics st = computeStatistics(j.results());
        // Both learners score 2, so the deviations are all zero. With two attempts the divisor is
        // 1 and the spread is a defined 0, unlike the case of one attempt.
        EXPECT_DOUBLE_EQ(st.test.sd, 0);
        EXPECT_FALSE(isDefined(st.test.alpha)); // 0 / 0, not a number that looks like one
        EXPECT_DOUBLE_EQ(st.questions[0].facility, 1);
        EXPECT_FALSE(isDefined(st.questions[0].discrimination));
        // A facility of 1 is flagged, as everyone got the question right. An undefined
        // discrimination raises no flag of its own.
        EXPECT_TRUE(st.questions[0].facilityOut);
        EXPECT_FALSE(st.questions[0].discriminationOut);
        // Question 2 is compared with the rest of the score, not the total: items 0 1 against
        // rests 2 1 give -1. The rests vary even though the totals do not, so the figure exists.
        EXPECT_TRUE(std::isfinite(st.questions[1].discrimination));
    }
}

TEST(JournalStatistics, FirstAttemptOfEachLearner) {
    Journal j = handJournal();
    // The same learners again, their names typed with other letter case and blanks; a later, better try.
    j.entries.push_back({5, u("  аня "), at(10), true, {R(1), R(2), R(3)}});
    j.entries.push_back({6, u("ГЛЕБ"), at(11), true, {R(1), R(2), R(3)}});
    // Борис's earlier attempt never finished: his first finished one counts.
    j.entries.push_back({7, u("Борис"), at(-5), false, {W(1)}});
    // chooseAttempts returns pointers to results, so the list is kept in a variable that outlives
    // them.
    const auto results = j.results();
    std::vector<qint64> ids;
    for (const AttemptResult* a : chooseAttempts(results, AttemptChoice::FirstOfLearner))
        ids.push_back(a->id);
    // Attempts 5 and 6 fall out as second tries of Аня and Глеб, once case and outer blanks are
    // ignored. Attempt 7 is earlier than 2 but unfinished, so it neither counts nor displaces it.
    EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(computeStatistics(results, AttemptChoice::FirstOfLearner).test.mean, 1.5);
    // Seven entries less the unfinished one.
    EXPECT_EQ(computeStatistics(results, AttemptChoice::All).test.attempts, 6);
}

TEST(JournalStatistics, WrongAnswers) {
    // For a right answer the last try is the correct one and is left out of the wrong ones; for a
    // wrong answer all the tries count. The expected list keeps the order of the tries.
    struct Case {
        int status, attempts;
        QString a[3];
        std::vector<QString> wrong;
    } cases[] = {
        {2, 1, {u("5")}, {}},                                 // right at once
        {2, 3, {u("4"), u(" 6 "), u("5")}, {u("4"), u("6")}}, // right at the third try, blanks trimmed
        {1, 3, {u("4"), u("4"), u("")}, {u("4")}}, // a repeat counts once, an empty answer not at all
        {1, 7, {u("a"), u("b"), u("c")}, {u("a"), u("b"), u("c")}}, // a count beyond three is held at three
        {0, 2, {u("a"), u("b")}, {}},                               // skipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrongAnswersOf(c.status, c.attempts, c.a), c.wrong) << c.status << " " << c.attempts;

    Journal j; // the three most frequent, by count and then by text
    // Counts are b 3, a 2, c 2, d 1: d falls outside the three, and a comes before c on equal
    // counts.
    const char* given[] = {"b", "a", "c", "d", "b", "a", "b", "c"};
    qint64 id = 0;
    // Braced initialisers are evaluated from left to right, so at() sees the id already raised:
    // the first attempt has id 1 and starts at minute 1.
    for (const char* g : given)
        j.entries.push_back({++id, u("L"), at(int(id)), true, {W(1, g)}});
    // All eight attempts belong to one learner, so the count of 3 for "b" also shows that every
    // attempt is used when no choice is passed.
    const Statistics st = computeStatistics(j.results());
    EXPECT_EQ(st.questions[0].wrong,
              (std::vector<std::pair<QString, int>>{{u("b"), 3}, {u("a"), 2}, {u("c"), 2}}));
}

// A journal with the ugly parts: repeated learners, unfinished attempts, a question all get right, a version
// without one question, skipped questions, several wrong tries.
Journal generatedJournal() {
    Journal j;
    // A fixed seed gives the same journal on every run. Each call of next() advances it, so
    // adding, removing or reordering a call changes everything generated after that point.
    quint32 seed = 12345;
    // Returns 0 to n - 1; n must be positive. The unsigned product wraps modulo 2^32, which is
    // well defined, and the upper bits are used because the low bits of such a generator repeat
    // after short periods.
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    // Ten spellings but eight learners: "ИВАНОВ" and "Петрова " differ from earlier names only in
    // letter case or a trailing blank, which the first-attempt choice has to see through.
    const char* names[] = {"Иванов",  "Петрова",  "Сидоров", "ИВАНОВ",  "Кузнецова",
                           "Смирнов", "Петрова ", "Орлов",   "Зайцева", "Волков"};
    for (int a = 1; a <= 60; ++a) {
        // The seven-minute steps give every attempt its own start, so which one is a learner's
        // first is never a tie. About one in eight is left unfinished.
        Journal::Entry e{a, u(names[next(10)]), at(a * 7), next(8) != 0, {}};
        // From 0 to 4, held for the whole attempt, so that a learner's answers go together and the
        // discrimination has something to measure.
        const int ability = next(5);
        for (int q = 1; q <= 8; ++q) {
            if (q == 8 && a % 5 == 0)
                continue; // an older version had seven questions
            Row r{q, 0, 0, {}, next(90)};
            // Right for everyone, so the question has no variance and its discrimination is
            // undefined, which the end of the comparison test checks.
            if (q == 2) {
                r = R(2, 5 + next(20));
            } else if (next(10) == 0) {
                r = S(q);
            } else {
                // Harder with each number: at ability 4, question 1 is right for every draw of 0
                // to 6, but question 8 only for 5 and 6. At ability 0, question 8 is never right.
                const bool right = next(7) + ability > q;
                // At most 3, the size of the answers array written below.
                r.attempts = 1 + next(3);
                r.status = right ? 2 : 1;
                for (int t = 0; t < r.attempts; ++t)
                    r.answers[t] = QString::number(next(4));
                // The last try becomes the right answer. Other tries are 0 to 3, so "42" can never
                // show up among the wrong ones.
                if (right)
                    r.answers[r.attempts - 1] = QStringLiteral("42");
            }
            e.rows.push_back(r);
        }
        j.entries.push_back(std::move(e));
    }
    return j;
}

void expectFigure(const QJsonObject& o, const char* key, double v) {
    SCOPED_TRACE(key);
    // The script leaves out a figure it cannot compute, so a missing key means that ours has to be
    // undefined as well.
    if (!o.contains(QLatin1String(key))) {
        EXPECT_FALSE(isDefined(v)) << v;
        return;
    }
    // The tolerance allows for rounding, as the two programs need not add in the same order.
    EXPECT_NEAR(o.value(QLatin1String(key)).toDouble(), v, 1e-9);
}

TEST(JournalStatistics, AgreesWithAnIndependentScript) {
    const Journal j = generatedJournal();
    QTemporaryDir dir;
    j.writeCsv(dir.path());
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral(EXAMICA_TESTS_DIR "/journal_stats_reference.py"), dir.path()});
    // Also false when python3 cannot be started, so the test needs it installed.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Output that is not JSON becomes an empty object. The attempt counts below then read as 0 and
    // fail, so missing figures cannot pass for undefined ones.
    const QJsonObject reference = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const auto results = j.results();
    for (const auto& [key, choice] :
         {std::pair{"all", AttemptChoice::All}, {"first", AttemptChoice::FirstOfLearner}}) {
        SCOPED_TRACE(key);
        const Statistics st = computeStatistics(results, choice);
        const QJsonObject ref = reference.value(QLatin1String(key)).toObject();
        const QJsonObject t = ref.value(QStringLiteral("test")).toObject();
        EXPECT_EQ(st.test.attempts, t.value(QStringLiteral("attempts")).toInt());
        EXPECT_EQ(st.test.questions, t.value(QStringLiteral("questions")).toInt());
        expectFigure(t, "mean", st.test.mean);
        expectFigure(t, "median", st.test.median);
        expectFigure(t, "sd", st.test.sd);
        expectFigure(t, "min", st.test.min);
        expectFigure(t, "max", st.test.max);
        expectFigure(t, "alpha", st.test.alpha);
        expectFigure(t, "sem", st.test.sem);
        const QJsonArray qs = ref.value(QStringLiteral("questions")).toArray();
        // Stops before the loop indexes our list by the script's length.
        ASSERT_EQ(size_t(qs.size()), st.questions.size());
        for (int i = 0; i < qs.size(); ++i) {
            const QJsonObject q = qs[i].toObject();
            const QuestionStatistics& s = st.questions[size_t(i)];
            SCOPED_TRACE(s.question);
            EXPECT_EQ(s.question, q.value(QStringLiteral("question")).toInt());
            EXPECT_EQ(s.attempts, q.value(QStringLiteral("attempts")).toInt());
            EXPECT_EQ(s.answered, q.value(QStringLiteral("answered")).toInt());
            expectFigure(q, "facility", s.facility);
            expectFigure(q, "discrimination", s.discrimination);
            expectFigure(q, "mean_seconds", s.meanSeconds);
            const QJsonArray wrong = q.value(QStringLiteral("wrong")).toArray();
            ASSERT_EQ(size_t(wrong.size()), s.wrong.size());
            // Compared place by place, so both sides must also order equal counts in the same way.
            for (int w = 0; w < wrong.size(); ++w) {
                EXPECT_EQ(wrong[w].toArray()[0].toString(), s.wrong[size_t(w)].first);
                EXPECT_EQ(wrong[w].toArray()[1].toInt(), s.wrong[size_t(w)].second);
            }
        }
    }
    // The generated journal has what it is meant to have.
    const Statistics st = computeStatistics(results);
    EXPECT_FALSE(isDefined(st.questions[1].discrimination)); // question 2: all right
    EXPECT_LT(st.questions[7].attempts, st.test.attempts);   // question 8: not in every version
    EXPECT_TRUE(isDefined(st.test.alpha));
}

TEST(JournalExport, CsvCellsAndQuoting) {
    // A text beginning with =, +, -, @ or a tab gets an apostrophe in front; an = further in, as
    // in a=b, does not. Figures are rounded to at most four decimals, and an undefined figure or
    // an invalid time gives an empty field.
    struct Case {
        Cell cell;
        QString csv;
    } cases[] = {
        {Cell::of(u("Иванов, Иван")), u("\"Иванов, Иван\"")},
        {Cell::of(u("say \"hi\"")), u("\"say \"\"hi\"\"\"")},
        {Cell::of(u("two\nlines")), u("\"two\nlines\"")},
        {Cell::of(u("=HYPERLINK(\"http://x\")")), u("\"'=HYPERLINK(\"\"http://x\"\")\"")},
        {Cell::of(u("+7 900")), u("'+7 900")},
        {Cell::of(u("-1")), u("'-1")},
        {Cell::of(u("@SUM(A1)")), u("'@SUM(A1)")},
        {Cell::of(u("\tx")), u("'\tx")},
        {Cell::of(u("a=b")), u("a=b")},
        {Cell::figure(-0.125), u("-0.125")}, // numbers are the journal's own: no apostrophe
        {Cell::figure(0.75), u("0.75")},
        {Cell::figure(2.0 / 3.0), u("0.6667")},
        {Cell::figure(kUndefined), QString()},
        {Cell::of(qint64(100000)), u("100000")},
        {Cell::of(QDateTime(QDate(2026, 3, 2), QTime(8, 5, 9), QTimeZone(3 * 3600))),
         u("2026-03-02T08:05:09+03:00")},
        {Cell::of(QDateTime()), QString()},
    };
    // csvText makes the cell's text, apostrophe included, and csvField then quotes it where
    // needed. That order puts the apostrophe inside the quotes.
    for (const Case& c : cases)
        EXPECT_EQ(csvField(csvText(c.cell)), c.csv) << c.csv.toStdString();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so callers comparing with real content fail in
    // that case too.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(JournalExport, CsvFilesAreWholeOrNotThere) {
    QTemporaryDir dir;
    {
        // The inner scope destroys the sink without finish, as when an export is broken off.
        auto sink = csvSink(dir.path());
        ASSERT_TRUE(sink->begin(QStringLiteral("Tests"), {QStringLiteral("title"), QStringLiteral("mean")}));
        sink->row({Cell::of(u("Физика")), Cell::figure(1.5)});
        // never finished: the file does not appear
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("tests.csv"))));
    auto sink = csvSink(dir.path());
    ASSERT_TRUE(sink->begin(QStringLiteral("Tests"), {QStringLiteral("title"), QStringLiteral("mean")}));
    sink->row({Cell::of(u("Физика")), Cell::figure(1.5)});
    ASSERT_TRUE(sink->finish());
    // The table's name gives the file name in lower case. The content starts with the UTF-8 byte
    // order mark and its lines end in CR LF.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("tests.csv"))),
              QByteArray("\xEF\xBB\xBFtitle,mean\r\n") + u("Физика").toUtf8() + QByteArray(",1.5\r\n"));
    // A folder that is not there fails, and says so.
    auto bad = csvSink(dir.filePath(QStringLiteral("missing")));
    // The failure shows at begin and stays: finish reports it again, so a caller checking only the
    // end still learns of it.
    EXPECT_FALSE(bad->begin(QStringLiteral("Tests"), {QStringLiteral("title")}));
    EXPECT_FALSE(bad->finish());
    EXPECT_FALSE(bad->errorString().isEmpty());
}

// Text read straight from the journal in UTF-8 (the export's answers) is written byte for byte as the same
// text given as a string: quoted, doubled quotes, a formula's start behind an apostrophe.
TEST(JournalExport, Utf8TextIsWrittenAsText) {
    // The null string at the end must come out as an empty field by both routes.
    const QString texts[] = {
        u("Иванов, Иван"), u("say \"hi\""), u("two\nlines\r"), u("=HYPERLINK(\"http://x\")"),
        u("+7 900"),       u("-1"),         u("@SUM(A1)"),     u("\tx"),
        u("a=b"),          u("«ёлка»"),     QString()};
    QTemporaryDir dir;
    auto sink = csvSink(dir.path());
    ASSERT_TRUE(sink->begin(QStringLiteral("Answers"), {QStringLiteral("given"), QStringLiteral("read")}));
    for (const QString& t : texts) {
        const QByteArray utf8 = t.toUtf8();
        EXPECT_EQ(csvText(Cell::utf8Text(utf8)), csvText(Cell::of(t)));
        // One row from strings, then one from UTF-8 bytes, with the text in two columns so that it
        // is tested both before a comma and before a line end.
        ASSERT_TRUE(sink->row({Cell::of(t), Cell::of(t)}));
        ASSERT_TRUE(sink->row({Cell::utf8Text(utf8), Cell::utf8Text(utf8)}));
    }
    ASSERT_TRUE(sink->finish());
    const QByteArray file = readAll(dir.filePath(QStringLiteral("answers.csv")));
    // A hex escape runs on for as long as hex digits follow. It ends here because g is not one; a
    // column name starting with a to f would need the literal split.
    const QByteArray header = "\xEF\xBB\xBFgiven,read\r\n";
    ASSERT_TRUE(file.startsWith(header));
    // every pair of rows alike: the file is the header, then each string row twice
    QByteArray expected = header;
    for (const QString& t : texts) {
        // The expected bytes come from the string route alone, so equality shows that the UTF-8
        // rows were written identically.
        const QByteArray field = csvField(csvText(Cell::of(t))).toUtf8();
        expected += (field + ',' + field + "\r\n").repeated(2);
    }
    EXPECT_EQ(file, expected);
}

// The same tables through both sinks.
void writeTables(TableSink& sink) {
    // The second begin below closes off this table's rows and starts another, and the one finish
    // completes both.
    ASSERT_TRUE(
        sink.begin(QStringLiteral("Attempts"), {QStringLiteral("attempt"), QStringLiteral("learner"),
                                                QStringLiteral("started"), QStringLiteral("percent")}));
    sink.row({Cell::of(1), Cell::of(u("=HYPERLINK(\"http://x\")")), Cell::of(at(0)), Cell::figure(66.66666)});
    sink.row({Cell::of(2), Cell::of(u("Щукина Элла, 9 «Б»")), Cell::of(at(75)), Cell::figure(100)});
    // An invalid time and a negative figure: the first has nothing to write, the second must stay
    // a number.
    sink.row({Cell::of(3), Cell::of(u("-Орлов")), Cell::of(QDateTime()), Cell::figure(-0.5)});
    ASSERT_TRUE(sink.begin(QStringLiteral("Tests"), {QStringLiteral("title"), QStringLiteral("alpha")}));
    sink.row({Cell::of(u("Длинное название теста, с запятой и \"кавычками\"")), Cell::figure(kUndefined)});
    ASSERT_TRUE(sink.finish()) << sink.errorString().toStdString();
}

TEST(JournalExport, WorkbookReplacesTheOldFileOnlyWhenComplete) {
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("journal.xlsx"));
    QFile old(book);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    // Closed first, so that the old content is on disk before the sink works beside it.
    old.close();
    {
        auto xlsx = xlsxSink(book);
        ASSERT_TRUE(xlsx->begin(QStringLiteral("Attempts"), {QStringLiteral("attempt")}));
        xlsx->row({Cell::of(1)});
        // dropped before finish
    }
    EXPECT_EQ(readAll(book), QByteArray("old"));
    // Hidden files are listed too, so a leftover under a dotted name would make the count 2.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // no temporary file left
    auto xlsx = xlsxSink(book);
    writeTables(*xlsx);
    // A workbook is a ZIP archive, and those begin with PK.
    EXPECT_TRUE(readAll(book).startsWith("PK"));
    auto nowhere = xlsxSink(dir.filePath(QStringLiteral("missing/journal.xlsx")));
    EXPECT_FALSE(nowhere->begin(QStringLiteral("Attempts"), {QStringLiteral("attempt")}));
    EXPECT_FALSE(nowhere->finish());
    EXPECT_FALSE(nowhere->errorString().isEmpty());
}

// Two attempts begun at the same moment on machines with other offsets: each sheet time reads as its CSV
// field, with its offset, and the UTC column holds one date value for both, so that it sorts.
TEST(JournalExport, WorkbookTimesKeepTheirOffsetAndSortInUtc) {
    const QDateTime z(QDate(2026, 12, 17), QTime(14, 24, 48), Qt::UTC);
    const QDateTime plus5 = z.toOffsetFromUtc(5 * 3600);
    // Confirms the premise: the same instant, shown five hours later on the clock.
    ASSERT_EQ(plus5.time(), QTime(19, 24, 48));
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("times.xlsx"));
    auto xlsx = xlsxSink(book);
    ASSERT_TRUE(xlsx->begin(QStringLiteral("Attempts"), {QStringLiteral("attempt"), QStringLiteral("started"),
                                                         QStringLiteral("started_utc")}));
    // The header is row 1, so these land in rows 2 and 3, with the local time in column B and the
    // UTC time in column C.
    for (const QDateTime& t : {z.toOffsetFromUtc(0), plus5})
        ASSERT_TRUE(xlsx->row({Cell::of(1), Cell::of(t), Cell::utc(t)}));
    ASSERT_TRUE(xlsx->finish()) << xlsx->errorString().toStdString();
    QProcess unzip;
    // With -p, unzip writes the entry to standard output and leaves no file behind. The tool has
    // to be installed.
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), book, QStringLiteral("xl/worksheets/sheet1.xml")});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    for (const QDateTime& t : {z.toOffsetFromUtc(0), plus5}) {
        const QString csv = csvText(Cell::of(t));
        // The angle brackets pin the text to a whole element, so a longer value that merely
        // contains it does not match.
        EXPECT_TRUE(sheet.contains(QStringLiteral(">") + csv + QStringLiteral("<"))) << csv.toStdString();
    }
    EXPECT_TRUE(sheet.contains(u(">2026-12-17T19:24:48+05:00<")));
    // The UTC cells: the same serial date in C2 and C3.
    const QRegularExpression utc(QStringLiteral("<c r=\"C([23])\"[^>]*><v>([0-9.]+)</v>"));
    QStringList values;
    for (auto m = utc.globalMatch(sheet); m.hasNext();)
        values << m.next().captured(2);
    ASSERT_EQ(values.size(), 2) << sheet.toStdString();
    // Compared as text, so the two cells must hold exactly the same digits and not just close
    // values.
    EXPECT_EQ(values[0], values[1]);
    // Serial dates count days, with the time as a fraction: 14:24:48 is 51888 of 86400 seconds,
    // about 0.600556. The tolerance of 1e-6 day is less than a tenth of a second.
    EXPECT_NEAR(values[0].toDouble(), 46373 + (14 * 3600 + 24 * 60 + 48) / 86400.0, 1e-6);
    // In CSV a UTC cell is converted and marked with Z: 19:24:48+05:00 becomes 14:24:48Z.
    EXPECT_EQ(csvText(Cell::utc(plus5)), u("2026-12-17T14:24:48Z"));
}

} // namespace
