// The results journal's store and recorder, the same cases on SQLite and on a private PostgreSQL server.
#include "journal/journal_store.h"
#include "journal/schema.h"
#include "pg_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace examica::journal {
namespace {

// Turns a UTF-8 literal into a QString at run time, so that the case tables below can hold plain
// const char* with Cyrillic text and convert it at the point of use.
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Builds a time in March 2026 with a fixed offset of three hours instead of a named time zone, so
// no zone data is needed and the result is the same on any machine. moscow(2, 9, 15) is
// 2026-03-02T09:15+03:00, or 06:15 UTC.
QDateTime moscow(int day, int hour, int minute = 0) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::OffsetFromUTC, 3 * 3600);
}

// One private server for the whole executable, with the set-up an administrator runs.
bool runServerSetup(test::PgServer& server, QString* error) {
    // EXAMICA_DATA is a string macro joined to the path at compile time. A script that cannot be
    // opened ends the set-up before psql is called, and error then stays as it was.
    QFile setup(QStringLiteral(EXAMICA_DATA "/journal/server-setup.sql"));
    return setup.open(QIODevice::ReadOnly) &&
           server.psql(QStringLiteral("postgres"), QString::fromUtf8(setup.readAll()), error);
}

test::PgServer& server() {
    return test::sharedServer(runServerSetup);
}
// The constant exists for its initializer: the environment is registered during static
// initialization, before main() runs the tests. GoogleTest takes ownership of the object and calls
// its tear-down after the last test.
const auto* const kServerCleanup = ::testing::AddGlobalTestEnvironment(new test::SharedServerCleanup);

// Gives each test a journal and a spool of its own, in a fresh temporary folder and, for
// PostgreSQL, in a new database on the one shared server. This is why the tests can expect exact
// totals from count({}). goAway() and comeBack() form a pair around a simulated outage, and
// plant() writes straight into the spool behind the recorder's back.
class JournalTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can rely on
        // a complete m_config.
        ASSERT_TRUE(m_dir.isValid());
        m_config.spoolPath = m_dir.filePath(QStringLiteral("state/journal-spool.db"));
        // The timer test is the one fixture test that replaces this zero, and it does so in a copy
        // of the config.
        m_config.retryMs = 0;
        if (GetParam() == Backend::Sqlite) {
            m_config.sqlitePath = m_dir.filePath(QStringLiteral("JOURNAL/journal.db"));
        } else {
            ASSERT_TRUE(server().running());
            // The counter is static because the server outlives the fixture, which is built anew
            // for each test. A member would start again at zero and the second CREATE DATABASE j1
            // would fail. Calling SetUp() twice in one test is therefore possible too: it moves
            // the fixture to the next database.
            static int n = 0;
            m_database = QStringLiteral("j%1").arg(++n);
            QString error;
            // The database belongs to examica_owner, the same role the upgrade test takes on
            // before it creates an old schema by hand.
            ASSERT_TRUE(server().psql(
                QStringLiteral("postgres"),
                QStringLiteral("CREATE DATABASE %1 OWNER examica_owner").arg(m_database), &error))
                << error.toStdString();
            m_config.backend = Backend::Postgres;
            m_config.connection = server().connection(m_database);
        }
    }
    // Opens the fixture's journal, creating or upgrading its schema on the way. ASSERT macros need
    // a function returning void, so a failure is reported here with EXPECT and a null pointer goes
    // back. Callers must follow with ASSERT_TRUE(store) before they use it.
    std::unique_ptr<Store> open() {
        QString error;
        auto s = Store::open(m_config, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s;
    }
    // An attempt of three questions as the testing model starts it.
    static Attempt sample(const QString& learner = u("ИВАНОВ ПЁТР"),
                          const QString& file = QStringLiteral("DEMO.EXQ"),
                          const QDateTime& started = moscow(2, 9, 15)) {
        Attempt a;
        a.learner = learner;
        a.packageFile = file;
        a.packageHash = QStringLiteral("ab12");
        a.title = u("Демонстрационный тест");
        a.host = QStringLiteral("class-7");
        a.started = started;
        a.settings = {3, 2, 2, 1, 1};
        a.timeLimitMinutes = 20;
        // The question numbers 7, 2 and 5 differ from the positions 1, 2 and 3 except in the
        // middle, so a mix-up of position and number shows. Tests that answer this sample must use
        // the same pairs: position 1 with number 7, 2 with 2, 3 with 5.
        const std::pair<int, QuestionKind> qs[] = {
            {7, QuestionKind::Choice}, {2, QuestionKind::Text}, {5, QuestionKind::Date}};
        for (const auto& [n, k] : qs) {
            QuestionRow r;
            // The size is read before the push, so the positions start at 1.
            r.position = int(a.questions.size()) + 1;
            r.number = n;
            r.kind = k;
            a.questions.push_back(r);
        }
        // A new uid for each call makes two samples with the same learner and package two
        // different attempts. The journal recognises a repeated begin by this uid.
        a.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return a;
    }

    // The journal becomes unreachable: on SQLite a file stands where its folder was; the server stops.
    void goAway() {
        if (GetParam() == Backend::Sqlite) {
            // The folder is renamed, not deleted, so the records are still there for comeBack().
            // The plain file put at its name matters as well: the store creates a missing JOURNAL
            // folder by itself, and without the file an open during the outage would quietly start
            // a second, empty journal.
            const QString folder = QFileInfo(m_config.sqlitePath).absolutePath();
            ASSERT_TRUE(QDir().rename(folder, m_dir.filePath(QStringLiteral("away"))));
            QFile f(folder);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            // Stopping the server hits all databases on it. A test that stops it has to start it
            // again through comeBack(), because the tests after it use the same server.
            server().stop();
        }
    }
    void comeBack() {
        if (GetParam() == Backend::Sqlite) {
            const QString folder = QFileInfo(m_config.sqlitePath).absolutePath();
            // The placeholder file must go first, since QDir::rename() does not replace something
            // that already has the target name.
            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QDir().rename(m_dir.filePath(QStringLiteral("away")), folder));
        } else {
            // m_config.connection is not computed again after the restart, so the server has to
            // answer under the same connection string. That string is also part of target(), under
            // which the waiting records are stored.
            QString error;
            ASSERT_TRUE(server().start(&error)) << error.toStdString();
        }
    }
    // The spool's name for this journal, as its records carry it.
    QString target() const {
        // The string has to equal, character for character, what the recorder writes for this
        // config. Otherwise planted rows would count as another journal's records and the tests
        // would not find them.
        return GetParam() == Backend::Sqlite
                   ? QStringLiteral("sqlite:") + QFileInfo(m_config.sqlitePath).absoluteFilePath()
                   : QStringLiteral("postgres:") + m_config.connection;
    }
    // Rows put into the spool as another program (or a damaged disk) might have left them.
    void plant(const std::vector<std::tuple<QString, qint64, int, QString>>& rows) {
        // A named connection keeps this access apart from Qt's default connection and from those
        // the recorder opens.
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
        d.setDatabaseName(m_config.spoolPath);
        ASSERT_TRUE(d.open());
        for (const auto& [uid, seq, kind, payload] : rows) {
            QSqlQuery q(d);
            // This is a bare INSERT into an existing table, so plant() can be called only after a
            // recorder has created the spool. The values below are bound in the order of the
            // column list.
            q.prepare(
                QStringLiteral("INSERT INTO spool (target, uid, seq, kind, payload) VALUES (?, ?, ?, ?, ?)"));
            for (const QVariant& v : QVariantList{target(), uid, seq, kind, payload})
                q.addBindValue(v);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        d.close();
        // removeDatabase() expects that no QSqlDatabase or QSqlQuery still uses the connection.
        // The queries end with the loop body, and assigning an empty object drops the last handle
        // before the name is removed.
        d = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("plant"));
    }

    // Deleted from disk with the fixture, and the SQLite journal, the spool and the folder moved
    // by goAway() go with it.
    QTemporaryDir m_dir;
    Config m_config;
    // Stays empty on SQLite. On PostgreSQL it names the database for tests that change the journal
    // through psql instead of the store.
    QString m_database;
};

