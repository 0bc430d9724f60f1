/*
 * Checks how settings travel between the shared record in settings() and the file named by
 * state().FILEINI, and how startup and configuration prepare the shared state behind it. The
 * settings tests work inside a ProgramFolder: they fill settings(), save with SAVEINI, then read
 * back with READINI or look at the bytes through plainFile. SAVEINI(0) writes the default record,
 * SAVEINI(1) the one in settings(). Both settings() and state() outlive a single call, so tests
 * reset or alter them before a read to keep leftovers from passing as file contents.
 */
#include "support.h"

#include "app/startup.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace examica;
using namespace examica::test;

namespace {

// Twenty characters long, so behind a five-byte "exmc," it fills offsets 5 to 24 of the record.
const Bytes kStamp = "01.02.2006  10:11:12";

// Running CHARXOR over the raw file with the key in state().CPASSW gives back the text form: the
// record, a "-", then the checksum. CPASSW must still hold the key that was in force when the file
// was saved.
Bytes plainFile() {
    return CHARXOR(fs::readFile(state().FILEINI), state().CPASSW);
}

// Replaces the settings file, which the program keeps read-only.
bool overwriteSettingsFile(const Bytes& data) {
    // The bytes go in without SAVEINI, so no checksum is worked out for them; that is how a test
    // plants a damaged or an empty file.
    SETFATTR(state().FILEINI, 0);
    return fs::writeFileSafely(state().FILEINI, data);
}

} // namespace

