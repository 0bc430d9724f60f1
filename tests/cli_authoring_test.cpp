// examica-cli on the authoring side: the project list, compiling, new projects, and the demo project.
#include "process_support.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QImageReader>

using namespace examica;
using namespace examica::test;

namespace {

// Every test starts from its own program folder. The paths in state() are shared with the test
// process itself, which is how the tests later look into PATHPROJECT and PATHTHEME directly while
// the program runs separately.
struct Folder {
    ProgramFolder dir;
    Folder() {
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // so a failure here is recorded and construction goes on.
        EXPECT_TRUE(SAVEINI(0));
        fs::makeDir(state().PATHPROJECT);
        fs::makeDir(state().PATHTHEME);
    }
    ProcessResult cli(const QStringList& args) const { return runProgram(cliBinary(), args, dir.qpath()); }
};

// The fields are put in unchecked so that a test can build a malformed header: "T:1" gives
// "<TITLE:T:1 TITLE>", one field short of the "T:1:0" form.
Bytes header(const Bytes& fields) {
    return STANDARD_PROLOGUE + "<TITLE:" + fields + " TITLE>\\par ";
}

} // namespace

TEST(CliAuthoring, BrokenProjectsAreListedAndRefused) {
    Folder f;
    // Question text for the blocks that are meant to fail for some other reason; only question 1
    // of MEDIA leaves it out and is expected to be reported for that.
    const Bytes text = "<TEXT:" + Bytes(40, 'x') + " TEXT>";
    f.dir.write("PROJECT/NOHEAD.RTF", "{\\rtf1 nothing here}");
    // The tag itself is well formed, but 1100 spaces stand before it, and the file is expected to
    // be reported like one with no header at all.
    f.dir.write("PROJECT/LATE.RTF", Bytes(1100, ' ') + "<TITLE:T:1:0 TITLE>");
    f.dir.write("PROJECT/THREE.RTF", header("T:1"));
    f.dir.write("PROJECT/ZERO.RTF", header("T:0:0"));
    // The header promises three questions and only QUE1 follows, so 2 and 3 must each be reported
    // missing.
    f.dir.write("PROJECT/BLOCKS.RTF", header("Blocks:3:0") + "<QUE1:S a\\par " + text + "QUE1>");
    f.dir.write("PROJECT/ANSWERS.RTF",
                header("Answers:2:0") + "<QUE1:N0\\par " + text + "QUE1><QUE2:01x\\par " + text + "QUE2>");
    f.dir.write("PROJECT/MEDIA.RTF", header("Media:2:0") + "<QUE1:1\\par <PICT:none.bmp PICT>QUE1>" +
                                         "<QUE2:1\\par <WAVE:x.ogg WAVE>" + text + "QUE2>");
    // This file has to exist: question 2 is then refused for the sound's format, whereas none.bmp
    // in question 1 is refused because it is not there.
    f.dir.write("PROJECT/MEDIA/x.ogg", "ogg");

    ProcessResult r = f.cli({QStringLiteral("projects")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The list is in name order and judges the header alone: BLOCKS, ANSWERS and MEDIA appear with
    // title and numbers although none of them compiles. A bad header gives the name and a message
    // instead.
    EXPECT_EQ(r.out, u("ANSWERS.RTF\tAnswers\t2\t0\n"
                       "BLOCKS.RTF\tBlocks\t3\t0\n"
                       "LATE.RTF\tОшибка заголовка файла\n"
                       "MEDIA.RTF\tMedia\t2\t0\n"
                       "NOHEAD.RTF\tОшибка заголовка файла\n"
                       "THREE.RTF\tНеверное число параметров в заголовке файла\n"
                       "ZERO.RTF\tКоличество вопросов в заголовке файла =0\n"));

    // Exit code 1 means a project that was found and refused, 2 a project that does not exist. The
    // names vary in case and extension on purpose: "blocks" must find BLOCKS.RTF.
    struct Case {
        const char* name;
        int code;
        QStringList lines;
    } cases[] = {
        {"blocks", 1, {u("Вопрос № 2 Отсутствует вопрос"), u("Вопрос № 3 Отсутствует вопрос")}},
        {"Answers.rtf",
         1,
         {u("Вопрос № 1 N-тип не соответствует ответу"), u("Вопрос № 2 Неверный формат ответа")}},
        {"MEDIA",
         1,
         {u("Вопрос № 1 Отсутствует файл изображения none.bmp"),
          u("Вопрос № 1 Отсутствует содержание вопроса"),
          u("Вопрос № 2 Формат звука не поддерживается x.ogg")}},
        {"zero.rtf", 1, {}},
        {"missing", 2, {}},
    };
    for (const Case& c : cases) {
        r = f.cli({QStringLiteral("compile"), QString::fromLatin1(c.name)});
        EXPECT_EQ(r.code, c.code) << c.name << r.err.toStdString();
        for (const QString& line : c.lines)
            EXPECT_TRUE(r.out.contains(line + QLatin1Char('\n'))) << c.name << ": " << line.toStdString();
        // Cases without expected lines, zero.rtf and missing, are checked by their exit code
        // alone.
        if (c.code == 1 && !c.lines.isEmpty()) {
            EXPECT_TRUE(r.out.endsWith(u("Тест  ОШИБКА\nГенерация  ПРЕРВАНА\n"))) << c.name;
        }
    }
    // After all the refused runs no package may be left behind in THEME.
    EXPECT_TRUE(fs::listFiles(state().PATHTHEME).empty());
}

TEST(CliAuthoring, NewProjectAndCompileWithReplacement) {
    Folder f;
    ProcessResult r =
        f.cli({QStringLiteral("new"), QStringLiteral("quiz"), QStringLiteral("--title"), u("Викторина"),
               QStringLiteral("--questions"), QStringLiteral("2"), QStringLiteral("--minutes"),
               QStringLiteral("5"), QStringLiteral("--separator"), QStringLiteral("=")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The name is typed as "quiz" and the file must be QUIZ.RTF, byte for byte what the template
    // function gives for the same arguments.
    EXPECT_EQ(fs::readFile(state().PATHPROJECT + "QUIZ.RTF"), newProjectTemplate(cp("Викторина"), 2, 5, "="));
    // The second attempt uses the same name with other values and must stop at the existing file,
    // which the compile step below still needs.
    r = f.cli({QStringLiteral("new"), QStringLiteral("quiz"), QStringLiteral("--title"), QStringLiteral("T"),
               QStringLiteral("--questions"), QStringLiteral("1"), QStringLiteral("--minutes"),
               QStringLiteral("0")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u("уже существует !")));
    r = f.cli({QStringLiteral("new"), QStringLiteral("../x"), QStringLiteral("--title"), QStringLiteral("T"),
               QStringLiteral("--questions"), QStringLiteral("1"), QStringLiteral("--minutes"),
               QStringLiteral("0")});
    EXPECT_EQ(r.code, 1);

    // The template has no correct options yet.
    r = f.cli({QStringLiteral("compile"), QStringLiteral("quiz")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(u("Вопрос № 1 Отсутствует правильный ответ")));

    // The smallest project here that compiles: one declared question, one block with an option "a"
    // and some text. It overwrites the template made above.
    const Bytes good = header(cp("Викторина:1:5")) + "<QUE1:S a\\par <TEXT:" + Bytes(30, 'q') + " TEXT>QUE1>";
    f.dir.write("PROJECT/QUIZ.RTF", good);
    r = f.cli({QStringLiteral("compile"), QStringLiteral("QUIZ.RTF")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u("Генерация  ПРОИЗВЕДЕНА")));
    // Nothing has changed since the last run, but the package now exists, so the program stops
    // with a code of its own, 3, until --yes allows the replacement. These three runs depend on
    // their order.
    r = f.cli({QStringLiteral("compile"), QStringLiteral("QUIZ.RTF")});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(u("Генерация была проведена ранее")));
    r = f.cli({QStringLiteral("compile"), QStringLiteral("QUIZ.RTF"), QStringLiteral("--yes")});
    EXPECT_EQ(r.code, 0);
}

TEST(DemoProject, ItsMediaAreRealPicturesAndItCompiles) {
    Folder f;
    const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
    const QString project = f.dir.qpath() + QStringLiteral("/PROJECT");
    // QFile::copy does not create folders, so the media folder, named after the project file, has
    // to exist before the copying starts.
    QDir().mkpath(project + QStringLiteral("/DEMO"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMICA_DEMO_DOCUMENT), project + QStringLiteral("/DEMO.RTF")));
    for (const QString& name : QDir(media).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(media + QLatin1Char('/') + name, project + QStringLiteral("/DEMO/") + name));
        // Whatever does not end in .wav must decode as a picture, so a sound in another format
        // added to the demo would fail here.
        if (!name.endsWith(QLatin1String(".wav"))) {
            QImageReader reader(media + QLatin1Char('/') + name);
            EXPECT_FALSE(reader.read().isNull())
                << name.toStdString() << ": " << reader.errorString().toStdString();
        }
    }
    const ProcessResult r = f.cli({QStringLiteral("compile"), QStringLiteral("demo")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    std::vector<Bytes> names;
    ASSERT_TRUE(listEntries(state().PATHTHEME + "DEMO.EXQ", &names));
    // The comparison is exact in order as well as content, with the document after its media. A
    // file added to the demo project must be added to this list too.
    EXPECT_EQ(names, (std::vector<Bytes>{"beeps.wav", "colours.jpg", "krug.bmp", cp("шестиугольник.gif"),
                                         "DEMO.RTF"}));
    EXPECT_EQ(GETZIPCOMMENT(state().PATHTHEME + "DEMO.EXQ"), cp("Демонстрационный тест:RTF"));
}
