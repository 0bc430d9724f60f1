// The testing model and its journal: a whole test recorded with every field, an interrupted test continued or
// given up, and a journal that goes away in the middle of a test. Each case on SQLite and on a private
// PostgreSQL server.
#include "pg_server.h"
#include "support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "journal/journal_store.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "text/primitives.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

using namespace examica;
using namespace examica::test;
using journal::Backend;

namespace {

class FixedRandom : public RandomSource {
  public:
    explicit FixedRandom(std::vector<double> values) : m_values(std::move(values)) {}
    double next() override { return m_values[m_index++ % m_values.size()]; }

  private:
    std::vector<double> m_values;
    size_t m_index = 0;
};

// The scripted prompter with a text typed into the text box (a teacher's code).
class TextPrompter : public Prompter {
  public:
    TextPrompter(ScriptedPrompter& inner, const std::string& text) : m_inner(&inner), m_text(text) {}
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override {
        return m_inner->message(lines, buttons);
    }
    Bytes askText(const std::vector<Bytes>& lines) override {
        m_inner->shown.push_back(lines);
        return m_text;
    }

  private:
    ScriptedPrompter* m_inner;
    Bytes m_text;
};

const QDateTime kStart(QDate(2026, 12, 15), QTime(9, 30, 5), Qt::OffsetFromUTC, 5 * 3600);

PgServer& server() {
    return sharedServer();
}
const auto* const kServerCleanup = ::testing::AddGlobalTestEnvironment(new SharedServerCleanup);

Bytes question(int n, const Bytes& answer, const Bytes& extra = Bytes()) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":" + answer + "\\par <TEXT:\\pard Question " + num + " text TEXT>\\par " + extra +
           "QUE" + num + ">\\par ";
}

// A program folder with a four-question test of 10 minutes, and a journal of the chosen back end.
class JournalRunTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 0;
        settings().AINITEST[1] = 3; // shuffled, numbered as in the test
        settings().AINITEST[4] = 1; // the time limit applies
        settings().AINITEST[5] = 2; // two attempts per question
        settings().AINITEST[7] = 1; // hints
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:4:10 TITLE>\\par " +
                          question(1, cp("SМосква"), "<HINT:think HINT>\\par ") + question(2, "N3.14") +
                          question(3, "D12.04.1961") + question(4, "010100");
        m_dir.write("PROJECT/GEO.RTF", doc);
        SETZIPCOMMENT(cp("География") + ":RTF");
        ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "GEO.EXQ", {state().PATHPROJECT + "GEO.RTF"}, 4, true,
                            kDefaultArchiveKey));
        m_config.spoolPath = m_dir.qpath() + QStringLiteral("/state/journal-spool.db");
        m_config.retryMs = 0;
        if (GetParam() == Backend::Sqlite) {
            m_config.sqlitePath = m_dir.qpath() + QStringLiteral("/JOURNAL/journal.db");
        } else {
            ASSERT_TRUE(server().running());
            static int n = 0;
            const QString db = QStringLiteral("r%1").arg(++n);
            ASSERT_TRUE(
                server().psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
            m_config.backend = Backend::Postgres;
            m_config.connection = server().connection(db);
        }
    }
    // A program start: the testing model with its own recorder on the journal.
    std::unique_ptr<TestRun> program() {
        auto run = std::make_unique<TestRun>(m_prompter, m_random, [this] { return m_now; });
        run->setRecorder(journal::makeRecorder(m_config));
        run->TESTER();
        return run;
    }
    static bool answer(TestRun& run, int number, const Bytes& typed, std::array<bool, 6> pressed = {}) {
        for (int row = 0; row < int(run.AUSER.size()); ++row)
            if (run.AUSER[size_t(row)].numberInPackage == number) {
                run.selectRow(row);
                return run.CLICKBIL() && run.OTREADY(AnswerInput{typed, pressed});
            }
        return false;
    }
    std::unique_ptr<journal::Store> store() {
        QString error;
        auto s = journal::Store::open(m_config, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s;
    }
    // Every attempt with its questions, once the worker has sent what waits.
    std::vector<journal::Attempt> all() {
        EXPECT_TRUE(journal::makeRecorder(m_config)->sendWaiting(20000));
        auto s = store();
        std::vector<journal::Attempt> list;
        if (s)
            for (const journal::Attempt& a : s->attempts({}))
                list.push_back(*s->attempt(a.id));
        return list;
    }
    std::vector<int> order(const TestRun& run) {
        std::vector<int> o;
        for (const QuestionRecord& q : run.AUSER)
            o.push_back(q.numberInPackage);
        return o;
    }

    ProgramFolder m_dir;
    ScriptedPrompter m_prompter;
    FixedRandom m_random{{0.5, 0.0, 0.99, 0.3}};
    QDateTime m_now = kStart;
    journal::Config m_config;
};

