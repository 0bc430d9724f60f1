// examica-cli on the testing side: the test list, taking a test from an answer sheet, the teacher's
// self-check, and protocols from the shipped templates as LibreOffice reads them.
#include "libreoffice.h"
#include "process_support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

#include <QDir>
#include <QTemporaryFile>

#include <sys/stat.h>

using namespace examica;
using namespace examica::test;

namespace {

// A program folder with settings, the shipped templates and the compiled demo test.
struct DemoFolder {
    ProgramFolder dir;
    // Checks here use EXPECT, because ASSERT returns from the function and cannot be used in a
    // constructor. A failed step is therefore reported, but the test that made the object goes on.
    DemoFolder() {
        settings() = defaultSettings("01.02.2006  10:11:12");
        EXPECT_TRUE(SAVEINI(1));
        const QString home = dir.qpath();
        for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
            QFile::copy(QStringLiteral(EXAMICA_DATA) + QLatin1Char('/') + QLatin1String(t),
                        home + QLatin1Char('/') + QLatin1String(t));
        QDir().mkpath(home + QStringLiteral("/PROJECT/DEMO"));
        QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"),
                    home + QStringLiteral("/PROJECT/DEMO.RTF"));
        const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
        for (const QString& name : QDir(media).entryList(QDir::Files))
            QFile::copy(media + QLatin1Char('/') + name, home + QStringLiteral("/PROJECT/DEMO/") + name);
        // The media must be in place by now, as compiling packs them with the document into
        // DEMO.EXQ, the package the tests below take.
        const ProcessResult r = cli({QStringLiteral("compile"), QStringLiteral("DEMO")});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
    }
    ProcessResult cli(const QStringList& args, const QByteArray& input = QByteArray()) const {
        return runProgram(cliBinary(), args, dir.qpath(), input);
    }
    // Changes the two settings the protocol tests depend on and saves them, because the next cli()
    // call is a new process that reads the file. Template 1 gives the protocol with a row for each
    // question, template 2 the short summary; order 1 is reported as the order of the numbers in
    // the test.
    void useSettings(int templateNumber, int order = 1) {
        settings().AINIPROT[1] = templateNumber;
        settings().AINITEST[1] = order;
        SETFATTR(state().FILEINI, 0);
        EXPECT_TRUE(SAVEINI(1));
    }
};

// The text LibreOffice reads from a protocol, each line with its runs of white space folded to one blank
// (LibreOffice writes some runs of blanks as other space characters).
QString protocolText(const QString& rtf) {
    // The split comes before simplified(), which would also turn line breaks into blanks and merge
    // the lines. Rows can then be compared as single strings, with a tab or several blanks between
    // cells read as one.
    QStringList lines = libreOfficeText(rtf).split(QLatin1Char('\n'));
    for (QString& l : lines)
        l = l.simplified();
    return lines.join(QLatin1Char('\n'));
}

// Questions 1, 3, 4 and 7 are right, 2 and 5 are wrong and 6 has no line, which gives the counts
// 4, 2 and 1 of 7 questions. The line starting with # is a note and answers nothing.
const QByteArray kMixedSheet = "# the demo test, answered partly right\n"
                               "1: москва\n"
                               "2: 3.15\n"
                               "3: 12.04.1961\n"
                               "4: 100000\n"
                               "5: 100000\n"
                               "7: 3\n";

} // namespace

TEST(CliTesting, ListSelfcheckAndRefusals) {
    DemoFolder f;
    ProcessResult r = f.cli({QStringLiteral("tests")});
    EXPECT_EQ(r.out, u("DEMO.EXQ\tDEMO.RTF\tДемонстрационный тест\n"));
    r = f.cli({QStringLiteral("selfcheck"), QStringLiteral("demo.exq")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(u("Вопросов: 7, верно: 7")));

    // A key that can never be answered right ("S" followed by a blank) fails the check.
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:S " + cp("Москва") + "\\par QUE1>";
    f.dir.write("BAD.RTF", doc);
    // SETZIPCOMMENT sets the comment that the next ZIPFILE call writes, so it must come first.
    // Calling ZIPFILE directly builds the package without the compiler's checks.
    SETZIPCOMMENT("T:RTF");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "BAD.EXQ", {f.dir.file("BAD.RTF")}, 4, true, state().CPASSW));
    // The compiler accepts a key of this shape, as the "S word" case of its own tests shows, so
    // selfcheck is what finds it.
    r = f.cli({QStringLiteral("selfcheck"), QStringLiteral("BAD.EXQ")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(u("Вопрос № 1: ключ S Москва не принимается как верный ответ")))
        << r.out.toStdString();

    // Damaged, other key, missing main entry: the program's message and no test.
    f.dir.write("THEME/DAMAGED.EXQ", "PK damaged");
    // The comment says TXT while the only entry packed is BAD.RTF, so the main entry it promises
    // is not there.
    SETZIPCOMMENT("T:TXT");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "NOENTRY.EXQ", {f.dir.file("BAD.RTF")}, 4, true, state().CPASSW));
    SETZIPCOMMENT("T:RTF");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "OTHERKEY.EXQ", {f.dir.file("BAD.RTF")}, 4, true, "QWERTY"));
    for (const char* name : {"damaged.exq", "NOENTRY.EXQ", "OtherKey.exq", "missing.exq"}) {
        r = f.cli({QStringLiteral("take"), QString::fromLatin1(name), QStringLiteral("--name"),
                   QStringLiteral("X"), QStringLiteral("--answers"), QStringLiteral("-")},
                  "1: x\n");
        EXPECT_NE(r.code, 0) << name;
        EXPECT_TRUE(r.err.contains(u("Файл темы не найден !"))) << name << r.err.toStdString();
    }
    // Protocols go to STD, so an empty listing shows that no refused run left one behind.
    EXPECT_TRUE(QDir(f.dir.qpath() + QStringLiteral("/STD")).entryList(QDir::Files).isEmpty());
}

