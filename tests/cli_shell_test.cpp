// examica-cli: the settings file from the terminal.
#include "process_support.h"

#include "settings/settings_store.h"
#include "text/primitives.h"

using namespace examica;
using namespace examica::test;

TEST(CliSettings, InitWritesOnceAndSettingsPrintsTheRecord) {
    ProgramFolder dir;
    // A new ProgramFolder holds no settings file, so settings must fail here, and the first init
    // below depends on the same empty start.
    ProcessResult r = runProgram(cliBinary(), {QStringLiteral("settings")}, dir.qpath());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u("Отсутствует файл настройки !")));

    r = runProgram(cliBinary(), {QStringLiteral("init")}, dir.qpath());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    r = runProgram(cliBinary(), {QStringLiteral("init")}, dir.qpath());
    EXPECT_EQ(r.code, 1) << "an existing file is kept";
    r = runProgram(cliBinary(), {QStringLiteral("init"), QStringLiteral("--force")}, dir.qpath());
    EXPECT_EQ(r.code, 0);

    settings() = defaultSettings("01.02.2006  10:11:12");
    // The value is set so that the search for it at the end of this block can prove that settings
    // prints the word "set" in its place.
    settings().AINISTART[1] = "topsecret";
    settings().AINITEST[5] = 3;
    ASSERT_TRUE(SAVEINI(1));
    r = runProgram(cliBinary(), {QStringLiteral("settings")}, dir.qpath());
    EXPECT_EQ(r.code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The indexes fix the order of the record: two AINISTART lines, then AINITEST from 1, so
    // AINITEST[5] is at 2 + 4 = 6, and AINIPROT[3] closes the list at 11. ASSERT is needed,
    // because lines[11] below would be out of range in a shorter list.
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AINISTART[1]=set ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("AINISTART[2]=01.02.2006  10:11:12 ")));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("AINITEST[5]=3 ")));
    EXPECT_TRUE(lines[11].startsWith(QStringLiteral("AINIPROT[3]=0 ")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("topsecret")));

    Bytes b = fs::readFile(state().FILEINI);
    // One bit is flipped and the length stays the same, so the damage can be noticed only from the
    // contents. The message must differ from the one for an absent file.
    b[0] = char(b[0] ^ 1);
    SETFATTR(state().FILEINI, 0);
    fs::writeFileSafely(state().FILEINI, b);
    r = runProgram(cliBinary(), {QStringLiteral("settings")}, dir.qpath());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u("Нарушена структура файла настройки !")));
}

// The help names the program folder the tool really uses: the four steps of the program's own rule.
TEST(CliHelp, NamesTheProgramFolderRule) {
    const ProcessResult r = runProgram(cliBinary(), {QStringLiteral("--help")}, QString(), {}, QString());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList steps = {u("Использование:"),
                               u("Команды:"),
                               QStringLiteral("EXAMICA_HOME"),
                               u("есть exmc.ini"),
                               QStringLiteral("/var/lib/examica"),
                               QStringLiteral("$XDG_DATA_HOME/examica")};
    // Each search starts where the last step was found, which makes the order count. A step that
    // is not found gives -1 and fails, but std::max keeps the old position: after 40 and then -1
    // the next search still starts at 40.
    qsizetype at = 0;
    for (const QString& step : steps) {
        const qsizetype found = r.out.indexOf(step, at);
        EXPECT_GE(found, at) << step.toStdString() << " in order in:\n" << r.out.toStdString();
        at = std::max(at, found);
    }
    // the headings speak the program's language
    for (const char* english : {"Usage", "Commands", "The program folder"})
        EXPECT_FALSE(r.out.contains(QLatin1String(english))) << english;
    const ProcessResult one =
        runProgram(cliBinary(), {QStringLiteral("play"), QStringLiteral("--help")}, QString(), {}, QString());
    EXPECT_TRUE(one.out.startsWith(u("Использование: examica-cli play"))) << one.out.toStdString();
}