TEST_P(JournalRunTest, AWholeTestIsRecordedWithEveryField) {
    auto run = program();
    ASSERT_TRUE(run->STARTTEMA(cp("ИВАНОВ И."), 1));
    const std::vector<int> listed = order(*run);
    ASSERT_TRUE(answer(*run, 3, "12.04.1961"));
    // question 1: the hint is opened, the first answer is wrong, the second right
    m_now = kStart.addSecs(20);
    for (int row = 0; row < 4; ++row)
        if (run->AUSER[size_t(row)].numberInPackage == 1) {
            run->selectRow(row);
            ASSERT_TRUE(run->CLICKBIL());
            run->TIMERQ();
            run->TIMERQ();
            run->hintClosed();
            ASSERT_TRUE(run->OTREADY({cp("Киев"), {}}));
        }
    m_now = kStart.addSecs(60);
    run->TIMERTST();
    ASSERT_TRUE(answer(*run, 1, cp("москва")));
    ASSERT_TRUE(answer(*run, 4, "", {false, true, false, false, false, false}));
    m_now = kStart.addSecs(95);
    m_prompter.answers.push_back(1); // Stop: "Да"
    ASSERT_TRUE(run->ENDTEMA(0));

    const std::vector<journal::Attempt> list = all();
    ASSERT_EQ(list.size(), 1u);
    const journal::Attempt& a = list[0];
    EXPECT_EQ(a.learner, u("ИВАНОВ И."));
    EXPECT_EQ(a.packageFile, QStringLiteral("GEO.EXQ"));
    EXPECT_EQ(a.packageHash, journal::fileHash(fs::resolve(state().PATHTHEME + "GEO.EXQ")));
    EXPECT_EQ(a.title, u("T"));
    EXPECT_FALSE(a.host.isEmpty());
    EXPECT_EQ(a.started, kStart);
    EXPECT_EQ(a.started.offsetFromUtc(), 5 * 3600);
    EXPECT_EQ(a.ended, kStart.addSecs(95));
    EXPECT_EQ(a.settings, (journal::AttemptSettings{3, 1, 2, 1, 1}));
    EXPECT_EQ(a.timeLimitMinutes, 10);
    EXPECT_EQ(a.state, journal::AttemptState::Finished);
    EXPECT_EQ(a.endReason, journal::EndReason::Stopped);
    EXPECT_EQ(a.right, 2);
    EXPECT_EQ(a.wrong, 1);
    EXPECT_EQ(a.skipped, 1);
    EXPECT_EQ(a.elapsedSeconds, 95);
    EXPECT_TRUE(a.protocolPath.isEmpty()) << "no protocol in these settings";
    ASSERT_EQ(a.questions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const journal::QuestionRow& q = a.questions[i];
        EXPECT_EQ(q.position, int(i) + 1);
        EXPECT_EQ(q.number, listed[i]) << "the list's order";
        switch (q.number) {
        case 1:
            EXPECT_EQ(q.kind, journal::QuestionKind::Text);
            EXPECT_EQ(q.status, 2);
            EXPECT_EQ(q.attempts, 2);
            EXPECT_EQ(q.answer1, u("КИЕВ"));
            EXPECT_EQ(q.answer2, u("МОСКВА"));
            EXPECT_EQ(q.secondsOpen, 2);
            EXPECT_TRUE(q.hintOpened);
            break;
        case 2:
            EXPECT_EQ(q.kind, journal::QuestionKind::Number);
            EXPECT_EQ(q.status, 0);
            EXPECT_EQ(q.attempts, 0);
            break;
        case 3:
            EXPECT_EQ(q.kind, journal::QuestionKind::Date);
            EXPECT_EQ(q.answer1, QStringLiteral("12.04.1961"));
            EXPECT_FALSE(q.hintOpened);
            break;
        case 4:
            EXPECT_EQ(q.kind, journal::QuestionKind::Choice);
            EXPECT_EQ(q.status, 1);
            EXPECT_EQ(q.answer1, QStringLiteral("010000"));
            break;
        }
    }
}

