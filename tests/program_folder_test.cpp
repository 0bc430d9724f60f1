// The choice of the program folder and the first start of a user's own folder.
#include "support.h"

#include "app/program_folder.h"
#include "archive/archive.h"
#include "entry/first_start.h"
#include "platform/shared_folder.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace examica::test {
namespace {

// A fake machine under a temporary folder: the program's folder, the per-machine folder and a home folder,
// each made or left out as a case needs.
class FakeMachine {
  public:
    // The path need not exist, so the same call names folders to be made and folders expected to
    // be chosen before anyone makes them.
    QString path(const char* relative) const {
        return QDir(m_dir.path()).filePath(QString::fromUtf8(relative));
    }
    void makeDir(const char* relative) const { QDir().mkpath(path(relative)); }
    // Makes the parent folders first because opening for writing creates a file but not the
    // folders above it. The file stays empty, so a case that relies on it shows that the rule
    // looks at its presence and not at its contents.
    void touch(const char* relative) const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        f.open(QIODevice::WriteOnly);
    }
    // A null home or xdg becomes a null string, which stands for a variable that is not set. The
    // program, machine and home paths are filled in whether or not the case made those folders, so
    // the rule has to look at the disk to tell them apart.
    FolderRuleInput input(const char* home, const char* xdg) const {
        FolderRuleInput in;
        in.examicaHome = home ? path(home) : QString();
        in.programDir = path("opt/bin");
        in.machineDir = path("var/lib/examica");
        // "/data" loses its slash and becomes the fake root's "data", so an absolute value never
        // points at the real machine. "rel/data" has no leading slash and is passed on unchanged,
        // which keeps it relative for the case that expects it to be ignored.
        in.xdgDataHome = xdg ? (QString::fromUtf8(xdg).startsWith(QLatin1Char('/')) ? path(xdg + 1)
                                                                                    : QString::fromUtf8(xdg))
                             : QString();
        in.home = path("home/u");
        return in;
    }

  private:
    // Removes the whole tree when the machine goes out of scope.
    QTemporaryDir m_dir;
};

// One row of the rule table: what exists on the disk, what the environment says, and the choice
// that must follow.
struct RuleCase {
    const char* name;
    std::vector<const char*> dirs;  // folders that exist
    std::vector<const char*> files; // files that exist
    const char* examicaHome;        // relative to the fake root, or none
    const char* xdgDataHome;        // "/x" = the fake root's x; otherwise taken as it stands
    const char* expected;
    FolderChoice::Kind kind;
    // True in the rows where the user's own folder is chosen and does not exist yet. A named
    // folder that does not exist is no first start, nor is an existing user folder that lacks its
    // settings file.
    bool firstStart;
};

// The rows follow the order of precedence: the named folder, the portable copy, the per-machine
// folder, then the user's own. The first and third rows also set up what a later rule would
// accept, so they fail if two rules change places.
TEST(ProgramFolderRule, ChoosesByTheFirstRuleThatHolds) {
    // clang-format off
    const RuleCase cases[] = {
        {"EXAMICA_HOME wins over everything", {"var/lib/examica", "here"}, {"opt/bin/exmc.ini"},
         "here", nullptr, "here", FolderChoice::Named, false},
        {"EXAMICA_HOME is taken even before it exists", {}, {},
         "not-yet", nullptr, "not-yet", FolderChoice::Named, false},
        {"a portable copy holds its settings file", {"var/lib/examica"}, {"opt/bin/exmc.ini"},
         nullptr, nullptr, "opt/bin", FolderChoice::Portable, false},
        {"the per-machine folder when it exists", {"var/lib/examica", "opt/bin"}, {},
         nullptr, nullptr, "var/lib/examica", FolderChoice::Machine, false},
        {"a folder named exmc.ini is no settings file", {"opt/bin/exmc.ini"}, {},
         nullptr, nullptr, "home/u/.local/share/examica", FolderChoice::User, true},
        {"the user's own folder, new", {"opt/bin"}, {},
         nullptr, nullptr, "home/u/.local/share/examica", FolderChoice::User, true},
        {"XDG_DATA_HOME moves it", {}, {},
         nullptr, "/data", "data/examica", FolderChoice::User, true},
        {"a relative XDG_DATA_HOME is ignored", {}, {},
         nullptr, "rel/data", "home/u/.local/share/examica", FolderChoice::User, true},
        {"an existing folder without its settings file is not new", {"home/u/.local/share/examica"}, {},
         nullptr, nullptr, "home/u/.local/share/examica", FolderChoice::User, false},
    };
    // clang-format on
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row, since a folder left over from the row before would change
        // which rule holds.
        FakeMachine m;
        for (const char* d : c.dirs)
            m.makeDir(d);
        for (const char* f : c.files)
            m.touch(f);
        const FolderChoice got = chooseProgramFolder(m.input(c.examicaHome, c.xdgDataHome));
        // The expected path is only normalised as text. Resolving it on the disk would give an
        // empty string for the folders that do not exist yet.
        EXPECT_EQ(got.folder, QDir::cleanPath(m.path(c.expected)));
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.firstStart, c.firstStart);
    }
}

