// The view of a running class: the feed reads only what changed, a journal of the first schema gains change
// numbers, and a class of learners driven through the testing model and `examica-cli take` is followed by
// the view's model as it runs. Each case on SQLite and on a private PostgreSQL server.
#include "pg_server.h"
#include "process_support.h"
#include "support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "journal/live_view.h"
#include "journal/schema.h"
#include "journal_fixture.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "text/primitives.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

using namespace examica;
using namespace examica::test;
using journal::Backend;
using journal::LiveColumn;
using journal::LiveStatus;

namespace {

PgServer& server() {
    return sharedServer();
}
const auto* const kServerCleanup = ::testing::AddGlobalTestEnvironment(new SharedServerCleanup);

class FixedRandom : public RandomSource {
  public:
    double next() override { return m_values[m_index++ % 4]; }

  private:
    double m_values[4] = {0.5, 0.0, 0.99, 0.3};
    size_t m_index = 0;
};

const QDateTime kStart(QDate(2026, 12, 15), QTime(9, 30, 5), Qt::OffsetFromUTC, 5 * 3600);

Bytes question(int n, const Bytes& answer) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":" + answer + "\\par <TEXT:\\pard Question " + num + " text TEXT>\\par QUE" + num +
           ">\\par ";
}

// Waits for a condition while the event loop runs (the watcher's results arrive as queued signals).
bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A program folder with a four-question test of 10 minutes and the journal of the back end (journal= in
// examica.conf for PostgreSQL, so that `examica-cli` records there too).
class LiveViewTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 0;
        settings().AINITEST[1] = 1;
        settings().AINITEST[2] = 2; // the learners see which questions are answered, not whether right
        settings().AINITEST[4] = 1; // the time limit applies: the program ticks every minute
        ASSERT_TRUE(SAVEINI(1));
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        m_dir.write("PROJECT/GEO.RTF", STANDARD_PROLOGUE + "<TITLE:" + cp("География") +
                                           ":4:10 TITLE>\\par " + question(1, cp("SМосква")) +
                                           question(2, "N3.14") + question(3, "D12.04.1961") +
                                           question(4, "010100"));
        SETZIPCOMMENT(cp("География") + ":RTF");
        ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "GEO.EXQ", {state().PATHPROJECT + "GEO.RTF"}, 4, true,
                            kDefaultArchiveKey));
        const QString home = m_dir.qpath();
        m_config.sqlitePath = home + QStringLiteral("/JOURNAL/journal.db");
        m_config.retryMs = 0;
        if (GetParam() == Backend::Postgres) {
            ASSERT_TRUE(server().running());
            static int n = 0;
            m_database = QStringLiteral("v%1").arg(++n);
            ASSERT_TRUE(server().psql(QStringLiteral("postgres"),
                                      QStringLiteral("CREATE DATABASE %1").arg(m_database)));
            QString error;
            ASSERT_TRUE(journal::configFor(home, server().connection(m_database), &m_config, &error));
            m_dir.write("examica.conf", "journal=" + server().connection(m_database).toStdString() + "\n");
        }
        m_config.spoolPath = home + QStringLiteral("/state/examica/journal-spool.db");
    }

    // A learner's program: the testing model with its own recorder on the journal.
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
    ProcessResult take(const QString& name, const QByteArray& sheet) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXAMICA_HOME"), m_dir.qpath());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.qpath() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.qpath());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(cliBinary(), {QStringLiteral("take"), QStringLiteral("GEO.EXQ"), QStringLiteral("--name"),
                              name, QStringLiteral("--answers"), QStringLiteral("-")});
        ProcessResult r;
        if (!p.waitForStarted(10000))
            return r;
        p.write(sheet);
        p.closeWriteChannel();
        if (!p.waitForFinished(120000))
            p.kill();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    std::unique_ptr<journal::Store> store() const {
        QString error;
        auto s = journal::Store::open(m_config, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s;
    }

    ProgramFolder m_dir;
    ScriptedPrompter m_prompter;
    FixedRandom m_random;
    QDateTime m_now = kStart;
    journal::Config m_config;
    QString m_database;
};

FixtureAttempt running(const QString& learner, int day = 15) {
    FixtureAttempt f{learner,
                     QStringLiteral("GEO.EXQ"),
                     QStringLiteral("h1"),
                     u("География"),
                     QDateTime(QDate(2026, 12, day), QTime(9, 0), Qt::OffsetFromUTC, 3 * 3600),
                     {right(1), skipped(2), skipped(3)}};
    f.end = journal::EndReason::None;
    return f;
}

