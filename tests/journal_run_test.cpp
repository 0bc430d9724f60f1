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
            listed = order(*dying);
            m_now = kStart.addSecs(30);
            ASSERT_TRUE(answer(*dying, 2, "3.14"));
            m_now = kStart.addSecs(60);
            dying->TIMERTST();
            m_now = kStart.addSecs(150);
            ASSERT_TRUE(answer(*dying, 4, "", {true, false, false, false, false, false}));
            // killed: no end, no protocol
        }
        m_now = kStart.addSecs(3600); // started again an hour later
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
            EXPECT_EQ(again->NTMR1, 2) << "150 s were used: two whole minutes counted, the hour away not";
            EXPECT_EQ(again->display.lblTmrO1, "  8");
        } else {
            EXPECT_EQ(again->NQWR, 0);
            EXPECT_EQ(again->NTMR1, 0);
        }
        m_now = kStart.addSecs(3630);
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
            EXPECT_EQ(last.resumeList[0].gapSeconds, 3600 - 150);
            EXPECT_EQ(last.elapsedSeconds, 150 + 30) << "the time open, without the gap";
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
