// examica-cli: the settings file from the terminal.
#include "process_support.h"

#include "settings/settings_store.h"
#include "text/primitives.h"

using namespace examica;
using namespace examica::test;

TEST(CliSettings, InitWritesOnceAndSettingsPrintsTheRecord) {
    ProgramFolder dir;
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
    settings().AINISTART[1] = "topsecret";
    settings().AINITEST[5] = 3;
    ASSERT_TRUE(SAVEINI(1));
    r = runProgram(cliBinary(), {QStringLiteral("settings")}, dir.qpath());
    EXPECT_EQ(r.code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 12);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AINISTART[1]=set ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("AINISTART[2]=01.02.2006  10:11:12 ")));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("AINITEST[5]=3 ")));
    EXPECT_TRUE(lines[11].startsWith(QStringLiteral("AINIPROT[3]=0 ")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("topsecret")));

    Bytes b = fs::readFile(state().FILEINI);
    b[0] = char(b[0] ^ 1);
    SETFATTR(state().FILEINI, 0);
    fs::writeFileSafely(state().FILEINI, b);
    r = runProgram(cliBinary(), {QStringLiteral("settings")}, dir.qpath());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(u("Нарушена структура файла настройки !")));
}