TEST(SettingsFile, DefaultRecordHasTheExactLayout) {
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    const Bytes plain = plainFile();
    // TOKEN counts parts from 1: part 1 is the record, part 2 the checksum, which is taken over
    // the record without the "-".
    const Bytes record = TOKEN(plain, "-", 1);
    EXPECT_EQ(record.substr(0, 5), "exmc,");
    // Offset 25 is 5 bytes of "exmc," plus a 20-character stamp. Seven values follow the first
    // star and land in AINITEST[1] to [7]; three follow the second and land in AINIPROT[1] to [3].
    // Index 0 has no place in the record and stays 0.
    EXPECT_EQ(record.substr(25), "*1,1,1,0,1,0,0*1,0,0");
    EXPECT_EQ(TOKEN(plain, "-", 2), checksumText(CHECKSUM(record)));
    EXPECT_TRUE(fs::isReadOnly(state().FILEINI));

    settings() = SettingsRecord();
    ASSERT_TRUE(READINI());
    EXPECT_EQ(settings().AINISTART[1], "");
    EXPECT_EQ(settings().AINITEST, (std::array<int, 8>{0, 1, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(settings().AINIPROT, (std::array<int, 4>{0, 1, 0, 0}));
}

TEST(SettingsFile, RoundTripsEveryValueAndAnyPasswordByte) {
    ProgramFolder dir;
    // "EXQKEY" scrambles these letters into zero bytes and blanks
    for (const Bytes& password : {Bytes("EXQKEY"), Bytes("exqkey"), cp("Пароль 1"), Bytes("e")}) {
        SettingsRecord r = defaultSettings(kStamp);
        r.AINISTART[1] = password;
        // These values mostly differ from the defaults, so a save that wrote the default record
        // would fail the comparison. Index 0 must be 0 here because the file doesn't carry it.
        r.AINITEST = {0, 3, 2, 1, 1, 0, 1, 1};
        r.AINIPROT = {0, 42, 1, 1};
        settings() = r;
        ASSERT_TRUE(SAVEINI(1)); // overwrites the read-only file of the round before
        // An emptied record makes sure that what is compared below came from the file.
        settings() = SettingsRecord();
        ASSERT_TRUE(READINI()) << password;
        EXPECT_EQ(settings().AINISTART, r.AINISTART);
        EXPECT_EQ(settings().AINITEST, r.AINITEST);
        EXPECT_EQ(settings().AINIPROT, r.AINIPROT);
    }
}

TEST(SettingsFile, AnyChangedRecordByteIsRefusedAndEmptyFilePasses) {
    ProgramFolder dir;
    settings() = defaultSettings(kStamp);
    settings().AINISTART[1] = "secret";
    ASSERT_TRUE(SAVEINI(1));
    const Bytes good = fs::readFile(state().FILEINI);
    // The scrambled file lines up byte for byte with its text form, so this length also bounds the
    // record in the raw bytes. With one-digit values it is 6 + 1 + 20 + 14 + 6 = 47, which makes
    // the tried offsets 0, 7, 14 and so on up to 42.
    const size_t recordLength = TOKEN(plainFile(), "-", 1).size();
    for (size_t i = 0; i < recordLength; i += 7) {
        Bytes bad = good;
        bad[i] = char(bad[i] ^ 0x01);
        ASSERT_TRUE(overwriteSettingsFile(bad));
        // The saved file holds 1 here, so 3 survives only if a refused read leaves the record
        // untouched.
        settings().AINITEST[1] = 3;
        EXPECT_FALSE(READINI()) << "byte " << i;
        EXPECT_EQ(settings().AINITEST[1], 3) << "the record must stay as it was";
    }

    // An empty file is accepted without a checksum and clears the record to empty strings and
    // zeros, which is not the same as the defaults: the 3 left by the loop has to become 0, not 1.
    ASSERT_TRUE(overwriteSettingsFile(""));
    ASSERT_TRUE(READINI());
    EXPECT_EQ(settings().AINISTART[1], "");
    EXPECT_EQ(settings().AINISTART[2], "");
    EXPECT_EQ(settings().AINITEST, (std::array<int, 8>{}));
    EXPECT_EQ(settings().AINIPROT, (std::array<int, 4>{}));
}

// The record writes "exmc" in the password's place when there is none, so reading turns that word
// back into an empty string, even if it was set as a password.
TEST(SettingsFile, PlaceholderPasswordReadsAsNone) {
    ProgramFolder dir;
    settings() = defaultSettings(kStamp);
    settings().AINISTART[1] = "exmc";
    ASSERT_TRUE(SAVEINI(1));
    ASSERT_TRUE(READINI());
    EXPECT_EQ(settings().AINISTART[1], "");
}

TEST(SettingsFile, AFileThatCannotBeWrittenIsReported) {
    ProgramFolder dir;
    // a folder in the file's place cannot be replaced by a file, whoever runs the test
    QDir().mkpath(fs::resolve(state().FILEINI));
    settings().AINITEST[1] = 2;
    QString error;
    // A failed save has to return false and also fill in the error text, and the folder must still
    // be there afterwards.
    EXPECT_FALSE(SAVEINI(1, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(fs::dirExists(state().FILEINI));
}

// Password rules of the settings dialog's save.
TEST(SettingsFile, IsReplacedWithoutClearingTheOldFilesAttribute) {
    // In a shared folder only its maker could clear the old file's attribute: a save must not need to.
    ProgramFolder dir;
    ASSERT_TRUE(SAVEINI(0));
    const QString file = from1251(state().FILEINI);
    const QByteArray old = QFile::encodeName(dir.qpath() + QStringLiteral("/old-name"));
    // A hard link is a second name for the same inode. If the save puts a new file in place, the
    // old inode stays reachable here with its mode unchanged; clearing its attribute on the way
    // would show up in the mode read below.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), old.constData()), 0); // keeps the old file at hand
    settings().AINITEST[1] = 2;
    ASSERT_TRUE(SAVEINI(1));
    struct stat st;
    ASSERT_EQ(::stat(old.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "the old file's attribute was cleared";
    EXPECT_TRUE(fs::isReadOnly(state().FILEINI));
}

// A school's shared folder: set-group-ID and of a group that is not the user's own (so only root can make one
// here). What the program makes there gets the modes of its place, whatever the umask.
TEST(SharedFolder, NewFilesGetTheModesOfTheirPlaceWhateverTheUmask) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the folder a group of another";
    ProgramFolder dir;
    // An owner of uid_t(-1) tells chown to leave the owner alone and change just the group.
    ASSERT_EQ(::chown(QFile::encodeName(dir.qpath()).constData(), uid_t(-1), gid_t(65534)), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.qpath()).constData(), 02770), 0);
    // Set again now that group and mode have changed, so the folder is judged as it is from here
    // on.
    setProgramFolder(dir.path());
    ASSERT_TRUE(fs::isSharedFolder());
    // 077 strips all group and other bits from newly made files, so group bits seen later must
    // have been set on purpose. The umask belongs to the whole process: up to its restoring the
    // checks are EXPECT, because a failing ASSERT would return and leave 077 to later tests.
    const mode_t mask = ::umask(077);
    // A path that can't be examined gives 0, which matches no expected mode. The mask 07777 keeps
    // the set-group-ID and sticky bits in view.
    const auto modeOf = [](const Bytes& path) {
        struct stat st;
        return ::stat(QFile::encodeName(fs::resolve(path)).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_TRUE(SAVEINI(0));
    EXPECT_TRUE(SAVEINI(0)); // replaced: read-only again
    for (const Bytes& folder : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
        EXPECT_TRUE(fs::makeDir(folder));
    EXPECT_TRUE(fs::makeDir(state().PATHPROJECT + "P"));
    EXPECT_TRUE(fs::writeFileSafely(state().PATHTHEME + "T.EXQ", "package"));
    EXPECT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P.RTF", "project"));
    EXPECT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P/pic.bmp", "picture"));
    EXPECT_EQ(fs::createFileExclusively(state().PATHUSER + "NAME_1.rtf", "protocol"),
              fs::CreateResult::Created);
    const Bytes own = fs::createOwnFile(state().PATHTHEME, "wav", "sound");
    ::umask(mask);
    // The leading 2 is set-group-ID, which passes the folder's group on to new entries. The 3 on
    // PATHUSER adds the sticky bit, so group members can't delete or rename each other's files
    // there. 0440 marks files that are read-only once written, 0660 those the group may edit.
    const std::pair<Bytes, mode_t> cases[] = {
        {state().FILEINI, 0440},
        {state().PATHTHEME, 02770},
        {state().PATHUSER, 03770},
        {state().PATHPROJECT, 02770},
        {state().PATHPROJECT + "P", 02770},
        {state().PATHTHEME + "T.EXQ", 0660},
        {state().PATHPROJECT + "P.RTF", 0660},
        {state().PATHPROJECT + "P/pic.bmp", 0660},
        {state().PATHUSER + "NAME_1.rtf", 0440},
        {own, 0600}, // a file unpacked for this process alone
    };
    for (const auto& [path, mode] : cases)
        EXPECT_EQ(modeOf(path), unsigned(mode)) << path;

    // the same under a user's own folder: the umask decides
    ProgramFolder mine;
    ASSERT_FALSE(fs::isSharedFolder());
    ::umask(077);
    EXPECT_TRUE(fs::writeFileSafely(mine.file("x"), "x"));
    ::umask(mask);
    // With the umask at 077 no group or other bits remain, which leaves 0600.
    EXPECT_EQ(modeOf(mine.file("x")), 0600u);
}

TEST(SettingsDialogSave, PasswordRules) {
    // In the rows, the first box is trimmed before use. A text that contains the stored password
    // counts as that password unchanged, while an empty stored password must not match this way,
    // although an empty string is found in any text. The second box needs only to contain the new
    // password. The refused characters "-", "," and "*" are the ones that divide the file's
    // record.
    struct Case {
        const char* what;
        Bytes stored, p1, p2;
        ParamApply result;
        Bytes password;
        bool stampChanged;
    } cases[] = {
        {"removing needs no confirmation", "abc", "   ", "", ParamApply::Applied, "", true},
        {"stored password with extras is unchanged", "abc", "abcd", "", ParamApply::Applied, "abc", false},
        {"new password, confirmation contains it", "", " new", "xnewx", ParamApply::Applied, "new", true},
        {"confirmation lacks the last character", "", "new", "ne", ParamApply::NotConfirmed, "", false},
        {"changed password confirmed", "abc", "xyz", "xyz", ParamApply::Applied, "xyz", true},
        {"separators are refused", "", "a-b", "a-b", ParamApply::ForbiddenCharacters, "", false},
        {"comma refused", "", "a,b", "a,b", ParamApply::ForbiddenCharacters, "", false},
        {"star refused", "old", "*", "*", ParamApply::ForbiddenCharacters, "old", false},
    };
    for (const Case& c : cases) {
        settings() = defaultSettings("old stamp");
        settings().AINISTART[1] = c.stored;
        ParamForm form;
        form.txtP1 = c.p1;
        form.txtP2 = c.p2;
        form.rgMix = 3;
        form.SpRep = 0;
        form.LblHint = true;
        EXPECT_EQ(applyParamForm(form, kStamp), c.result) << c.what;
        EXPECT_EQ(settings().AINISTART[1], c.password) << c.what;
        // The stamp moves only when the password does: "abcd" over a stored "abc" applies the form
        // but keeps "old stamp".
        EXPECT_EQ(settings().AINISTART[2] == kStamp, c.stampChanged) << c.what;
        const bool applied = c.result == ParamApply::Applied;
        // A refused password rejects the whole form, so the other values stay at their defaults of
        // 1 and 0.
        EXPECT_EQ(settings().AINITEST[1], applied ? 3 : 1) << c.what;
        EXPECT_EQ(settings().AINITEST[7], applied ? 1 : 0) << c.what;
    }
}

TEST(Startup, StopsWithoutSettingsFileBeforeMakingFolders) {
    ProgramFolder dir;
    StartupStop stop = openProgramFolder("");
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(stop.message,
              (std::vector<Bytes>{cp("Отсутствует файл настройки !"), cp("Работа прекращена")}));
    EXPECT_FALSE(fs::dirExists(state().PATHTHEME));
    EXPECT_FALSE(fs::dirExists(state().PATHUSER));
    EXPECT_FALSE(fs::dirExists(state().PATHPROJECT));

    ASSERT_TRUE(SAVEINI(0));
    Bytes damaged = fs::readFile(state().FILEINI);
    // One flipped bit in the first record byte is enough to break the match with the checksum.
    damaged[0] = char(damaged[0] ^ 1);
    ASSERT_TRUE(overwriteSettingsFile(damaged));
    stop = openProgramFolder("");
    EXPECT_TRUE(stop.stopped);
    EXPECT_EQ(stop.message.front(), cp("Нарушена структура файла настройки !"));
    EXPECT_TRUE(fs::dirExists(state().PATHTHEME)); // made before the file is read

    // Saving the defaults replaces the damaged file, so the same folder now opens and the argument
    // "gen" can set the start mode.
    ASSERT_TRUE(SAVEINI(0));
    stop = openProgramFolder("gen");
    EXPECT_FALSE(stop.stopped);
    EXPECT_EQ(state().ISTART, 2);
    EXPECT_EQ(state().ISTART1, 2);
}

TEST(Startup, StartModeAndPathsAndFonts) {
    // The first letter decides, in either case: T gives 1, G gives 2, anything else or nothing
    // gives 0.
    for (const auto& [arg, mode] : std::vector<std::pair<Bytes, int>>{
             {"Test", 1}, {"t", 1}, {"tx", 1}, {"gen", 2}, {"G", 2}, {"x", 0}, {"", 0}})
        EXPECT_EQ(startModeOf(arg), mode) << arg;

    setProgramFolder(cp("/opt/Тесты/exmc"));
    EXPECT_EQ(state().PATHTHEME, cp("/opt/Тесты/exmc/THEME/"));
    EXPECT_EQ(state().PATHUSER, cp("/opt/Тесты/exmc/STD/"));
    EXPECT_EQ(state().FILEINI, cp("/opt/Тесты/exmc/exmc.ini"));
    // The root folder already ends in a slash, and no second one may be added.
    setProgramFolder("/");
    EXPECT_EQ(state().PATHPROJECT, "/PROJECT/");

    setScreen(1024, 768);
    // KW is 1024 / 800 = 1.28, and font sizes are scaled by it and rounded to the nearest whole
    // number: 9 becomes 11.52 and so 12, 11 becomes 14.08 and so 14, 28 becomes 35.84 and so 36.
    EXPECT_DOUBLE_EQ(state().KW, 1.28);
    EXPECT_EQ((std::array<int, 6>{state().FONT9, state().FONT10, state().FONT11, state().FONT12,
                                  state().FONT14, state().FONT28}),
              (std::array<int, 6>{12, 13, 14, 15, 18, 36}));
    setScreen(800, 600);
    EXPECT_EQ(state().FONT28, 28);
}

TEST(Startup, ProgramFolderNamedInAnyScript) {
    // The folder's own name is native; the names the program makes inside it are code-page text.
    for (const char* folder : {"Téléchargements/examica", "Загрузки/Тесты", "下载/Ελληνικά ñ"}) {
        QTemporaryDir tmp;
        // canonicalPath resolves symbolic links in the temporary path, so later comparisons of
        // whole paths don't depend on them.
        const QString native =
            QDir(tmp.path()).canonicalPath() + QLatin1Char('/') + QString::fromUtf8(folder);
        ASSERT_TRUE(QDir().mkpath(native));
        QFile conf(native + QStringLiteral("/examica.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("web=школа.example\n");
        conf.close();

        state() = AppState();
        // Some of these letters don't exist in the code page, so the result must still lead back
        // to the native folder; the checks on native paths below prove that it does.
        const Bytes pathApp = fs::fromDisk(native);
        QString error;
        ASSERT_TRUE(loadConfiguration(pathApp, &error)) << folder;
        EXPECT_EQ(state().CWWW, cp("школа.example")) << folder;
        setProgramFolder(pathApp);
        ASSERT_TRUE(SAVEINI(0)) << folder;
        EXPECT_TRUE(QFileInfo::exists(native + QStringLiteral("/exmc.ini"))) << folder;
        const StartupStop stop = openProgramFolder("");
        EXPECT_FALSE(stop.stopped) << folder << " "
                                   << (stop.message.empty() ? "" : utf8From1251(stop.message[0]));
        EXPECT_TRUE(QFileInfo(native + QStringLiteral("/THEME")).isDir()) << folder;

        const Bytes project = state().PATHPROJECT + cp("Физика.RTF");
        ASSERT_TRUE(fs::writeFileSafely(project, "text")) << folder;
        EXPECT_TRUE(QFileInfo::exists(native + QString::fromUtf8("/PROJECT/Физика.RTF"))) << folder;
        EXPECT_EQ(fs::listFiles(state().PATHPROJECT), std::vector<Bytes>{cp("Физика.RTF")}) << folder;
        // The file is found though the folder and the extension are written in another letter case
        // than on disk.
        EXPECT_EQ(fs::readFile(state().PATHAPP + cp("/project/Физика.rtf")), "text") << folder;
        EXPECT_EQ(fs::fromDisk(native + QString::fromUtf8("/PROJECT/Физика.RTF")), project) << folder;
    }
}

TEST(Configuration, ArchiveKeyAndWebAddress) {
    // The byte-order mark stands in a literal of its own because a hex escape runs on over hex
    // digits: joined up, the "a" of archive_key would become part of it. A missing file means the
    // defaults, and a key has to be six capital letters.
    struct Case {
        const char* conf;
        bool ok;
        Bytes key, web;
    } cases[] = {
        {nullptr, true, "EXQKEY", "www.examica.example"},
        {"archive_key=ABCDEF\nweb=example.org\n", true, "ABCDEF", "example.org"},
        {"# comment\r\nweb = school.example \r\n", true, "EXQKEY", "school.example"},
        {"archive_key=abcdef\n", false, "", ""},
        {"archive_key=ABCDE\n", false, "", ""},
        {"archive_key=ABCDEFG\n", false, "", ""},
        // the file is UTF-8, with or without a byte-order mark
        {"web=школа.рф/тесты\n", true, "EXQKEY", cp("школа.рф/тесты")},
        {"\xEF\xBB\xBF"
         "archive_key=ABCDEF\nweb=www.пример.example\n",
         true, "ABCDEF", cp("www.пример.example")},
    };
    for (const Case& c : cases) {
        ProgramFolder dir;
        if (c.conf)
            dir.write("examica.conf", c.conf);
        QString error;
        EXPECT_EQ(loadConfiguration(dir.path(), &error), c.ok) << c.conf;
        if (c.ok) {
            EXPECT_EQ(state().CPASSW, c.key);
            EXPECT_EQ(state().CWWW, c.web);
        } else {
            EXPECT_FALSE(error.isEmpty());
            // "archive_key=" is 12 characters long, so mid(12, 5) picks the first five characters
            // of the refused key.
            EXPECT_FALSE(error.contains(QString::fromUtf8(c.conf).mid(12, 5))) << "the key is never shown";
        }
    }
}