// The program dies after two answers and a minute tick; the next start of the same learner on the same test
// asks whether to continue.
TEST_P(JournalRunTest, AnInterruptedTestIsContinuedOrGivenUp) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Да" : "Нет");
        const size_t before = all().size();
        std::vector<int> listed;
        {
            auto dying = program();
            m_now = kStart;
            ASSERT_TRUE(dying->STARTTEMA(cp("ПЕТРОВА"), 1));
            ASSERT_TRUE(dying->recorder()->sendWaiting(20000)); // the program holds its attempt
            listed = order(*dying);
            m_now = kStart.addSecs(30);
            ASSERT_TRUE(answer(*dying, 2, "3.14"));
            m_now = kStart.addSecs(60);
            dying->TIMERTST();
            m_now = kStart.addSecs(150);
            ASSERT_TRUE(answer(*dying, 4, "", {true, false, false, false, false, false}));
            // killed: no end, no protocol
        }
        m_now = kStart.addSecs(240); // started again 90 s after the kill
        auto again = program();
        m_prompter.shown.clear();
        m_prompter.answers.push_back(yes ? 1 : 2);
        ASSERT_TRUE(again->STARTTEMA(cp("ПЕТРОВА"), 1));
        ASSERT_EQ(m_prompter.shown.size(), 1u);
        EXPECT_EQ(m_prompter.shown[0][0], cp("Работа с этой темой не была закончена !"));
        if (yes) {
            EXPECT_EQ(order(*again), listed) << "the list in its order";
            const QuestionRecord* two = nullptr;
            for (const QuestionRecord& q : again->AUSER)
                if (q.numberInPackage == 2)
                    two = &q;
            ASSERT_TRUE(two);
            EXPECT_EQ(two->status, 2);
            EXPECT_EQ(two->attempts, 1);
            EXPECT_EQ(two->answer1, "3.14");
            EXPECT_EQ(again->NQWR, 1);
            EXPECT_EQ(again->NQWN, 1);
            if (GetParam() == Backend::Sqlite) {
                EXPECT_EQ(again->NTMR1, 4) << "the time runs on the wall: the 90 s away count";
                EXPECT_EQ(again->display.lblTmrO1, "  6");
            } else {
                EXPECT_EQ(again->NTMR1, 0) << "the server's clock, not this program's, says how long it ran";
            }
        } else {
            EXPECT_EQ(again->NQWR, 0);
            EXPECT_EQ(again->NTMR1, 0);
        }
        m_now = kStart.addSecs(270);
        ASSERT_TRUE(answer(*again, 1, cp("Москва")));
        m_prompter.answers.push_back(1);
        ASSERT_TRUE(again->ENDTEMA(0));

        std::vector<journal::Attempt> list = all();
        list.resize(list.size() - before); // newest first: this round's attempts
        ASSERT_EQ(list.size(), yes ? 1u : 2u);
        const journal::Attempt& last = list.front();
        EXPECT_EQ(last.state, journal::AttemptState::Finished);
        if (yes) {
            EXPECT_EQ(last.resumes, 1);
            ASSERT_EQ(last.resumeList.size(), 1u);
            if (GetParam() == Backend::Sqlite) {
                EXPECT_EQ(last.resumeList[0].gapSeconds, 240 - 150);
                EXPECT_EQ(last.elapsedSeconds, 270) << "from the start to the end, the gap included";
            } else {
                EXPECT_LT(last.elapsedSeconds, 60) << "the server's few seconds and this program's last 30";
            }
            EXPECT_EQ(last.right, 2);
            EXPECT_EQ(last.wrong, 1);
        } else {
            EXPECT_EQ(last.resumes, 0);
            EXPECT_EQ(last.right, 1);
            const journal::Attempt& old = list.back();
            EXPECT_EQ(old.state, journal::AttemptState::Abandoned);
            EXPECT_EQ(old.endReason, journal::EndReason::Abandoned);
            EXPECT_EQ(old.right, 1);
        }
    }
}

TEST_P(JournalRunTest, AJournalThatGoesAwayMidTestLosesNothing) {
    // SQLite: another program holds the write lock; PostgreSQL: the server stops
    m_config.busyTimeoutMs = 50;
    QSqlDatabase lock;
    auto run = program();
    ASSERT_TRUE(run->STARTTEMA(cp("СИДОРОВ"), 1));
    ASSERT_TRUE(answer(*run, 1, cp("Москва")));
    if (GetParam() == Backend::Sqlite) {
        lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lock"));
        lock.setDatabaseName(m_config.sqlitePath);
        ASSERT_TRUE(lock.open());
        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    } else {
        server().stop();
    }
    m_now = kStart.addSecs(60);
    run->TIMERTST();
    ASSERT_TRUE(answer(*run, 2, "2"));
    ASSERT_TRUE(answer(*run, 3, "12.04.1961"));
    m_now = kStart.addSecs(80);
    ASSERT_TRUE(answer(*run, 4, "", {false, true, false, true, false, false}));
    EXPECT_FALSE(run->LTEMA) << "the test ended as usual";
    EXPECT_EQ(m_prompter.shown.size(), 1u)
        << "only \"all answered\": the learner hears nothing of the journal";
    EXPECT_GT(journal::spooledRecords(m_config), 0);

    if (GetParam() == Backend::Sqlite) {
        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral("COMMIT")));
        lock.close();
        lock = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
    } else {
        QString error;
        ASSERT_TRUE(server().start(&error)) << error.toStdString();
    }
    // the next start sends what waited
    auto next = program();
    ASSERT_TRUE(next->STARTTEMA(cp("КУЗНЕЦОВ"), 1));
    EXPECT_TRUE(next->recorder()->sendWaiting(20000));
    EXPECT_EQ(journal::spooledRecords(m_config), 0);
    std::vector<journal::Attempt> list = all();
    ASSERT_EQ(list.size(), 2u);
    const journal::Attempt& a = list.back();
    EXPECT_EQ(a.learner, u("СИДОРОВ"));
    EXPECT_EQ(a.state, journal::AttemptState::Finished);
    EXPECT_EQ(a.endReason, journal::EndReason::AllAnswered);
    EXPECT_EQ(a.right, 3);
    EXPECT_EQ(a.wrong, 1);
    EXPECT_EQ(a.elapsedSeconds, 80);
    for (const journal::QuestionRow& q : a.questions)
        EXPECT_EQ(q.attempts, 1) << q.number;
}