std::set<QString> learners(const std::vector<journal::LiveAttempt>& rows) {
    std::set<QString> s;
    for (const journal::LiveAttempt& r : rows)
        s.insert(r.attempt.learner);
    return s;
}

// The feed answers a read with the attempts that changed since the last one, once each, and its watching
// between changes asks no table of the journal.
TEST_P(LiveViewTest, TheFeedReadsOnlyTheAttemptsThatChanged) {
    auto s = store();
    ASSERT_TRUE(s);
    std::vector<qint64> ids;
    for (int i = 0; i < 30; ++i)
        ids.push_back(record(*s, running(QStringLiteral("L%1").arg(i))));
    record(*s, running(QStringLiteral("OLD"), 1)); // started two weeks before: not in the view
    QString error;
    auto feed = journal::LiveFeed::open(m_config, &error);
    ASSERT_TRUE(feed) << error.toStdString();
    std::vector<journal::LiveAttempt> rows;
    ASSERT_TRUE(feed->load(QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC), &rows))
        << feed->lastError().toStdString();
    EXPECT_EQ(rows.size(), 30u);
    EXPECT_FALSE(learners(rows).count(QStringLiteral("OLD")));
    for (const journal::LiveAttempt& r : rows) {
        EXPECT_EQ(r.attempt.right, 1);
        EXPECT_EQ(r.lastNumber, 1) << "the question answered last";
        EXPECT_EQ(r.lastPosition, 1);
    }

    const qint64 loaded = feed->statements();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(feed->changed()) << "nothing was recorded";
    EXPECT_EQ(feed->statements(), loaded) << "watching reads no table";

    // two learners answer, one finishes, and the old attempt is continued
    const auto uidOf = [&](qint64 id) { return s->attempt(id)->uid; };
    journal::QuestionRow q;
    q.attemptId = ids[3];
    q.position = 3;
    q.number = 3;
    q.kind = journal::QuestionKind::Date;
    q.status = 1;
    q.attempts = 1;
    q.answer1 = QStringLiteral("01.01.2000");
    ASSERT_TRUE(s->answer(uidOf(ids[3]), 10, q, 1, 1, 70, kStart.addSecs(70)));
    q.attemptId = ids[7];
    q.position = 2;
    q.number = 2;
    q.status = 2;
    ASSERT_TRUE(s->answer(uidOf(ids[7]), 10, q, 2, 0, 80, kStart.addSecs(80)));
    ASSERT_TRUE(
        s->finish(uidOf(ids[9]), 10, journal::EndReason::Stopped, 1, 0, 2, 90, kStart.addSecs(90), {}));
    const qint64 old = s->attempts({}).back().id;
    ASSERT_TRUE(s->resume(uidOf(old), 10, kStart.addSecs(100), QStringLiteral("pc-9")));

    ASSERT_TRUE(waitFor([&] { return feed->changed(); }));
    // the server's notices of one commit may come a moment apart: read until all four are in
    std::map<QString, journal::LiveAttempt> got;
    ASSERT_TRUE(waitFor([&] {
        feed->changed();
        std::vector<journal::LiveAttempt> changed;
        EXPECT_TRUE(feed->read(&changed)) << feed->lastError().toStdString();
        for (const journal::LiveAttempt& r : changed) {
            EXPECT_FALSE(got.count(r.attempt.learner)) << "read twice: " << r.attempt.learner.toStdString();
            got[r.attempt.learner] = r;
        }
        return got.size() >= 4;
    }));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[QStringLiteral("L3")].attempt.wrong, 1);
    EXPECT_EQ(got[QStringLiteral("L3")].lastNumber, 3);
    EXPECT_EQ(got[QStringLiteral("L3")].attempt.elapsedSeconds, 70);
    EXPECT_EQ(got[QStringLiteral("L7")].attempt.right, 2);
    EXPECT_EQ(got[QStringLiteral("L7")].lastNumber, 2);
    EXPECT_EQ(got[QStringLiteral("L9")].attempt.state, journal::AttemptState::Finished);
    EXPECT_EQ(got[QStringLiteral("OLD")].attempt.resumes, 1) << "a continued old attempt joins the view";
    std::vector<journal::LiveAttempt> again;
    EXPECT_FALSE(feed->changed());
    ASSERT_TRUE(feed->read(&again));
    EXPECT_TRUE(again.empty()) << "each change is read once";
}

