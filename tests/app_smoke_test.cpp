// The real examica binary: it reaches its launcher, and each start-up stop ends it with its message.
#include "process_support.h"

#include "platform/instance.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

#include <QDir>

using namespace examica;
using namespace examica::test;

// The settings file has to exist before the program starts, or start-up ends with code 4 as in the
// next test. The three folders are looked for after the run because the program makes them itself.
TEST(StartUp, ReachesTheLauncherAndMakesTheFolders) {
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    const ProcessResult r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, dir.qpath());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("launcher: shown"))) << r.out.toStdString();
    for (const char* folder : {"THEME", "STD", "PROJECT"})
        EXPECT_TRUE(QDir(dir.qpath() + QLatin1Char('/') + QLatin1String(folder)).exists()) << folder;
}

// Each case gets a fresh folder, prepared by its own function. The foldersMade value shows how far
// start-up came: a damaged settings file is reported after the folders are made, a missing one or
// a malformed key before.
TEST(StartUp, StopsWithItsMessage) {
    struct Case {
        const char* what;
        std::function<void(ProgramFolder&)> prepare;
        int code;
        const char* message;
        bool foldersMade;
    } cases[] = {
        {"missing settings file", [](ProgramFolder&) {}, 4, "Отсутствует файл настройки !|Работа прекращена",
         false},
        {"damaged settings file",
         [](ProgramFolder&) {
             // Starts from a valid file, so that the flipped bit alone causes the stop. The length
             // stays the same, which means the damage has to be found from the content.
             SAVEINI(0);
             Bytes b = fs::readFile(state().FILEINI);
             b[3] = char(b[3] ^ 4);
             // Clears the attributes first, so that none left by SAVEINI can hinder the overwrite.
             SETFATTR(state().FILEINI, 0);
             fs::writeFileSafely(state().FILEINI, b);
         },
         5, "Нарушена структура файла настройки !|Работа прекращена", true},
        {"malformed archive key",
         [](ProgramFolder& d) {
             SAVEINI(0);
             // The value "short" is also the word that the loop below searches for in the error
             // output; change both together.
             d.write("examica.conf", "archive_key=short\n");
         },
         2, "examica.conf", false},
    };
    for (const Case& c : cases) {
        ProgramFolder dir;
        c.prepare(dir);
        const ProcessResult r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, dir.qpath());
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("short"))) << "the key is never shown";
        EXPECT_EQ(QDir(dir.qpath() + QStringLiteral("/THEME")).exists(), c.foldersMade) << c.what;
    }
}

// This process plays the first copy by holding the SingleInstance while the real binary starts as
// the second.
TEST(StartUp, ASecondCopyIsRefused) {
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    // Set before the SingleInstance is created, to keep the test apart from a copy running in the
    // user's session.
    qputenv("XDG_RUNTIME_DIR", dir.qpath().toUtf8());
    SingleInstance first(QString::fromLatin1(CNAMEAPP));
    ASSERT_TRUE(first.isFirst());
    const ProcessResult r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, dir.qpath());
    EXPECT_EQ(r.code, 3);
    // A no-break space stands before the exclamation mark; an ordinary space would not match.
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("Examica v2.8 уже запущена\u00A0!"))) << r.err.toStdString();
}

TEST(StartUp, ProgramAndToolRunFromAFolderNamedInAnyScript) {
    // Copies of both programs in such a folder use it as their program folder once it holds the settings file,
    // as a portable copy does.
    for (const char* folder : {"Téléchargements/examica", "Загрузки/Экзаменатор", "下载/Ελληνικά"}) {
        QTemporaryDir tmp;
        // The canonical path is needed because the tool's output is compared with it as text, and
        // a temporary folder reached through a symbolic link would be printed differently.
        const QString native = QDir(tmp.path()).canonicalPath() + QLatin1Char('/') + QString::fromUtf8(folder);
        ASSERT_TRUE(QDir().mkpath(native));
        const QString cli = native + QStringLiteral("/examica-cli");
        const QString program = native + QStringLiteral("/examica");
        ASSERT_TRUE(QFile::copy(cliBinary(), cli));
        ASSERT_TRUE(QFile::copy(examicaBinary(), program));

        // This run makes the settings file. It must come first, since the runs after it name no
        // program folder and rely on that file lying beside the copies.
        ProcessResult r = runProgram(cli, {QStringLiteral("init")}, native);
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(native + QStringLiteral("/exmc.ini"))) << folder << r.out.toStdString();
        r = runProgram(cli, {QStringLiteral("settings")}, QString(), {}, tmp.path());
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
        r = runProgram(cli, {QStringLiteral("projects")}, QString(), {}, tmp.path());
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();

        r = runProgram(program, {QStringLiteral("--self-test")}, QString(), {}, tmp.path());
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("launcher: shown"))) << folder;
        for (const char* sub : {"THEME", "STD", "PROJECT"})
            EXPECT_TRUE(QDir(native + QLatin1Char('/') + QLatin1String(sub)).exists()) << folder << sub;

        // and as EXAMICA_HOME
        const QString home = native + QString::fromUtf8("/домашняя é");
        // Here the original binaries run, not the copies, so the folder can only come from the
        // path passed in.
        ASSERT_TRUE(QDir().mkpath(home));
        r = runProgram(cliBinary(), {QStringLiteral("init")}, home);
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
        r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, home);
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
    }
}