// Builds a question row as it looks after an answer. In the calls below status 0 goes with an
// unanswered question, 1 with a wrong answer and 2 with a right one, and the totals passed beside
// the row have to agree. attemptId is left alone, because the journal assigns it.
QuestionRow answered(int position, int number, QuestionKind kind, int status, int attempts, const QString& a1,
                     const QString& a2 = {}, int seconds = 0, bool hint = false) {
    QuestionRow r;
    r.position = position;
    r.number = number;
    r.kind = kind;
    r.status = status;
    r.attempts = attempts;
    r.answer1 = a1;
    r.answer2 = a2;
    r.secondsOpen = seconds;
    r.hintOpened = hint;
    return r;
}

TEST_P(JournalTest, AWholeAttemptIsReadBackWithEveryField) {
    // Calls on the store carry the attempt's uid and an explicit sequence number. begin() counts
    // as number 1, so the next record is 2, and all kinds of record share the one sequence. The
    // right, wrong and elapsed values are running totals, not increments: after the second answer
    // they are 1, 1 and 75.
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->schemaVersion(), currentSchemaVersion());
    Attempt a = sample();
    ASSERT_TRUE(store->begin(&a)) << store->lastError().toStdString();
    EXPECT_GT(a.id, 0);
    const QDateTime t0 = a.started;
    const QuestionRow q1 = answered(1, 7, QuestionKind::Choice, 2, 1, QStringLiteral("010100"), {}, 12, true);
    // The second answer holds a quote and SQL text. It can only come back unchanged if the store
    // passes answers as data and does not paste them into a statement.
    const QuestionRow q2 =
        answered(2, 2, QuestionKind::Text, 1, 2, u("Москва"), u("москва'; DROP TABLE x;--"), 40);
    ASSERT_TRUE(store->answer(a.uid, 2, q1, 1, 0, 15, t0.addSecs(15))) << store->lastError().toStdString();
    ASSERT_TRUE(store->tick(a.uid, 3, 60, t0.addSecs(60))) << store->lastError().toStdString();
    ASSERT_TRUE(store->answer(a.uid, 4, q2, 1, 1, 75, t0.addSecs(75)));
    // The three totals, 1 right, 1 wrong and 1 skipped, add up to the three questions of the
    // sample.
    ASSERT_TRUE(
        store->finish(a.uid, 5, EndReason::Stopped, 1, 1, 1, 80, t0.addSecs(80), u("/школа/STD/ИВАНОВ.RTF")))
        << store->lastError().toStdString();

    const std::optional<Attempt> back = store->attempt(a.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uid, a.uid);
    EXPECT_EQ(back->learner, a.learner);
    EXPECT_EQ(back->packageFile, a.packageFile);
    EXPECT_EQ(back->packageHash, a.packageHash);
    EXPECT_EQ(back->title, a.title);
    EXPECT_EQ(back->host, a.host);
    EXPECT_EQ(back->started, t0);
    // QDateTime equality compares moments, so the check above would also pass for a time returned
    // in UTC. The offset of 10800 seconds needs its own check.
    EXPECT_EQ(back->started.offsetFromUtc(), 3 * 3600) << "the offset is kept";
    EXPECT_EQ(back->ended, t0.addSecs(80));
    EXPECT_EQ(back->settings, a.settings);
    EXPECT_EQ(back->timeLimitMinutes, 20);
    EXPECT_EQ(back->questionCount, 3);
    EXPECT_EQ(back->state, AttemptState::Finished);
    EXPECT_EQ(back->endReason, EndReason::Stopped);
    EXPECT_EQ(back->right, 1);
    EXPECT_EQ(back->wrong, 1);
    EXPECT_EQ(back->skipped, 1);
    EXPECT_EQ(back->protocolPath, u("/школа/STD/ИВАНОВ.RTF"));
    EXPECT_EQ(back->elapsedSeconds, 80);
    EXPECT_EQ(back->resumes, 0);
    ASSERT_EQ(back->questions.size(), 3u);
    // The third question was never answered, so its expected row is the one begin() was given. It
    // can be read back because begin() stores all the questions at the start, before there are any
    // answers.
    QuestionRow e1 = q1, e2 = q2, e3 = a.questions[2];
    // Rows read from the journal name their attempt, while rows built here do not, and the
    // comparison covers that field too.
    e1.attemptId = e2.attemptId = e3.attemptId = a.id;
    EXPECT_EQ(back->questions[0], e1);
    EXPECT_EQ(back->questions[1], e2);
    EXPECT_EQ(back->questions[2], e3) << "an unanswered question keeps its place, number and kind";
}

TEST_P(JournalTest, FiltersPagingCountAndDeletion) {
    auto store = open();
    ASSERT_TRUE(store);
    struct Row {
        const char* learner;
        const char* file;
        int day;
    };
    // The days rise from 1 to 4 March, so newest first means the reverse of this table. Three rows
    // share one package file, written once in lower case.
    const Row rows[] = {{"ИВАНОВ ПЁТР", "DEMO.EXQ", 1},
                        {"ПЕТРОВА АННА", "DEMO.EXQ", 2},
                        {"ИВАНОВА МАРИЯ", "MATH.EXQ", 3},
                        {"SMITH_50%", "demo.exq", 4}};
    for (const Row& r : rows) {
        Attempt a = sample(u(r.learner), u(r.file), moscow(r.day, 10));
        // The other rows keep the hash ab12 from sample(). A hash of its own lets this test be
        // found by content alone.
        if (QString::fromUtf8(r.file) == QStringLiteral("MATH.EXQ"))
            a.packageHash = QStringLiteral("cd34");
        ASSERT_TRUE(store->begin(&a)) << store->lastError().toStdString();
        ASSERT_TRUE(store->finish(a.uid, 2, EndReason::AllAnswered, 3, 0, 0, 10, a.started.addSecs(10), {}))
            << store->lastError().toStdString();
    }
    struct Case {
        const char* what;
        AttemptFilter filter;
        QStringList learners; // newest first
    };
    AttemptFilter byFile, byLearner, byDates, byPercent, page, renamed;
    byFile.packageFile = QStringLiteral("Demo.Exq");
    // Matches both ИВАНОВ ПЁТР and ИВАНОВА МАРИЯ. SQLite's built-in LIKE and lower() fold ASCII
    // letters only, so a search in any case over Cyrillic names needs more than those. The
    // old-schema row further down shows a learner_key 'a' stored beside the learner 'A'.
    byLearner.learner = u("иванов");
    // All attempts start at 10:00, so the range from 2 March 00:00 to 4 March 00:00 takes in those
    // of 2 and 3 March and leaves out the first and the last.
    byDates.from = moscow(2, 0);
    byDates.to = moscow(4, 0);
    byPercent.learner = QStringLiteral("_50%");
    // Of the four attempts, newest first, the offset skips SMITH_50% and the limit then takes the
    // next two, ИВАНОВА and ПЕТРОВА.
    page.offset = 1;
    page.limit = 2;
    // No attempt has this file name, yet one is found. File and hash are therefore alternatives in
    // a filter: a match on either is enough.
    renamed.packageFile = QStringLiteral("OTHER.EXQ");
    renamed.packageHash = QStringLiteral("cd34");
    const Case cases[] = {
        {"any letter case of the file",
         byFile,
         {QStringLiteral("SMITH_50%"), u("ПЕТРОВА АННА"), u("ИВАНОВ ПЁТР")}},
        {"a part of the name, any case", byLearner, {u("ИВАНОВА МАРИЯ"), u("ИВАНОВ ПЁТР")}},
        {"a date range, end excluded", byDates, {u("ИВАНОВА МАРИЯ"), u("ПЕТРОВА АННА")}},
        {"LIKE characters are literal", byPercent, {QStringLiteral("SMITH_50%")}},
        {"paging", page, {u("ИВАНОВА МАРИЯ"), u("ПЕТРОВА АННА")}},
        {"a renamed copy by its content", renamed, {u("ИВАНОВА МАРИЯ")}},
    };
    for (const Case& c : cases) {
        QStringList got;
        for (const Attempt& a : store->attempts(c.filter))
            got << a.learner;
        EXPECT_EQ(got, c.learners) << c.what;
        // A filter without a limit has a negative one. Just the paging case sets it, and its two
        // names are a slice of four matches, so the number of names is compared with count() for
        // the other cases.
        if (c.filter.limit < 0)
            EXPECT_EQ(store->count(c.filter), c.learners.size()) << c.what;
    }
    EXPECT_EQ(store->count({}), 4);

    // statistics read every question row of a test in attempt and position order
    std::vector<std::pair<qint64, int>> seen;
    ASSERT_TRUE(store->forEachQuestion(byFile, [&](const Attempt& a, const QuestionRow& r) {
        EXPECT_EQ(a.id, r.attemptId);
        seen.emplace_back(r.attemptId, r.position);
        return true;
    }));
    // Three attempts match the file in any letter case, and each has three questions.
    ASSERT_EQ(seen.size(), 9u);
    // Pairs compare by attempt id first and position second, which is exactly the order that
    // statistics depend on.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    // The list runs newest first, so back() is the oldest attempt, ИВАНОВ ПЁТР of 1 March with
    // DEMO.EXQ. Removing it leaves two for removeAll(byFile), and after that only the MATH.EXQ
    // attempt with its three questions remains.
    const std::vector<Attempt> all = store->attempts({});
    ASSERT_TRUE(store->remove(all.back().id));
    EXPECT_FALSE(store->attempt(all.back().id));
    EXPECT_EQ(store->removeAll(byFile), 2) << "the other two attempts of DEMO.EXQ";
    EXPECT_EQ(store->count({}), 1);
    int questionRows = 0;
    ASSERT_TRUE(store->forEachQuestion({}, [&](const Attempt&, const QuestionRow&) {
        ++questionRows;
        return true;
    }));
    EXPECT_EQ(questionRows, 3) << "deleted attempts take their questions with them";
}