// The journal held by another program all along (SQLite: its write lock, with a busy timeout of ten minutes;
// PostgreSQL: the tables locked against writes) and 20,000 records of an earlier outage waiting in the spool:
// a whole test starts, runs and ends without waiting for either (were a record written on the test's thread,
// this test would hang), and once the lock goes everything arrives.
TEST_P(JournalRunTest, ALockedJournalAndALargeSpoolNeverHoldTheTest) {
    m_config.busyTimeoutMs = 600000;
    ASSERT_TRUE(store()) << "the journal exists";
    QSqlDatabase lock = QSqlDatabase::addDatabase(GetParam() == Backend::Sqlite ? QStringLiteral("QSQLITE")
                                                                                : QStringLiteral("QPSQL"),
                                                  QStringLiteral("lock"));
    if (GetParam() == Backend::Sqlite) {
        lock.setDatabaseName(m_config.sqlitePath);
        ASSERT_TRUE(lock.open());
        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    } else {
        lock.setConnectOptions(m_config.connection);
        ASSERT_TRUE(lock.open()) << lock.lastError().text().toStdString();
        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral(
            "LOCK TABLE journal_attempts, journal_questions, journal_resumes IN EXCLUSIVE MODE")));
    }
    constexpr int kWaiting = 20000;
    {
        auto earlier = journal::makeRecorder(m_config);
        journal::Attempt a;
        a.learner = QStringLiteral("EARLIER");
        a.packageHash = QStringLiteral("00");
        a.started = kStart.addDays(-1);
        earlier->begin(&a);
        for (int i = 1; i < kWaiting; ++i)
            earlier->tick(i, a.started.addSecs(i));
        auto run = program();
        EXPECT_GE(journal::spooledRecords(m_config), kWaiting);
        ASSERT_TRUE(run->STARTTEMA(cp("СИДОРОВ"), 1));
        ASSERT_TRUE(answer(*run, 1, cp("Москва")));
        m_now = kStart.addSecs(60);
        run->TIMERTST();
        ASSERT_TRUE(answer(*run, 2, "3.14"));
        ASSERT_TRUE(answer(*run, 3, "1.1.1"));
        m_now = kStart.addSecs(80);
        ASSERT_TRUE(answer(*run, 4, "", {false, true, false, true, false, false}));
        EXPECT_FALSE(run->LTEMA) << "the test ended as usual";

        ASSERT_TRUE(QSqlQuery(lock).exec(QStringLiteral("COMMIT")));
        lock.close();
        lock = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
        EXPECT_TRUE(run->recorder()->sendWaiting(300000));
    }
    EXPECT_EQ(journal::spooledRecords(m_config), 0);
    const std::vector<journal::Attempt> list = all();
    ASSERT_EQ(list.size(), 2u);
    const journal::Attempt& mine = list.front();
    EXPECT_EQ(mine.learner, u("СИДОРОВ"));
    EXPECT_EQ(mine.state, journal::AttemptState::Finished);
    EXPECT_EQ(mine.endReason, journal::EndReason::AllAnswered);
    EXPECT_EQ(mine.right, 3);
    EXPECT_EQ(mine.wrong, 1);
    EXPECT_EQ(list.back().elapsedSeconds, kWaiting - 1) << "every minute tick of the earlier attempt";
}

// A program killed at a chosen moment: everything up to it reaches the journal, its end never does.
class KilledBeforeTheEnd : public journal::Recorder {
  public:
    explicit KilledBeforeTheEnd(std::unique_ptr<journal::Recorder> inner) : m_inner(std::move(inner)) {}
    std::optional<journal::Attempt> unfinished(const QString& learner, const QString& hash) override {
        return m_inner->unfinished(learner, hash);
    }
    void begin(journal::Attempt* a) override { m_inner->begin(a); }
    void resume(const journal::Attempt& a, const QDateTime& at) override { m_inner->resume(a, at); }
    void abandon(const journal::Attempt& a, const QDateTime& at) override { m_inner->abandon(a, at); }
    void answer(const journal::QuestionRow& r, int right, int wrong, qint64 elapsed,
                const QDateTime& at) override {
        m_inner->answer(r, right, wrong, elapsed, at);
    }
    void tick(qint64 elapsed, const QDateTime& at) override { m_inner->tick(elapsed, at); }
    void finish(journal::EndReason, int, int, int, qint64, const QDateTime&, const QString&) override {}
    journal::Hold take(const journal::Attempt& a, const QString& code, const QDateTime& at) override {
        return m_inner->take(a, code, at);
    }
    bool sendWaiting(int timeoutMs) override { return m_inner->sendWaiting(timeoutMs); }

