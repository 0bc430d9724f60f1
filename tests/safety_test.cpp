// Names, links and full disks: nothing the program writes reaches outside its folders, follows a planted
// link, removes a file it did not make, or loses an old file when a write fails.
#include "process_support.h"

#include "app/startup.h"
#include "archive/archive.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/project_files.h"
#include "authoring/project_list.h"
#include "settings/settings_store.h"
#include "testing/protocol.h"
#include "testing/run.h"
#include "text/primitives.h"

#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace examica;
using namespace examica::test;

namespace {

// Returns the same number on each call, so a run built with it makes the same choices every time
// and the rows opened below stay predictable.
class NoRandom : public RandomSource {
  public:
    double next() override { return 0.0; }
};

// Fixed clock handed to APPLP and TestRun, so no result depends on the day the tests run.
const QDateTime kNow(QDate(2026, 12, 15), QTime(9, 30, 5));

// Builds one question block. question(1, "Sx") opens with <QUE1:Sx, holds a TEXT mark and closes
// with QUE1>. The extra bytes land between the TEXT mark and the closing mark, so media marks
// passed there belong to this question and must bring their own \par.
Bytes question(int n, const Bytes& answer, const Bytes& extra = Bytes()) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":" + answer + "\\par <TEXT:\\pard Question " + num +
           " is long enough to be a question TEXT>\\par " + extra + "QUE" + num + ">\\par ";
}

// Wraps the questions in a whole RTF document. The count in the TITLE mark is taken from the
// vector, so two questions give <TITLE:T:2:0 TITLE> and the count agrees with the blocks that
// follow. A title containing a colon would shift the fields.
Bytes document(const std::vector<Bytes>& questions, const Bytes& title = "T") {
    Bytes d =
        STANDARD_PROLOGUE + "<TITLE:" + title + ":" + std::to_string(questions.size()) + ":0 TITLE>\\par ";
    for (const Bytes& q : questions)
        d += q;
    return d + "}";
}

// Program paths are Windows-1251 bytes while Qt works in Unicode, so each path passes through here
// before a Qt or system call.
QString native(const Bytes& path) {
    return from1251(path);
}

// Makes a symbolic link at a program path. The target is stored as given and need not exist, so
// relative and dangling links can be planted too. It returns false when the name is already taken,
// because symlink does not replace anything.
bool makeLink(const QString& target, const Bytes& at) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(native(at)).constData()) == 0;
}