// Hidden entries are included so that a leftover with a leading dot would be noticed. The order by
// name lets callers compare whole lists, and a folder that does not exist gives an empty list.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A data folder laid out as share/examica of an installed copy, from the sources and the build's demo media.
QString installedDataLike(const QTemporaryDir& dir) {
    // The data folder lies inside the caller's temporary folder and disappears with it, so the
    // returned path is valid only while that folder lives.
    const QString data = QDir(dir.path()).filePath(QStringLiteral("share"));
    QDir().mkpath(data + QStringLiteral("/demo/DEMO"));
    for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
        QFile::copy(QStringLiteral(EXAMICA_DATA "/") + QString::fromLatin1(t),
                    data + QLatin1Char('/') + QString::fromLatin1(t));
    QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"), data + QStringLiteral("/demo/DEMO.RTF"));
    const QDir media(QString::fromUtf8(EXAMICA_DEMO_MEDIA));
    for (const QString& f : media.entryList(QDir::Files))
        QFile::copy(media.filePath(f), data + QStringLiteral("/demo/DEMO/") + f);
    return data;
}

TEST(FirstStart, FillsANewFolderWithSettingsTemplatesAndTheCompiledDemo) {
    QTemporaryDir dir;
    const QString data = installedDataLike(dir);
    // None of these parent folders exists yet, so filling the new folder has to make them as well.
    const QString parent = dir.path() + QStringLiteral("/home/.local/share");
    const QString folder = parent + QStringLiteral("/examica");

    QString error;
    ASSERT_TRUE(fillNewProgramFolder(folder, data, &error)) << error.toStdString();
    EXPECT_EQ(entries(parent), QStringList{QStringLiteral("examica")}) << "no temporary folder is left";
    // One file from each source: the settings, the two templates, the demo document with one of
    // its media files, and the package compiled from it.
    for (const char* f : {"exmc.ini", "prtr1.rtf", "prtr2.rtf", "PROJECT/DEMO.RTF", "PROJECT/DEMO/krug.bmp",
                          "THEME/DEMO.EXQ"})
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QString::fromUtf8(f))).isFile()) << f;
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/STD")).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/PROJECT/exmc.log")))
        << "the demo's generation protocol would name the temporary folder";

    // The folder works as a program folder: its settings read back, its package opens with the archive key.
    state() = AppState();
    // The state was emptied just before, so the theme path used below can come only from these
    // calls and not from an earlier test.
    ASSERT_TRUE(loadConfiguration(to1251(folder), nullptr));
    setProgramFolder(to1251(folder));
    EXPECT_TRUE(READINI());
    EXPECT_FALSE(GETZIPCOMMENT(state().PATHTHEME + "DEMO.EXQ").empty());
}

// The folder holds STD but no settings file. Its existence alone must be enough for the refusal,
// in line with the rule that such a folder is not new.
TEST(FirstStart, NeverTouchesAnExistingFolder) {
    QTemporaryDir dir;
    const QString data = installedDataLike(dir);
    const QString folder = dir.path() + QStringLiteral("/examica");
    QDir().mkpath(folder + QStringLiteral("/STD"));
    EXPECT_FALSE(fillNewProgramFolder(folder, data));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("STD")}) << "no settings file appears";
    // The parent is listed too, because a refusal must not leave a temporary folder beside the
    // existing one. The "share" entry is the data folder made above.
    EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("examica"), QStringLiteral("share")}));
}

TEST(FirstStart, WithoutTheInstalledDataMakesTheSettingsFileOnly) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/examica");
    // A missing data folder is no failure: the call still succeeds and the program gets a folder
    // it can start with.
    ASSERT_TRUE(fillNewProgramFolder(folder, dir.path() + QStringLiteral("/no-such-share")));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/exmc.ini")).isFile());
    EXPECT_TRUE(entries(folder + QStringLiteral("/THEME")).isEmpty());
}

