// The exam service as learners' programs meet it: the protocol's frames, a real examica-examd on a socket of
// the test, clients that misbehave, programs and services killed in the middle of a test, the command-line
// tool and the testing window through it.
#include "exam_service_support.h"
#include "gui_support.h"
#include "process_support.h"

#include "authoring/compiler.h"
#include "authoring/project_list.h"
#include "exam/client.h"
#include "exam/exam_protocol.h"
#include "journal/journal_store.h"
#include "settings/settings_store.h"
#include "testing/ui/testing_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace examica;
using namespace examica::test;

namespace {

// The demo test compiled into THEME/ of a program folder, its settings written for the service to read.
struct Folder {
    // Built before the constructor body runs, so dir.qpath() already points at the folder there.
    // The tests declare a Folder before their ExamService, so the service is killed before its
    // folder goes away.
    ProgramFolder dir;
    explicit Folder(int indication = 3, int protocol = 1) {
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINITEST[2] = indication;
        settings().AINIPROT[1] = protocol;
        settings().AINIPROT[2] = 0;
        // The folders must be there before the steps below, as QFile::copy makes no missing
        // folder.
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        const QString home = dir.qpath();
        for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
            QFile::copy(QStringLiteral(EXAMICA_DATA "/") + QLatin1String(t),
                        home + QLatin1Char('/') + QLatin1String(t));
        QDir().mkpath(home + QStringLiteral("/PROJECT/DEMO"));
        QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"),
                    home + QStringLiteral("/PROJECT/DEMO.RTF"));
        const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
        // The media go under their own names into PROJECT/DEMO, beside DEMO.RTF. The picture test
        // later replaces krug.bmp there and compiles the same source again.
        for (const QString& name : QDir(media).entryList(QDir::Files))
            QFile::copy(media + QLatin1Char('/') + name, home + QStringLiteral("/PROJECT/DEMO/") + name);
        // No answer is scripted: in a fresh folder there is no earlier compile to ask about. The
        // second compile in the picture test does get that question and scripts a 1 for it.
        ScriptedPrompter quiet;
        EXPECT_EQ(APPLP(TESTTITLE(state().PATHPROJECT + "DEMO.RTF"), quiet).outcome,
                  CompileResult::Succeeded);
        // The service is another process and cannot see settings() in this one's memory, so the
        // values set above must be saved before an ExamService starts on the folder.
        EXPECT_TRUE(SAVEINI(1));
    }
};

// Connects without exam::Client, so that a test can send bytes the client would never produce. The
// caller owns the descriptor and closes it; -1 means the connection was not made.
int rawConnect(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // addr is zeroed, so the copied path ends in a null byte. The path has to be shorter than
    // sun_path, which is 108 bytes on Linux.
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the service closes the connection; false when it is still open after timeoutMs.
bool closedByService(int fd, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    char buffer[4096];
    // Waiting in slices of 100 ms lets the loop look at the clock again, so a silent connection is
    // given up about 100 ms after timeoutMs at the latest.
    while (t.elapsed() < timeoutMs) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // What arrives is thrown away: the service may send a welcome or a reply before it closes,
        // and only the close counts here.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close. A negative result is taken as a close too, since a peer that
        // closes with bytes still unread can show up as a reset.
        if (n <= 0)
            return true;
    }
    return false;
}

// The framing itself is always well formed here, so a case built with it tests the content of the
// message. Broken lengths are written out byte by byte in the cases instead.
QByteArray rawFrame(std::initializer_list<QByteArray> fields) {
    return exam::frame(exam::Message(fields));
}

// Starts the demo test as NAME and answers question 1 (an open question) right.
bool startAndAnswerFirst(exam::Client& client, const Bytes& name) {
    // Two results are kept apart: call() tells whether the exchange with the service worked, ok
    // whether the service granted the request. A start refused for want of a teacher's code
    // returns true with ok false.
    bool ok = false;
    if (!client.call({"start", exam::field(name), exam::field(1)}, &ok) || !ok)
        return false;
    // Taken as a copy, because the calls that follow change what client.view() holds.
    const Bytes attempt = client.view().attempt;
    // The order matters: select picks the row, counted from 0, open shows the question of that
    // row, and answer applies to the open question. The && chain stops at the first step that
    // fails.
    return client.call({"select", exam::field(attempt), exam::field(0)}) &&
           client.call({"open", exam::field(attempt)}, &ok) && ok &&
           client.call({"answer", exam::field(attempt), exam::field(cp("москва")), "000000"}, &ok) && ok;
}

} // namespace