// Uses lstat, which describes the link itself. With stat a dangling link would fail and a working
// one would look like its target.
bool isLink(const Bytes& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(native(path)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Reads a file by its Qt path, for files outside the program folder. A file that can't be opened
// gives a marker text and not empty bytes, so a comparison can tell a lost file from an emptied
// one.
Bytes readDisk(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? fromQByteArray(f.readAll()) : Bytes("<unreadable>");
}

// Every name in a folder, hidden ones included: nothing the program leaves behind escapes the count.
QStringList everything(const Bytes& dir) {
    // QDir::System brings in pipes and dangling links, which Qt otherwise leaves out. Sorting by
    // name lets two listings be compared directly.
    return QDir(native(dir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads a project file of the PROJECT folder into the entry that APPLP and DELTEMA take. The file
// has to be written before this is called.
ProjectEntry entryFor(const Bytes& fileName) {
    ProjectEntry e = TESTTITLE(state().PATHPROJECT + fileName);
    return e;
}

// A program folder with its working folders and default settings in memory.
struct Folder {
    // Members are built before the constructor body runs, and the body reads the three folder
    // paths from state(), so they must be set by then.
    ProgramFolder dir;
    ScriptedPrompter prompter;
    Folder() {
        // This sets the record in memory without saving it. A test that needs exmc.ini on disk,
        // such as one that starts the command-line tool, calls SAVEINI itself.
        settings() = defaultSettings("01.02.2006  10:11:12");
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
    }
};

// A folder outside the program folder that planted links point into.
struct Outside {
    // A separate temporary directory, deleted with the object. Tests compare its contents before
    // and after to see whether a link was followed.
    QTemporaryDir dir;
    QString file(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    // Returns the full path so that it can go straight to makeLink. The data is flushed when f is
    // destroyed at the end of the call, before the caller uses the path.
    QString write(const char* name, const QByteArray& data) const {
        QFile f(file(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return file(name);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Hostile names

TEST(HostileNames, ProjectNamesThatWouldBeHiddenForbiddenOrTooLong) {
    Folder f;
    // One letter is one byte in Windows-1251 but two in the UTF-8 name on disk. 130 letters with
    // ".RTF" take 130 * 2 + 4 = 264 bytes, so a check on the length of the Bytes value alone would
    // let the name through.
    const Bytes cyr130 = [] {
        Bytes s;
        for (int i = 0; i < 130; ++i)
            s += cp("Я");
        return s;
    }();
    // Cutting by bytes is correct here because each letter is a single byte in this encoding.
    const Bytes cyr125 = cyr130.substr(0, 125);
    // The limit being probed is 255 bytes on disk with the extension included: 251 letters B and
    // ".RTF" reach exactly 255 and pass, one letter more is refused.
    struct Case {
        Bytes name;
        const char* firstLine; // nullptr: accepted
    } cases[] = {
        {".", "Недопустимое имя файла проекта:"},
        {".HIDDEN", "Недопустимое имя файла проекта:"},
        {"..", "Недопустимое имя файла проекта:"},
        {"A/B", "Недопустимое имя файла проекта:"},
        {Bytes(252, 'A'), "Слишком длинное имя файла проекта:"}, // 256 bytes with ".RTF"
        {cyr130, "Слишком длинное имя файла проекта:"},          // 264 bytes on disk
        {Bytes(251, 'B'), nullptr},
        {cyr125, nullptr}, // 254 bytes on disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8From1251(c.name.substr(0, 20)));
        // Cleared for each case, so that a message found below was shown for this name and not for
        // an earlier one.
        f.prompter.shown.clear();
        const Bytes path = SAVENEW(c.name, "T", 1, 0, "-", f.prompter);
        if (c.firstLine) {
            EXPECT_TRUE(path.empty());
            ASSERT_FALSE(f.prompter.shown.empty());
            // Each shown message is a list of lines. The reason stands in the first line of the
            // latest message.
            EXPECT_EQ(f.prompter.shown.back().front(), cp(c.firstLine));
        } else {
            EXPECT_FALSE(path.empty());
            EXPECT_TRUE(fs::fileExists(path));
        }
    }
    // what was created is listed; nothing hidden was made
    EXPECT_EQ(everything(state().PATHPROJECT).size(), 2);
    EXPECT_EQ(STARTGEN().size(), 2u);
}

TEST(HostileNames, NamesDifferingOnlyInCaseAreListedOnceWithTheClash) {
    Folder f;
    const Bytes doc = document({question(1, "Sx")});
    // Needs a case-sensitive file system, or the first three names would be one file. They are
    // written in a different order from the one expected in the error, so the expected order can't
    // come from creation order.
    for (const char* name : {"abc.rtf", "ABC.RTF", "Abc.Rtf", "other.rtf"})
        f.dir.write(Bytes("PROJECT/") + name, doc);
    const ProjectList list = STARTGEN();
    ASSERT_EQ(list.size(), 2u);
    // Three files that differ only in case collapse into one faulty row under the upper-case name,
    // whose error lists the real names with capitals sorted first. The fourth file shows that a
    // clash leaves other rows usable.
    EXPECT_EQ(nodeText(list[0]), "ABC.RTF");
    EXPECT_TRUE(list[0].isFaulty());
    EXPECT_EQ(list[0].error, cp("Имена файлов совпадают без учёта регистра:") + " ABC.RTF Abc.Rtf abc.rtf");
    EXPECT_EQ(nodeText(list[1]), "OTHER.RTF");
    EXPECT_FALSE(list[1].isFaulty());
}

TEST(HostileNames, ProtocolFileNamesFitTheFileSystemAndSkipWhatIsTaken) {
    Folder f;
    // The name field in this template is replaced by data.name, which is why the full name can be
    // looked for in the finished protocol.
    f.dir.write("prtr1.rtf", "{\\rtf1 " + cp("ФИО_") + "\\par }");
    const Bytes tmpl = protocolTemplatePath(1);
    ProtocolData data;
    data.date = kNow.date();
    for (int i = 0; i < 130; ++i)
        data.name += cp("Ж"); // 260 bytes on disk
    const Bytes first = PROTOCOL(tmpl, data, f.prompter);
    ASSERT_FALSE(first.empty()) << utf8From1251(f.prompter.last());
    const Bytes firstName = fs::baseName(first);
    // The name needs 260 bytes on disk before any suffix, so it has to be shortened in the file
    // name until it fits together with "_1.rtf", while the text inside keeps all of it.
    EXPECT_LE(fs::diskNameLength(firstName), 255);
    EXPECT_EQ(firstName.substr(firstName.size() - 6), "_1.rtf");
    EXPECT_NE(fs::readFile(first).find(data.name), Bytes::npos) << "the text keeps the whole name";
    // The same person again gets the next number instead of overwriting the first protocol. The
    // offset from the first name still fits, since both suffixes are six bytes long.
    EXPECT_EQ(fs::baseName(PROTOCOL(tmpl, data, f.prompter)).substr(firstName.size() - 6), "_2.rtf");

    // a folder, a dangling link and a file take numbers 1 to 3
    data.name = "PETROV";
    // Each kind of obstacle needs its own check: a folder is no regular file, a dangling link
    // looks absent to a test that follows links, and petrov_3.rtf differs from the wanted name in
    // case. The first free number is therefore 4.
    fs::makeDir(state().PATHUSER + "PETROV_1.rtf");
    ASSERT_TRUE(makeLink(QStringLiteral("/nonexistent/x"), state().PATHUSER + "PETROV_2.rtf"));
    f.dir.write("STD/petrov_3.rtf", "someone else's");
    EXPECT_EQ(PROTOCOL(tmpl, data, f.prompter), state().PATHUSER + "PETROV_4.rtf");
    EXPECT_EQ(fs::readFile(state().PATHUSER + "petrov_3.rtf"), "someone else's");

    // STD that is a file: the failure is reported, nothing is written
    fs::removeDirRecursively(state().PATHUSER);
    // With a plain file where the folder should be, no protocol can be created inside it, whatever
    // number is tried.
    f.dir.write("STD", "a file");
    f.prompter.shown.clear();
    EXPECT_TRUE(PROTOCOL(tmpl, data, f.prompter).empty());
    ASSERT_FALSE(f.prompter.shown.empty());
    EXPECT_EQ(f.prompter.last(), cp("Протокол не записан !"));
}

TEST(HostileNames, SettingsFileThatIsAFolderOrPipeOrOverflowsIsDamaged) {
    Folder f;
    setProgramFolder(f.dir.path());
    const Bytes ini = state().FILEINI;
    { // a folder
        fs::makeDir(ini);
        const StartupStop stop = openProgramFolder("");
        // Something that exists but can't be read as settings is reported as damaged. The third
        // block below expects a different message when nothing is there.
        EXPECT_EQ(stop.message.front(), cp("Нарушена структура файла настройки !"));
        fs::removeDirRecursively(ini);
    }
    { // a pipe: refused at once, never read
        // Opening a pipe for reading normally waits for a writer. None exists here, so code that
        // opened it without looking at its type would hang the test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(native(ini)).constData(), 0600), 0);
        const StartupStop stop = openProgramFolder("");
        EXPECT_EQ(stop.message.front(), cp("Нарушена структура файла настройки !"));
        fs::removeFile(ini);
    }
    { // nothing at all is missing
        const StartupStop stop = openProgramFolder("");
        EXPECT_EQ(stop.message.front(), cp("Отсутствует файл настройки !"));
    }
    // values beyond a whole number, with a correct checksum
    for (const char* value : {"99999999999", "-99999999999", "2147483648"}) {
        SCOPED_TRACE(value);
        SettingsRecord r = defaultSettings("x");
        Bytes plain = settingsPlainText(r);
        // The plain text is the record, a dash and its checksum. The part before the dash is taken
        // out so that one value can be swapped.
        const Bytes record = TOKEN(plain, "-", 1);
        Bytes changed = record;
        changed.replace(changed.find("*1,"), 3, Bytes("*") + value + ",");
        // The checksum is worked out again over the changed record, since the old one would no
        // longer match, and is written in the same trimmed form with two decimals.
        const Bytes text = changed + "-" + ALLTRIM(STR(double(CHECKSUM(changed)), 13, 2));
        // The settings file is stored XORed with the key, so the altered text gets the same
        // treatment before READINI sees it.
        f.dir.write("exmc.ini", CHARXOR(text, state().CPASSW));
        // A marker value. If READINI filled the record while still parsing, the refusal would come
        // too late and this 2 would be gone.
        settings().AINITEST[1] = 2;
        EXPECT_FALSE(READINI());
        EXPECT_EQ(settings().AINITEST[1], 2) << "the record stays as it was";
    }
}

// ---------------------------------------------------------------------------------------------------------
// Links

TEST(Links, MediaFolderOrPictureLeadingOutCountsAsMissingAndIsNeverPacked) {
    Outside out;
    out.write("pic.bmp", "BM outside");
    out.write("passwd", "secret");
    // The planting step is a function because the paths in state() must be read after the Folder
    // of that case is built, not when this table is.
    struct Case {
        const char* what;
        std::function<void(Folder&)> plant;
        bool passes;
    } cases[] = {
        {"media folder is a link", [&](Folder&) { makeLink(out.dir.path(), state().PATHPROJECT + "P"); },
         false},
        {"picture is a link out",
         [&](Folder& f) {
             // A real picture gives the project a real media folder, so the link is the one thing
             // wrong in this case.
             f.dir.write("PROJECT/P/other.bmp", "BM");
             makeLink(out.file("pic.bmp"), state().PATHPROJECT + "P/pic.bmp");
         },
         false},
        {"picture is a link inside the folder",
         [&](Folder& f) {
             f.dir.write("PROJECT/P/real.bmp", "BM inside");
             // A relative target is resolved from the folder that holds the link, so this one
             // stays inside P. Links as such are allowed; what counts is where they lead.
             makeLink(QStringLiteral("real.bmp"), state().PATHPROJECT + "P/pic.bmp");
         },
         true},
        {"picture in a real folder", [&](Folder& f) { f.dir.write("PROJECT/P/PIC.BMP", "BM"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        f.dir.write("PROJECT/P.RTF", document({question(1, "Sx", "<PICT:pic.bmp PICT>\\par ")}));
        c.plant(f);
        const CompileResult r = APPLP(entryFor("P.RTF"), f.prompter, kNow);
        EXPECT_EQ(r.outcome, c.passes ? CompileResult::Succeeded : CompileResult::ChecksFailed);
        if (!c.passes) {
            // A link that leads out gives the same single problem as a picture that isn't there,
            // so the compile stops at the checks and there is no package to inspect.
            ASSERT_EQ(r.problems.size(), 1u);
            EXPECT_EQ(r.problems[0], cp("Вопрос № 1 Отсутствует файл изображения pic.bmp"));
            continue;
        }
        std::vector<Bytes> names;
        ASSERT_TRUE(listEntries(r.packagePath, &names));
        for (const Bytes& n : names)
            EXPECT_NE(n, "passwd");
    }
    // no media marks at all: a media folder that is a link still packs nothing from outside
    Folder f;
    f.dir.write("PROJECT/P.RTF", document({question(1, "Sx")}));
    // With no media marks the checks have nothing to refuse and the compile goes on to packing.
    // Collecting the contents of folder P without looking at what it is would add pic.bmp and
    // passwd to the package.
    makeLink(out.dir.path(), state().PATHPROJECT + "P");
    const CompileResult r = APPLP(entryFor("P.RTF"), f.prompter, kNow);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded);
    std::vector<Bytes> names;
    ASSERT_TRUE(listEntries(r.packagePath, &names));
    EXPECT_EQ(names, std::vector<Bytes>{"P.RTF"});
}

TEST(Links, WritesReplaceAPlantedLinkAndNeverWriteThroughIt) {
    Folder f;
    Outside out;
    f.dir.write("PROJECT/P.RTF", document({question(1, "Sx")}));
    f.dir.write("prtr1.rtf", "{\\rtf1 protocol\\par }");
    // The three files written under fixed names: APPLP makes the package and the log, SAVEINI the
    // settings. Each name is occupied by a link before the write.
    struct Target {
        Bytes at;
        const char* outsideName;
    } targets[] = {
        {state().PATHTHEME + "P.EXQ", "package"},
        {state().PATHPROJECT + "exmc.log", "log"},
        {state().FILEINI, "ini"},
    };
    for (const Target& t : targets) {
        const QString o = out.write(t.outsideName, "outside");
        QFile::setPermissions(o, QFileDevice::ReadOwner); // a read-only file outside
        ASSERT_TRUE(makeLink(o, t.at));
    }
    // Opening this name with plain creation would make the file outside. The protocol must treat
    // the name as taken and move on to number 2.
    ASSERT_TRUE(makeLink(out.file("new-protocol"), state().PATHUSER + "PETROV_1.rtf")); // dangling
    // The link at P.EXQ looks like an existing package, so APPLP asks before replacing it and
    // takes this scripted answer.
    f.prompter.answers = {1}; // replace the "earlier" package
    EXPECT_EQ(APPLP(entryFor("P.RTF"), f.prompter, kNow).outcome, CompileResult::Succeeded);
    EXPECT_TRUE(SAVEINI(0));
    ProtocolData data;
    data.name = "PETROV";
    EXPECT_EQ(PROTOCOL(protocolTemplatePath(1), data, f.prompter), state().PATHUSER + "PETROV_2.rtf");

    for (const Target& t : targets) {
        SCOPED_TRACE(t.outsideName);
        EXPECT_EQ(readDisk(out.file(t.outsideName)), "outside");
        // Changing permissions follows links, so clearing a read-only flag through the planted
        // name would alter the outside file even if its contents stayed the same.
        EXPECT_EQ(QFileInfo(out.file(t.outsideName)).permissions() & QFileDevice::WriteOwner, 0)
            << "the outside file stays read-only";
        // The link itself has been replaced by a regular file. Both checks are needed, as a link
        // to an existing file could also pass for a file.
        EXPECT_FALSE(isLink(t.at));
        EXPECT_TRUE(fs::fileExists(t.at));
    }
    EXPECT_TRUE(READINI());
    EXPECT_FALSE(QFileInfo::exists(out.file("new-protocol")));
    EXPECT_EQ(everything(state().PATHTHEME), QStringList{QStringLiteral("P.EXQ")});
}

TEST(Links, PlayingASoundNeverReplacesOrDeletesATeachersFile) {
    Folder f;
    Outside out;
    settings().AINIPROT[1] = 0;
    // One sound is in the package. NOTES.TXT differs in case from a file the teacher keeps in
    // THEME, and ../exmc.ini climbs out of that folder; neither has an entry in the package.
    const Bytes doc = document({question(1, "Sx", "<WAVE:snd.wav WAVE>\\par "),
                                question(2, "Sx", "<WAVE:NOTES.TXT WAVE>\\par "),
                                question(3, "Sx", "<WAVE:../exmc.ini WAVE>\\par ")});
    f.dir.write("PROJECT/S.RTF", doc);
    f.dir.write("PROJECT/snd.wav", "RIFF from the package");
    // The title and type go into the archive comment, which has to be set before ZIPFILE builds
    // the package.
    SETZIPCOMMENT("T:RTF");
    ASSERT_TRUE(ZIPFILE(state().PATHTHEME + "S.EXQ",
                        {state().PATHPROJECT + "snd.wav", state().PATHPROJECT + "S.RTF"}, 4, true,
                        state().CPASSW));
    // what the teacher keeps in THEME, and a link named like the package's sound
    f.dir.write("THEME/notes.txt", "the teacher's notes");
    const QString o = out.write("target", "outside");
    ASSERT_TRUE(makeLink(o, state().PATHTHEME + "snd.wav"));
    // Taken after everything is planted and before the run starts, so the comparison at the end
    // shows exactly what playing added or removed.
    const QStringList before = everything(state().PATHTHEME);

    NoRandom random;
    TestRun run(f.prompter, random, [] { return kNow; });
    run.TESTER();
    ASSERT_TRUE(run.STARTTEMA("PETROV", 1));
    for (int row = 0; row < 3; ++row) {
        // Selecting a row and then CLICKBIL opens that question, and with it its sound. All three
        // must open, including the two whose sounds the package lacks.
        run.selectRow(row);
        ASSERT_TRUE(run.CLICKBIL());
        if (row == 0) {
            const Bytes sound = run.display.soundFile;
            ASSERT_FALSE(sound.empty());
            // Read while the question is still open, because the extracted sound goes away when
            // the question is closed.
            EXPECT_EQ(fs::readFile(sound), "RIFF from the package");
            EXPECT_EQ(sound.substr(sound.size() - 4), ".wav") << "the player goes by the ending";
            EXPECT_EQ(fs::baseName(sound)[0], '.') << "a name of the program's own, never listed";
        }
    }
    run.selectRow(0); // closes the last question
    // Equal listings mean that the extracted sound is gone while notes.txt and the planted link
    // still have their names. The contents are checked separately below.
    EXPECT_EQ(everything(state().PATHTHEME), before);
    EXPECT_EQ(fs::readFile(state().PATHTHEME + "notes.txt"), "the teacher's notes");
    EXPECT_EQ(readDisk(o), "outside");
    EXPECT_TRUE(isLink(state().PATHTHEME + "snd.wav"));
}

TEST(Links, DeletingOrCopyingAProjectNeverReachesThroughALinkedMediaFolder) {
    Folder f;
    Outside out;
    out.write("keep.bmp", "BM");
    f.dir.write("PROJECT/P.RTF", document({question(1, "Sx")}));
    ASSERT_TRUE(makeLink(out.dir.path(), state().PATHPROJECT + "P"));
    // a copy whose media folder name is already a link out
    ASSERT_TRUE(makeLink(out.dir.path(), state().PATHPROJECT + "Q"));
    EXPECT_EQ(SAVECOPY(state().PATHPROJECT + "P.RTF", "Q", f.prompter), state().PATHPROJECT + "Q.RTF");
    // Confirms the deletion.
    f.prompter.answers = {1};
    EXPECT_TRUE(DELTEMA(entryFor("P.RTF"), f.prompter));
    // The outside folder still holds its one file, so nothing was added by the copy or lost by the
    // deletion. The link P itself is gone, as the next check shows.
    EXPECT_EQ(QDir(out.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.bmp")});
    EXPECT_FALSE(fs::somethingAt(state().PATHPROJECT + "P"));
}

// ---------------------------------------------------------------------------------------------------------
// Full disks: a tmpfs of its own, mounted where the test runs as root

namespace {

// Mounts a small tmpfs over a temporary directory so that running out of space is real and
// confined to the test. Without root nothing is mounted and the path is an ordinary directory, so
// a test must check mounted() before it fills anything.
class TinyDisk {
  public:
    explicit TinyDisk(const char* size) {
        if (::geteuid() != 0)
            return;
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                            options.constData()) == 0;
    }
    // Runs before m_dir is destroyed, which matters because a directory can't be removed while
    // something is mounted on it. MNT_DETACH lets the unmount succeed even if a file there is
    // still open.
    ~TinyDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    Bytes path() const { return to1251(m_dir.path()); }
    // Fills the disk, then gives back `spare` bytes.
    void fill(qint64 spare = 0) {
        QFile f(m_dir.path() + QStringLiteral("/.filler"));
        f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        const QByteArray block(4096, 'f');
        while (f.write(block) == block.size()) {
        }
        f.close();
        f.resize(std::max<qint64>(0, f.size() - spare));
    }
    // Gives back all the space. Called between rounds, so that each fill starts from the same
    // state.
    void empty() { QFile::remove(m_dir.path() + QStringLiteral("/.filler")); }
    // Remounts in place, keeping the files. The kernel refuses this while a file on the disk is
    // open for writing.
    bool makeReadOnly() {
        return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }

  private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself. It goes right after the disk is made, before anything is written to it.
#define NEED_DISK(disk)                                                                                      \
    if (!(disk).mounted())                                                                                   \
        GTEST_SKIP() << "needs root to mount a small tmpfs";

// Incompressible bytes, so that a package is as large as its media.
Bytes noise(size_t n) {
    Bytes b(n, '\0');
    // A xorshift generator with a fixed start, so each call gives the same bytes for the same
    // length. The start must not be zero, since shifts and XOR would then yield zero forever.
    uint32_t x = 2463534242u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return b;
}

// A program folder on the disk: settings, a project with a large picture, its package and a protocol.
struct FolderOnDisk {
    ScriptedPrompter prompter;
    Bytes doc;
    explicit FolderOnDisk(const Bytes& home) {
        // State left by an earlier test is dropped first. The key is set after the reset, which
        // would wipe it, and the folder paths must be in place before the directories are made
        // from them.
        state() = AppState();
        state().CPASSW = kDefaultArchiveKey;
        setProgramFolder(home);
        settings() = defaultSettings("01.02.2006  10:11:12");
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
        EXPECT_TRUE(SAVEINI(1));
        fs::makeDir(state().PATHPROJECT + "P");
        // The picture is 98304 bytes and doesn't compress, so the package takes about as much
        // again. Both fit on a 1 MB disk, while a second package does not fit into the little room
        // later left free.
        EXPECT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P/pic.bmp", noise(96 * 1024)));
        EXPECT_TRUE(
            fs::writeFileSafely(fs::join(state().PATHAPP, "prtr1.rtf"), "{\\rtf1 " + cp("ФИО_") + "\\par }"));
        doc = document({question(1, "Sx", "<PICT:pic.bmp PICT>\\par ")});
        EXPECT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P.RTF", doc));
        EXPECT_EQ(APPLP(entryFor("P.RTF"), prompter, kNow).outcome, CompileResult::Succeeded);
    }
};

} // namespace

TEST(FullDisk, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TinyDisk disk("256k");
    NEED_DISK(disk);
    const Bytes file = fs::join(disk.path(), "data");
    ASSERT_TRUE(fs::writeFileSafely(file, "old contents"));
    // The new contents are 131072 bytes and the most room given is 65536, so the write fails in
    // each round: with no room at all, or after part of the data has gone out.
    for (qint64 spare : {0, 8192, 65536}) {
        SCOPED_TRACE(spare);
        disk.fill(spare);
        QString error;
        EXPECT_FALSE(fs::writeFileSafely(file, noise(128 * 1024), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(fs::readFile(file), "old contents");
        // This call creates the file under its final name or not at all, so after a failure the
        // part already written must be removed too.
        EXPECT_EQ(fs::createFileExclusively(fs::join(disk.path(), "new"), noise(128 * 1024)),
                  fs::CreateResult::Failed);
        // The complete listing shows that neither a temporary file nor a partial "new" stayed
        // behind.
        EXPECT_EQ(everything(disk.path()), (QStringList{QStringLiteral(".filler"), QStringLiteral("data")}));
        disk.empty();
    }
    // a read-only file system refuses at the start, with its reason
    ASSERT_TRUE(disk.makeReadOnly());
    QString error;
    EXPECT_FALSE(fs::writeFileSafely(file, "new", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(fs::createFileExclusively(fs::join(disk.path(), "new"), "new"), fs::CreateResult::Failed);
    EXPECT_EQ(fs::readFile(file), "old contents");
}

TEST(FullDisk, EveryEarlierFileStaysReadableWhenAnyWriteFailsMidway) {
    TinyDisk disk("1m");
    NEED_DISK(disk);
    FolderOnDisk f(disk.path());
    ProtocolData data;
    data.name = "PETROV";
    const Bytes protocol = PROTOCOL(protocolTemplatePath(1), data, f.prompter);
    ASSERT_FALSE(protocol.empty());
    // Copies taken while there is still room. Each round compares the files on disk with these.
    const Bytes ini = fs::readFile(state().FILEINI), log = fs::readFile(generationProtocolPath()),
                protocolText = fs::readFile(protocol);

    // Each write is tried with the disk full and with a little room, so that it fails at its start or midway.
    for (qint64 spare : {0, 4096, 40960}) {
        SCOPED_TRACE(spare);
        disk.fill(spare);
        SETFATTR(state().FILEINI, 0);
        SAVEINI(1); // the same record: whether or not it got written, the file reads the same
        f.prompter.answers = {1};
        // The stage that runs out of space depends on the room left, so any outcome but success is
        // accepted.
        EXPECT_NE(APPLP(entryFor("P.RTF"), f.prompter, kNow).outcome, CompileResult::Succeeded);
        EXPECT_FALSE(fs::writeFileSafely(state().PATHPROJECT + "P.RTF", f.doc + noise(64 * 1024)));
        // A protocol is small and may fit when some room is given, so both results are allowed and
        // are told apart below by the returned path.
        const Bytes another = PROTOCOL(protocolTemplatePath(1), data, f.prompter);

        EXPECT_EQ(fs::readFile(state().FILEINI), ini);
        EXPECT_TRUE(READINI());
        EXPECT_EQ(fs::readFile(state().PATHPROJECT + "P.RTF"), f.doc);
        Bytes main;
        // Reading both entries back checks that the old package is intact as an archive, not
        // merely present under its name.
        EXPECT_EQ(readEntry(state().PATHTHEME + "P.EXQ", state().CPASSW, "P.RTF", &main), EntryStatus::Ok);
        EXPECT_EQ(main, f.doc);
        Bytes picture;
        EXPECT_EQ(readEntry(state().PATHTHEME + "P.EXQ", state().CPASSW, "pic.bmp", &picture),
                  EntryStatus::Ok);
        EXPECT_EQ(picture.size(), 96u * 1024);
        EXPECT_EQ(fs::readFile(protocol), protocolText);
        // the generation protocol is the old one or the whole new one
        const Bytes nowLog = fs::readFile(generationProtocolPath());
        if (nowLog != log) {
            EXPECT_NE(nowLog.find(cp("Генерация  ПРЕРВАНА\r\n")), Bytes::npos);
        }
        // a new protocol is there whole, or not at all
        EXPECT_EQ(everything(state().PATHUSER).size(), another.empty() ? 1u : 2u);
        if (!another.empty()) {
            // The data is the same as for the first protocol, so a complete second one must have
            // the same text.
            EXPECT_EQ(fs::readFile(another), protocolText);
        } else {
            EXPECT_EQ(f.prompter.last(), cp("Протокол не записан !"));
        }
        // and no temporary file is left anywhere
        for (const Bytes& dir : {state().PATHAPP, state().PATHTHEME, state().PATHPROJECT, state().PATHUSER})
            for (const QString& name : everything(dir))
                EXPECT_FALSE(name.startsWith(QLatin1String(".exmc"))) << name.toStdString();
        // Removes this round's protocol, so that the count in the next round starts from one
        // again.
        if (!another.empty())
            fs::removeFile(another);
        disk.empty();
    }
}

TEST(FullDisk, CompilingOnAFullDiskKeepsTheDocumentAndThePackage) {
    TinyDisk disk("1m");
    NEED_DISK(disk);
    FolderOnDisk f(disk.path());
    const Bytes package = fs::readFile(state().PATHTHEME + "P.EXQ");
    // the document must be normalised (a language switch goes), which is a write into the full folder
    const Bytes raw = document({question(1, "S\\lang1033 x", "<PICT:pic.bmp PICT>\\par ")});
    ASSERT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P.RTF", raw));
    // No spare room, so even the small rewritten document can't be stored.
    disk.fill();
    f.prompter.answers = {1};
    f.prompter.shown.clear();
    EXPECT_EQ(APPLP(entryFor("P.RTF"), f.prompter, kNow).outcome, CompileResult::DocumentUnwritable);
    ASSERT_FALSE(f.prompter.shown.empty());
    EXPECT_EQ(f.prompter.shown.back().back(), cp("Генерация  ПРЕРВАНА"));
    // The document is still the raw text with its language switch, so the failed rewrite neither
    // cut it short nor replaced it.
    EXPECT_EQ(fs::readFile(state().PATHPROJECT + "P.RTF"), raw);
    EXPECT_EQ(fs::readFile(state().PATHTHEME + "P.EXQ"), package);
}

// ---------------------------------------------------------------------------------------------------------
// The command-line tool: failures give a non-zero exit, and text from outside never drives the terminal

TEST(CliSafety, FullDiskAndLostProtocolsGiveANonZeroExit) {
    TinyDisk disk("1m");
    NEED_DISK(disk);
    FolderOnDisk f(disk.path());
    const QString home = from1251(disk.path());
    // Runs the tool as a separate process on the same folder. It sees what is on the disk and not
    // settings() in this process, so a changed setting counts after SAVEINI.
    auto cli = [&](const QStringList& args, const QByteArray& input = QByteArray()) {
        return runProgram(cliBinary(), args, home, input);
    };
    const Bytes ini = fs::readFile(state().FILEINI);
    const Bytes raw = document({question(1, "S\\lang1033 x", "<PICT:pic.bmp PICT>\\par ")});
    ASSERT_TRUE(fs::writeFileSafely(state().PATHPROJECT + "P.RTF", raw));
    disk.fill();
    {
        const ProcessResult r = cli({QStringLiteral("init"), QStringLiteral("--force")});
        // Exit code 2 stands for work that could not be carried out. Refused names in the next
        // test give 1.
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(fs::readFile(state().FILEINI), ini) << "the password stays";
    }
    {
        const ProcessResult r =
            cli({QStringLiteral("compile"), QStringLiteral("P"), QStringLiteral("--yes")});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(u("Генерация  ПРЕРВАНА"))) << r.err.toStdString();
        // The word for a finished compile must not appear in the normal output, where a script
        // might look for it.
        EXPECT_FALSE(r.out.contains(u("ПРОИЗВЕДЕНА")));
        EXPECT_EQ(fs::readFile(state().PATHPROJECT + "P.RTF"), raw);
    }
    // Room is needed for saving the settings. The disk is filled again afterwards, so that the
    // protocol is the write that fails.
    disk.empty();
    settings().AINIPROT[1] = 1;
    SETFATTR(state().FILEINI, 0);
    ASSERT_TRUE(SAVEINI(1));
    // a full STD, and STD that is a file: the protocol is lost, and the tool says so with its exit
    disk.fill();
    {
        // The test is taken from the package made during setup, which the failed compile left
        // whole. The dash makes the tool read the answers from its input, here a single line for
        // question 1.
        const ProcessResult r =
            cli({QStringLiteral("take"), QStringLiteral("P.EXQ"), QStringLiteral("--name"),
                 QStringLiteral("PETROV"), QStringLiteral("--answers"), QStringLiteral("-")},
                "1: x\n");
        EXPECT_EQ(r.code, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(u("Протокол не записан !")));
        // Checks that no part of a protocol and no temporary file was left in STD.
        EXPECT_TRUE(everything(state().PATHUSER).isEmpty());
    }
    disk.empty();
    fs::removeDirRecursively(state().PATHUSER);
    // The disk has room again, so this failure comes from STD being a file and not from lack of
    // space.
    ASSERT_TRUE(fs::writeFileSafely(disk.path() + "/STD", "a file"));
    {
        const ProcessResult r =
            cli({QStringLiteral("take"), QStringLiteral("P.EXQ"), QStringLiteral("--name"),
                 QStringLiteral("PETROV"), QStringLiteral("--answers"), QStringLiteral("-")},
                "1: x\n");
        EXPECT_EQ(r.code, 2);
    }
}

TEST(CliSafety, HiddenImportNamesAreRefusedAndControlCharactersAreShownEscaped) {
    Folder f;
    const QString home = f.dir.qpath();
    // The tool runs in its own process and needs the settings on disk.
    EXPECT_TRUE(SAVEINI(1));
    f.dir.write("in.txt", "plain text");
    for (const char* name : {".hid", "."}) {
        const ProcessResult r = runProgram(
            cliBinary(),
            {QStringLiteral("import"), f.dir.qpath() + QStringLiteral("/in.txt"), QLatin1String(name)}, home);
        EXPECT_EQ(r.code, 1) << name;
    }
    const ProcessResult n =
        runProgram(cliBinary(),
                   {QStringLiteral("new"), QStringLiteral(".hidden"), QStringLiteral("--title"),
                    QStringLiteral("T"), QStringLiteral("--questions"), QStringLiteral("1"),
                    QStringLiteral("--minutes"), QStringLiteral("0")},
                   home);
    EXPECT_EQ(n.code, 1);
    // Checked before any project is written below, so an entry here could come only from the
    // refused commands.
    EXPECT_TRUE(everything(state().PATHPROJECT).isEmpty());

    // a package title, a project title and an answer line that carry terminal escapes
    const Bytes esc = "\x1b]0;owned\x07\x1b[2J";
    f.dir.write("PROJECT/E.RTF", document({question(1, "Sx")}, "Project" + esc));
    SETZIPCOMMENT("Title" + esc + ":RTF");
    ASSERT_TRUE(
        ZIPFILE(state().PATHTHEME + "E.EXQ", {state().PATHPROJECT + "E.RTF"}, 4, true, state().CPASSW));
    // The backslashes are doubled, so this is the visible text \x1b and \x07 and not the control
    // characters themselves.
    const QString shown = QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J");
    // Three ways for foreign text to reach the screen: the package comment, the TITLE mark of a
    // project, and an answer line whose question number is followed by the escapes.
    struct Case {
        QStringList args;
        QByteArray input;
        QString expected;
    } cases[] = {
        {{QStringLiteral("tests")}, {}, QStringLiteral("Title") + shown},
        {{QStringLiteral("projects")}, {}, QStringLiteral("Project") + shown},
        {{QStringLiteral("take"), QStringLiteral("E.EXQ"), QStringLiteral("--name"), QStringLiteral("X"),
          QStringLiteral("--answers"), QStringLiteral("-")},
         "1" + QByteArray(esc.c_str()) + ": y\n",
         QStringLiteral("1") + shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.first().toStdString());
        const ProcessResult r = runProgram(cliBinary(), c.args, home, c.input);
        // Both streams are joined, since a listing goes to one and a complaint about a bad answer
        // line may go to the other.
        const QString all = r.out + r.err;
        EXPECT_FALSE(all.contains(QChar(0x1b)) || all.contains(QChar(7)));
        // Dropping the control characters would pass the check above. The escaped form must also
        // be there, so that the reader can see what the text contained.
        EXPECT_TRUE(all.contains(c.expected)) << all.toStdString();
    }
}