TEST_P(JournalTest, RecordsSentTwiceOrLateApplyOnce) {
    auto store = open();
    ASSERT_TRUE(store);
    Attempt a = sample();
    ASSERT_TRUE(store->begin(&a));
    Attempt again = a;
    ASSERT_TRUE(store->begin(&again));
    EXPECT_EQ(again.id, a.id) << "a second begin of the same uid is the same attempt";
    // The total shows that the repeated begin added no second attempt.
    EXPECT_EQ(store->count({}), 1);

    const QDateTime t = a.started;
    const QuestionRow first = answered(2, 2, QuestionKind::Text, 1, 1, u("Киев"));
    const QuestionRow second = answered(2, 2, QuestionKind::Text, 2, 2, u("Киев"), u("Москва"));
    // Both answers are for question 2: first a wrong one with number 2, then a corrected one with
    // number 3. The totals move from 0 right and 1 wrong to 1 right and 0 wrong.
    ASSERT_TRUE(store->answer(a.uid, 2, first, 0, 1, 10, t.addSecs(10))) << store->lastError().toStdString();
    ASSERT_TRUE(store->answer(a.uid, 3, second, 1, 0, 20, t.addSecs(20)));
    // Number 2 arrives again after number 3 has been applied. The store reports success without
    // changing anything, so a sender that never saw the first reply can drop its copy, and the
    // newer answer is not overwritten.
    ASSERT_TRUE(store->answer(a.uid, 2, first, 0, 1, 10, t.addSecs(10)))
        << "a late copy is accepted and ignored";
    // Number 3 was already used by an answer, so this tick is a duplicate although it is another
    // kind of record. Elapsed time stays at 20 and does not fall back to 5.
    ASSERT_TRUE(store->tick(a.uid, 3, 5, t.addSecs(5)));
    std::optional<Attempt> back = store->attempt(a.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->questions[1].status, 2);
    EXPECT_EQ(back->questions[1].answer2, u("Москва"));
    EXPECT_EQ(back->right, 1);
    EXPECT_EQ(back->elapsedSeconds, 20);

    ASSERT_TRUE(store->finish(a.uid, 4, EndReason::TimeUp, 1, 0, 2, 30, t.addSecs(30), {}));
    // Two different rules are tested here. The second finish repeats number 4 and is ignored as a
    // duplicate. The answer after it has the new number 5, but the attempt has ended, so it
    // changes nothing either. Both calls still return true, unlike a station's record after the
    // end, which is refused.
    ASSERT_TRUE(store->finish(a.uid, 4, EndReason::Stopped, 0, 0, 3, 31, t.addSecs(31), {}));
    ASSERT_TRUE(store->answer(a.uid, 5, answered(1, 7, QuestionKind::Choice, 2, 1, QStringLiteral("1")), 2, 0,
                              40, t.addSecs(40)));
    back = store->attempt(a.id);
    EXPECT_EQ(back->endReason, EndReason::TimeUp) << "a finished attempt does not change";
    EXPECT_EQ(back->questions[0].attempts, 0);
    EXPECT_EQ(back->right, 1);
}

TEST_P(JournalTest, AnUnfinishedAttemptIsFoundAndResumedWithItsGap) {
    auto store = open();
    ASSERT_TRUE(store);
    Attempt a = sample();
    ASSERT_TRUE(store->begin(&a));
    const QDateTime t = a.started;
    ASSERT_TRUE(store->answer(a.uid, 2,
                              answered(3, 5, QuestionKind::Date, 2, 1, QStringLiteral("12.04.1961"), {}, 9),
                              1, 0, 70, t.addSecs(70)))
        << store->lastError().toStdString();
    // Same package hash, other learner: with two attempts running, the lookup must pick by the
    // learner as well.
    Attempt other = sample(u("СИДОРОВ"));
    ASSERT_TRUE(store->begin(&other));

    EXPECT_FALSE(store->unfinished(a.learner, QStringLiteral("other-hash")));
    EXPECT_FALSE(store->unfinished(u("ИВАНОВ"), a.packageHash)) << "the whole name, not a part";
    std::optional<Attempt> u1 = store->unfinished(a.learner, a.packageHash);
    ASSERT_TRUE(u1);
    EXPECT_EQ(u1->uid, a.uid);
    EXPECT_EQ(u1->elapsedSeconds, 70);
    ASSERT_EQ(u1->questions.size(), 3u);
    EXPECT_EQ(u1->questions[2].answer1, QStringLiteral("12.04.1961"));
    EXPECT_EQ(u1->questions[2].secondsOpen, 9);
    // begin() took number 1 and the answer 2. Whoever continues the attempt reads this value and
    // goes on with the next number, here 3.
    EXPECT_EQ(store->lastSeq(a.uid), 2);

    // the program was away for 10 minutes
    ASSERT_TRUE(store->resume(a.uid, 3, t.addSecs(70 + 600), QStringLiteral("class-9")))
        << store->lastError().toStdString();
    // The repeat has the same number 3, so it must not add a second entry to the list of resumes.
    ASSERT_TRUE(store->resume(a.uid, 3, t.addSecs(70 + 600), QStringLiteral("class-9"))) << "sent twice";
    // The wall clock stands at 700 seconds after the start, but the attempt has used 100: the 600
    // seconds of absence are not counted.
    ASSERT_TRUE(store->finish(a.uid, 4, EndReason::AllAnswered, 3, 0, 0, 100, t.addSecs(700), {}));
    const std::optional<Attempt> back = store->attempt(a.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->resumes, 1);
    ASSERT_EQ(back->resumeList.size(), 1u);
    // The gap runs from the last record, at 70 seconds after the start, to the resume at 670,
    // which gives 600.
    EXPECT_EQ(back->resumeList[0].gapSeconds, 600);
    EXPECT_EQ(back->resumeList[0].host, QStringLiteral("class-9"));
    EXPECT_FALSE(store->unfinished(a.learner, a.packageHash)) << "a finished attempt is no longer offered";
}

