/*
 * Checks APPLP, which turns a project document and its media folder into a test package. Each test
 * lays out a Project on disk, hands its entry and a ScriptedPrompter to APPLP, then compares the
 * outcome, the problems, the protocol and the files left behind. The folder has to be filled
 * before the call, because media are looked up by name during it. APPLP also rewrites the document
 * in place. Paths come from the shared state(), and the Projects within a test are scoped so that
 * only one exists at a time.
 */
#include "support.h"

#include "archive/archive.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "text/primitives.h"

#include <QProcess>

using namespace examica;
using namespace examica::test;

namespace {

const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7));

// A document as a Windows rich-edit control writes it: Western charsets, language switches, lower-case
// escapes.
const char kRichEditDocument[] =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil"
    "\\fcharset204 Times New Roman;}}\r\n{\\colortbl ;\\red0\\green0\\blue128;}\r\n"
    "\\viewkind4\\uc1\\pard\\lang1049\\f0\\fs20 <TITLE:\\'d4\\'e8\\'e7\\'e8\\'ea\\'e0:3:20 TITLE>\\par\r\n"
    "------------\\par\r\n"
    "<QUE1:S\\'e2\\'ee\\'e4\\'e0\\par\r\n"
    "<TEXT:\\lang1049\\f1 \\'ca\\'e0\\'ea \\'ed\\'e0\\'e7\\'fb\\'e2\\'e0\\'e5\\'f2\\'f1\\'ff H2O? (one word, "
    "small letters)\\par\r\nTEXT>\\par\r\n"
    "QUE1>\\par\r\n"
    "<QUE2:N3.14\\par\r\n<PICT:circle.bmp PICT>\\par\r\n<TEXT:\\par TEXT>\\par\r\n<HINT:\\lang1033 pi "
    "HINT>\\par\r\n"
    "QUE2>\\par\r\n"
    "<QUE3:010100\\par\r\n<TEXT:Choose: 1) a 2) b 3) c 4) d 5) e 6) f\\par TEXT>\\par\r\n"
    "<WAVE:snd.wav WAVE>\\par\r\nQUE3>\\par\r\n}\r\n";

// The smallest sound that passes the compiler's own check: a WAV of four 8-bit samples.
const Bytes kWav("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0"
                 "data\x04\0\0\0\x80\x80\x80\x80",
                 48);

// One document in a program folder of its own, with the entry that APPLP expects. The entry is
// filled in by hand and not read from the header, so title and question count have to be kept in
// step with the document; the defaults fit kRichEditDocument. The 20 minutes stay the same
// whatever the document says.
struct Project {
    ProgramFolder dir;
    ProjectEntry entry;
    explicit Project(const Bytes& document, const Bytes& title = cp("Физика"), int questions = 3,
                     const Bytes& name = "PHYS.RTF") {
        fs::makeDir(state().PATHTHEME);
        fs::makeDir(state().PATHPROJECT);
        dir.write("PROJECT/" + name, document);
        entry.title = title;
        entry.questions = questions;
        entry.minutes = 20;
        entry.path = state().PATHPROJECT + name;
    }
    // The folder PHYS carries the name of the document without its extension, so this serves
    // PHYS.RTF and PHYS.TXT alike. The default bytes are enough for a picture to be accepted, but
    // a sound needs real contents such as kWav.
    void media(const Bytes& name, const Bytes& data = "data") { dir.write("PROJECT/PHYS/" + name, data); }
};

// Cuts the text at CR LF without keeping it: "a\r\nb\r\n" gives a and b, and pos ends at 6, the
// size of the text. Anything after the last CR LF is left out of the result and fails the check
// below.
std::vector<Bytes> lines(const Bytes& text) {
    std::vector<Bytes> out;
    size_t pos = 0;
    for (size_t e; (e = text.find("\r\n", pos)) != Bytes::npos; pos = e + 2)
        out.push_back(text.substr(pos, e - pos));
    EXPECT_EQ(pos, text.size()) << "every line ends with CR LF";
    return out;
}

} // namespace