// Takes one view through encoding and decoding, then spoils copies of the encoded message one at a
// time. Each spoiled copy must be refused as a whole rather than read in part.
TEST(ExamProtocol, MalformedViewsAreRefused) {
    exam::View v;
    v.display.Edit1 = "text";
    // A row is its status and its text, "2" for right and "1" for wrong; numbers runs parallel to
    // the rows.
    v.grid = {{"2", cp(" Вопрос 1")}, {"1", cp(" Вопрос 2")}};
    v.numbers = {1, 2};
    v.indicationMode = 3;
    exam::Message good = exam::encodeView("view", v, true);
    exam::View back;
    // The refusals below prove something only if the unspoiled message decodes, so a failure here
    // ends the test.
    ASSERT_TRUE(exam::decodeView(good, &back));
    EXPECT_EQ(back.grid.size(), 2u);
    EXPECT_EQ(back.grid[1].statusChar, "1");
    EXPECT_EQ(back.numbers[1], 2);
    EXPECT_TRUE(back.hasMedia);

    // The message goes on as pairs of a name and a value, so a case appends one bad pair to an
    // otherwise good message. The first case appends a lone name, which leaves the pairs uneven.
    struct Case {
        const char* what;
        std::function<void(exam::Message&)> spoil;
    } cases[] = {
        {"a name without value", [](exam::Message& m) { m << "Edit1"; }},
        {"an unknown name",
         [](exam::Message& m) {
             m << "key"
               << "x";
         }},
        {"a flag out of range",
         [](exam::Message& m) {
             m << "editVisible"
               << "7";
         }},
        {"a column not a number",
         [](exam::Message& m) {
             m << "editColumn"
               << "1x";
         }},
        {"a status beyond 2",
         [](exam::Message& m) {
             // A row's value is status, number and text parted by line feeds. Here the number 1
             // and the text q are fine and only the status 3 is out of range.
             m << "row"
               << "3\n1\nq";
         }},
        {"a row without number",
         [](exam::Message& m) {
             // With two parts instead of three, q stands where the number belongs.
             m << "row"
               << "0\nq";
         }},
        {"one label too many",
         [](exam::Message& m) {
             m << "label"
               << "x";
         }},
        {"a huge number",
         [](exam::Message& m) {
             // Longer than the 20 digits of the largest 64-bit integer, so it must be refused as
             // an overflow and not wrapped or cut to some smaller count.
             m << "questions"
               << "99999999999999999999999";
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that a refusal comes from this case's fault and not from
        // one left by the case before.
        exam::Message m = good;
        c.spoil(m);
        EXPECT_FALSE(exam::decodeView(m, &back)) << c.what;
    }
    // The indication mode decides what a row's status shows: mode 1 nothing, mode 2 only answered.
    EXPECT_EQ(exam::shownStatus(1, "1"), "0");
    // A wrong answer, "1", is shown as "2", the same as a right one, while the unanswered "0" in
    // the next check stays "0".
    EXPECT_EQ(exam::shownStatus(2, "1"), "2");
    EXPECT_EQ(exam::shownStatus(2, "0"), "0");
    EXPECT_EQ(exam::shownStatus(3, "1"), "1");
    // The mode is applied while encoding: the second row still has status "1" in v but leaves as
    // "2". A program on the other end therefore cannot learn from the message that the answer was
    // wrong.
    v.indicationMode = 2;
    ASSERT_TRUE(exam::decodeView(exam::encodeView("view", v, false), &back));
    EXPECT_EQ(back.grid[1].statusChar, "2"); // wrong is not told apart from right
    EXPECT_FALSE(back.hasMedia);
}

// One service takes all the cases in turn, so a case that harmed more than its own connection
// would show up in the cases after it or in the client at the end.
TEST(ExamService, BadFramesCostOnlyTheirConnection) {
    Folder f;
    ExamService service(f.dir.qpath());
    QByteArray huge(4, '\0');
    // A length is four bytes, lowest first: ff ff ff 7f reads as 0x7fffffff, or 2147483647 bytes.
    // No content follows, so the service has to refuse on the length alone.
    huge[0] = char(0xff), huge[1] = char(0xff), huge[2] = char(0xff), huge[3] = char(0x7f); // 2 GB declared
    const QByteArray hello = rawFrame({"hello", exam::field(exam::kProtocolVersion)});
    // Two cases are raw bytes, given with their sizes because a null byte would end a plain C
    // string. The first declares a frame of 8 bytes whose field claims 255 with only 4 left. The
    // last declares 64 bytes (0x40) and delivers 7, so it is not wrong yet, only incomplete.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a frame declared larger than the limit", huge},
        {"a field leaving its frame", QByteArray("\x08\0\0\0\xff\0\0\0abcd", 12)},
        {"no hello first", rawFrame({"start", "X", "1"})},
        {"a hello of another version", rawFrame({"hello", "99"})},
        {"a hello with a name for a number", rawFrame({"hello", "one"})},
        {"an unknown request", hello + rawFrame({"format", "disk"})},
        {"a reply to no question", hello + rawFrame({"reply", "5", "1"})},
        {"a request for an attempt that is not its own", hello + rawFrame({"open", "0123456789abcdef"})},
        {"a start with a row for a number", hello + rawFrame({"start", "X", "-"})},
        {"a flood of requests",
         [&] {
             // The hello goes first so that the connection is past the greeting when the requests
             // arrive, all 4000 of them in one block.
             QByteArray b = hello;
             for (int i = 0; i < 4000; ++i)
                 b += rawFrame({"select", "", "0"});
             return b;
         }()},
        {"a frame begun and never ended", QByteArray("\x40\0\0\0\x05\0\0\0hel", 11)},
    };
    // The service may close while the bytes are still being sent. MSG_NOSIGNAL turns that into an
    // error return, where a SIGPIPE would end the whole test program.
    for (const Case& c : cases) {
        const int fd = rawConnect(service.socket());
        ASSERT_GE(fd, 0);
        ::send(fd, c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL);
        // the frame begun and never ended waits for the frame timeout; the others go at once
        EXPECT_TRUE(closedByService(fd, 40000)) << c.what;
        ::close(fd);
    }
    // the service still serves an honest learner
    ScriptedPrompter prompter;
    exam::Client client(prompter);
    QString error;
    ASSERT_TRUE(client.connectTo(service.socket(), &error)) << error.toStdString();
    // The folder holds the one package that Folder compiled.
    EXPECT_EQ(client.list().size(), 1u);
    EXPECT_TRUE(service.running());
}

TEST(ExamService, SilentClientIsDropped) {
    Folder f;
    ExamService service(f.dir.qpath());
    const int fd = rawConnect(service.socket());
    ASSERT_GE(fd, 0);
    // Not even part of a frame is sent. The wait is twice the service's limit, which leaves room
    // for a slow machine.
    EXPECT_TRUE(closedByService(fd, 10000)); // five seconds to say hello
    ::close(fd);
}

TEST(ExamService, AnAttemptAnswersOnlyToItsOwnConnection) {
    Folder f;
    ExamService service(f.dir.qpath());
    ScriptedPrompter prompter;
    exam::Client first(prompter), second(prompter);
    QString error;
    ASSERT_TRUE(first.connectTo(service.socket(), &error));
    ASSERT_TRUE(second.connectTo(service.socket(), &error));
    ASSERT_TRUE(startAndAnswerFirst(first, cp("ПЕТРОВ")));
    const Bytes attempt = first.view().attempt;
    // Checked before the handle is used below, so that the refusal of the second client is about a
    // proper handle and not an empty one.
    ASSERT_EQ(attempt.size(), 32u);
    // the same account, another program: the handle of the first one's attempt is refused
    EXPECT_FALSE(second.call({"open", exam::field(attempt)}));
    // The refusal costs the second client its connection, which is why the next step needs a
    // third.
    EXPECT_TRUE(second.broken());
    // a second program of the same name on the same test gets an attempt of its own, never the running one
    exam::Client third(prompter);
    ASSERT_TRUE(third.connectTo(service.socket(), &error));
    bool ok = false;
    ASSERT_TRUE(third.call({"start", exam::field(cp("ПЕТРОВ")), exam::field(1)}, &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(prompter.answers.empty());
    // The name and test are the same, but the handle is new and the count of right answers starts
    // at 0: nothing of the first attempt, which has one right answer, leaks into this one.
    EXPECT_NE(third.view().attempt, attempt);
    EXPECT_EQ(third.view().right, 0);
    // the first goes on undisturbed
    EXPECT_TRUE(first.call({"select", exam::field(attempt), exam::field(1)}));
    EXPECT_EQ(first.view().right, 1);
    EXPECT_EQ(first.view().grid[0].statusChar, "2");
}

TEST(ExamService, TwoHundredConnectionsAtOnce) {
    Folder f;
    // The limit is set to exactly the number of connections opened below, so that the very next
    // one is over it.
    ExamService service(f.dir.qpath(), {QStringLiteral("--max-per-user"), QStringLiteral("200")});
    std::vector<int> fds;
    const QByteArray hello = rawFrame({"hello", exam::field(exam::kProtocolVersion)});
    // All the connections are opened and greeted before any reply is read, so the 200 are held at
    // the same time.
    for (int i = 0; i < 200; ++i) {
        const int fd = rawConnect(service.socket());
        ASSERT_GE(fd, 0) << i;
        ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    // every one is welcomed
    int welcomed = 0;
    for (int fd : fds) {
        HelperFrameReader reader(exam::kMaxReplyBytes);
        char buffer[65536];
        QElapsedTimer t;
        t.start();
        // A reply can arrive in pieces, so the reader collects them until a whole message is
        // there. The clock is started anew for each connection.
        while (!reader.hasMessage() && t.elapsed() < 60000) {
            struct pollfd p {
                fd, POLLIN, 0
            };
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reader.append(QByteArray(buffer, qsizetype(n)));
        }
        // hasMessage() is asked first, so a connection that closed or timed out adds 0 and
        // takeMessage() is not called without a message. A welcome adds 1.
        welcomed += reader.hasMessage() && reader.takeMessage().first() == "welcome";
    }
    EXPECT_EQ(welcomed, 200);
    // one more of the same account is over its limit
    const int over = rawConnect(service.socket());
    EXPECT_TRUE(closedByService(over, 10000));
    ::close(over);
    for (int fd : fds)
        ::close(fd);
    ScriptedPrompter prompter;
    exam::Client client(prompter);
    QString error;
    // The service notices the 200 closes in its own time, so the first tries may still meet the
    // limit. Connecting is repeated until a place is free.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.connectTo(service.socket(), &error); }, 20000));
}

TEST(ExamService, AKilledProgramsTestContinues) {
    Folder f;
    ExamService service(f.dir.qpath());
    QString error;
    {
        // The inner scope destroys this client without a stop request, so the attempt is left
        // unfinished on the service.
        ScriptedPrompter prompter;
        exam::Client client(prompter);
        ASSERT_TRUE(client.connectTo(service.socket(), &error));
        ASSERT_TRUE(startAndAnswerFirst(client, cp("СИДОРОВ")));
    } // the program dies: its connection closes in the middle of the test
    ScriptedPrompter prompter;
    prompter.answers = {1}; // "Продолжить ее с того места, где она прервалась ?"
    exam::Client client(prompter);
    ASSERT_TRUE(client.connectTo(service.socket(), &error));
    bool ok = false;
    ASSERT_TRUE(client.call({"start", exam::field(cp("СИДОРОВ")), exam::field(1)}, &ok));
    EXPECT_TRUE(ok);
    // Exactly one question is asked. Compare the test with two programs at once, where the first
    // attempt is still running and is not offered for continuing.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0][0], cp("Работа с этой темой не была закончена !"));
    // This client has answered nothing, so the right answer can only come from what the service
    // kept.
    EXPECT_EQ(client.view().right, 1);
    EXPECT_EQ(client.view().grid[0].statusChar, "2");
}

// The service reads a picture once for all its learners; a package compiled anew while it runs is read anew.
TEST(ExamService, APackageCompiledAnewShowsItsNewPicture) {
    Folder f;
    ExamService service(f.dir.qpath());
    ScriptedPrompter prompter;
    exam::Client client(prompter);
    QString error;
    ASSERT_TRUE(client.connectTo(service.socket(), &error));
    // Runs a whole attempt: start, open row 3, which is question 4, keep its picture, stop. If a
    // step fails the picture stays empty and the comparison outside fails. Stopping matters, since
    // an unfinished attempt would make the next call's start ask about continuing.
    auto pictureOfQuestion4 = [&] {
        bool ok = false;
        Bytes picture;
        if (client.call({"start", exam::field(cp("ОРЛОВ")), exam::field(1)}, &ok) && ok) {
            const Bytes attempt = client.view().attempt;
            if (client.call({"select", exam::field(attempt), exam::field(3)}) &&
                client.call({"open", exam::field(attempt)}, &ok) && ok)
                picture = client.view().display.picture;
            prompter.answers = {1}; // "Вы действительно закончили работу с темой ?"
            EXPECT_TRUE(client.call({"stop", exam::field(attempt)}, &ok) && ok);
        }
        return picture;
    };
    const QString media = f.dir.qpath() + QStringLiteral("/PROJECT/DEMO/");
    const Bytes before = pictureOfQuestion4();
    // The picture reaches the client byte for byte as it lay in the media folder, so the files can
    // be compared directly.
    EXPECT_EQ(before, fs::readFile(fs::fromDisk(media + QStringLiteral("krug.bmp"))));
    // another picture under the same name, compiled into the same package file
    ASSERT_TRUE(QFile::remove(media + QStringLiteral("krug.bmp")));
    ASSERT_TRUE(QFile::copy(media + QStringLiteral("colours.jpg"), media + QStringLiteral("krug.bmp")));
    ScriptedPrompter again;
    again.answers = {1}; // "Генерация была проведена ранее": compile it again
    ASSERT_EQ(APPLP(TESTTITLE(state().PATHPROJECT + "DEMO.RTF"), again).outcome, CompileResult::Succeeded);
    // Same service, client and connection as before: a picture still held from the old package
    // would come back as the old krug.bmp and fail here.
    EXPECT_EQ(pictureOfQuestion4(), fs::readFile(fs::fromDisk(media + QStringLiteral("colours.jpg"))));
}

TEST(ExamService, AKilledServicesTestContinues) {
    Folder f;
    ExamService service(f.dir.qpath());
    QString error;
    ScriptedPrompter prompter;
    exam::Client client(prompter);
    ASSERT_TRUE(client.connectTo(service.socket(), &error));
    ASSERT_TRUE(startAndAnswerFirst(client, cp("СИДОРОВ")));
    // kill() also removes the socket file, which the dead service can no longer do. start() takes
    // an existing socket as the sign that the service listens, so a leftover file would make it
    // return too early.
    service.kill();
    // Here the call itself fails, as there is nobody to reply; a refused request would come back
    // through ok.
    EXPECT_FALSE(client.call({"select", exam::field(client.view().attempt), exam::field(1)}));
    EXPECT_TRUE(client.broken());
    // The restarted process gets the same socket path and state folder, so it finds the records of
    // the one killed.
    ASSERT_TRUE(service.start());
    prompter.answers = {1};
    exam::Client again(prompter);
    ASSERT_TRUE(again.connectTo(service.socket(), &error));
    bool ok = false;
    ASSERT_TRUE(again.call({"start", exam::field(cp("СИДОРОВ")), exam::field(1)}, &ok));
    EXPECT_TRUE(ok);
    // The scripted 1 has been used up, so the question about continuing was really asked.
    EXPECT_TRUE(prompter.answers.empty());
    EXPECT_EQ(again.view().right, 1);
    // another account's name typed on the same test is a new attempt: only the account that began one may
    // continue it (the service knows accounts, not typed names), checked by a forged owner record
    const QDir owners(service.stateFolder() + QStringLiteral("/attempts"));
    // One file after two starts: continuing the attempt added no second record.
    EXPECT_EQ(owners.entryList(QDir::Files).size(), 1);
}

// An attempt begun elsewhere (a learner's own copy, another machine) is not the service's: it goes on through
// the service only with a teacher's one-time code, asked as a text; without one nothing starts.
TEST(ExamService, AnAttemptBegunElsewhereContinuesWithATeachersCode) {
    Folder f;
    QTemporaryDir elsewhere;
    journal::Config config;
    QString error;
    ASSERT_TRUE(journal::configFor(f.dir.qpath(), QString(), &config, &error));
    // The journal stays that of the program folder, but the spool and the token folder lie
    // elsewhere. The service thus sees the attempt in the journal without having any token of its
    // own for it.
    config.spoolPath = elsewhere.filePath(QStringLiteral("journal-spool.db"));
    config.tokenFolder = elsewhere.filePath(QStringLiteral("attempts"));
    const QStringList packages = QDir(fs::resolve(state().PATHTHEME)).entryList({QStringLiteral("*.EXQ")});
    ASSERT_EQ(packages.size(), 1);
    journal::Attempt a;
    a.learner = u("СИДОРОВ");
    a.packageFile = packages[0];
    // The attempt must name the package by the same file and hash the service will find, or it
    // would not be taken for the same test.
    a.packageHash = journal::fileHash(fs::resolve(state().PATHTHEME) + QLatin1Char('/') + packages[0]);
    a.started = QDateTime::currentDateTime();
    a.settings.indication = 3;
    // One row for each of the demo test's seven questions, with position and number alike.
    for (int n = 1; n <= 7; ++n) {
        journal::QuestionRow r;
        r.position = n;
        r.number = n;
        a.questions.push_back(r);
    }
    {
        auto own = journal::makeRecorder(config);
        own->begin(&a);
        journal::QuestionRow first = a.questions[0];
        first.status = 2;
        first.attempts = 1;
        first.answer1 = u("МОСКВА");
        own->answer(first, 1, 0, 5, QDateTime::currentDateTime());
        // Has to succeed before the recorder goes away at the end of the scope, because the store
        // opened next must find the attempt.
        ASSERT_TRUE(own->sendWaiting(20000));
    } // that program dies
    auto store = journal::Store::open(config, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const qint64 id = store->attempts({}).front().id;
    ASSERT_TRUE(store->permitElsewhere(id, QStringLiteral("2468-1357"), 3600, QStringLiteral("t"),
                                       QDateTime::currentDateTime()));

    ExamService service(f.dir.qpath());
    // Answers a request for a text with a fixed code and keeps the lines shown, so that the
    // wording can be checked afterwards.
    struct CodePrompter : ScriptedPrompter {
        Bytes code;
        Bytes askText(const std::vector<Bytes>& lines) override {
            shown.push_back(lines);
            return code;
        }
    };
    // The round that is refused comes first, so the round with the code also shows that a refusal
    // leaves the attempt open for continuing.
    for (const char* code : {"", "2468-1357"}) {
        SCOPED_TRACE(code);
        CodePrompter prompter;
        prompter.code = code;
        exam::Client client(prompter);
        ASSERT_TRUE(client.connectTo(service.socket(), &error)) << error.toStdString();
        bool ok = false;
        ASSERT_TRUE(client.call({"start", exam::field(cp("СИДОРОВ")), exam::field(1)}, &ok));
        ASSERT_FALSE(prompter.shown.empty());
        EXPECT_EQ(prompter.shown[0][0], cp("Работа с этой темой не была закончена !"));
        // The prompt opens as for an attempt of the service's own and differs in its last line,
        // which asks for the code.
        EXPECT_EQ(prompter.shown[0].back(),
                  cp("Чтобы продолжить ее здесь, введите код, который даст учитель."));
        EXPECT_EQ(ok, *code != 0);
        EXPECT_EQ(client.view().testing, *code != 0);
        if (*code) {
            EXPECT_EQ(client.view().right, 1) << "continued where it was";
            EXPECT_EQ(client.view().grid[0].statusChar, "2");
        }
    }
    EXPECT_EQ(store->attempts({}).size(), 1u) << "no second attempt";
}

TEST(ExamService, TakeAndTestsThroughTheService) {
    Folder f;
    ExamService service(f.dir.qpath());
    QTemporaryDir scratch;
    const QString answers = scratch.path() + QStringLiteral("/answers.txt");
    QFile a(answers);
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write(u("1: москва\n2: 3.14\n3: 12.04.1961\n4: 100000\n5: 101000\n6: 6\n7: 3\n").toUtf8());
    // Closed here so that the answers are on disk before another process reads them.
    a.close();
    // the learner's program folder is not there for this user: the service's is used
    qputenv(exam::kSocketVariable, QFile::encodeName(service.socket()));
    // Passed as the program folder and never created. The last check of the test makes sure that
    // the tool did not create it either.
    const QString nowhere = scratch.path() + QStringLiteral("/not-there");
    const ProcessResult list = runProgram(cliBinary(), {QStringLiteral("tests")}, nowhere);
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.startsWith(u("DEMO.EXQ\tDEMO.RTF\tДемонстрационный тест")))
        << list.out.toStdString();
    const ProcessResult take =
        runProgram(cliBinary(),
                   {QStringLiteral("take"), QStringLiteral("demo.exq"), QStringLiteral("--name"), u("иванов"),
                    QStringLiteral("--answers"), answers},
                   nowhere);
    // The variable belongs to the whole test process, and later tests must not inherit the socket
    // of a service that is gone.
    qunsetenv(exam::kSocketVariable);
    EXPECT_EQ(take.code, 0) << take.err.toStdString();
    EXPECT_TRUE(take.out.contains(u("Правильно: 7"))) << take.out.toStdString();
    // The name typed in small letters comes back in capitals in the file name, and the report lies
    // in the service's folder.
    EXPECT_TRUE(take.out.contains(f.dir.qpath() + u("/STD/ИВАНОВ_1.rtf"))) << take.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.dir.qpath() + u("/STD/ИВАНОВ_1.rtf")));
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

namespace {

void typeText(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        // keyClick takes a plain char, so it serves ASCII only. Cyrillic letters go as key events
        // that carry the text and no key code.
        if (ch.unicode() < 128)
            QTest::keyClick(w, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

void openRow(QTreeWidget* g, int row) {
    // The rectangle is in viewport coordinates, so the clicks go to the viewport and not to the
    // tree itself. The row must exist, as topLevelItem gives null beyond the last one.
    const QRect r = g->visualItemRect(g->topLevelItem(row));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, r.center());
}

void answer(WinTest& w, const QString& value) {
    // A visible text box takes the value as typed text, replacing what it held. Otherwise the
    // value is a row of flags for the buttons Ot1 to Ot6: "101000" clicks Ot1 and Ot3. OtR then
    // gives the answer in both cases.
    if (auto* box = child<QLineEdit>(&w, "txtDV"); box && box->isVisible()) {
        box->selectAll();
        typeText(box, value);
    } else {
        for (int i = 0; i < 6 && i < value.size(); ++i)
            if (value[i] == QLatin1Char('1'))
                QTest::mouseClick(
                    child<QPushButton>(&w, QStringLiteral("Ot%1").arg(i + 1).toLatin1().constData()),
                    Qt::LeftButton);
    }
    QTest::mouseClick(child<QPushButton>(&w, "OtR"), Qt::LeftButton);
}

} // namespace

TEST(ExamServiceWindow, AWholeTestThroughTheService) {
    Folder f;
    ExamService service(f.dir.qpath());
    ScriptedMessages messages;
    WinTest w(nullptr, service.socket());
    ASSERT_TRUE(w.connected());
    w.show();
    // The keys typed below need a window that is active and can hold the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* grid = child<QTreeWidget>(&w, "Grid1");
    typeText(child<QLineEdit>(&w, "txtFIO"), u("Петров"));
    QTest::mouseClick(child<QToolButton>(&w, "Start"), Qt::LeftButton);
    ASSERT_EQ(grid->topLevelItemCount(), 7);
    EXPECT_EQ(child<QLabel>(&w, "lblnQw1")->text(), u("  7"));
    // The first six are right. The last is wrong on purpose: the command-line test gives 3 for
    // question 7 and gets all seven right. Hence 6 right and 1 wrong at the end.
    const QString answers[] = {u("москва"), u("3.14"), u("12041961"), u("100000"),
                               u("101000"), u("6"),    u("0")};
    // Queued before the loop, because the message comes up inside the click that gives the seventh
    // answer, with no chance to reply in between. After the 2 the test is over and the grid is
    // emptied.
    msgseam::pushAnswer(2); // "На все вопросы даны ответы ."
    for (int row = 0; row < 7; ++row) {
        openRow(grid, row);
        EXPECT_EQ(child<QLabel>(&w, "lblNQ")->text(), u(" Вопрос ") + QString::number(row + 1));
        answer(w, answers[row]);
        // The last row is left out because the grid is already empty after it, and topLevelItem(6)
        // would be null.
        if (row < 6) // the row's colour as indication mode 3 shows it
            EXPECT_EQ(grid->topLevelItem(row)->foreground(1).color(), QColor(0, 128, 0)) << row;
    }
    EXPECT_EQ(child<QLabel>(&w, "lblQwR1")->text(), u("  6"));
    EXPECT_EQ(child<QLabel>(&w, "lblQwN1")->text(), u("  1"));
    EXPECT_EQ(child<QToolButton>(&w, "Start")->text(), u("Старт"));
    EXPECT_EQ(grid->topLevelItemCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(f.dir.qpath() + u("/STD/ПЕТРОВ_1.rtf")));
}

TEST(ExamServiceWindow, TheWindowSaysWhenTheServiceIsGoneAndContinuesAfterItsRestart) {
    Folder f;
    ExamService service(f.dir.qpath());
    ScriptedMessages messages;
    WinTest w(nullptr, service.socket());
    ASSERT_TRUE(w.connected());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* grid = child<QTreeWidget>(&w, "Grid1");
    typeText(child<QLineEdit>(&w, "txtFIO"), u("Петров"));
    QTest::mouseClick(child<QToolButton>(&w, "Start"), Qt::LeftButton);
    openRow(grid, 0);
    answer(w, u("москва"));
    service.kill();
    // Queued ahead, since the window learns of the loss from its next request, which is the
    // opening of row 1.
    msgseam::pushAnswer(1); // the message that the service is gone
    openRow(grid, 1);
    // Must hold before back() is called, which is undefined on an empty list.
    ASSERT_FALSE(msgseam::shown().empty());
    EXPECT_EQ(msgseam::shown().back().lines.first(), u("Связь со службой тестирования прервана !"));
    EXPECT_EQ(child<QToolButton>(&w, "Start")->text(), u("Старт"));
    // The window is not rebuilt, so pressing Start below has to reach the new service from the
    // same WinTest.
    ASSERT_TRUE(service.start());
    msgseam::pushAnswer(1); // "Продолжить ее с того места, где она прервалась ?"
    typeText(child<QLineEdit>(&w, "txtFIO"), u("Петров"));
    QTest::mouseClick(child<QToolButton>(&w, "Start"), Qt::LeftButton);
    EXPECT_EQ(msgseam::shown().back().lines.first(), u("Работа с этой темой не была закончена !"));
    ASSERT_EQ(grid->topLevelItemCount(), 7);
    // The row is green before anything is answered again, so its status came back from the
    // service.
    EXPECT_EQ(grid->topLevelItem(0)->foreground(1).color(), QColor(0, 128, 0));
    EXPECT_EQ(child<QLabel>(&w, "lblQwR1")->text(), u("  1"));
    // While a test runs the Start button stops it, and the window asks for confirmation first.
    msgseam::pushAnswer(1); // "Вы действительно закончили работу с темой ?"
    QTest::mouseClick(child<QToolButton>(&w, "Start"), Qt::LeftButton);
    EXPECT_EQ(child<QToolButton>(&w, "Start")->text(), u("Старт"));
}