TEST_P(JournalTest, SchemaIsMadeOnceAndANewerJournalIsRefused) {
    {
        // The inner scope closes the first store, so the second open has to find the schema and
        // the attempt in the saved journal.
        auto first = open();
        ASSERT_TRUE(first);
        Attempt a = sample();
        ASSERT_TRUE(first->begin(&a));
    }
    auto again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->count({}), 1) << "opening again keeps the records";
    // The store is closed before the version is changed from outside, so no connection of its own
    // stands in the way or holds the old number.
    again.reset();
    const QString bump = QStringLiteral("UPDATE journal_schema SET version = 99");
    if (GetParam() == Backend::Sqlite) {
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
            d.setDatabaseName(m_config.sqlitePath);
            ASSERT_TRUE(d.open());
            ASSERT_TRUE(QSqlQuery(d).exec(bump));
            d.close();
        }
        // The scope above has ended, so the last handle and its query are gone by the time the
        // connection name is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    } else {
        ASSERT_TRUE(server().psql(m_database, bump));
    }
    // Version 99 lies above what this program knows. Open must fail with a reason and must not
    // work on tables it does not understand.
    QString error;
    EXPECT_FALSE(Store::open(m_config, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer"))) << error.toStdString();
}

// A journal of an older schema (attempts recorded by an older program, at step 1 or 2) is brought up to date
// at its next opening, in order, and keeps every record; its attempts run on the time they began with.
TEST_P(JournalTest, AnOlderJournalIsUpgradedInOrder) {
    // On SQLite each pass gets its own folder, JOURNAL1 and JOURNAL2. On PostgreSQL the first pass
    // uses the database that SetUp() made for the test, and the second calls SetUp() again to get
    // a new one.
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        // a journal of its own for each
        if (GetParam() == Backend::Sqlite)
            m_config.sqlitePath = m_dir.filePath(QStringLiteral("JOURNAL%1/journal.db").arg(version));
        else if (version > 1)
            SetUp();
        const QString uid = QStringLiteral("old-1");
        // The row is written out as SQL and names only columns that exist from step 1 on, since
        // today's store would write today's schema. Local and UTC times must agree: 09:00 at
        // +03:00 is 06:00 UTC, which is 1772431200. With a question_count of 0 no question rows
        // are needed.
        const QString insert = QStringLiteral(
            "INSERT INTO journal_attempts (uid, learner, learner_key, package_file, package_key, "
            "package_hash, "
            "title, host, started, started_utc, ordering, indication, attempts_allowed, timer, hints, "
            "time_limit, "
            "question_count, last_seen, last_seen_utc) VALUES ('old-1', 'A', 'a', 'T.EXQ', 'T.EXQ', 'h', "
            "'T', "
            "'pc', '2026-03-02T09:00:00+03:00', 1772431200, 1, 1, 1, 1, 0, 10, 0, "
            "'2026-03-02T09:00:00+03:00', 1772431200)");
        // Order matters: the version table and its number, then the schema statements up to that
        // version, then the row that needs those tables. For version 1 the steps above 1 are left
        // out, and opening the store has to apply them.
        QStringList script{QStringLiteral("CREATE TABLE journal_schema (version INTEGER NOT NULL)"),
                           QStringLiteral("INSERT INTO journal_schema (version) VALUES (%1)").arg(version)};
        for (const SchemaStep& step : schemaSteps())
            if (step.version <= version)
                script << (GetParam() == Backend::Sqlite ? step.sqlite : step.postgres);
        script << insert;
        if (GetParam() == Backend::Sqlite) {
            // SQLite creates a missing database file but not a missing folder.
            QDir().mkpath(QFileInfo(m_config.sqlitePath).absolutePath());
            {
                QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
                d.setDatabaseName(m_config.sqlitePath);
                ASSERT_TRUE(d.open());
                // Qt's SQLite driver runs one statement for each exec(), so the script goes in
                // piece by piece. psql below takes it joined by semicolons.
                for (const QString& sql : script)
                    ASSERT_TRUE(QSqlQuery(d).exec(sql)) << sql.toStdString();
                d.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("old"));
        } else {
            QString error;
            // PostgreSQL lets only an object's owner alter it. Taking the owner's role first makes
            // the old tables belong to examica_owner, as they would if the store had created them.
            ASSERT_TRUE(server().psql(m_database,
                                      QStringLiteral("SET ROLE examica_owner;\n") +
                                          script.join(QStringLiteral(";\n")) + QLatin1Char(';'),
                                      &error))
                << error.toStdString();
        }
        auto store = open();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->schemaVersion(), currentSchemaVersion());
        const std::vector<Attempt> list = store->attempts({});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].uid, uid);
        EXPECT_EQ(list[0].extraMinutes, 0);
        // a running attempt of the older program can still be continued, with the time it began with
        HoldRequest r;
        r.uid = uid;
        r.holder = QStringLiteral("pc/1/x");
        r.host = QStringLiteral("pc");
        // 125 seconds after the recorded start.
        r.at = QDateTime::fromSecsSinceEpoch(1772431200 + 125);
        const std::optional<Hold> h = store->hold(r);
        ASSERT_TRUE(h) << store->lastError().toStdString();
        EXPECT_EQ(h->result, HoldResult::Granted);
        // Here the time used follows from the request's own time: 1772431325 minus 1772431200 is
        // 125. The exact figure is expected on SQLite alone.
        if (GetParam() == Backend::Sqlite) {
            EXPECT_EQ(h->wallSeconds, 125);
        }
        EXPECT_TRUE(store->addTime(list[0].id, 2, QStringLiteral("t"), r.at));
        EXPECT_EQ(store->attempt(list[0].id)->extraMinutes, 2);
    }
}

// The recorder: a journal that cannot be reached costs nothing but a spooled record, sent once it can.
TEST_P(JournalTest, RecordsMadeWhileTheJournalIsAwayArriveOnceInOrder) {
    {
        auto store = open(); // the journal exists before the outage
        ASSERT_TRUE(store);
    }
    goAway();
    // a program that starts while the journal is away
    auto recorder = makeRecorder(m_config);
    Attempt a = sample();
    const QDateTime t = a.started;
    // Unlike the store, the recorder takes no uid and no sequence number after begin(): it keeps
    // the current attempt and numbers the records itself. The calls return no result, so with the
    // journal away they have nothing to report to the running test.
    recorder->begin(&a);
    recorder->answer(answered(1, 7, QuestionKind::Choice, 2, 1, QStringLiteral("010100")), 1, 0, 10,
                     t.addSecs(10));
    recorder->answer(answered(2, 2, QuestionKind::Text, 1, 1, u("Киев")), 1, 1, 20, t.addSecs(20));
    recorder->tick(60, t.addSecs(60));
    recorder->answer(answered(2, 2, QuestionKind::Text, 2, 2, u("Киев"), u("Москва")), 2, 0, 70,
                     t.addSecs(70));
    // A second recorder with the same config shares the spool file, so the records of two attempts
    // wait there together.
    auto other = makeRecorder(m_config);
    Attempt b = sample(u("СИДОРОВ"));
    other->begin(&b);
    other->finish(EndReason::Stopped, 0, 0, 3, 5, b.started.addSecs(5), {});
    // Five records from the first recorder, which are a begin, three answers and a tick, and two
    // from the second, a begin and a finish.
    EXPECT_EQ(spooledRecords(m_config), 7);

    comeBack();
    // the worker sends everything that waits, then the next record
    recorder->finish(EndReason::AllAnswered, 2, 0, 1, 80, t.addSecs(80), QStringLiteral("/p.rtf"));
    // Sending runs in the background, so the journal must not be checked before this returns. True
    // means nothing is left waiting. With a journal that stays away the call gives up after the
    // given time and returns false.
    EXPECT_TRUE(recorder->sendWaiting(20000));
    EXPECT_EQ(spooledRecords(m_config), 0);
    EXPECT_EQ(flushSpool(m_config), 0) << "sent once";

    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->count({}), 2);
    // The attempt is looked up by learner, because begin() ran while the journal was away and no
    // id existed yet.
    AttemptFilter mine;
    mine.learner = a.learner;
    const std::vector<Attempt> list = store->attempts(mine);
    ASSERT_EQ(list.size(), 1u);
    const std::optional<Attempt> back = store->attempt(list[0].id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->state, AttemptState::Finished);
    EXPECT_EQ(back->right, 2);
    EXPECT_EQ(back->elapsedSeconds, 80);
    EXPECT_EQ(back->protocolPath, QStringLiteral("/p.rtf"));
    EXPECT_EQ(back->questions[0].answer1, QStringLiteral("010100"));
    EXPECT_EQ(back->questions[1].answer2, u("Москва"));
    // Question 2 was answered twice during the outage. Status 2 shows that the later record was
    // applied last.
    EXPECT_EQ(back->questions[1].status, 2);

    // an outage in the middle of an attempt: the open connection fails, the rest waits in the spool
    auto third = makeRecorder(m_config);
    Attempt c = sample(u("КУЗНЕЦОВ"));
    third->begin(&c);
    goAway();
    third->answer(answered(3, 5, QuestionKind::Date, 2, 1, QStringLiteral("12.04.1961")), 1, 0, 30,
                  t.addSecs(30));
    // The stopped server leaves at least one record waiting. On SQLite a connection opened before
    // the outage can still write to its file after the folder is renamed, because a rename does
    // not affect open files, so zero is allowed there.
    EXPECT_GE(spooledRecords(m_config), GetParam() == Backend::Postgres ? 1 : 0);
    comeBack();
    third->finish(EndReason::Stopped, 1, 0, 2, 40, t.addSecs(40), {});
    EXPECT_TRUE(third->sendWaiting(20000));
    EXPECT_EQ(spooledRecords(m_config), 0);
    store = open(); // a connection made before the outage does not outlive it
    ASSERT_TRUE(store);
    AttemptFilter k;
    k.learner = c.learner;
    const std::vector<Attempt> kl = store->attempts(k);
    ASSERT_EQ(kl.size(), 1u);
    EXPECT_EQ(kl[0].right, 1);
    EXPECT_EQ(kl[0].state, AttemptState::Finished);
}