// Laying out a shared folder reaches every level of a tree deeper than links may be followed and longer than
// a path may be, and still leaves a link at the bottom alone.
TEST(SharedFolder, LaysOutATreeOfAnyDepth) {
    // The first tree is deep but short, 33 levels of 2 characters each. The second gives 300 x 16
    // = 4800 characters, more than the 4096 of PATH_MAX on Linux, so no single path string could
    // reach its bottom.
    const struct {
        int depth;
        const char* name;
    } cases[] = {{33, "d"}, {300, "a_longer_name_x"}}; // 300 x 16 characters: past PATH_MAX
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString top = dir.path() + QStringLiteral("/school");
        ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/PROJECT")));
        // The target of the link at the bottom. It is readable by its owner alone, so a change
        // made through the link would show up as a group permission.
        QFile outside(dir.path() + QStringLiteral("/outside"));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.close();
        ::chmod(QFile::encodeName(outside.fileName()).constData(), 0600);
        // the tree under PROJECT, made and then checked one descriptor at a time
        auto descend = [&](auto each) {
            // Returns a descriptor of the deepest folder, which the caller must close, or -1 if a
            // level could not be opened. Each step opens one name relative to its parent, so the
            // length of the full path never matters, and the parent is closed before going on.
            int fd = ::open(QFile::encodeName(top + QStringLiteral("/PROJECT")).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 0; i < c.depth && fd >= 0; ++i) {
                // Runs before the child is opened, which lets the same walk create the child on
                // the way down and later inspect it.
                each(fd);
                const int next = ::openat(fd, c.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                ::close(fd);
                fd = next;
            }
            return fd;
        };
        // A failed ASSERT inside the lambda leaves only the lambda. The check of the returned
        // descriptor below is what stops the test.
        int bottom = descend([&](int fd) { ASSERT_EQ(::mkdirat(fd, c.name, 0755), 0); });
        ASSERT_GE(bottom, 0) << c.depth;
        const int file = ::openat(bottom, "x.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::symlinkat(QFile::encodeName(outside.fileName()).constData(), bottom, "link.bmp"), 0);
        ::close(bottom);

        // The process's own group, which it may give to its files without special rights.
        const fs::ShareResult r = fs::shareFolder(top, ::getgid());
        ASSERT_TRUE(r.ok) << c.depth << ": " << r.error.toStdString();
        EXPECT_EQ(r.skipped.size(), 1);
        EXPECT_TRUE(r.skipped.value(0).endsWith(QStringLiteral("/link.bmp")));
        int levels = 0;
        bottom = descend([&](int fd) {
            struct stat st;
            // Looks at the child through its parent's descriptor, without following a link. Level
            // 0 is therefore the first folder below PROJECT and not PROJECT itself.
            ASSERT_EQ(::fstatat(fd, c.name, &st, AT_SYMLINK_NOFOLLOW), 0);
            // 02770 is full access for owner and group, nothing for others, and the set-group-ID
            // bit that hands the group on to new entries. The folders were made with 0755, so the
            // mode must have been changed.
            EXPECT_EQ(st.st_mode & 07777, 02770u) << "level " << levels;
            ++levels;
        });
        // Shows that the check ran to the end on every level, since a level whose stat failed
        // would not have been counted.
        EXPECT_EQ(levels, c.depth);
        struct stat st;
        ASSERT_EQ(::fstatat(bottom, "x.bmp", &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << "the file at the bottom";
        ::close(bottom);
        EXPECT_EQ(QFileInfo(outside.fileName()).permissions() & QFile::ReadGroup, 0) << "the link led out";
        // rm walks by descriptors, past PATH_MAX too
        EXPECT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), top}), 0);
    }
}

// What anyone makes later in a laid-out folder stays the group's whatever the maker's umask (the folders pass
// the group's permissions on; the folder itself passes on reading only), and nothing of it is open to others.
TEST(SharedFolder, WhatIsMadeLaterIsTheGroupsUnderAnyUmask) {
    QTemporaryDir dir;
    const QString top = dir.path() + QStringLiteral("/school");
    ASSERT_TRUE(QDir().mkpath(top));
    ASSERT_TRUE(fs::shareFolder(top, ::getgid()).ok);
    char acl[64];
    if (::getxattr(QFile::encodeName(top).constData(), "system.posix_acl_default", acl, sizeof acl) <= 0)
        GTEST_SKIP() << "the file system keeps no access lists";
    // Without a default access list this mask would cut 0666 down to 0600 and shut the group out.
    // Where the parent folder has such a list, the kernel uses it instead of the mask. The mask
    // belongs to the whole process, so the old one is put back at the end.
    const mode_t old = ::umask(077);
    // The order matters: PROJECT/NEW is made before the file inside it, which shows that a folder
    // made later passes the permissions on in its turn. THEME, PROJECT and JOURNAL must come from
    // the laying out, as only the top folder was made here.
    const struct {
        const char* path;
        bool dir;
        mode_t want;
    } cases[] = {{"THEME/COPIED.EXQ", false, 0660},
                 {"examica.conf", false, 0640},
                 {"PROJECT/NEW", true, 02770},
                 {"PROJECT/NEW/x.bmp", false, 0660},
                 {"JOURNAL/journal.db", false, 0660}};
    for (const auto& c : cases) {
        const QByteArray path = QFile::encodeName(top + QLatin1Char('/') + QLatin1String(c.path));
        if (c.dir) {
            ASSERT_EQ(::mkdir(path.constData(), 0777), 0) << c.path;
        } else {
            // O_EXCL makes sure that the file is new, so its mode comes from being created here
            // and not from the laying out.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0) << c.path;
            ::close(fd);
        }
        struct stat st;
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want) << c.path;
        EXPECT_EQ(st.st_gid, ::getgid()) << c.path;
    }
    ::umask(old);
}

} // namespace
} // namespace examica::test