TEST(Compiler, CompilesARichEditDocumentIntoAPackage) {
    Project p(kRichEditDocument);
    p.media("circle.bmp", "BM picture");
    p.media("snd.wav", kWav);
    p.media("extra.txt", "not named by any question");
    ScriptedPrompter prompter;
    const CompileResult r = APPLP(p.entry, prompter, kNow);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    EXPECT_TRUE(prompter.shown.empty());

    const Bytes normalised = RTF2TXT(CLEARBNK(kRichEditDocument));
    // The source document itself is replaced by its normalised form, which is CLEARBNK first and
    // RTF2TXT on its result.
    EXPECT_EQ(fs::readFile(p.entry.path), normalised);
    EXPECT_NE(normalised.find(cp("<QUE1:Sвода\\par")), Bytes::npos);
    EXPECT_NE(normalised.find("fcharset204 Arial"), Bytes::npos);
    // The backslash belongs to the search, so \deflang in the header does not count.
    EXPECT_EQ(normalised.find("\\lang"), Bytes::npos);

    const Bytes package = state().PATHTHEME + "PHYS.EXQ";
    EXPECT_EQ(r.packagePath, package);
    EXPECT_EQ(GETZIPCOMMENT(package), cp("Физика:RTF"));
    std::vector<Bytes> names;
    ASSERT_TRUE(listEntries(package, &names));
    // Media come first and the document last. The file extra.txt is packed too, although no
    // question names it.
    EXPECT_EQ(names, (std::vector<Bytes>{"circle.bmp", "extra.txt", "snd.wav", "PHYS.RTF"}));
    Bytes main;
    ASSERT_EQ(readEntry(package, state().CPASSW, "PHYS.RTF", &main), EntryStatus::Ok);
    EXPECT_EQ(main, normalised);

    const Bytes log = state().PATHPROJECT + "exmc.log";
    EXPECT_EQ(fs::readFile(log), r.protocol);
    EXPECT_EQ(lines(r.protocol),
              (std::vector<Bytes>{cp("П Р О Т О К О Л  ( ") + log + " )", "Examica v2.8 www.examica.example",
                                  cp("Тема:  Физика"), cp("Файл:  PHYS.RTF"), cp("Дата:  04.03.2026 года"),
                                  cp("Время: 05:06:07"), Bytes(44, '_'), "", cp("Тест  УСПЕШНО"),
                                  cp("Генерация  ПРОИЗВЕДЕНА"), cp("Файл теста: ") + package}));

    // Info-ZIP reads the main entry back byte for byte.
    QProcess unzip;
    // The option -p writes the entry to standard output and -P gives the password. If unzip cannot
    // be started, waitForFinished returns false and the test stops there.
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), QStringLiteral("-P"), from1251(state().CPASSW), fs::resolve(package),
                 QStringLiteral("PHYS.RTF")});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(fromQByteArray(unzip.readAllStandardOutput()), normalised);
}