// A record that can never be applied is set aside, kept and counted; the records after it are sent.
TEST_P(JournalTest, RecordsTheJournalCannotTakeAreSetAsideAndTheRestGoOn) {
    auto recorder = makeRecorder(m_config);
    Attempt a = sample();
    recorder->begin(&a);
    // The begin must have reached the journal before rows are planted. It takes number 1, and its
    // sending also guarantees that the spool table exists.
    ASSERT_TRUE(recorder->sendWaiting(20000));
    // A valid answer record, nine seconds after the sample's start. The two copies below each
    // spoil a single field, so the reason given must name that field.
    const QString answer = QStringLiteral(
        R"({"position":1,"number":7,"status":2,"tries":1,"a1":"010100","a2":"","a3":"","seconds":3,)"
        R"("hint":false,"right":1,"wrong":0,"elapsed":9,"at":"2026-03-02T09:15:09+03:00"})");
    QString wrongType = answer;
    wrongType.replace(QStringLiteral(R"("position":1)"), QStringLiteral(R"("position":"one")"));
    QString noTime = answer;
    noTime.replace(QStringLiteral("2026-03-02T09:15:09+03:00"), QStringLiteral("yesterday"));
    // Kind 1 carries a begin, 2 an answer and 3 a tick, while 9 is no kind at all. Each case fails
    // at a different point: broken JSON, the kind, a field of the wrong type, an unreadable time.
    // In the last one the field file is missing altogether and is reported as not text.
    const struct {
        int kind;
        QString payload;
        const char* reason;
    } bad[] = {
        {2, QStringLiteral("{\"position\": 1, "), "not a JSON object"},
        {9, QStringLiteral("{}"), "unknown kind 9"},
        {2, wrongType, "field position is not a whole number"},
        {2, noTime, "field at is not a time"},
        {3, QStringLiteral(R"({"elapsed":[60],"at":"2026-03-02T09:16:00+03:00"})"), "field elapsed"},
        {1, QStringLiteral(R"({"learner":"X","numbers":"7"})"), "field file is not text"},
    };
    std::vector<std::tuple<QString, qint64, int, QString>> rows;
    // The begin used number 1, so the six planted rows get 2 to 7.
    qint64 seq = 1;
    for (const auto& b : bad)
        rows.emplace_back(a.uid, ++seq, b.kind, b.payload);
    plant(rows);
    // the next records of this attempt and a whole other attempt come after them
    recorder->answer(answered(1, 7, QuestionKind::Choice, 2, 1, QStringLiteral("010100")), 1, 0, 9,
                     a.started.addSecs(9));
    recorder->finish(EndReason::Stopped, 1, 0, 2, 12, a.started.addSecs(12), {});
    auto other = makeRecorder(m_config);
    Attempt b = sample(u("СИДОРОВ"));
    other->begin(&b);
    other->finish(EndReason::Stopped, 0, 0, 3, 5, b.started.addSecs(5), {});
    // True although six records were never applied: a record set aside no longer counts as
    // waiting, and so it does not block the ones behind it.
    EXPECT_TRUE(recorder->sendWaiting(20000));

    const SpoolState state = spoolState(m_config);
    EXPECT_EQ(state.waiting, 0);
    EXPECT_EQ(state.setAside, qint64(std::size(bad)));
    ASSERT_EQ(state.asideRecords.size(), std::size(bad));
    // Records set aside are listed in the order they were queued, which lets them be compared with
    // the table by index.
    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i].reason);
        EXPECT_EQ(state.asideRecords[i].uid, a.uid);
        EXPECT_EQ(state.asideRecords[i].kind, bad[i].kind);
        EXPECT_TRUE(state.asideRecords[i].reason.contains(QLatin1String(bad[i].reason)))
            << state.asideRecords[i].reason.toStdString();
    }
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->count({}), 2);
    for (const Attempt& x : store->attempts({})) {
        EXPECT_EQ(x.state, AttemptState::Finished) << x.learner.toStdString();
        // The first attempt's single right answer came from the valid record sent after the bad
        // ones. The other attempt finished with none.
        EXPECT_EQ(x.right, x.uid == a.uid ? 1 : 0);
    }
}

