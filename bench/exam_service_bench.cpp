// An answer through the exam service against the same answer in the program's own testing model, both with
// the results journal on SQLite (synchronous=FULL): median and 99th percentile of each answer's round trip;
// the testing window's question switch (another row, then the question open with its picture and sound)
// through the service's model against the program's own; then 300 learners answering at once through one
// service: answers per second, the 99th percentile, and the processor time the service spent an answer; and
// the same 300 learners through 10 services recording as stations on one PostgreSQL server (fsync on).
#include "app/state.h"
#include "authoring/compiler.h"
#include "authoring/project_list.h"
#include "exam/client.h"
#include "exam/service_model.h"
#include "journal/journal_store.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "testing/test_model.h"

#include "../tests/pg_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace examica;

namespace {

constexpr int kAnswers = 700; // 100 tests of 7 questions
constexpr int kLearners = 300;
constexpr int kRoundsEach = 2;
constexpr int kSwitches = 700;

// Every answer of the demo test right: typed, or a mask of six.
const char* const kTyped[] = {"москва", "3.14", "12.04.1961", "", "", "6", "3"};
const char* const kMask[] = {"000000", "000000", "000000", "100000", "101000", "000000", "000000"};

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Answers every question with its first button; a message other than the end of the test is shown.
class Yes : public Prompter {
  public:
    int message(const std::vector<Bytes>& lines, const Bytes&) override {
        if (!lines.empty() && lines[0] != cp("На все вопросы даны ответы ."))
            std::fprintf(stderr, "message: %s\n", utf8From1251(lines[0]).c_str());
        return 1;
    }
    Bytes askText(const std::vector<Bytes>& lines) override {
        std::fprintf(stderr, "asked: %s\n", lines.empty() ? "" : utf8From1251(lines[0]).c_str());
        return {};
    }
};

class Zero : public RandomSource {
  public:
    double next() override { return 0; }
};

void makeFolder(const QString& home) {
    QString error;
    loadConfiguration(to1251(home), &error); // the built-in key, as the service reads it
    setProgramFolder(to1251(home));
    for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
        fs::makeDir(d);
    QDir().mkpath(home + QStringLiteral("/PROJECT/DEMO"));
    QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"), home + QStringLiteral("/PROJECT/DEMO.RTF"));
    const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
    for (const QString& name : QDir(media).entryList(QDir::Files))
        QFile::copy(media + QLatin1Char('/') + name, home + QStringLiteral("/PROJECT/DEMO/") + name);
    Yes yes;
    if (APPLP(TESTTITLE(state().PATHPROJECT + "DEMO.RTF"), yes).outcome != CompileResult::Succeeded) {
        std::fprintf(stderr, "the demo test does not compile\n");
        std::exit(2);
    }
    settings() = defaultSettings(timestampNow());
    settings().AINIPROT[1] = 0; // no protocol: the answers are measured, not the template
    SAVEINI(1);
}

std::vector<double> inProcess(const QString& home) {
    Yes yes;
    Zero zero;
    TestRun run(yes, zero);
    journal::Config config;
    QString error;
    journal::configFor(home, QString(), &config, &error);
    run.setRecorder(journal::makeRecorder(config));
    run.TESTER();
    std::vector<double> ms;
    QElapsedTimer t;
    while (int(ms.size()) < kAnswers) {
        run.STARTTEMA(cp("ИВАНОВ"), 1);
        for (int row = 0; row < 7 && run.LTEMA; ++row) {
            run.selectRow(row);
            run.CLICKBIL();
            AnswerInput in;
            in.typed = cp(kTyped[row]);
            for (int i = 0; i < 6; ++i)
                in.pressed[size_t(i)] = kMask[row][i] == '1';
            t.start();
            run.OTREADY(in);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        if (run.LTEMA)
            run.ENDTEMA(1);
    }
    return ms;
}

// One learner's test through the service; each answer's milliseconds are added to ms.
// With thinkMs, each question is read that long (±50%, at random) before it is answered, as in a class.
bool takeThroughService(exam::Client& client, std::vector<double>& ms, const Bytes& name, int thinkMs = 0) {
    bool ok = false;
    if (!client.call({"start", exam::field(name), exam::field(1)}, &ok) || !ok)
        return false;
    QElapsedTimer t;
    for (int row = 0; row < 7 && client.view().testing; ++row) {
        const Bytes attempt = client.view().attempt;
        if (!client.call({"select", exam::field(attempt), exam::field(row)}) ||
            !client.call({"open", exam::field(attempt)}))
            return false;
        if (thinkMs > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(thinkMs / 2 + int(QRandomGenerator::global()->bounded(thinkMs))));
        t.start();
        if (!client.call({"answer", exam::field(attempt), exam::field(cp(kTyped[row])), kMask[row]}))
            return false;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return !client.view().testing || client.call({"stop", exam::field(client.view().attempt)});
}

// The window's question switch on a model: another row selected and its question opened, until the display
// holds it with its picture and sound (the program's own model reads them in the background).
std::vector<double> questionSwitches(TestModel& model) {
    std::vector<double> ms;
    if (!model.start(cp("ПЕТРОВ"), 1))
        return ms;
    bool loaded = false;
    model.mediaLoaded = [&loaded] { loaded = true; };
    QElapsedTimer t;
    for (int i = 0; i < kSwitches && model.running(); ++i) {
        t.start();
        loaded = false;
        model.select(i % 7);
        model.open();
        while (model.mediaPending() && !loaded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    model.mediaLoaded = nullptr;
    if (model.running())
        model.end(0);
    return ms;
}

// The processor time a process has used so far, in seconds.
// Many learners at once, spread over the sockets of the given services: every answer's round trip.
struct Crowd {
    std::vector<double> ms;
    int failed = 0;
    double seconds = 0;
};
Crowd crowd(const std::vector<QString>& sockets, int thinkMs = 0) {
    Crowd c;
    std::mutex mutex;
    std::atomic<int> failed{0};
    std::vector<std::thread> learners;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < kLearners; ++i)
        learners.emplace_back([&, i] {
            // each learner a name of its own: two programs never run one learner's attempt at once
            Yes yes;
            exam::Client client(yes);
            QString error;
            std::vector<double> mine;
            if (thinkMs > 0) // a class presses Start within ten seconds, not all in one instant
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(QRandomGenerator::global()->bounded(10000)));
            bool ok = client.connectTo(sockets[size_t(i) % sockets.size()], &error);
            for (int r = 0; r < (thinkMs > 0 ? 1 : kRoundsEach) && ok; ++r)
                ok = takeThroughService(client, mine, cp("УЧЕНИК ") + std::to_string(i + 1), thinkMs);
            std::lock_guard<std::mutex> lock(mutex);
            if (!ok && ++failed <= 3)
                std::fprintf(stderr, "a learner broken off: %s\n", qPrintable(client.lastError()));
            c.ms.insert(c.ms.end(), mine.begin(), mine.end());
        });
    for (std::thread& t : learners)
        t.join();
    c.seconds = double(wall.nsecsElapsed()) / 1e9;
    c.failed = failed;
    return c;
}

// The same learners as a class works: they start within ten seconds and read each question for a while
// before they answer it.
constexpr int kThinkMs = 2000;
void printPaced(const Crowd& c) {
    std::printf("  as a class works (Start pressed within 10 s, each question read 1 to 3 s), 1 test each:\n"
                "    %zu answers in %.2f s, %.0f answers/s; latency median %.1f ms, p99 %.1f ms (the goal: under "
                "50 ms); %d broken off\n",
                c.ms.size(), c.seconds, double(c.ms.size()) / c.seconds, percentile(c.ms, 0.5),
                percentile(c.ms, 0.99), c.failed);
}

void startService(QProcess& service, const QString& socket, const QString& home, const QString& state,
                  const QString& journalConf) {
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state + QStringLiteral("/xdg")); // a spool of its own
    service.setProcessEnvironment(env);
    service.start(QStringLiteral(EXAMICA_EXAMD),
                  {QStringLiteral("--socket"), socket, QStringLiteral("--folder"), home,
                   QStringLiteral("--state"), state, QStringLiteral("--max-per-user"),
                   QString::number(kLearners + 10), QStringLiteral("--journal-conf"), journalConf});
    struct stat st {};
    for (int i = 0; i < 200 && ::stat(QFile::encodeName(socket).constData(), &st) != 0; ++i)
        QThread::msleep(50);
}

double cpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home"),
                  socket = dir.path() + QStringLiteral("/exam.sock");
    QDir().mkpath(home);
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/state")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + QStringLiteral("/runtime")));
    QDir().mkpath(dir.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    makeFolder(home);

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(QStringLiteral(EXAMICA_EXAMD),
                  {QStringLiteral("--socket"), socket, QStringLiteral("--folder"), home,
                   QStringLiteral("--state"), dir.path() + QStringLiteral("/examd"),
                   QStringLiteral("--max-per-user"), QString::number(kLearners + 10)});
    struct stat st {};
    for (int i = 0; i < 200 && ::stat(QFile::encodeName(socket).constData(), &st) != 0; ++i)
        QThread::msleep(50);

    // 1. One learner: the same answers, by turns in the program and through the service.
    const std::vector<double> local = inProcess(home);
    std::vector<double> remote;
    {
        Yes yes;
        exam::Client client(yes);
        QString error;
        if (!client.connectTo(socket, &error)) {
            std::fprintf(stderr, "the service: %s\n", qPrintable(error));
            return 2;
        }
        while (int(remote.size()) < kAnswers)
            // not the in-process learner's name: an attempt of that name the program still holds is not the
            // service's to continue
            if (!takeThroughService(client, remote, cp("СИДОРОВ"))) {
                std::fprintf(stderr, "the service broke off: %s\n", qPrintable(client.lastError()));
                return 2;
            }
    }
    const double lm = percentile(local, 0.5), l99 = percentile(local, 0.99);
    const double rm = percentile(remote, 0.5), r99 = percentile(remote, 0.99);
    std::printf("one answer, %d of them (journal on SQLite, synchronous=FULL):\n", kAnswers);
    std::printf("  in the program:       median %.3f ms, p99 %.3f ms\n", lm, l99);
    std::printf("  through the service:  median %.3f ms, p99 %.3f ms\n", rm, r99);
    std::printf("  ratio service/program: median %.2fx, p99 %.2fx\n", rm / lm, r99 / l99);

    // 2. The window's question switch: the program's own model against the service's, by turns.
    std::vector<double> switchLocal, switchRemote;
    for (int round = 0; round < 2; ++round) {
        Yes yes;
        Zero zero;
        {
            LocalTestModel local(yes, zero, [] { return QDateTime::currentDateTime(); });
            const std::vector<double> ms = questionSwitches(local);
            switchLocal.insert(switchLocal.end(), ms.begin(), ms.end());
        }
        exam::ServiceTestModel remoteModel(yes);
        QString error;
        if (!remoteModel.connectTo(socket, &error)) {
            std::fprintf(stderr, "the service: %s\n", qPrintable(error));
            return 2;
        }
        const std::vector<double> ms = questionSwitches(remoteModel);
        switchRemote.insert(switchRemote.end(), ms.begin(), ms.end());
    }
    if (switchLocal.empty() || switchRemote.empty()) {
        std::fprintf(stderr, "the question switch could not be measured\n");
        return 2;
    }
    const double sl = percentile(switchLocal, 0.5), sr = percentile(switchRemote, 0.5);
    std::printf("the window's question switch (select and open, picture and sound), %zu of each:\n",
                switchLocal.size());
    std::printf("  in the program:       median %.3f ms, p99 %.3f ms\n", sl, percentile(switchLocal, 0.99));
    std::printf("  through the service:  median %.3f ms, p99 %.3f ms\n", sr, percentile(switchRemote, 0.99));
    std::printf("  ratio service/program: median %.2fx (the goal: at most 1.2x)\n", sr / sl);

    // 3. Many learners at once through one service.
    const double serviceCpuBefore = cpuSeconds(service.processId());
    const Crowd one = crowd({socket});
    const double serviceCpu = cpuSeconds(service.processId()) - serviceCpuBefore;
    std::printf("%d learners at once through one service, %d tests each (SQLite journal):\n", kLearners,
                kRoundsEach);
    std::printf("  %zu answers in %.2f s: %.0f answers/s; latency median %.1f ms, p99 %.1f ms; %d learners "
                "broken off\n",
                one.ms.size(), one.seconds, double(one.ms.size()) / one.seconds, percentile(one.ms, 0.5),
                percentile(one.ms, 0.99), one.failed);
    std::printf("  p99 against the single learner's through the service: %.1fx\n",
                percentile(one.ms, 0.99) / r99);
    std::printf("  the service's processor time: %.2f s, %.3f ms an answer (the load of the machine aside)\n",
                serviceCpu, one.ms.empty() ? 0.0 : 1000.0 * serviceCpu / double(one.ms.size()));
    const Crowd onePaced = crowd({socket}, kThinkMs);
    printPaced(onePaced);
    service.kill();
    service.waitForFinished();

    // 4. The same learners through 10 services, each a station of one PostgreSQL server.
    test::PgServer server;
    QString pgError;
    if (!server.start(&pgError, true, kLearners + 100)) {
        std::fprintf(stderr, "%s\n", qPrintable(pgError));
        return 2;
    }
    QFile setup(QStringLiteral(EXAMICA_DATA "/journal/server-setup.sql"));
    QString out;
    if (!setup.open(QIODevice::ReadOnly) ||
        !server.psql(QStringLiteral("postgres"), QString::fromUtf8(setup.readAll()), &out)) {
        std::fprintf(stderr, "server-setup.sql: %s\n", qPrintable(out));
        return 2;
    }
    {
        journal::Config admin;
        admin.backend = journal::Backend::Postgres;
        admin.connection = server.connection(QStringLiteral("examica"));
        if (!journal::Store::open(admin, &pgError)) { // the administrator's first open makes the schema
            std::fprintf(stderr, "the journal's schema: %s\n", qPrintable(pgError));
            return 2;
        }
    }
    const QString conf = dir.path() + QStringLiteral("/journal.conf");
    {
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write("journal=" +
                server.connection(QStringLiteral("examica"), QStringLiteral("examica_station")).toUtf8() +
                "\n");
    }
    constexpr int kServices = 10;
    std::vector<std::unique_ptr<QProcess>> services;
    std::vector<QString> sockets;
    for (int i = 0; i < kServices; ++i) {
        services.push_back(std::make_unique<QProcess>());
        sockets.push_back(dir.path() + QStringLiteral("/station%1.sock").arg(i));
        startService(*services.back(), sockets.back(), home, dir.path() + QStringLiteral("/station%1").arg(i),
                     conf);
    }
    const Crowd ten = crowd(sockets);
    std::printf("%d learners at once through %d services, stations of one PostgreSQL server (fsync on), %d "
                "tests each:\n",
                kLearners, kServices, kRoundsEach);
    std::printf(
        "  %zu answers in %.2f s: %.0f answers/s; latency median %.1f ms, p99 %.1f ms (the goal: under "
        "50 ms); %d learners broken off\n",
        ten.ms.size(), ten.seconds, double(ten.ms.size()) / ten.seconds, percentile(ten.ms, 0.5),
        percentile(ten.ms, 0.99), ten.failed);
    const Crowd tenPaced = crowd(sockets, kThinkMs);
    printPaced(tenPaced);
    QThread::sleep(3); // what the services' workers still send
    for (auto& s : services) {
        s->terminate();
        s->waitForFinished();
    }
    out.clear();
    server.psql(
        QStringLiteral("examica"),
        QStringLiteral("SELECT count(*) FILTER (WHERE state = 1), (SELECT count(*) FROM journal_refusals) "
                       "FROM journal_attempts"),
        &out);
    std::printf("  in the journal once the services ended: finished attempts | refused records: %s\n",
                qPrintable(out));
    return one.failed + ten.failed + onePaced.failed + tenPaced.failed == 0 ? 0 : 1;
}