TEST(Compiler, ReportsEveryProblemInQuestionOrder) {
    // Long enough to count as the content of a question, so that it adds no problem of its own;
    // the word "short" in question 8 is not.
    const Bytes longText = "<TEXT:" + Bytes(40, 'x') + "TEXT>";
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:9:0 TITLE>\\par " + "<QUE2:S a\\par " + longText +
                      " no closing mark " + "<QUE3:N0\\par " + longText + "QUE3>" + "<QUE4:N\\par " +
                      longText + "QUE4>" + "<QUE5:D31.02.2020\\par " + longText + "QUE5>" +
                      "<QUE6:01x\\par " + longText + "QUE6>" + "<QUE7:000000\\par " + longText + "QUE7>" +
                      "<QUE8:S a\\par <PICT:pic.doc PICT>\\par <TEXT:short TEXT>QUE8>" +
                      "<QUE9:S a\\par <WAVE:missing.wav WAVE>\\par <PICT:../exmc.ini PICT>" + longText +
                      "QUE9>" + "<QUE10:junk QUE10>";
    // Only questions 1 to 9 are checked, as the entry says nine: question 1 is missing and
    // reported, while QUE10 lies beyond the count and is not.
    Project p(doc, "T", 9);
    p.media("pic.doc");
    p.dir.write("exmc.ini", "outside the media folder");
    p.dir.write("THEME/PHYS.EXQ", "old package");
    ScriptedPrompter prompter;
    prompter.answers = {1}; // replace the earlier package
    const CompileResult r = APPLP(p.entry, prompter, kNow);
    EXPECT_EQ(r.outcome, CompileResult::ChecksFailed);
    EXPECT_EQ(prompter.shown.front().front(), cp("Генерация была проведена ранее"));
    // Question 4 has an N with no number and gets two messages. In question 8 the picture is
    // refused and so cannot stand in for the short text, which gives a second one. For question 9
    // the picture is reported before the sound, although the document names the sound first.
    const std::vector<Bytes> expected = {
        cp("Вопрос № 1 Отсутствует вопрос"),
        cp("Вопрос № 2 Отсутствует окончание вопроса"),
        cp("Вопрос № 3 N-тип не соответствует ответу"),
        cp("Вопрос № 4 Отсутствует иноформация об ответе"),
        cp("Вопрос № 4 N-тип не соответствует ответу"),
        cp("Вопрос № 5 D-тип не соответствует ответу"),
        cp("Вопрос № 6 Неверный формат ответа"),
        cp("Вопрос № 7 Отсутствует правильный ответ"),
        cp("Вопрос № 8 Формат изображения не поддерживается pic.doc"),
        cp("Вопрос № 8 Отсутствует содержание вопроса"),
        cp("Вопрос № 9 Отсутствует файл изображения ../exmc.ini"),
        cp("Вопрос № 9 Отсутствует файл звука missing.wav"),
    };
    EXPECT_EQ(r.problems, expected);
    const std::vector<Bytes> all = lines(r.protocol);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<Bytes>(all.end() - 2, all.end()),
              (std::vector<Bytes>{cp("Тест  ОШИБКА"), cp("Генерация  ПРЕРВАНА")}));
    // Agreeing to replace the package is not enough: with failed checks the old one has to stay as
    // it was.
    EXPECT_EQ(fs::readFile(state().PATHTHEME + "PHYS.EXQ"), "old package");
}

TEST(Compiler, AnswerKindsThatPass) {
    // 29.02.2024 is a real day, as 2024 is a leap year, while the bad list below has 30.02.2024. A
    // choice key may have fewer than six digits, down to the single 1.
    for (const Bytes& answer : {Bytes("S word"), Bytes("N12.5"), Bytes("D29.02.2024"), Bytes("000001"),
                                Bytes("1"), Bytes("S\\'e0")}) {
        Project p(STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:" + answer +
                      "\\par <TEXT:" + Bytes(30, 'x') + " TEXT>QUE1>",
                  "T", 1);
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::Succeeded) << answer << ": " << utf8From1251(r.protocol);
    }
    // These fail for different reasons: a date not written with points, a day that does not exist,
    // a date without a year and a number made of letters.
    for (const Bytes& bad : {Bytes("D2024-02-29"), Bytes("D30.02.2024"), Bytes("D1.1"), Bytes("Nabc")}) {
        Project p(STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:" + bad +
                      "\\par <TEXT:" + Bytes(30, 'x') + " TEXT>QUE1>",
                  "T", 1);
        ScriptedPrompter prompter;
        EXPECT_EQ(APPLP(p.entry, prompter, kNow).outcome, CompileResult::ChecksFailed) << bad;
    }
}

TEST(Compiler, PlainTextProjectAndAPictureInsteadOfText) {
    // Plain mode ends the answer line at CR LF; a valid picture makes an empty text acceptable.
    Project p("<TITLE:Plain:1:5 TITLE>\r\n<QUE1:\t010000\r\n<PICT: circle.bmp PICT>\r\nQUE1>\r\n", "Plain", 1,
              "PHYS.TXT");
    p.media("circle.bmp");
    ScriptedPrompter prompter;
    const CompileResult r = APPLP(p.entry, prompter, kNow);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    EXPECT_EQ(GETZIPCOMMENT(state().PATHTHEME + "PHYS.EXQ"), "Plain:TXT");
}

TEST(Compiler, EveryPictureCodeIsAccepted) {
    // Windows metafiles come as .wmf as well as .mmf.
    for (const Bytes& name : {Bytes("a.bmp"), Bytes("a.JPG"), Bytes("a.gif"), Bytes("a.mmf"), Bytes("a.emf"),
                              Bytes("clip.WMF")}) {
        // There is no TEXT here, so the question passes only if the picture is accepted. The names
        // a.JPG and clip.WMF show that the case of the extension does not matter.
        Project p(STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:1\\par <PICT:" + name + " PICT>QUE1>",
                  "T", 1);
        p.media(name);
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::Succeeded) << name << ": " << utf8From1251(r.protocol);
    }
}