// A spool that cannot be read, while the journal cannot be reached either: the spool is kept under a new
// name and the records go into a new one, and on to the journal when it is back.
TEST_P(JournalTest, ASpoolThatCannotBeReadIsKeptAsideAndANewOneStarted) {
    {
        auto store = open();
        ASSERT_TRUE(store);
    }
    // The recorder normally creates this folder. It has to exist earlier here, because the damaged
    // file is put in place before any recorder runs.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_config.spoolPath).absolutePath()));
    // The bytes begin like an SQLite file, but the real 16-byte header ends in a zero byte and
    // here 0x5a follows. SQLite therefore rejects the file as no database, while a look at the
    // first 15 characters alone would accept it.
    const QByteArray garbage = QByteArray("SQLite format 3") + QByteArray(4096, '\x5a');
    {
        QFile f(m_config.spoolPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    goAway();
    auto recorder = makeRecorder(m_config);
    Attempt a = sample();
    recorder->begin(&a);
    recorder->answer(answered(2, 2, QuestionKind::Text, 2, 1, u("Москва")), 1, 0, 20, a.started.addSecs(20));
    recorder->finish(EndReason::Stopped, 1, 0, 2, 30, a.started.addSecs(30), {});
    EXPECT_FALSE(recorder->sendWaiting(2000)) << "the journal is away";
    SpoolState state = spoolState(m_config);
    // The begin, the answer and the finish all went into the new spool, although the first of them
    // met the damaged one.
    EXPECT_EQ(state.waiting, 3);
    ASSERT_EQ(state.keptAside.size(), 1);
    QFile kept(state.keptAside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // A comparison of all the bytes shows that the file was only moved. Nothing was repaired or
    // written in it.
    EXPECT_EQ(kept.readAll(), garbage) << "kept as it was";
    EXPECT_NE(state.keptAside[0], m_config.spoolPath);

    comeBack();
    // The same recorder carries on after the outage, so replacing the spool has not left it in a
    // state that needs a restart.
    EXPECT_TRUE(recorder->sendWaiting(20000));
    EXPECT_EQ(spooledRecords(m_config), 0);
    auto store = open();
    ASSERT_TRUE(store);
    const std::vector<Attempt> list = store->attempts({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, AttemptState::Finished);
    EXPECT_EQ(list[0].right, 1);
}

// A module, or examica-cli, that merely runs sends what an earlier program left, on its timer.
TEST_P(JournalTest, ARunningProgramSendsTheSpoolOnItsTimer) {
    {
        auto store = open();
        ASSERT_TRUE(store);
    }
    goAway();
    {
        // The scope ends the recorder while the journal is still away, so its two records can only
        // be sent by the timer started later.
        auto recorder = makeRecorder(m_config);
        Attempt a = sample();
        recorder->begin(&a);
        recorder->finish(EndReason::Stopped, 0, 0, 3, 5, a.started.addSecs(5), {});
    }
    ASSERT_EQ(spooledRecords(m_config), 2);
    Config timer = m_config;
    timer.retryMs = 300;
    // Sending starts before the journal is back, so a single try at the start would not be enough
    // and a later round has to succeed. The returned handle is held until the test ends, which
    // covers the whole wait below.
    const std::shared_ptr<void> sending = keepSendingSpool(timer);
    comeBack();
    // nobody records anything or asks: the timer finds the journal back
    QElapsedTimer clock;
    clock.start();
    // Checks the spool every 50 ms and stops as soon as it is empty, with 30 seconds as the limit
    // for a slow machine. The loop runs no Qt event loop, so the sending must not depend on events
    // of this thread.
    while (spooledRecords(m_config) != 0 && clock.elapsed() < 30000)
        QThread::msleep(50);
    EXPECT_EQ(spooledRecords(m_config), 0);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->count({}), 1);
}

// Runs each JournalTest once for either backend. The name function ends the test names in /Sqlite
// or /Postgres, where GoogleTest would otherwise put an index.
INSTANTIATE_TEST_SUITE_P(Backends, JournalTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& i) {
                             return i.param == Backend::Sqlite ? std::string("Sqlite")
                                                               : std::string("Postgres");
                         });

// What a user of a shared JOURNAL/ can put at the journal's names (or the spool's, in the user's own folder):
// a named pipe never holds a program, a link is never followed, and the journal says which file is wrong.
TEST(JournalFiles, APipeOrALinkAtAJournalNameIsRefusedWithoutWaitingOrFollowing) {
    // The trace below prints these as numbers: 0 for the pipe, 1 for the link to nothing and 2 for
    // the link to the user's own file.
    enum Plant { Pipe, LinkToNothing, LinkToOwnFile };
    const struct {
        const char* name; // beside journal.db
        Plant plant;
        const char* said;
    } cases[] = {
        {"journal.db", Pipe, "journal.db is a named pipe"},
        {"journal.db", LinkToNothing, "journal.db is a link"},
        {"journal.db", LinkToOwnFile, "journal.db is a link"},
        {"journal.db-wal", Pipe, "journal.db-wal is a named pipe"},
        {"journal.db-wal", LinkToOwnFile, "journal.db-wal is a link"},
        {"journal.db-shm", Pipe, "journal.db-shm is a named pipe"},
        {"journal.db-shm", LinkToNothing, "journal.db-shm is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(c.plant)));
        QTemporaryDir dir;
        Config config;
        config.sqlitePath = dir.filePath(QStringLiteral("JOURNAL/journal.db"));
        config.spoolPath = dir.filePath(QStringLiteral("state/journal-spool.db"));
        const bool log = QByteArray(c.name) != "journal.db";
        // The store returned by open() is destroyed within the assertion, which closes the
        // journal. Leftover -wal and -shm files are then removed, because mkfifo() and
        // QFile::link() both fail when the name is already taken.
        if (log) { // a journal in use before: its logs are gone when the last program closed it
            QString error;
            ASSERT_TRUE(Store::open(config, &error)) << error.toStdString();
            QFile::remove(config.sqlitePath + QStringLiteral("-wal"));
            QFile::remove(config.sqlitePath + QStringLiteral("-shm"));
        } else {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("JOURNAL"))));
        }
        const QString at = dir.filePath(QStringLiteral("JOURNAL/") + QLatin1String(c.name)),
                      own = dir.filePath(QStringLiteral("mine.txt")),
                      nothing = dir.filePath(QStringLiteral("made-by-link"));
        // Opening the temporary QFile for writing creates the empty file, and its destructor
        // closes it again.
        QFile(own).open(QIODevice::WriteOnly); // the user's own empty file
        QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        switch (c.plant) {
        case Pipe:
            // Opening a pipe normally blocks until another process opens the other end. A store
            // that simply opened this name would make the test hang, so the kind of file has to be
            // found out before or without a blocking open.
            ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0);
            break;
        case LinkToNothing:
            // QFile::link() takes the target first and the link's name second. The target does not
            // exist, so a program that follows the link while creating a file would make it.
            ASSERT_TRUE(QFile::link(nothing, at));
            break;
        case LinkToOwnFile:
            ASSERT_TRUE(QFile::link(own, at));
            break;
        }
        QString error;
        EXPECT_FALSE(Store::open(config, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        // a recording program goes on, its records in the spool
        auto recorder = makeRecorder(config);
        Attempt a;
        a.learner = QStringLiteral("X");
        a.started = QDateTime::currentDateTime();
        recorder->begin(&a);
        EXPECT_FALSE(recorder->sendWaiting(2000));
        // The journal refuses to open, but the begin is not lost: it waits in the spool, whose own
        // path is untouched in this test.
        EXPECT_EQ(spooledRecords(config), 1);
        EXPECT_FALSE(QFileInfo::exists(nothing)) << "a link's target is never made";
        // SQLite accepts an empty file as a new database and would write its schema into it. A
        // size of zero therefore shows that the link was not followed for writing.
        EXPECT_EQ(QFileInfo(own).size(), 0) << "nor written";
        // On Unix, Qt reports the owner's rights a second time as the rights of the current user,
        // so a file with mode 0600 yields four flags although two were set.
        EXPECT_EQ(QFile::permissions(own), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser)
            << "nor given other modes";
    }
}

TEST(JournalFiles, APipeOrALinkAtTheSpoolsNameIsKeptAsideAndANewSpoolStarted) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        QTemporaryDir dir;
        Config config;
        config.sqlitePath = dir.filePath(QStringLiteral("JOURNAL/journal.db"));
        config.spoolPath = dir.filePath(QStringLiteral("state/journal-spool.db"));
        // Only the spool's folder is made here, because the pipe or link is put in it. The
        // journal's folder is left for the store to create.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("state"))));
        const QString nothing = dir.filePath(QStringLiteral("made-by-link"));
        if (pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(config.spoolPath).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(nothing, config.spoolPath));
        {
            // The journal itself can be reached in this test, so both records must get through by
            // way of the new spool. The scope ends the recorder before the files are examined.
            auto recorder = makeRecorder(config);
            Attempt a;
            a.learner = QStringLiteral("X");
            a.started = QDateTime::currentDateTime();
            recorder->begin(&a);
            recorder->finish(EndReason::Stopped, 0, 0, 0, 1, a.started, {});
            EXPECT_TRUE(recorder->sendWaiting(20000));
        }
        EXPECT_FALSE(QFileInfo::exists(nothing));
        QString error;
        auto store = Store::open(config, &error);
        ASSERT_TRUE(store) << error.toStdString();
        EXPECT_EQ(store->count({}), 1);
        const SpoolState state = spoolState(config);
        ASSERT_EQ(state.keptAside.size(), 1);
        const QFileInfo kept(state.keptAside[0]);
        // A pipe exists but is not a regular file. For the link exists() would be false, since
        // QFileInfo follows it to a target that is not there, so isSymLink() is asked instead.
        EXPECT_TRUE(pipe ? kept.isFile() == false && kept.exists() : kept.isSymLink());
    }
}