// A journal made by the first schema is brought up to date: its attempts get change numbers, and changes
// after the upgrade are followed.
TEST_P(LiveViewTest, AJournalOfTheFirstSchemaIsUpgradedAndFollowed) {
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(
            GetParam() == Backend::Postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
            QStringLiteral("v1"));
        if (GetParam() == Backend::Postgres) {
            d.setConnectOptions(m_config.connection);
        } else {
            QDir().mkpath(QFileInfo(m_config.sqlitePath).absolutePath());
            d.setDatabaseName(m_config.sqlitePath);
        }
        ASSERT_TRUE(d.open()) << d.lastError().text().toStdString();
        QSqlQuery q(d);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE journal_schema (version INTEGER NOT NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO journal_schema (version) VALUES (1)")));
        const journal::SchemaStep& first = journal::schemaSteps().front();
        ASSERT_EQ(first.version, 1);
        for (const QString& sql : GetParam() == Backend::Postgres ? first.postgres : first.sqlite)
            ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral(
            "INSERT INTO journal_attempts (uid, learner, learner_key, package_file, package_key, "
            "package_hash, "
            "title, host, started, started_utc, ordering, indication, attempts_allowed, timer, hints, "
            "time_limit, question_count, last_seen, last_seen_utc) VALUES ('u1', 'A', 'a', 'GEO.EXQ', "
            "'GEO.EXQ', 'h', 'T', 'pc', '2026-12-15T09:00:00+03:00', 1797400800, 1, 1, 1, 0, 0, 0, 4, "
            "'2026-12-15T09:00:00+03:00', 1797400800)")))
            << q.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    auto s = store();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->schemaVersion(), journal::currentSchemaVersion());
    QString error;
    auto feed = journal::LiveFeed::open(m_config, &error);
    ASSERT_TRUE(feed) << error.toStdString();
    std::vector<journal::LiveAttempt> rows;
    ASSERT_TRUE(feed->load({}, &rows));
    ASSERT_EQ(rows.size(), 1u);
    const qint64 id = record(*s, running(QStringLiteral("B")));
    ASSERT_TRUE(waitFor([&] { return feed->changed(); }));
    ASSERT_TRUE(feed->read(&rows));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().attempt.id, id);
    EXPECT_EQ(rows.back().attempt.learner, QStringLiteral("B"));
}