  private:
    std::unique_ptr<journal::Recorder> m_inner;
};

// The last answer was given and the program died while "На все вопросы даны ответы ." was on screen: the
// continued test ends at once, as it would have, and the journal says so.
TEST_P(JournalRunTest, ALastAnswerGivenBeforeAKillEndsTheContinuedTest) {
    {
        auto dying = std::make_unique<TestRun>(m_prompter, m_random, [this] { return m_now; });
        dying->setRecorder(std::make_shared<KilledBeforeTheEnd>(journal::makeRecorder(m_config)));
        dying->TESTER();
        ASSERT_TRUE(dying->STARTTEMA(cp("ОРЛОВА"), 1));
        ASSERT_TRUE(answer(*dying, 1, cp("Москва")));
        ASSERT_TRUE(answer(*dying, 2, "3.14"));
        ASSERT_TRUE(answer(*dying, 3, "12.04.1962"));
        m_now = kStart.addSecs(40);
        ASSERT_TRUE(answer(*dying, 4, "", {false, true, false, true, false, false}));
        ASSERT_EQ(m_prompter.last(), cp("На все вопросы даны ответы ."));
    }
    ASSERT_EQ(all().front().state, journal::AttemptState::Running) << "the end never reached the journal";
    m_now = kStart.addSecs(50);
    auto again = program();
    m_prompter.shown.clear();
    m_prompter.answers.push_back(1); // continue: "Да"
    ASSERT_TRUE(again->STARTTEMA(cp("ОРЛОВА"), 1));
    ASSERT_EQ(m_prompter.shown.size(), 2u);
    EXPECT_EQ(m_prompter.shown[1][0], cp("На все вопросы даны ответы ."));
    EXPECT_FALSE(again->LTEMA) << "no waiting with \"Осталось 0\" until Stop";
    EXPECT_EQ(again->display.lblQwR1, "  3");
    EXPECT_EQ(again->display.lblQwN1, "  1");
    EXPECT_EQ(again->display.lblQwO1, "  0");
    const std::vector<journal::Attempt> list = all();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, journal::AttemptState::Finished);
    EXPECT_EQ(list[0].endReason, journal::EndReason::AllAnswered);
    EXPECT_EQ(list[0].right, 3);
    EXPECT_EQ(list[0].wrong, 1);
    EXPECT_EQ(list[0].skipped, 0);
}

// The hint is in the journal from the moment its window opens: a kill while it is open keeps it.
TEST_P(JournalRunTest, AHintIsRecordedWhenItOpens) {
    {
        auto run = program();
        ASSERT_TRUE(run->STARTTEMA(cp("ЛЕБЕДЕВ"), 1));
        for (int row = 0; row < 4; ++row)
            if (run->AUSER[size_t(row)].numberInPackage == 1) {
                run->selectRow(row);
                ASSERT_TRUE(run->CLICKBIL());
            }
        ASSERT_TRUE(run->hintAvailable());
        run->hintOpening();
        // killed with the hint window open
    }
    const std::vector<journal::Attempt> list = all();
    ASSERT_EQ(list.size(), 1u);
    for (const journal::QuestionRow& q : list[0].questions)
        EXPECT_EQ(q.hintOpened, q.number == 1) << q.number;
}