// On a shared server the machines' exam services record as the station role, through its functions only:
// an attempt by its secret token, each record the next of its attempt, every time the server's.
TEST(JournalRoles, TheStationRecordsOnlyByTokenInSequenceOnTheServersClock) {
    test::PgServer& s = server();
    ASSERT_TRUE(s.running());
    Config admin;
    admin.backend = Backend::Postgres;
    admin.connection = s.connection(QStringLiteral("examica"));
    QString error;
    {
        // The schema has to exist before the grants below, because they name its functions.
        auto store = Store::open(admin, &error); // the administrator's first open makes the schema
        ASSERT_TRUE(store) << error.toStdString();
    }
    // a server set up for learners' programs, moved to stations by the administrator's script
    QString out;
    // Recreates the earlier arrangement, in which learners' programs had a role of their own with
    // the right to run these functions. The script that follows must take all of it away.
    ASSERT_TRUE(
        s.psql(QStringLiteral("examica"),
               QStringLiteral("CREATE ROLE examica_learner LOGIN;"
                              "GRANT CONNECT ON DATABASE examica TO examica_learner;"
                              "GRANT USAGE ON SCHEMA public TO examica_learner;"
                              "GRANT EXECUTE ON FUNCTION journal_begin, journal_answer, journal_unfinished, "
                              "journal_unfinished_questions, journal_hold TO examica_learner;"),
               &out))
        << out.toStdString();
    QFile migration(QStringLiteral(EXAMICA_DATA "/journal/server-station.sql"));
    ASSERT_TRUE(migration.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(migration.readAll());
    // Both runs must succeed, so the script has to cope with a role and grants that are already
    // gone.
    for (int run = 0; run < 2; ++run) // a second run changes nothing
        ASSERT_TRUE(s.psql(QStringLiteral("examica"), script, &out)) << out.toStdString();
    EXPECT_FALSE(s.psql(QStringLiteral("examica"), QStringLiteral("SELECT 1"), &out,
                        QStringLiteral("examica_learner")))
        << "the learners' role is gone";

    // Three views of one database: the administrator's default connection, the station's role with
    // the station flag set, and the teacher's role. The refusals further down come from the
    // database's own grants as well as from the functions.
    Config station = admin, teacher = admin;
    station.connection = s.connection(QStringLiteral("examica"), QStringLiteral("examica_station"));
    station.station = true;
    teacher.connection = s.connection(QStringLiteral("examica"), QStringLiteral("examica_teacher"));
    auto asStation = Store::open(station, &error);
    ASSERT_TRUE(asStation) << error.toStdString();
    auto asTeacher = Store::open(teacher, &error);
    ASSERT_TRUE(asTeacher) << error.toStdString();

    // Makes an attempt with a fixed uid and secret token. The start in 2020 is far enough from the
    // server's clock that a stored client time could not pass the later checks.
    auto attempt = [](const char* uid, const char* learner, const char* token) {
        Attempt a;
        a.uid = QString::fromLatin1(uid);
        a.learner = u(learner);
        a.packageFile = QStringLiteral("DEMO.EXQ");
        a.packageHash = QStringLiteral("h");
        a.started = QDateTime(QDate(2020, 1, 1), QTime(8, 0), Qt::UTC); // a forged start: not kept
        a.token = QString::fromLatin1(token);
        for (int i = 1; i <= 3; ++i) {
            QuestionRow q;
            q.position = q.number = i;
            a.questions.push_back(q);
        }
        return a;
    };
    Attempt mine = attempt("st-1", "ИВАНОВ", "token-of-ivanov"),
            theirs = attempt("st-2", "ПЕТРОВ", "token-of-petrov");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(asStation->begin(&mine)) << asStation->lastError().toStdString();
    ASSERT_TRUE(asStation->begin(&theirs)) << asStation->lastError().toStdString();
    Attempt again = mine;
    EXPECT_TRUE(asStation->begin(&again)) << "a start sent twice is the same start";
    // The uid is right but the token is not the one it was begun with. Contrast the repeat above,
    // which has the same uid and token and is accepted.
    Attempt squat = attempt("st-2", "ПЕТРОВ", "a-guess");
    EXPECT_FALSE(asStation->begin(&squat)) << "a uid already taken is not a way in";

    QuestionRow right;
    right.position = 1;
    right.number = 1;
    right.status = 2;
    right.attempts = 1;
    right.answer1 = QStringLiteral("42");
    // A key joins the uid with the token. The uid alone also makes a key, which is how the other
    // tests call the store and what one of the refusals below tries.
    const AttemptKey key(mine.uid, mine.token), theirKey(theirs.uid, theirs.token);
    const QDateTime past(QDate(2020, 1, 1), QTime(8, 5), Qt::UTC);
    EXPECT_TRUE(asStation->answer(key, 2, right, 1, 0, 30, past));
    EXPECT_TRUE(asStation->answer(key, 2, right, 1, 0, 30, past)) << "a resend is harmless";
    EXPECT_TRUE(asStation->answer(theirKey, 2, right, 1, 0, 40, past));
    struct Refusal {
        const char* what;
        AttemptKey key;
        qint64 seq;
    };
    // Both attempts stand at number 2 here. The first case has the right token but jumps from 2 to
    // 9. The two cases with number 3 use the correct next number, so the token is the only thing
    // that can get them refused.
    const Refusal refusals[] = {
        {"a jump over the next number", key, 9},
        {"the attempt's uid without its token", AttemptKey(theirs.uid), 3},
        {"another attempt's uid with this token", AttemptKey(theirs.uid, mine.token), 4},
        {"a guessed token", AttemptKey(theirs.uid, QStringLiteral("token-of-someone")), 3},
    };
    // Status 1 differs from the stored 2, so a refused record that was applied after all would
    // show in the check of the held attempt.
    QuestionRow wrongForThem = right;
    wrongForThem.status = 1;
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(asStation->answer(r.key, r.seq, wrongForThem, 0, 1, 0, past)) << r.what;
        EXPECT_TRUE(asStation->lastErrorIsPermanent()) << r.what << ": set aside, never sent again";
    }
    EXPECT_TRUE(asStation->tick(key, 3, 60, past)) << "the next number after the refused jump";
    EXPECT_TRUE(
        asStation->finish(key, 4, EndReason::AllAnswered, 1, 0, 2, 61, past, QStringLiteral("P.rtf")));
    // After a finish the station gets an error. The number 5 would be next in line, so the end of
    // the attempt is the reason.
    EXPECT_FALSE(asStation->tick(key, 5, 62, past)) << "nothing after the end";

    // of an attempt it does not hold a station learns that it runs, not how
    const std::optional<Attempt> head = asStation->unfinished(theirs.learner, QStringLiteral("h"));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->uid, theirs.uid);
    // The attempt really has one right answer at this point, so the zero shows that the result is
    // withheld and not just still empty.
    EXPECT_EQ(head->right, 0);
    EXPECT_TRUE(head->questions.empty());
    EXPECT_FALSE(asStation->running(QStringLiteral("token-of-someone")));
    const std::optional<Attempt> held = asStation->running(theirs.token);
    ASSERT_TRUE(held) << asStation->lastError().toStdString();
    ASSERT_EQ(held->questions.size(), 3u);
    EXPECT_EQ(held->questions[0].status, 2) << "untouched by the refused records";
    // The refused records with numbers 3 and 4 did not use up any number of this attempt.
    EXPECT_EQ(asStation->lastSeq(theirKey), 2);
    EXPECT_TRUE(asStation->attempts({}).empty()) << "the list of attempts is not for stations";

    const QString role = QStringLiteral("examica_station");
    // Covers direct access to the tables, journal functions called by uid without a token,
    // functions for teachers, and an internal helper.
    const char* const denied[] = {
        "SELECT learner FROM journal_attempts",
        "SELECT * FROM journal_questions",
        "UPDATE journal_attempts SET right_count = 7",
        "DELETE FROM journal_attempts",
        "SELECT * FROM journal_unfinished('ПЕТРОВ', 'h')",
        "SELECT * FROM journal_unfinished_questions('st-2')",
        "SELECT journal_answer('st-2', 1000000, 1, 2, 1, 'x', '', '', 0, 0, 3, 0, 0, '', 0)",
        "SELECT journal_finish('st-2', 99, 1, 3, 0, 0, 0, '2020-01-01T08:00:00Z', 0, '')",
        "SELECT journal_add_time(1, 60, 'me')",
        "SELECT journal_permit(1, 'x', 3600, 'me')",
        "SELECT * FROM journal_transfers",
        "SELECT * FROM journal_refusals",
        "SELECT station_refuse(NULL, 'x', 0, 0)",
    };
    // A failed psql call alone would prove little, since a misspelt name or a wrong argument fails
    // too. The output must say permission denied, which means the object was found and the role
    // was turned away.
    for (const char* sql : denied) {
        EXPECT_FALSE(s.psql(QStringLiteral("examica"), u(sql), &out, role)) << sql;
        EXPECT_TRUE(out.contains(QStringLiteral("permission denied"))) << sql << ": " << out.toStdString();
    }

    // the teacher sees what happened, on the server's clock, and every refusal
    const std::optional<Attempt> done = asTeacher->attempt(mine.id);
    ASSERT_TRUE(done) << asTeacher->lastError().toStdString();
    EXPECT_EQ(done->state, AttemptState::Finished);
    EXPECT_EQ(done->right, 1);
    EXPECT_EQ(done->questions[0].answer1, QStringLiteral("42"));
    // Allows five seconds of difference between the clocks. The client's time in 2020 would miss
    // this limit by years.
    EXPECT_GE(done->started.toSecsSinceEpoch(), before - 5) << "the station's start time is not taken";
    EXPECT_GE(done->ended.toSecsSinceEpoch(), before - 5) << "nor its end time";
    ASSERT_TRUE(s.psql(QStringLiteral("examica"),
                       QStringLiteral("SELECT count(*) FROM journal_refusals WHERE kind = 'answer'"), &out,
                       QStringLiteral("examica_teacher")))
        << out.toStdString();
    // The four refused answers from the table above. The refused tick after the end is not of kind
    // 'answer', and the direct call of journal_answer was stopped by its permission before the
    // function could run.
    EXPECT_EQ(out.trimmed(), QStringLiteral("4"));
    EXPECT_FALSE(s.psql(QStringLiteral("examica"),
                        QStringLiteral("UPDATE journal_attempts SET right_count = 5"), &out,
                        QStringLiteral("examica_teacher")))
        << "teachers read and delete, they do not change";
    EXPECT_TRUE(asTeacher->remove(done->id)) << asTeacher->lastError().toStdString();
    // Leaves the second attempt, st-2. The figure assumes that nothing else is in this database,
    // which the test below shares and where it leaves an attempt, so this test has to run first.
    EXPECT_EQ(asTeacher->count({}), 1);
}