// The teacher watches while learners work: in the testing model (one interrupted and continued, one gone
// silent) and through `examica-cli take`. The view follows without being asked.
TEST_P(LiveViewTest, AClassIsFollowedAsItRuns) {
    QDateTime viewNow = kStart;
    journal::LiveModel model([&] { return viewNow; });
    journal::LiveWatcher watcher(m_config, kStart.addSecs(-3600), {250, 1000, 2000});
    model.follow(&watcher);
    const auto rowOf = [&](const char* learner) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.attemptAt(r)->attempt.learner == u(learner))
                return r;
        return -1;
    };
    const auto cell = [&](const char* learner, LiveColumn c) {
        const int r = rowOf(learner);
        return r < 0 ? QString() : model.data(model.index(r, int(c))).toString();
    };
    const auto shows = [&](const char* learner, LiveColumn c, const QString& expected) {
        const bool ok = waitFor([&] { return cell(learner, c) == expected; });
        if (!ok)
            ADD_FAILURE() << learner << " column " << int(c) << ": " << cell(learner, c).toStdString()
                          << " instead of " << expected.toStdString() << " (" << model.error().toStdString()
                          << ")";
        return ok;
    };

    auto anna = program();
    ASSERT_TRUE(anna->STARTTEMA(cp("АННА"), 1));
    ASSERT_TRUE(shows("АННА", LiveColumn::State, u("идёт")));
    EXPECT_EQ(cell("АННА", LiveColumn::Answered), QStringLiteral("0 / 4"));
    EXPECT_EQ(cell("АННА", LiveColumn::TimeLeft), QStringLiteral("10:00"));
    EXPECT_EQ(cell("АННА", LiveColumn::Test), u("География"));

    // right and wrong as the teacher sees them, though the learner is shown only "answered"
    m_now = kStart.addSecs(20);
    ASSERT_TRUE(answer(*anna, 3, "12.04.1961"));
    m_now = kStart.addSecs(40);
    ASSERT_TRUE(answer(*anna, 2, "2.5"));
    ASSERT_TRUE(shows("АННА", LiveColumn::Answered, QStringLiteral("2 / 4")));
    EXPECT_EQ(cell("АННА", LiveColumn::Right), QStringLiteral("1"));
    EXPECT_EQ(cell("АННА", LiveColumn::Wrong), QStringLiteral("1"));
    EXPECT_EQ(cell("АННА", LiveColumn::Question), QStringLiteral("2")) << "the question answered last";

    // a learner without a window, start to end
    const ProcessResult boris = take(u("Борис"), "1: Москва\n2: 2.5\n3: 12.04.1961\n");
    ASSERT_EQ(boris.code, 0) << boris.err.toStdString();
    ASSERT_TRUE(shows("БОРИС", LiveColumn::State, u("завершён: остановлен")));
    EXPECT_EQ(cell("БОРИС", LiveColumn::Right), QStringLiteral("2"));
    EXPECT_EQ(cell("БОРИС", LiveColumn::Wrong), QStringLiteral("1"));
    EXPECT_EQ(cell("БОРИС", LiveColumn::TimeLeft), QString()) << "no time left to count once ended";

    // a third learner answers once and the program dies
    {
        m_now = kStart.addSecs(30);
        auto vera = program();
        ASSERT_TRUE(vera->STARTTEMA(cp("ВЕРА"), 1));
        ASSERT_TRUE(answer(*vera, 1, cp("Москва")));
    }
    ASSERT_TRUE(shows("ВЕРА", LiveColumn::Right, QStringLiteral("1")));

    // three minutes on: Anna's program ticks, Vera's says nothing
    viewNow = kStart.addSecs(190);
    m_now = kStart.addSecs(190);
    anna->TIMERTST();
    ASSERT_TRUE(waitFor(
        [&] { return rowOf("АННА") >= 0 && model.attemptAt(rowOf("АННА"))->attempt.elapsedSeconds == 190; }));
    viewNow = kStart.addSecs(200);
    model.tick();
    EXPECT_EQ(model.status(rowOf("ВЕРА")), LiveStatus::Silent);
    EXPECT_EQ(cell("ВЕРА", LiveColumn::State), u("молчит 3 мин"));
    EXPECT_EQ(cell("ВЕРА", LiveColumn::TimeLeft), QStringLiteral("6:40"))
        << "a silent program's time runs on the wall";
    EXPECT_EQ(model.status(rowOf("АННА")), LiveStatus::Running);
    EXPECT_EQ(cell("АННА", LiveColumn::TimeLeft), QStringLiteral("6:40"));
    EXPECT_EQ(model.summary(), u("Идут: 1, молчат: 1, завершили: 1"));

    // Vera starts again and continues where she was
    m_now = kStart.addSecs(400);
    m_prompter.answers.push_back(1);
    auto vera = program();
    ASSERT_TRUE(vera->STARTTEMA(cp("ВЕРА"), 1));
    ASSERT_TRUE(shows("ВЕРА", LiveColumn::State, u("продолжен (1)")));
    EXPECT_EQ(model.status(rowOf("ВЕРА")), LiveStatus::Resumed);
    EXPECT_EQ(model.rowCount(), 3) << "the same attempt, no new row";

    // Anna stops
    m_now = kStart.addSecs(420);
    m_prompter.answers.push_back(1);
    ASSERT_TRUE(anna->ENDTEMA(0));
    ASSERT_TRUE(shows("АННА", LiveColumn::State, u("завершён: остановлен")));

    // an attempt deleted in the journal leaves the view at its next reload
    auto s = store();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->remove(model.attemptAt(rowOf("БОРИС"))->attempt.id));
    ASSERT_TRUE(waitFor([&] { return rowOf("БОРИС") < 0; }));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.error().isEmpty()) << model.error().toStdString();
}

// How time left is counted: the limit with the teachers' minutes, less the time on the wall since the start
// (the last record's count and the time since it was heard, whether or not the program still runs).
TEST(LiveTime, TimeLeftRunsOnTheWall) {
    journal::Attempt a;
    a.settings.timer = 1;
    a.timeLimitMinutes = 10;
    a.elapsedSeconds = 120;
    struct Case {
        qint64 since;
        int extra;
        std::optional<qint64> left;
    } cases[] = {{0, 0, 480}, {30, 0, 450}, {300, 0, 180}, {900, 0, 0}, {-5, 0, 480}, {300, 6, 540}};
    for (const Case& c : cases) {
        a.extraMinutes = c.extra;
        EXPECT_EQ(journal::timeLeftSeconds(a, c.since), c.left) << c.since << " " << c.extra;
    }
    a.settings.timer = 0;
    EXPECT_EQ(journal::timeLeftSeconds(a, 0), std::nullopt) << "the limit is off";
    a.settings.timer = 1;
    a.state = journal::AttemptState::Finished;
    EXPECT_EQ(journal::timeLeftSeconds(a, 0), std::nullopt) << "ended";
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveViewTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? std::string("Sqlite")
                                                                  : std::string("Postgres");
                         });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