// A one-minute test whose program is killed every 40 s and continued at once ends within a minute of its
// start: the time runs on the wall, and the continued program's first tick comes at the attempt's next whole
// minute. On the server the clock is the server's (real time), so the injected clock drives only SQLite.
TEST_P(JournalRunTest, AOneMinuteTestKilledEvery40sEndsWithinAMinute) {
    if (GetParam() == Backend::Postgres)
        GTEST_SKIP() << "the server's clock is real time; see ContinuingKeepsTheServersClock";
    const Bytes doc =
        STANDARD_PROLOGUE + "<TITLE:T1:2:1 TITLE>\\par " + question(1, cp("SМосква")) + question(2, "N3.14");
    m_dir.write("PROJECT/MIN.RTF", doc);
    SETZIPCOMMENT(cp("Минута") + ":RTF");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "MIN.EXQ", {state().PATHPROJECT + "MIN.RTF"}, 4, true,
                        kDefaultArchiveKey));
    struct Case {
        const char* what;
        std::vector<int> kills; // the seconds from the start at which a program dies and the next starts
        int tickAt;             // the continued program's timer fires then (-1: killed before it)
        int endsAt;
    } cases[] = {
        {"the second program's tick", {40}, 60, 60},
        {"killed before its tick: the third ends at its start", {40, 59, 80}, -1, 80},
    };
    int chosen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString learner = u("МИНУТОВ ") + QString::fromLatin1(c.what).left(6);
        m_now = kStart;
        std::unique_ptr<TestRun> run = program();
        for (size_t i = 0; i < run->list.size(); ++i)
            if (run->list.AFILETEMA[i].packageFile == "MIN.EXQ")
                chosen = int(i) + 1;
        ASSERT_TRUE(run->STARTTEMA(to1251(learner), chosen));
        EXPECT_EQ(run->msToNextTick(), 60000);
        m_now = kStart.addSecs(10);
        ASSERT_TRUE(answer(*run, 2, "3.14"));
        for (const int kill : c.kills) {
            run.reset(); // killed
            m_now = kStart.addSecs(kill);
            run = program();
            m_prompter.answers.push_back(1); // continue: "Да"
            ASSERT_TRUE(run->STARTTEMA(to1251(learner), chosen));
            if (!run->LTEMA)
                break;
            EXPECT_EQ(run->NTMR1, 0);
            EXPECT_EQ(run->msToNextTick(), (60 - kill) * 1000) << "the tick comes at the whole minute";
        }
        if (c.tickAt >= 0) {
            ASSERT_TRUE(run->LTEMA);
            m_now = kStart.addSecs(c.tickAt);
            run->TIMERTST();
        }
        EXPECT_FALSE(run->LTEMA);
        EXPECT_EQ(m_prompter.last(), cp("Ваше время вышло !"));
        const journal::Attempt a = all().front();
        EXPECT_EQ(a.learner, learner);
        EXPECT_EQ(a.endReason, journal::EndReason::TimeUp);
        EXPECT_EQ(kStart.secsTo(a.ended), c.endsAt);
        EXPECT_EQ(a.elapsedSeconds, c.endsAt);
    }
}

// On a server the attempt's clock is the server's: a program whose own clock has jumped an hour ahead still
// continues with the time the server counts.
TEST_P(JournalRunTest, ContinuingKeepsTheServersClock) {
    if (GetParam() == Backend::Sqlite)
        GTEST_SKIP() << "the holder's clock is the program's on SQLite";
    {
        auto dying = program();
        ASSERT_TRUE(dying->STARTTEMA(cp("ЧАСОВ"), 1));
        ASSERT_TRUE(dying->recorder()->sendWaiting(20000)); // it holds the attempt on the server's clock
    }
    m_now = kStart.addSecs(3600);
    auto again = program();
    m_prompter.answers.push_back(1);
    ASSERT_TRUE(again->STARTTEMA(cp("ЧАСОВ"), 1));
    EXPECT_TRUE(again->LTEMA) << "not time up: the server has counted seconds";
    EXPECT_EQ(again->NTMR1, 0);
}

// A teacher's extra minutes: a running program honours them at its next minute tick, a continued one at once;
// the journal keeps who gave them and when.
TEST_P(JournalRunTest, ExtraMinutesFromATeacher) {
    auto run = program();
    ASSERT_TRUE(run->STARTTEMA(cp("ДОЛГОВ"), 1));
    const qint64 id = all().front().id;
    m_now = kStart.addSecs(60);
    run->TIMERTST();
    EXPECT_EQ(run->display.lblTmrO1, "  9");
    ASSERT_TRUE(store()->addTime(id, 5, QStringLiteral("teacher-x"), kStart.addSecs(70)));
    ASSERT_TRUE(run->recorder()->sendWaiting(20000)); // the worker renews the lease and learns of them
    m_now = kStart.addSecs(120);
    run->TIMERTST();
    EXPECT_EQ(run->display.lblTmr1, " 15");
    EXPECT_EQ(run->display.lblTmrO1, " 13");
    run.reset(); // killed
    ASSERT_TRUE(store()->addTime(id, 3, QStringLiteral("teacher-y"), kStart.addSecs(130)));
    m_now = kStart.addSecs(150);
    auto again = program();
    m_prompter.answers.push_back(1);
    ASSERT_TRUE(again->STARTTEMA(cp("ДОЛГОВ"), 1));
    EXPECT_EQ(again->display.lblTmr1, " 18");
    const journal::Attempt a = *store()->attempt(id);
    EXPECT_EQ(a.extraMinutes, 8);
    ASSERT_EQ(a.extraTimeList.size(), 2u);
    EXPECT_EQ(a.extraTimeList[0].minutes, 5);
    EXPECT_TRUE(a.extraTimeList[0].grantedBy.startsWith(QStringLiteral("teacher-x")));
    EXPECT_TRUE(a.extraTimeList[0].at.isValid());
    EXPECT_TRUE(a.extraTimeList[1].grantedBy.startsWith(QStringLiteral("teacher-y")));
    // a finished attempt gets no more time
    m_prompter.answers.push_back(1);
    ASSERT_TRUE(again->ENDTEMA(0));
    ASSERT_TRUE(again->recorder()->sendWaiting(20000));
    EXPECT_FALSE(store()->addTime(id, 1, QStringLiteral("teacher-x"), kStart.addSecs(200)));
}