TEST(Compiler, CancelFaultyHeaderAndUnwritablePackage) {
    { // cancelling keeps the old package and protocol, but the document is already normalised
        Project p(kRichEditDocument);
        p.dir.write("THEME/PHYS.EXQ", "old");
        p.dir.write("PROJECT/exmc.log", "old log");
        ScriptedPrompter prompter;
        prompter.answers = {2};
        EXPECT_EQ(APPLP(p.entry, prompter, kNow).outcome, CompileResult::Cancelled);
        EXPECT_EQ(fs::readFile(state().PATHTHEME + "PHYS.EXQ"), "old");
        EXPECT_EQ(fs::readFile(state().PATHPROJECT + "exmc.log"), "old log");
        EXPECT_EQ(fs::readFile(p.entry.path), RTF2TXT(CLEARBNK(kRichEditDocument)));
    }
    { // a faulty entry is refused before anything is touched
        Project p(kRichEditDocument);
        p.entry.error = cp("Ошибка заголовка файла");
        ScriptedPrompter prompter;
        EXPECT_EQ(APPLP(p.entry, prompter, kNow).outcome, CompileResult::FaultyHeader);
        EXPECT_EQ(prompter.last(), cp("Ошибка заголовка. Проверка невозможна."));
        EXPECT_EQ(fs::readFile(p.entry.path), kRichEditDocument);
    }
    { // a package that cannot be written is not reported as success
        Project p(kRichEditDocument);
        p.media("circle.bmp");
        p.media("snd.wav", kWav);
        // Without the THEME folder there is no place for the package, while the checks themselves
        // pass. The protocol must then say that the generation was interrupted.
        fs::removeDirRecursively(state().PATHTHEME);
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::PackageUnwritable);
        EXPECT_NE(r.protocol.find(cp("Генерация  ПРЕРВАНА")), Bytes::npos);
        EXPECT_EQ(r.protocol.find(cp("ПРОИЗВЕДЕНА")), Bytes::npos);
        EXPECT_EQ(prompter.last(), cp("Не удалось записать файл теста"));
    }
    { // a document that cannot be read is never replaced
        Project p(kRichEditDocument);
        p.entry.path = state().PATHPROJECT + "GONE.RTF";
        ScriptedPrompter prompter;
        EXPECT_EQ(APPLP(p.entry, prompter, kNow).outcome, CompileResult::DocumentUnreadable);
        EXPECT_FALSE(fs::fileExists(p.entry.path));
    }
}

