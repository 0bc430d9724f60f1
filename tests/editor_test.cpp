// What the project editor decides without windows: font and size lists, document kinds, recovery copies and
// the media library's names, tags and order.
#include "support.h"

#include "authoring/project_list.h"
#include "editor/editor_files.h"

#include <QDateTime>
#include <QFile>

using namespace examica;
using namespace examica::test;

// Checks plain functions against tables of inputs and against small files, without opening a
// window. The list and media tests walk arrays of cases and print the failing input with the
// result. The tests that touch the disk hold a ProgramFolder for as long as they use paths,
// because state().PATHPROJECT and dir must lead to the same files. File times are set by hand, so
// newer and older do not depend on how fast the test runs.
TEST(EditorLists, FontNamesSplitTrimmedAndSortedByCode) {
    struct Case {
        QString names;
        QStringList list;
    } cases[] = {
        {QStringLiteral("Liberation Sans, DejaVu Serif ,Arial"),
         {QStringLiteral("Arial"), QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Sans")}},
        {QStringLiteral("b,B,a"), {QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}},
        {QString(), {QString()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitFontList(c.names), c.list) << c.names.toStdString();

    // the boxes take the first entry that begins with the value
    QStringList sizes;
    for (const char* s : ASIZEFONT)
        sizes << QString::fromLatin1(s);
    EXPECT_EQ(entryStartingWith(sizes, QStringLiteral("7")), 15) << "7 points show 72";
    EXPECT_EQ(entryStartingWith(sizes, QStringLiteral("2")), 8) << "2 points show 20";
    // The whole value has to begin an entry, so 15 finds nothing although a size such as 14 shares
    // its first digit.
    EXPECT_EQ(entryStartingWith(sizes, QStringLiteral("15")), -1);
    const QStringList fonts = {QStringLiteral("Arial"), QStringLiteral("Arial Black"), QStringLiteral("DejaVu")};
    EXPECT_EQ(entryStartingWith(fonts, QString()), 0);
    EXPECT_EQ(entryStartingWith(fonts, QStringLiteral("Arial")), 0);
    EXPECT_EQ(entryStartingWith(fonts, QStringLiteral("Times")), -1);

    EXPECT_STREQ(ANUMZOOM[4].label, "75%");
    // Cross-multiplying compares the ratio in whole numbers, so 2 : 3 and 4 : 6 would both pass.
    EXPECT_EQ(ANUMZOOM[4].numerator * 3, ANUMZOOM[4].denominator * 2) << "75% applies 2 : 3";
    EXPECT_EQ(ANUMZOOM[3].numerator + ANUMZOOM[3].denominator, 0) << "100% switches zooming off";
}

TEST(EditorFiles, DocumentKindAndRecoveryCopy) {
    for (const char* rtf : {"/p/DEMO.RTF", "/p/demo.rtf", "/p/a.b.Rtf ", "/p/x.rtf"})
        EXPECT_TRUE(isRtfDocument(rtf)) << rtf;
    for (const char* txt : {"/p/DEMO.TXT", "/p/DEMO", "/p/DEMO.DOC", "/p/RTF"})
        EXPECT_FALSE(isRtfDocument(txt)) << txt;

    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    const Bytes doc = state().PATHPROJECT + "DEMO.RTF";
    const Bytes copy = recoveryPathOf(doc);
    EXPECT_EQ(copy, state().PATHPROJECT + ".DEMO.RTF.recovery");
    dir.write("PROJECT/DEMO.RTF", "{\\rtf1 <TITLE:T:1:0 TITLE>}");
    EXPECT_FALSE(hasNewerRecovery(doc));
    dir.write("PROJECT/.DEMO.RTF.recovery", "{\\rtf1 <TITLE:T:1:0 TITLE> more}");
    QFile docFile(fs::resolve(doc)), copyFile(fs::resolve(copy));
    ASSERT_TRUE(docFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(copyFile.open(QIODevice::ReadWrite));
    const QDateTime now = QDateTime::currentDateTime();
    // Both files were written moments ago and could carry the same time. Putting the document 120
    // seconds back and the copy 60 makes the copy newer by a minute. setFileTime needs an open
    // file, hence the two opens above.
    docFile.setFileTime(now.addSecs(-120), QFileDevice::FileModificationTime);
    copyFile.setFileTime(now.addSecs(-60), QFileDevice::FileModificationTime);
    docFile.close();
    copyFile.close();
    EXPECT_TRUE(hasNewerRecovery(doc));
    // the project list never shows the copy
    const ProjectList list = STARTGEN();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, state().PATHPROJECT + "DEMO.RTF");
    // an older copy is not offered
    ASSERT_TRUE(copyFile.open(QIODevice::ReadWrite));
    // Against the document's 120 seconds, 180 makes the copy a minute older.
    copyFile.setFileTime(now.addSecs(-180), QFileDevice::FileModificationTime);
    copyFile.close();
    EXPECT_FALSE(hasNewerRecovery(doc));
}

TEST(MediaLibrary, KindsTagsAndListOrder) {
    struct Case {
        const char* name;
        MediaKind kind;
        const char* tag;
    } cases[] = {
        {"map.jpg", MediaKind::Picture, "<PICT:map.jpg PICT>"},
        {"Krug.BMP", MediaKind::Picture, "<PICT:Krug.BMP PICT>"},
        {"bell.wav", MediaKind::Sound, "<WAVE:bell.wav WAVE>"},
        {"tune.Mid", MediaKind::Sound, "<WAVE:tune.Mid WAVE>"},
        {"notes.txt", MediaKind::None, ""},
        {"wav", MediaKind::Sound, "<WAVE:wav WAVE>"},
    };
    // The bare name wav counts as a sound, so a name without a dot is taken as its own extension,
    // while isRtfDocument refuses /p/RTF.
    for (const Case& c : cases) {
        EXPECT_EQ(mediaKindOf(c.name), c.kind) << c.name;
        EXPECT_EQ(mediaTag(c.name), c.tag) << c.name;
    }
    EXPECT_EQ(questionClosing(12), "QUE12>");

    ProgramFolder dir;
    EXPECT_TRUE(listMediaFiles(dir.path() + "/NONE/").empty());
    for (const char* f : {"z.mp3", "b.JPG", "a.wav", "c.gif", "d.bmp", "e.mid", "f.txt", ".hidden.bmp", "g.emf",
                          "B.BMP"})
        dir.write(Bytes("M/") + f, "x");
    // The extension decides first, in the order bmp, gif, jpg, wav, mid, mp3 and whatever its
    // letter case; the name counts only within one extension, so b.JPG follows d.bmp.
    const std::vector<Bytes> expected = {"B.BMP", "d.bmp", "c.gif", "b.JPG", "a.wav", "e.mid", "z.mp3"};
    EXPECT_EQ(listMediaFiles(dir.path() + "/M/"), expected);
}