TEST(CliTesting, NumberAndDateKeysAnswerAsTheWindowWould) {
    DemoFolder f;
    f.useSettings(1, 1);
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:3:0 TITLE>\\par <QUE1:N17\\par QUE1><QUE2:N12.5\\par QUE2>" +
                      "<QUE3:D1.2.2006\\par QUE3>";
    f.dir.write("KEYS.RTF", doc);
    SETZIPCOMMENT("T:RTF");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "KEYS.EXQ", {f.dir.file("KEYS.RTF")}, 4, true, state().CPASSW));

    // a date key not written as dd.mm.yyyy is still a date
    ProcessResult r = f.cli({QStringLiteral("selfcheck"), QStringLiteral("KEYS.EXQ")});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u("Вопросов: 3, верно: 3"))) << r.out.toStdString();

    auto take = [&](const QByteArray& sheet) {
        return f.cli({QStringLiteral("take"), QStringLiteral("KEYS.EXQ"), QStringLiteral("--name"),
                      QStringLiteral("X"), QStringLiteral("--answers"), QStringLiteral("-")},
                     sheet);
    };
    // A comma counts as the decimal point, so 12,5 answers N12.5, and 01.02.2006 answers the key
    // written as 1.2.2006.
    r = take("1: 17\n2: 12,5\n3: 01.02.2006\n");
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(u("Правильно: 3\n"))) << r.out.toStdString();

    // what the number box could not hold is refused, naming the question; no protocol is written
    struct Case {
        const char* sheet;
        // Where the text stops after the quoted answer, only the question and the answer are
        // fixed, not the reason that follows.
        const char* message;
    } refused[] = {
        {"1: 17.5\n2: 12.5\n", "Вопрос № 1: ответ \"17.5\" не помещается в поле числа"},
        {"1: 17\n2: 12.59\n", "Вопрос № 2: ответ \"12.59\" не помещается в поле числа"},
        {"1: 123456789\n", "Вопрос № 1: ответ \"123456789\""},
        {"2: 12a\n", "Вопрос № 2: ответ \"12a\""},
    };
    // The accepted run above has already left a protocol, so the later listing is compared with
    // this one rather than with an empty folder.
    const QStringList before = QDir(f.dir.qpath() + QStringLiteral("/STD")).entryList(QDir::Files);
    // The digits after the point are held against the key: 17 has none, so 17.5 is refused; 12.5
    // has one, so 12.59 is refused. The second sheet also shows that a good answer to question 1
    // does not hide the bad one to question 2.
    for (const Case& c : refused) {
        r = take(c.sheet);
        EXPECT_NE(r.code, 0) << c.sheet;
        EXPECT_TRUE(r.err.contains(u(c.message))) << c.sheet << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(u("Протокол"))) << c.sheet;
    }
    EXPECT_EQ(QDir(f.dir.qpath() + QStringLiteral("/STD")).entryList(QDir::Files), before);
}