TEST(Compiler, MediaAndDocumentsAboveTheLimitsAreRefused) {
    // sparse files: the sizes are there, the bytes take no room and are never read
    auto sparse = [](const Bytes& path, long long size) {
        // The file is emptied and then grown, so it reads as zeros. Opening it makes no folders,
        // which is why media() is called for the same name first. A failed ASSERT leaves only this
        // lambda, not the test.
        QFile f(fs::resolve(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    };
    {
        Project p(kRichEditDocument);
        p.media("snd.wav", kWav);
        p.media("circle.bmp");
        // These 4714397696 bytes do not fit in 32 bits: cut to that width they would be 419430400,
        // or 400 MB. The LL suffixes keep the shifts themselves from overflowing.
        sparse(state().PATHPROJECT + "PHYS/circle.bmp", (4LL << 30) + (400LL << 20)); // 4.4 GB
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::ChecksFailed);
        // The refused picture no longer stands in for the empty text of question 2, hence the
        // second problem.
        EXPECT_EQ(r.problems,
                  (std::vector<Bytes>{cp("Вопрос № 2 Формат изображения не поддерживается circle.bmp"),
                                      cp("Вопрос № 2 Отсутствует содержание вопроса")}));
        EXPECT_FALSE(fs::fileExists(state().PATHTHEME + "PHYS.EXQ"));
    }
    {
        Project p(kRichEditDocument);
        p.media("circle.bmp", "BM picture");
        p.media("snd.wav");
        sparse(state().PATHPROJECT + "PHYS/snd.wav", kMaxMediaBytes + 1);
        p.media("unused.bmp");
        sparse(state().PATHPROJECT + "PHYS/unused.bmp", kMaxMediaBytes + 1);
        ScriptedPrompter prompter;
        CompileResult r = APPLP(p.entry, prompter, kNow);
        // The file unused.bmp is just as large but is not listed, because no question names it.
        EXPECT_EQ(r.problems, (std::vector<Bytes>{cp("Вопрос № 3 Формат звука не поддерживается snd.wav")}));
        // a large file no question names is left out of the package
        p.media("snd.wav", kWav);
        // The failed run left no package, so this one has nothing to ask and the prompter needs no
        // answer.
        r = APPLP(p.entry, prompter, kNow);
        ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
        std::vector<Bytes> names;
        ASSERT_TRUE(listEntries(r.packagePath, &names));
        EXPECT_EQ(names, (std::vector<Bytes>{"circle.bmp", "snd.wav", "PHYS.RTF"}));
    }
    // The explicit lengths 22 and 10 keep the zero bytes, where a plain C string would end. The
    // second sound announces a track of 4294967295 bytes and the third a tag of 268435455 (four
    // times seven bits), while both end right after the number.
    for (const Bytes& hostile :
         {Bytes("RIFF sound"), Bytes("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\xff\xff\xff\xff", 22),
          Bytes("ID3\x04\0\0\x7f\x7f\x7f\x7f", 10)}) {
        // A sound our own check refuses never reaches a learner: it is reported as an unsupported format.
        Project p(kRichEditDocument);
        p.media("circle.bmp", "BM picture");
        p.media("snd.wav", hostile);
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::ChecksFailed);
        EXPECT_EQ(r.problems, (std::vector<Bytes>{cp("Вопрос № 3 Формат звука не поддерживается snd.wav")}));
    }
    {
        Project p(kRichEditDocument);
        sparse(p.entry.path, kMaxMainEntryBytes + 1);
        ScriptedPrompter prompter;
        const CompileResult r = APPLP(p.entry, prompter, kNow);
        EXPECT_EQ(r.outcome, CompileResult::DocumentUnreadable);
        // The outcome is the same as for a document that is not there; the message is what names
        // the size as the reason.
        EXPECT_EQ(prompter.last(), cp("Файл проекта слишком велик"));
        EXPECT_FALSE(fs::fileExists(state().PATHTHEME + "PHYS.EXQ"));
    }
}

// An editor may change the font anywhere in a line: the header, the keys and the media names are still the
// letters the author typed, in the package's comment, the checks and the protocol.
TEST(Compiler, FormattingAroundTheLettersOfAFieldIsNoPartOfIt) {
    // The fields hold control words between the letters. In the title \f1 ends with its blank,
    // leaving Гео, 3 questions and 5 minutes; 0101\f0 00 is the key 010100, N\i 7 is N7, and {\b
    // circle}.bmp names circle.bmp.
    const Bytes doc = STANDARD_PROLOGUE +
                      "<TITLE:\\f0 \\'c3\\'e5\\'ee\\f1 :3:5 TITLE>\\par "
                      "<QUE1:S\\f1 \\'e2\\'ee\\b \\'e4\\'e0\\b0\\par <TEXT:" +
                      Bytes(30, 'x') +
                      " TEXT>QUE1>\\par "
                      "<QUE2:\\f2 0101\\f0 00\\par <PICT:{\\b circle}.bmp PICT>\\par QUE2>\\par "
                      "<QUE3:N\\i 7\\i0\\par <TEXT:" +
                      Bytes(30, 'y') + " TEXT><WAVE:\\f1 snd.wav\\f0  WAVE>QUE3>\\par ";
    Project p(doc, cp("Гео"), 3);
    p.media("circle.bmp", "BM picture");
    p.media("snd.wav", kWav);
    EXPECT_EQ(TESTTITLE(p.entry.path).title, cp("Гео"));
    ScriptedPrompter prompter;
    // The entry comes from TESTTITLE here and not from the one Project filled in, so the title in
    // the package comment below is the one read from the formatted header.
    const CompileResult r = APPLP(TESTTITLE(p.entry.path), prompter, kNow);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    EXPECT_EQ(GETZIPCOMMENT(state().PATHTHEME + "PHYS.EXQ"), cp("Гео:RTF"));
}