// One holder per running attempt: a second program of the same learner is refused while the first runs,
// named by its machine, and the first records on unharmed; a program without the attempt's token continues
// only with a teacher's one-time code, once.
TEST_P(JournalRunTest, OneHolderPerRunningAttempt) {
    auto first = program();
    ASSERT_TRUE(first->STARTTEMA(cp("ДВОЙНИКОВ"), 1));
    ASSERT_TRUE(answer(*first, 1, cp("Москва")));
    ASSERT_TRUE(first->recorder()->sendWaiting(20000)); // its worker has taken the lease

    auto second = program();
    m_prompter.shown.clear();
    EXPECT_FALSE(second->STARTTEMA(cp("ДВОЙНИКОВ"), 1));
    EXPECT_FALSE(second->LTEMA);
    EXPECT_TRUE(second->AGRID.empty());
    ASSERT_EQ(m_prompter.shown.size(), 1u) << "no question to continue or give up another's attempt";
    EXPECT_EQ(m_prompter.shown[0][0],
              cp("Эта работа уже идет на компьютере ") + to1251(QSysInfo::machineHostName()) + " !");
    second.reset();
    ASSERT_TRUE(answer(*first, 2, "3.14"));
    EXPECT_TRUE(first->LTEMA);
    {
        const std::vector<journal::Attempt> list = all();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].right, 2) << "the first program's answers all arrive";
        EXPECT_EQ(list[0].state, journal::AttemptState::Running);
    }
    first.reset(); // killed

    // another machine: a token folder and holder of its own, no token
    journal::Config elsewhere = m_config;
    elsewhere.spoolPath = m_dir.qpath() + QStringLiteral("/elsewhere/journal-spool.db");
    m_now = kStart.addSecs(300); // the lease has run out on the holder's clock
    const qint64 id = all().front().id;
    struct Case {
        const char* code; // nullptr: none typed
        bool continues;
        Bytes message; // the last one shown
    } cases[] = {
        {nullptr, false, cp("Работа с этой темой не была закончена !")},
        {"12345678", false, cp("Код не подходит !")},
        {"TEACHER", true, Bytes()},
    };
    ASSERT_TRUE(
        store()->permitElsewhere(id, QStringLiteral("2468-1357"), 3600, QStringLiteral("teacher-x"), m_now));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "none");
        m_prompter.shown.clear();
        TextPrompter typed(m_prompter,
                           c.code ? (std::string(c.code) == "TEACHER" ? "2468-1357" : c.code) : "");
        auto run = std::make_unique<TestRun>(typed, m_random, [this] { return m_now; });
        run->setRecorder(journal::makeRecorder(elsewhere));
        run->TESTER();
        EXPECT_EQ(run->STARTTEMA(cp("ДВОЙНИКОВ"), 1), c.continues);
        EXPECT_EQ(run->LTEMA, c.continues);
        if (!c.continues) {
            EXPECT_EQ(m_prompter.last(), c.message);
            continue;
        }
        EXPECT_EQ(run->NQWR, 2) << "continued where it was";
        ASSERT_TRUE(run->recorder()->sendWaiting(20000)); // that machine's records
        const std::vector<journal::Attempt> list = all();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].resumes, 1);
        run.reset(); // killed again: the code was for one continuation
        TextPrompter again(m_prompter, "2468-1357");
        m_now = kStart.addSecs(600);
        auto third = std::make_unique<TestRun>(again, m_random, [this] { return m_now; });
        journal::Config third_place = m_config;
        third_place.spoolPath = m_dir.qpath() + QStringLiteral("/third/journal-spool.db");
        third->setRecorder(journal::makeRecorder(third_place));
        third->TESTER();
        EXPECT_FALSE(third->STARTTEMA(cp("ДВОЙНИКОВ"), 1));
        EXPECT_EQ(m_prompter.last(), cp("Код не подходит !"));
    }
}

// An untimed test has no minute to count, but its program says every minute that it still runs: the journal
// hears from it (the lease, and the live view's "silent"), and the test goes on as before.
TEST_P(JournalRunTest, AnUntimedTestSaysEveryMinuteThatItRuns) {
    settings().AINITEST[4] = 0; // the time limit does not apply
    auto run = program();
    ASSERT_TRUE(run->STARTTEMA(cp("ТИХОНОВ"), 1));
    EXPECT_FALSE(run->tmrTSTEnabled);
    EXPECT_TRUE(run->keepAliveEnabled);
    EXPECT_EQ(run->msToNextTick(), 60000);
    m_now = kStart.addSecs(60);
    run->TIMERTST();
    EXPECT_TRUE(run->LTEMA);
    EXPECT_EQ(run->NTMR1, 0) << "no minute is counted against a limit";
    EXPECT_TRUE(run->display.lblTmrO1.empty());
    m_now = kStart.addSecs(90);
    EXPECT_EQ(run->msToNextTick(), 30000);
    const journal::Attempt a = all().front();
    EXPECT_EQ(a.lastSeen, kStart.addSecs(60));
    EXPECT_EQ(a.elapsedSeconds, 60);
}

