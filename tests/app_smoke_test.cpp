// The real examica binary: it reaches its launcher, and each start-up stop ends it with its message.
#include "process_support.h"

#include "platform/instance.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace examica;
using namespace examica::test;

TEST(StartUp, ReachesTheLauncherAndMakesTheFolders) {
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    const ProcessResult r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, dir.qpath());
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("launcher: shown"))) << r.out.toStdString();
    for (const char* folder : {"THEME", "STD", "PROJECT"})
        EXPECT_TRUE(QDir(dir.qpath() + QLatin1Char('/') + QLatin1String(folder)).exists()) << folder;
}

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
             SAVEINI(0);
             Bytes b = fs::readFile(state().FILEINI);
             b[3] = char(b[3] ^ 4);
             SETFATTR(state().FILEINI, 0);
             fs::writeFileSafely(state().FILEINI, b);
         },
         5, "Нарушена структура файла настройки !|Работа прекращена", true},
        {"malformed archive key",
         [](ProgramFolder& d) {
             SAVEINI(0);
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

TEST(StartUp, ASecondCopyIsRefused) {
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    qputenv("XDG_RUNTIME_DIR", dir.qpath().toUtf8());
    SingleInstance first(QString::fromLatin1(CNAMEAPP));
    ASSERT_TRUE(first.isFirst());
    const ProcessResult r =
        runProgram(examicaBinary(), {QStringLiteral("--self-test")}, dir.qpath(), {}, dir.qpath());
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8("Examica v2.8 уже запущена\u00A0!"))) << r.err.toStdString();
}

TEST(StartUp, ProgramAndToolRunFromAFolderNamedInAnyScript) {
    // Copies of both programs in such a folder use it as their program folder once it holds the settings file,
    // as a portable copy does.
    for (const char* folder : {"Téléchargements/examica", "Загрузки/Экзаменатор", "下载/Ελληνικά"}) {
        QTemporaryDir tmp;
        const QString native = QDir(tmp.path()).canonicalPath() + QLatin1Char('/') + QString::fromUtf8(folder);
        ASSERT_TRUE(QDir().mkpath(native));
        const QString cli = native + QStringLiteral("/examica-cli");
        const QString program = native + QStringLiteral("/examica");
        ASSERT_TRUE(QFile::copy(cliBinary(), cli));
        ASSERT_TRUE(QFile::copy(examicaBinary(), program));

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
        ASSERT_TRUE(QDir().mkpath(home));
        r = runProgram(cliBinary(), {QStringLiteral("init")}, home);
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
        r = runProgram(examicaBinary(), {QStringLiteral("--self-test")}, home);
        EXPECT_EQ(r.code, 0) << folder << r.err.toStdString();
    }
}

// The lock stays with the user whatever the runtime folder is like: a session's private folder holds it;
// without one (unset, a file, a folder others may read) the user's own cache folder does, never a folder that
// all users share. Each time a second copy of the same user is refused.
TEST(StartUp, TheSingleInstanceLockIsAlwaysTheUsers) {
    QTemporaryDir scratch;
    const QString runtime = scratch.path() + QStringLiteral("/runtime");
    const QString cache = scratch.path() + QStringLiteral("/cache");
    const QString open = scratch.path() + QStringLiteral("/open");
    QDir().mkpath(runtime);
    QDir().mkpath(open);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    QFile file(scratch.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    struct Case {
        const char* what;
        QString runtime, lockFolder;
    } cases[] = {
        {"a private runtime folder", runtime, runtime},
        {"no runtime folder", QString(), cache + QStringLiteral("/examica")},
        {"a runtime folder others may read", open, cache + QStringLiteral("/examica")},
        {"a file for a runtime folder", file.fileName(), cache + QStringLiteral("/examica")},
        {"a missing runtime folder", scratch.path() + QStringLiteral("/missing"),
         cache + QStringLiteral("/examica")},
    };
    for (const Case& c : cases) {
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        SingleInstance first(QStringLiteral("Examica lock test"));
        EXPECT_TRUE(first.isFirst()) << c.what;
        EXPECT_EQ(QFileInfo(first.lockPath()).path(), c.lockFolder) << c.what;
        SingleInstance second(QStringLiteral("Examica lock test"));
        EXPECT_FALSE(second.isFirst()) << c.what;
    }
    EXPECT_EQ(QFileInfo(cache + QStringLiteral("/examica")).permissions() & 0x0077, 0) << "closed to others";
    if (savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", savedCache);
}
