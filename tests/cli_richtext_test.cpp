// examica-cli text and import: documents written by a word processor, as the program shows and keeps them.
#include "process_support.h"

#include "authoring/project_list.h"
#include "settings/settings_store.h"

#include <QFile>

using namespace examica;
using namespace examica::test;

namespace {

QString fixturePath(const char* name) {
    return QStringLiteral(EXAMICA_FIXTURES "/rtf/") + QLatin1String(name);
}

// Reads the text kept beside a fixture as the expected result: UTF-8 with U+FEFF removed and white
// space cut from both ends. Only the outer ends are trimmed, so blank lines and runs of blanks
// inside still have to match. A file that cannot be opened gives an empty string.
QString loText(const char* name) {
    QFile f(fixturePath(name));
    f.open(QIODevice::ReadOnly);
    QString t = QString::fromUtf8(f.readAll());
    t.remove(QChar(0xFEFF));
    return t.trimmed();
}

} // namespace

TEST(CliText, AgreesWithLibreOfficeOnItsOwnDocuments) {
    ProgramFolder dir;
    for (const char* name : {"formats", "project", "cyrillic_fcharset0"}) {
        const ProcessResult r = runProgram(
            cliBinary(), {QStringLiteral("text"), fixturePath((std::string(name) + ".rtf").c_str())},
            dir.qpath());
        EXPECT_EQ(r.code, 0) << name;
        EXPECT_EQ(r.out.trimmed(), loText((std::string(name) + ".lo.txt").c_str())) << name;
    }
    // CR LF becomes LF, the three blanks at the end go, and the output ends with one line feed
    // although the file has none. The result is compared untrimmed, unlike in the loop above, so
    // this is the check on how the output ends.
    dir.write("plain.txt", cp("строка 1\r\nстрока 2   "));
    const ProcessResult plain = runProgram(
        cliBinary(), {QStringLiteral("text"), dir.qpath() + QStringLiteral("/plain.txt")}, dir.qpath());
    EXPECT_EQ(plain.out, u("строка 1\nстрока 2\n"));
}

TEST(CliImport, ALibreOfficeProjectBecomesATestThatCanBePassed) {
    ProgramFolder dir;
    settings() = defaultSettings("01.02.2006  10:11:12");
    // No protocol template is copied into this folder, so the field that elsewhere takes template
    // number 1 or 2 is set to 0.
    settings().AINIPROT[1] = 0;
    ASSERT_TRUE(SAVEINI(1));
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHTHEME);
    // As LibreOffice saved it, the header lies beyond the first 1024 bytes.
    QFile::copy(fixturePath("project.rtf"), dir.qpath() + QStringLiteral("/PROJECT/LO.RTF"));
    EXPECT_EQ(TESTTITLE(state().PATHPROJECT + "LO.RTF").error, cp("Ошибка заголовка файла"));

    // The project name is given without an extension, and import stores it as ГЕО.RTF. Its header
    // is then found by the same TESTTITLE that failed on the raw copy above.
    ProcessResult r = runProgram(
        cliBinary(), {QStringLiteral("import"), fixturePath("project.rtf"), u("ГЕО")}, dir.qpath());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const ProjectEntry e = TESTTITLE(state().PATHPROJECT + cp("ГЕО.RTF"));
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.title, cp("География"));
    EXPECT_EQ(e.questions, 3);

    // The name гео.rtf has to find ГЕО.RTF, so letter case must not matter in a project name.
    r = runProgram(cliBinary(), {QStringLiteral("compile"), u("гео.rtf")}, dir.qpath());
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The sheet comes from standard input, which "-" stands for. Neither letter case nor blanks
    // around a word may count: "москва" and "  ВОЛГА " are both right answers.
    r = runProgram(cliBinary(),
                   {QStringLiteral("take"), u("ГЕО.EXQ"), QStringLiteral("--name"), QStringLiteral("X"),
                    QStringLiteral("--answers"), QStringLiteral("-")},
                   dir.qpath(), u("1: москва\n2:  ВОЛГА \n3: 010000\n").toUtf8());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(u("Правильно: 3\n"))) << r.out.toStdString();

    // an existing project is never replaced; names that leave the folder are refused
    for (const QString& name : {u("ГЕО"), QStringLiteral("../X"), QStringLiteral("a/b")}) {
        r = runProgram(cliBinary(), {QStringLiteral("import"), fixturePath("project.rtf"), name},
                       dir.qpath());
        EXPECT_EQ(r.code, 1) << name.toStdString();
    }
    // From the PROJECT folder, ../X would end up as X.RTF in the program folder, so that is where
    // a stray file would show.
    EXPECT_FALSE(QFile::exists(dir.qpath() + QStringLiteral("/X.RTF")));
}

// A test written in Word 2010 (a font table of 90 fonts, a list nested in another list's item, a table with
// near-equal edges and a merged column, a metafile picture, a link) is imported, compiled and passed, and the
// project keeps each of them through the compiler's rewriting.
TEST(CliImport, AWordProjectKeepsItsStructureAndCanBePassed) {
    ProgramFolder dir;
    settings() = defaultSettings("01.02.2006  10:11:12");
    settings().AINIPROT[1] = 0;
    ASSERT_TRUE(SAVEINI(1));
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHTHEME);
    ProcessResult r =
        runProgram(cliBinary(), {QStringLiteral("import"), fixturePath("word.rtf"), u("WORD")}, dir.qpath());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const ProjectEntry e = TESTTITLE(state().PATHPROJECT + "WORD.RTF");
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.title, cp("Word-тест"));
    EXPECT_EQ(e.questions, 3);
    // Compiling rewrites WORD.RTF in place, so the bytes searched below are those left after both
    // the import and the rewriting.
    r = runProgram(cliBinary(), {QStringLiteral("compile"), QStringLiteral("WORD.RTF")}, dir.qpath());
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    const Bytes project = fs::readFile(state().PATHPROJECT + "WORD.RTF");
    // Raw bytes are searched, so the order and adjacency of the control words count too. List
    // levels start at 0: \ilvl1 is an item of the second level and \ilvl2 one of the third.
    // \clvmgf opens a vertically merged cell and \clvmrg continues it.
    for (const char* kept : {"\\trowd", "\\clvmgf", "\\clvmrg", "\\ls1\\ilvl1", "\\ls2\\ilvl2",
                             "{\\pict\\wmetafile8", "HYPERLINK \"http://www.example.org/circles\""})
        EXPECT_NE(project.find(kept), Bytes::npos) << kept;
    r = runProgram(cliBinary(),
                   {QStringLiteral("take"), QStringLiteral("WORD.EXQ"), QStringLiteral("--name"),
                    QStringLiteral("X"), QStringLiteral("--answers"), QStringLiteral("-")},
                   dir.qpath(), u("1: 010000\n2: Три\n3: 3\n").toUtf8());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(u("Правильно: 3\n"))) << r.out.toStdString();
}