// The lease ran out (the program stood still) and another program continued the attempt with a teacher's
// code: the first program learns it from its worker and stops at its next tick, recording nothing more.
TEST_P(JournalRunTest, AProgramWhoseAttemptWasTakenOverStops) {
    if (GetParam() == Backend::Postgres)
        GTEST_SKIP() << "the lease runs on the server's clock (150 s of real time)";
    auto first = program();
    ASSERT_TRUE(first->STARTTEMA(cp("СТОЯЛОВ"), 1));
    ASSERT_TRUE(answer(*first, 1, cp("Москва")));
    ASSERT_TRUE(first->recorder()->sendWaiting(20000));
    m_now = kStart.addSecs(300);
    const qint64 id = all().front().id;
    ASSERT_TRUE(store()->permitElsewhere(id, QStringLiteral("1357-2468"), 3600, QStringLiteral("t"), m_now));
    journal::Config elsewhere = m_config;
    elsewhere.spoolPath = m_dir.qpath() + QStringLiteral("/elsewhere/journal-spool.db");
    TextPrompter typed(m_prompter, "1357-2468");
    auto second = std::make_unique<TestRun>(typed, m_random, [this] { return m_now; });
    second->setRecorder(journal::makeRecorder(elsewhere));
    second->TESTER();
    ASSERT_TRUE(second->STARTTEMA(cp("СТОЯЛОВ"), 1));
    EXPECT_TRUE(first->recorder()->takenBy().isEmpty()) << "not known before the journal says so";
    ASSERT_TRUE(first->recorder()->sendWaiting(20000)); // its worker renews, and is refused
    EXPECT_EQ(first->recorder()->takenBy(), QSysInfo::machineHostName());
    first->TIMERTST();
    EXPECT_FALSE(first->LTEMA);
    EXPECT_EQ(m_prompter.last(),
              cp("Эта работа уже идет на компьютере ") + to1251(QSysInfo::machineHostName()) + " !");
    ASSERT_TRUE(answer(*second, 2, "3.14"));
    ASSERT_TRUE(second->recorder()->sendWaiting(20000));
    const journal::Attempt a = all().front();
    EXPECT_EQ(a.state, journal::AttemptState::Running) << "the first program recorded no end";
    EXPECT_EQ(a.right, 2);
    EXPECT_EQ(a.resumes, 1);
}

// The journal cannot be reached at all, at the start and at the continuation: the test runs and records into
// the spool, and the program that kept the attempt's token continues it from the spool, on the wall clock.
TEST_P(JournalRunTest, AJournalAwayAtTheStartStillLetsTheTestRunAndContinue) {
    if (GetParam() == Backend::Postgres)
        GTEST_SKIP() << "the same on both: the journal is never reached";
    m_dir.write("blocker", "a file where the journal's folder would be");
    m_config.sqlitePath = m_dir.qpath() + QStringLiteral("/blocker/journal.db");
    {
        auto dying = program();
        ASSERT_TRUE(dying->STARTTEMA(cp("ОФЛАЙНОВ"), 1));
        m_now = kStart.addSecs(20);
        ASSERT_TRUE(answer(*dying, 2, "3.14"));
    } // killed
    EXPECT_GE(journal::spooledRecords(m_config), 2);
    m_now = kStart.addSecs(130);
    auto again = program();
    m_prompter.shown.clear();
    m_prompter.answers.push_back(1); // continue: "Да"
    ASSERT_TRUE(again->STARTTEMA(cp("ОФЛАЙНОВ"), 1));
    ASSERT_EQ(m_prompter.shown.size(), 1u);
    EXPECT_EQ(m_prompter.shown[0][0], cp("Работа с этой темой не была закончена !"));
    EXPECT_TRUE(again->LTEMA);
    EXPECT_EQ(again->NQWR, 1) << "continued from the spool";
    EXPECT_EQ(again->NTMR1, 2) << "on the wall: 130 s since the start";
    // without the token (another account's copy) the spooled attempt is left alone and a new one starts
    journal::Config other = m_config;
    other.tokenFolder = m_dir.qpath() + QStringLiteral("/other-tokens");
    auto stranger = std::make_unique<TestRun>(m_prompter, m_random, [this] { return m_now; });
    stranger->setRecorder(journal::makeRecorder(other));
    stranger->TESTER();
    m_prompter.shown.clear();
    ASSERT_TRUE(stranger->STARTTEMA(cp("ОФЛАЙНОВ"), 1));
    EXPECT_TRUE(m_prompter.shown.empty()) << "nothing to continue without the token";
    EXPECT_EQ(stranger->NQWR, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, JournalRunTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& i) {
                             return i.param == Backend::Sqlite ? std::string("Sqlite")
                                                               : std::string("Postgres");
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