// A station whose machine went down leaves its attempt to a station elsewhere only with a teacher's code; the
// answers come with the hold and the records go on in sequence.
TEST(JournalRoles, AnotherStationContinuesAnAttemptOnlyWithATeachersCode) {
    test::PgServer& s = server();
    ASSERT_TRUE(s.running());
    QString error;
    Config admin;
    admin.backend = Backend::Postgres;
    admin.connection = s.connection(QStringLiteral("examica"));
    ASSERT_TRUE(Store::open(admin, &error)) << error.toStdString();
    QTemporaryDir dir;
    Config first = admin;
    first.connection = s.connection(QStringLiteral("examica"), QStringLiteral("examica_station"));
    first.station = true;
    first.retryMs = 0;
    // Copied before the paths are set, so both stations share the role and the connection but have
    // their own spool and token folder. The second one thus starts without the first one's records
    // and without the attempt's token.
    Config second = first;
    first.spoolPath = dir.filePath(QStringLiteral("first/spool.db"));
    first.tokenFolder = dir.filePath(QStringLiteral("first/tokens"));
    second.spoolPath = dir.filePath(QStringLiteral("second/spool.db"));
    second.tokenFolder = dir.filePath(QStringLiteral("second/tokens"));

    Attempt a;
    a.learner = u("СИДОРОВ");
    a.packageFile = QStringLiteral("DEMO.EXQ");
    a.packageHash = QStringLiteral("code-test");
    a.started = QDateTime::currentDateTime();
    a.questions = {answered(1, 1, QuestionKind::Text, 0, 0, {}),
                   answered(2, 2, QuestionKind::Number, 0, 0, {})};
    {
        // The recorder stands for the first station. It goes away at the end of the scope without
        // a finish, once its begin and one answer have reached the server.
        auto there = makeRecorder(first);
        there->begin(&a);
        there->answer(answered(1, 1, QuestionKind::Text, 2, 1, u("москва")), 1, 0, 20,
                      QDateTime::currentDateTime());
        ASSERT_TRUE(there->sendWaiting(20000));
    }
    QString out;
    // Puts the end of the first station's lease far into the past, so the test need not wait for
    // it to run out.
    ASSERT_TRUE(
        s.psql(QStringLiteral("examica"),
               QStringLiteral("UPDATE journal_attempts SET lease_until_utc = 0 WHERE uid = '%1'").arg(a.uid),
               &out)) // that machine is gone for good
        << out.toStdString();

    auto here = makeRecorder(second);
    const std::optional<Attempt> open = here->unfinished(a.learner, a.packageHash);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->questions.empty()) << "no answers before it is held";
    // An expired lease is not enough: without the first station's token or a teacher's code the
    // attempt is not handed over.
    EXPECT_EQ(here->take(*open, QString(), QDateTime::currentDateTime()).result, HoldResult::BadSecret);
    auto teacher = Store::open(admin, &error);
    ASSERT_TRUE(teacher) << error.toStdString();
    ASSERT_TRUE(teacher->permitElsewhere(open->id, QStringLiteral("482913"), 600, QStringLiteral("t"),
                                         QDateTime::currentDateTime()));
    // The same request with the permitted code is granted, and the reply carries the attempt with
    // its questions. They must come from the server, because this station has nothing of the
    // attempt on disk.
    const Hold hold = here->take(*open, QStringLiteral("482913"), QDateTime::currentDateTime());
    ASSERT_EQ(hold.result, HoldResult::Granted);
    ASSERT_TRUE(hold.attempt);
    ASSERT_EQ(hold.attempt->questions.size(), 2u);
    EXPECT_EQ(hold.attempt->questions[0].answer1, u("москва"));
    // Passing the attempt from the hold, not the bare one found earlier, gives the recorder the
    // state to continue from. The begin and the answer already hold numbers 1 and 2, and a jump in
    // what follows would be refused and show up in the last check.
    here->resume(*hold.attempt, QDateTime::currentDateTime());
    here->answer(answered(2, 2, QuestionKind::Number, 2, 1, QStringLiteral("3.14")), 2, 0, 40,
                 QDateTime::currentDateTime());
    here->finish(EndReason::AllAnswered, 2, 0, 0, 41, QDateTime::currentDateTime(), QString());
    ASSERT_TRUE(here->sendWaiting(20000));

    const std::optional<Attempt> done = teacher->attempt(open->id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, AttemptState::Finished);
    // One right answer came from each station.
    EXPECT_EQ(done->right, 2);
    EXPECT_EQ(done->resumes, 1);
    // The join limits the count to this attempt, because the other role test leaves refusals of
    // its own in the same table.
    ASSERT_TRUE(s.psql(QStringLiteral("examica"),
                       QStringLiteral("SELECT count(*) FROM journal_refusals r JOIN journal_attempts a ON "
                                      "a.id = r.attempt_id WHERE a.uid = '%1'")
                           .arg(a.uid),
                       &out));
    EXPECT_EQ(out.trimmed(), QStringLiteral("0")) << "every record came in sequence";
}

} // namespace
} // namespace examica::journal

int main(int argc, char** argv) {
    // Qt's SQL module needs an application object before it loads a database driver, so it is
    // created ahead of the tests and lives until they end. This is why the executable has its own
    // main().
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
