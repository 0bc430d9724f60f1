// examica-cli and the results journal: a test taken by `take` is in the journal with every field, 30 programs
// taking tests at once leave 30 complete attempts, and `journal attempts|show|check` print what is there.
// Each case on SQLite and on a private PostgreSQL server.
#include "pg_server.h"
#include "process_support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "journal/journal_store.h"
#include "journal/schema.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace examica;
using namespace examica::test;
using journal::Backend;

namespace {

PgServer& server() {
    return sharedServer();
}
const auto* const kServerCleanup = ::testing::AddGlobalTestEnvironment(new SharedServerCleanup);

Bytes question(int n, const Bytes& answer) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":" + answer + "\\par <TEXT:\\pard Question " + num + " text TEXT>\\par QUE" + num +
           ">\\par ";
}

// A program folder with settings, the full protocol template, a four-question test and the journal of the
// back end (journal= in examica.conf for PostgreSQL).
class CliJournalTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 1;
        ASSERT_TRUE(SAVEINI(1));
        const QString home = m_dir.qpath();
        QFile::copy(QStringLiteral(EXAMICA_DATA "/prtr1.rtf"), home + QStringLiteral("/prtr1.rtf"));
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        m_dir.write("PROJECT/GEO.RTF", STANDARD_PROLOGUE + "<TITLE:" + cp("География") +
                                           ":4:10 TITLE>\\par " + question(1, cp("SМосква")) +
                                           question(2, "N3.14") + question(3, "D12.04.1961") +
                                           question(4, "010100"));
        SETZIPCOMMENT(cp("География") + ":RTF");
        ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "GEO.EXQ", {state().PATHPROJECT + "GEO.RTF"}, 4, true,
                            kDefaultArchiveKey));
        m_config.spoolPath = home + QStringLiteral("/state/examica/journal-spool.db");
        m_config.sqlitePath = home + QStringLiteral("/JOURNAL/journal.db");
        if (GetParam() == Backend::Postgres) {
            ASSERT_TRUE(server().running());
            static int n = 0;
            const QString db = QStringLiteral("c%1").arg(++n);
            ASSERT_TRUE(
                server().psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
            m_config.backend = Backend::Postgres;
            QString error;
            ASSERT_TRUE(journal::configFor(home, server().connection(db), &m_config, &error));
            m_config.spoolPath = home + QStringLiteral("/state/examica/journal-spool.db");
            m_config.tokenFolder = home + QStringLiteral("/state/examica/attempts");
            m_dir.write("examica.conf", "journal=" + server().connection(db).toStdString() + "\n");
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXAMICA_HOME"), m_dir.qpath());
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.qpath() + QStringLiteral("/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.qpath());
        return env;
    }
    ProcessResult cli(const QStringList& args, const QByteArray& input = {}) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(cliBinary(), args);
        ProcessResult r;
        if (!p.waitForStarted(10000))
            return r;
        p.write(input);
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
    journal::Config m_config;
};

const QByteArray kSheet = "1: Москва\n2: 2.5\n3: 12.04.1961\n";

TEST_P(CliJournalTest, ATakenTestIsInTheJournalAndTheCommandsPrintIt) {
    const ProcessResult r = cli({QStringLiteral("take"), QStringLiteral("GEO.EXQ"), QStringLiteral("--name"),
                                 u("Иванов Пётр"), QStringLiteral("--answers"), QStringLiteral("-")},
                                kSheet);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    const ProcessResult list = cli({QStringLiteral("journal"), QStringLiteral("attempts")});
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    const QStringList f = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(f.size(), 11) << lines[0].toStdString();
    EXPECT_EQ(f[1], u("ИВАНОВ ПЁТР")) << "as the name box makes it";
    EXPECT_EQ(f[2], QStringLiteral("GEO.EXQ"));
    EXPECT_EQ(f[3], u("География"));
    EXPECT_TRUE(QDateTime::fromString(f[4], Qt::ISODate).isValid());
    EXPECT_TRUE(QDateTime::fromString(f[5], Qt::ISODate).isValid());
    EXPECT_EQ(f.mid(6), (QStringList{QStringLiteral("finished"), QStringLiteral("2"), QStringLiteral("1"),
                                     QStringLiteral("1"), QStringLiteral("0")}));

    const ProcessResult show = cli({QStringLiteral("journal"), QStringLiteral("show"), f[0]});
    ASSERT_EQ(show.code, 0) << show.err.toStdString();
    for (const QString& want :
         {QStringLiteral("ended by: stopped"), QStringLiteral("time limit: 10"), QStringLiteral("resumes: 0"),
          QStringLiteral("settings: ordering 1, indication 1, attempts 1, timer 0, hints 0"),
          QStringLiteral("sha256: ") + journal::fileHash(m_dir.qpath() + QStringLiteral("/THEME/GEO.EXQ")),
          u("1\t1\ttext\t2\t1\tМОСКВА\t\t\t0\tno"), QStringLiteral("2\t2\tnumber\t1\t1\t2.50\t\t\t0\tno"),
          QStringLiteral("3\t3\tdate\t2\t1\t12.04.1961\t\t\t0\tno"),
          QStringLiteral("4\t4\tchoice\t0\t0\t\t\t\t0\tno")})
        EXPECT_TRUE(show.out.contains(want)) << want.toStdString() << "\n" << show.out.toStdString();
    const QString protocol =
        show.out.section(QStringLiteral("protocol: "), 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(protocol.startsWith(m_dir.qpath() + QStringLiteral("/STD/"))) << protocol.toStdString();
    EXPECT_TRUE(QFile::exists(protocol));
    EXPECT_TRUE(show.out.contains(QStringLiteral("host: ") + QSysInfo::machineHostName()));

    struct Filter {
        QStringList args;
        int lines;
    };
    const Filter filters[] = {
        {{QStringLiteral("--learner"), u("пётр")}, 1},
        {{QStringLiteral("--learner"), u("сидоров")}, 0},
        {{QStringLiteral("--test"), QStringLiteral("geo.exq")}, 1},
        {{QStringLiteral("--test"), QStringLiteral("MATH.EXQ")}, 0},
        {{QStringLiteral("--from"), QDate::currentDate().toString(Qt::ISODate)}, 1},
        {{QStringLiteral("--to"), QDate::currentDate().addDays(-1).toString(QStringLiteral("dd.MM.yyyy"))},
         0},
    };
    for (const Filter& c : filters) {
        const ProcessResult q =
            cli(QStringList{QStringLiteral("journal"), QStringLiteral("attempts")} + c.args);
        EXPECT_EQ(q.code, 0) << q.err.toStdString();
        EXPECT_EQ(q.out.count(QLatin1Char('\n')), c.lines) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(cli({QStringLiteral("journal"), QStringLiteral("attempts"), QStringLiteral("--from"),
                   QStringLiteral("soon")})
                  .code,
              64);
    EXPECT_EQ(cli({QStringLiteral("journal"), QStringLiteral("show"), QStringLiteral("999")}).code, 1);

    const ProcessResult check = cli({QStringLiteral("journal"), QStringLiteral("check")});
    EXPECT_EQ(check.code, 0) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(GetParam() == Backend::Sqlite ? QStringLiteral("backend: sqlite")
                                                                 : QStringLiteral("backend: postgresql")));
    EXPECT_TRUE(check.out.contains(
        QStringLiteral("reachable: yes (schema %1)").arg(journal::currentSchemaVersion())));
    EXPECT_TRUE(check.out.contains(QStringLiteral("spool: 0 records waiting")));
}

// While a program of this machine runs an attempt, `take --name SAME` is refused, naming the machine, and
// leaves the attempt to its program; once that program has died, `take` continues it.
TEST_P(CliJournalTest, TakeLeavesAnotherProgramsRunningAttemptAlone) {
    journal::Attempt a;
    a.learner = u("СЕМЁНОВ");
    a.packageFile = QStringLiteral("GEO.EXQ");
    a.packageHash = journal::fileHash(m_dir.qpath() + QStringLiteral("/THEME/GEO.EXQ"));
    a.title = u("География");
    a.started = QDateTime::currentDateTime();
    a.timeLimitMinutes = 10;
    for (int n = 1; n <= 4; ++n) {
        journal::QuestionRow r;
        r.position = n;
        r.number = n;
        r.kind = journal::QuestionKind(n == 4 ? 3 : n - 1);
        a.questions.push_back(r);
    }
    auto window = journal::makeRecorder(m_config); // the testing window's recorder, running
    window->begin(&a);
    ASSERT_TRUE(window->sendWaiting(20000)); // the window's program holds the attempt
    const QStringList take = {QStringLiteral("take"), QStringLiteral("GEO.EXQ"),   QStringLiteral("--name"),
                              u("Семёнов"),           QStringLiteral("--answers"), QStringLiteral("-")};
    const ProcessResult refused = cli(take, kSheet);
    EXPECT_EQ(refused.code, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u("Эта работа уже идет на компьютере ") + QSysInfo::machineHostName()))
        << refused.err.toStdString();
    journal::QuestionRow answered = a.questions[0];
    answered.status = 2;
    answered.attempts = 1;
    answered.answer1 = u("МОСКВА");
    window->answer(answered, 1, 0, 5, QDateTime::currentDateTime());
    ASSERT_TRUE(window->sendWaiting(20000));
    {
        const std::vector<journal::Attempt> list = store()->attempts({});
        ASSERT_EQ(list.size(), 1u) << "take started no attempt of its own";
        EXPECT_EQ(list[0].state, journal::AttemptState::Running);
        EXPECT_EQ(list[0].right, 1) << "the running program's answer arrived";
    }
    window.reset(); // the window's program dies
    const ProcessResult continued = cli(take, kSheet);
    EXPECT_EQ(continued.code, 0) << continued.err.toStdString();
    const std::vector<journal::Attempt> list = store()->attempts({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, journal::AttemptState::Finished);
    EXPECT_EQ(list[0].resumes, 1);
}

// 30 programs start together, each taking the test under its own name, on one journal.
TEST_P(CliJournalTest, ThirtyProgramsAtOnceLeaveThirtyCompleteAttempts) {
    constexpr int kPrograms = 30;
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < kPrograms; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->start(cliBinary(), {QStringLiteral("take"), QStringLiteral("GEO.EXQ"), QStringLiteral("--name"),
                               QStringLiteral("LEARNER %1").arg(i, 2, 10, QLatin1Char('0')),
                               QStringLiteral("--answers"), QStringLiteral("-")});
        programs.push_back(std::move(p));
    }
    for (auto& p : programs) {
        ASSERT_TRUE(p->waitForStarted(10000));
        p->write(kSheet + "4: 010100\n");
        p->closeWriteChannel();
    }
    for (auto& p : programs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    auto s = store();
    ASSERT_TRUE(s);
    journal::AttemptFilter finished;
    finished.state = journal::AttemptState::Finished;
    EXPECT_EQ(s->count({}), kPrograms);
    EXPECT_EQ(s->count(finished), kPrograms);
    QSet<QString> names;
    int answered = 0;
    ASSERT_TRUE(s->forEachQuestion({}, [&](const journal::Attempt& a, const journal::QuestionRow& q) {
        names.insert(a.learner);
        answered += q.attempts == 1 && !q.answer1.isEmpty();
        EXPECT_EQ(a.right, 3);
        EXPECT_EQ(a.endReason, journal::EndReason::AllAnswered);
        return true;
    }));
    EXPECT_EQ(names.size(), kPrograms);
    EXPECT_EQ(answered, kPrograms * 4) << "every answer of every program";
    EXPECT_EQ(journal::spooledRecords(m_config), 0) << "nothing had to wait";
}

// What waits in the spool goes at the start of any command, and `journal check` says in words what it found:
// a spool that could not be read (kept under a new name), records the journal can never take (set aside),
// and with --flush it sends what waits itself.
TEST_P(CliJournalTest, EveryStartSendsTheSpoolAndCheckSaysWhatItFound) {
    const QString journalFolder = m_dir.qpath() + QStringLiteral("/JOURNAL");
    auto goAway = [&] {
        if (GetParam() == Backend::Sqlite) {
            QFile f(journalFolder); // a file where the journal's folder would be
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            server().stop();
        }
    };
    auto comeBack = [&] {
        if (GetParam() == Backend::Sqlite) {
            ASSERT_TRUE(QFile::remove(journalFolder));
        } else {
            QString error;
            ASSERT_TRUE(server().start(&error)) << error.toStdString();
        }
    };
    goAway();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_config.spoolPath).absolutePath()));
    {
        QFile garbled(m_config.spoolPath);
        ASSERT_TRUE(garbled.open(QIODevice::WriteOnly));
        garbled.write(QByteArray(8192, '\x42'));
    }
    const ProcessResult take =
        cli({QStringLiteral("take"), QStringLiteral("GEO.EXQ"), QStringLiteral("--name"), u("Иванов Пётр"),
             QStringLiteral("--answers"), QStringLiteral("-")},
            kSheet);
    ASSERT_EQ(take.code, 0) << take.err.toStdString();
    const qint64 waiting = journal::spooledRecords(m_config);
    EXPECT_GT(waiting, 2) << "the records went into a new spool";

    ProcessResult check = cli({QStringLiteral("journal"), QStringLiteral("check")});
    EXPECT_EQ(check.code, 2) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("reachable: no")));
    EXPECT_TRUE(check.out.contains(QStringLiteral("spool: a spool that could not be read was kept as ")))
        << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("; a new one was started")));
    EXPECT_TRUE(check.out.contains(QStringLiteral("spool: %1 records waiting").arg(waiting)))
        << check.out.toStdString();

    // a record no journal can take, left by a damaged program
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plant"));
        d.setDatabaseName(m_config.spoolPath);
        ASSERT_TRUE(d.open());
        QSqlQuery q(d);
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO spool (target, uid, seq, kind, payload) "
                                          "SELECT target, 'broken-attempt', 2, 7, '{}' FROM spool LIMIT 1")));
        q.finish();
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plant"));
    comeBack();
    // any command sends what waits
    const ProcessResult tests = cli({QStringLiteral("tests")});
    ASSERT_EQ(tests.code, 0) << tests.err.toStdString();
    EXPECT_EQ(journal::spooledRecords(m_config), 0);
    auto s = store();
    ASSERT_TRUE(s);
    const std::vector<journal::Attempt> list = s->attempts({});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, journal::AttemptState::Finished);
    EXPECT_EQ(list[0].right, 2);

    check = cli({QStringLiteral("journal"), QStringLiteral("check"), QStringLiteral("--flush")});
    EXPECT_EQ(check.code, 0) << check.out.toStdString();
    for (const QString& want :
         {QStringLiteral("reachable: yes"), QStringLiteral("flush: 0 records sent"),
          QStringLiteral("spool: 0 records waiting"),
          QStringLiteral("spool: 1 records set aside that the journal cannot take"),
          QStringLiteral("  attempt broken-attempt record 2 (unknown kind), set aside "),
          QStringLiteral(": unknown kind 7")})
        EXPECT_TRUE(check.out.contains(want)) << want.toStdString() << "\n" << check.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, CliJournalTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& i) {
                             return i.param == Backend::Sqlite ? std::string("Sqlite")
                                                               : std::string("Postgres");
                         });

// A password never stands in examica.conf: the journal refuses the line and never prints the password.
TEST(CliJournal, APasswordInTheConfigurationIsRefusedAndNotShown) {
    ProgramFolder dir;
    for (const char* line : {"journal=host=db.school dbname=examica user=teacher password=Secret123",
                             "journal=postgresql://teacher:Secret123@db.school/examica"}) {
        dir.write("examica.conf", Bytes(line) + "\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("EXAMICA_HOME"), dir.qpath());
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.qpath() + QStringLiteral("/state"));
        p.setProcessEnvironment(env);
        p.start(cliBinary(), {QStringLiteral("journal"), QStringLiteral("check")});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_NE(p.exitCode(), 0) << line;
        EXPECT_TRUE(all.contains(u("содержит пароль"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("Secret123"))) << all.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