TEST(CliTesting, TakeWritesTheProtocolAsLibreOfficeReadsIt) {
    DemoFolder f;
    f.useSettings(1, 1);
    ProcessResult r = f.cli({QStringLiteral("take"), QStringLiteral("DEMO.EXQ"), QStringLiteral("--name"),
                             u("Иванов И.И."), QStringLiteral("--answers"), QStringLiteral("-")},
                            kMixedSheet);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString protocol = f.dir.qpath() + u("/STD/ИВАНОВ И.И._1.rtf");
    EXPECT_EQ(r.out,
              u("Правильно: 4\nНеправильно: 2\nБез ответа: 1\nПротокол: ") + protocol + QLatin1Char('\n'));

    const QString text = protocolText(protocol);
    // The question rows start with a line break, so row 1 must begin its line and the seven rows
    // must follow each other without a gap. Row 6 has no answer text and a 0 where the answered
    // rows have 1.
    for (const QString& expected :
         {u("ПРОТОКОЛ ТЕСТИРОВАНИЯ"), u("Тестируемый: ИВАНОВ И.И."), u("Тема теста: Демонстрационный тест"),
          u("Вопросов в тесте: 7 ограничение времени (мин): 15"), u("Правильно: 4"), u("Неправильно: 2"),
          u("Без ответа: 1"), u("Порядок вопросов: По номерам в тесте"), u("Попыток на вопрос: 1"),
          u("\n1 1 Верно 1 МОСКВА 0\n2 2 Неверно 1 3.15 0\n3 3 Верно 1 12.04.1961 0\n4 4 Верно 1 100000 0\n"
            "5 5 Неверно 1 100000 0\n6 6 Пропущен 0 0\n7 7 Верно 1 3 0\n")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n--- in ---\n"
                                             << text.toStdString();
    EXPECT_FALSE(text.contains(u("ФИО_")) || text.contains(QStringLiteral("!!")));

    // The same sheet under the other question order has to give the same counts, since answers are
    // matched by question number.
    f.useSettings(2, 2);
    r = f.cli({QStringLiteral("take"), QStringLiteral("DEMO.EXQ"), QStringLiteral("--name"), u("Иванов И.И."),
               QStringLiteral("--answers"), QStringLiteral("-")},
              kMixedSheet);
    ASSERT_EQ(r.code, 0);
    const QString shortText = protocolText(f.dir.qpath() + u("/STD/ИВАНОВ И.И._2.rtf"));
    EXPECT_TRUE(shortText.contains(u("Результат тестирования"))) << shortText.toStdString();
    EXPECT_TRUE(shortText.contains(u("ИВАНОВ И.И.\nДемонстрационный тест (")));
    EXPECT_TRUE(shortText.contains(u("Вопросов: 7; правильно: 4; неправильно: 2; без ответа: 1")))
        << shortText.toStdString();
}

TEST(CliTesting, InputsMustBeRegularFilesOfABoundedSize) {
    DemoFolder f;
    const QString tmp = f.dir.qpath();
    const QString fifo = tmp + QStringLiteral("/fifo");
    // Nothing ever writes to this pipe, so a plain open for reading would wait without end; the
    // program must look at the kind of file before it reads.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = tmp + QStringLiteral("/big.rtf"); // sparse: 65 MB that take no room
    {
        QFile b(big);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        ASSERT_TRUE(b.resize(65LL << 20));
    }
    const QString bigSheet = tmp + QStringLiteral("/big.txt");
    {
        QFile b(bigSheet);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        ASSERT_TRUE(b.resize(2LL << 20));
    }
    auto take = [](const QString& answers) {
        return QStringList{QStringLiteral("take"), QStringLiteral("DEMO.EXQ"),  QStringLiteral("--name"),
                           QStringLiteral("X"),    QStringLiteral("--answers"), answers};
    };
    // These devices give bytes without end, so reading them to the end would never finish.
    const QString zero = QStringLiteral("/dev/zero"), random = QStringLiteral("/dev/urandom");
    const struct Case {
        QStringList args;
        const char* why;
    } cases[] = {
        {{QStringLiteral("text"), zero}, "not a regular file"},
        {{QStringLiteral("text"), random}, "not a regular file"},
        {{QStringLiteral("text"), fifo}, "not a regular file"},
        {{QStringLiteral("text"), tmp}, "not a regular file"},
        {{QStringLiteral("text"), big}, "larger than"},
        {{QStringLiteral("import"), zero, QStringLiteral("X")}, "not a regular file"},
        {{QStringLiteral("import"), fifo, QStringLiteral("X")}, "not a regular file"},
        {{QStringLiteral("import"), big, QStringLiteral("X")}, "larger than"},
        {take(zero), "not a regular file"},
        {take(fifo), "not a regular file"},
        {take(random), "not a regular file"},
        {take(bigSheet), "larger than"},
        {{QStringLiteral("take"), zero, QStringLiteral("--name"), QStringLiteral("X"),
          QStringLiteral("--answers"), QStringLiteral("-")},
         "Файл темы не найден !"},
        {{QStringLiteral("selfcheck"), fifo}, "Файл темы не найден !"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = f.cli(c.args, "1: x\n");
        EXPECT_NE(r.code, 0) << c.args.join(QLatin1Char(' ')).toStdString();
        // A code of -1 marks a run that did not end in time, which would otherwise pass the check
        // above as a plain failure.
        EXPECT_NE(r.code, -1) << "ended in time";
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.why))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(tmp + QStringLiteral("/PROJECT/X.RTF")));
    // standard input is read up to the limit
    const ProcessResult r = f.cli(take(QStringLiteral("-")), QByteArray(2 << 20, '#'));
    // A stream has no size to ask for beforehand, so the limit must apply while reading. The 2 MB
    // are one long # line, a note in a sheet, so the size is the only thing to refuse.
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("larger than"))) << r.err.toStdString();
}
