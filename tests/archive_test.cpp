/*
 * Checks that packages written by ZIPFILE come back whole through the program's own readers and
 * through unzip, 7z and Python, and that archives made by zip and Python can be read in turn. Each
 * test works in its own ProgramFolder, some through Package, which holds a ready encrypted archive
 * of two entries. SETZIPCOMMENT only leaves a comment pending and the next ZIPFILE uses it up, so
 * the two calls belong together in that order. The outside tools are started by run and must be
 * installed, or the tests that need them fail.
 */
#include "support.h"

#include "archive/archive.h"

#include <QProcess>

#include <cmath>

using namespace examica;
using namespace examica::test;

namespace {

// The Python scripts below spell this key out as b'EXQKEY', so a change here has to be made there
// too.
const Bytes kKey = "EXQKEY";

// Runs a program; returns its exit code and collects its standard output.
int run(const QString& program, const QStringList& args, QByteArray* output = nullptr,
        const QByteArray& input = QByteArray(), const QString& workDir = QString()) {
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    // A tool that is not installed, hangs or crashes gives -1, which no normal exit returns, so
    // comparing with 0 covers those cases as well.
    if (!p.waitForStarted(10000))
        return -1;
    p.write(input);
    // Closing the channel gives the tool its end of input. Without it, zip reading a comment or
    // data from standard input would wait until the timeout.
    p.closeWriteChannel();
    // a guard against a hung tool, not a measure: Python's reader decrypts a 64 MB entry slowly on a busy machine
    if (!p.waitForFinished(300000)) {
        // After the kill the process is waited for again, so that it has ended before the QProcess
        // is destroyed.
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAllStandardOutput();
    // The exit code of a crashed process means nothing, hence the check of the exit status first.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A package of a media file with a Cyrillic name and a main entry, with a Cyrillic comment.
struct Package {
    ProgramFolder dir;
    Bytes zip, pic, main;
    Package() {
        pic = dir.file(cp("Рисунок.bmp"));
        main = dir.file("PHYS.RTF");
        // Noise hardly compresses, so the picture fills about 6000 bytes of the archive; the
        // damage test relies on this when it changes the byte at offset 2000. The top byte of each
        // generator step is used because the low bits repeat after short periods.
        Bytes noise(6000, '\0');
        uint32_t x = 12345;
        for (char& c : noise)
            c = char((x = x * 1103515245u + 12345u) >> 24);
        // The closing "end" lets the Python script check that the entry was read to its last byte.
        dir.write(cp("Рисунок.bmp"), noise + "end");
        dir.write("PHYS.RTF", cp("{\\rtf1 <TITLE:Физика:1:0 TITLE>}"));
        zip = dir.file("PHYS.EXQ");
        SETZIPCOMMENT(cp("Физика:RTF"));
        // EXPECT is used because ASSERT macros cannot stand in a constructor. A failure is
        // reported here, but the test body still runs.
        EXPECT_TRUE(ZIPFILE(zip, {pic, main}, 4, true, kKey));
    }
};

} // namespace

TEST(Archive, WritesEntriesInOrderWithCommentAndReadsThemBack) {
    Package p;
    EXPECT_EQ(GETZIPCOMMENT(p.zip), cp("Физика:RTF"));
    std::vector<Bytes> names;
    ASSERT_TRUE(listEntries(p.zip, &names));
    // The picture was passed to ZIPFILE first, so it must also be listed first, although sorting
    // by name would put PHYS.RTF ahead.
    EXPECT_EQ(names, (std::vector<Bytes>{cp("Рисунок.bmp"), "PHYS.RTF"}));

    const Bytes dest = p.dir.file("OUT/");
    fs::makeDir(dest);
    EXPECT_TRUE(UNZIPFILE(p.zip, kKey, dest, "phys.rtf")); // letter case of Latin letters does not matter
    EXPECT_EQ(fs::readFile(fs::join(dest, "PHYS.RTF")), fs::readFile(p.main));
    // Only the Latin extension differs in case from the stored name; the Cyrillic letters are
    // given exactly as stored.
    EXPECT_TRUE(UNZIPFILE(p.zip, kKey, dest, cp("Рисунок.BMP")));
    EXPECT_EQ(fs::readFile(fs::join(dest, cp("Рисунок.bmp"))), fs::readFile(p.pic));
}

// Goes through the ways a read can fail and tells them apart by status, while UNZIPFILE answers
// false for them. The same destination serves the whole test, so one look at it near the end
// covers several failures.
TEST(Archive, NothingIsExtractedForMissingEntryWrongKeyOrDamage) {
    Package p;
    const Bytes dest = p.dir.file("OUT/");
    fs::makeDir(dest);
    Bytes data;
    EXPECT_EQ(readEntry(p.zip, kKey, "NONE.RTF", &data), EntryStatus::NoEntry);
    EXPECT_EQ(readEntry(p.zip, "OTHERK", "PHYS.RTF", &data), EntryStatus::WrongPassword);
    EXPECT_FALSE(UNZIPFILE(p.zip, "OTHERK", dest, "PHYS.RTF"));

    // Damage the picture's data in the middle: the CRC fails and no file is left behind.
    Bytes bytes = fs::readFile(p.zip);
    // The picture is the first entry and its data spans this offset, so the headers stay whole:
    // the entry is still found and its password accepted, and only the content is wrong.
    bytes[2000] = char(bytes[2000] ^ 0x55);
    const Bytes damaged = p.dir.file("DAMAGED.EXQ");
    ASSERT_TRUE(fs::writeFileSafely(damaged, bytes));
    EXPECT_EQ(readEntry(damaged, kKey, cp("Рисунок.bmp"), &data), EntryStatus::Damaged);
    EXPECT_FALSE(UNZIPFILE(damaged, kKey, dest, cp("Рисунок.bmp")));
    // Covers both the wrong key and the damaged entry above: neither may leave a partial file
    // behind.
    EXPECT_TRUE(fs::listFiles(dest).empty());

    p.dir.write("NOTZIP.EXQ", "this is not an archive");
    EXPECT_EQ(GETZIPCOMMENT(p.dir.file("NOTZIP.EXQ")), "");
    EXPECT_FALSE(UNZIPFILE(p.dir.file("NOTZIP.EXQ"), kKey, dest, "PHYS.RTF"));
    // A missing file gives the same empty comment as a file that is not an archive, so callers
    // cannot tell the two apart by the comment.
    EXPECT_EQ(GETZIPCOMMENT(p.dir.file("MISSING.EXQ")), "");
}

TEST(Archive, ReplacesOldArchiveAndCommentGoesToOneArchiveOnly) {
    Package p;
    const Bytes other = p.dir.file("OTHER.TXT");
    p.dir.write("OTHER.TXT", "other");
    // Writing to an existing archive replaces it instead of adding to it, so the two entries made
    // by Package must be gone from the listing.
    EXPECT_TRUE(ZIPFILE(p.zip, {other}, 4, true, kKey));
    std::vector<Bytes> names;
    ASSERT_TRUE(listEntries(p.zip, &names));
    EXPECT_EQ(names, std::vector<Bytes>{"OTHER.TXT"});
    EXPECT_EQ(GETZIPCOMMENT(p.zip), "") << "the pending comment was used by the first archive";

    SETZIPCOMMENT("T:TXT");
    // The unreadable file comes first in the list, which shows that the entries after it are still
    // written and that the call still succeeds.
    EXPECT_TRUE(ZIPFILE(p.zip, {p.dir.file("missing.bmp"), other}, 4, true, kKey));
    // The earlier listing held the same single name. Without clearing it, a call that stored
    // nothing would pass the check.
    names.clear();
    ASSERT_TRUE(listEntries(p.zip, &names));
    EXPECT_EQ(names, std::vector<Bytes>{"OTHER.TXT"}) << "a file that cannot be read is skipped";
    // ZIPFILE does not make missing folders for the archive; it reports failure.
    EXPECT_FALSE(ZIPFILE(p.dir.file("no/folder/x.exq"), {other}, 4, true, kKey));
}

TEST(Archive, EntryPathsInTheArchiveNeverLeaveTheDestination) {
    ProgramFolder dir;
    // An archive made elsewhere may claim any path for an entry; it must land inside the destination.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    z.writestr('../../evil.txt', b'evil')\n"
                                          "    z.writestr('..', b'dots')\n");
    // Python writes these entries without encryption, so this also shows that a key passed for a
    // plain entry does no harm.
    ASSERT_EQ(run(QStringLiteral("python3"),
                  {QStringLiteral("-c"), script, dir.qpath() + QStringLiteral("/a.zip")}),
              0);
    // The destination lies two levels down on purpose: from A/DEST the path ../../evil.txt would
    // end up in the test's own folder, which is still inside the temporary area and can be listed
    // afterwards.
    fs::makeDir(dir.file("A"));
    const Bytes dest = dir.file("A/DEST/");
    fs::makeDir(dest);
    EXPECT_TRUE(UNZIPFILE(dir.file("a.zip"), kKey, dest, "../../evil.txt"));
    EXPECT_EQ(fs::listFiles(dest), std::vector<Bytes>{"evil.txt"});
    // Nothing usable as a file name remains of "..", so the entry is refused, whereas
    // ../../evil.txt is cut down to evil.txt.
    EXPECT_FALSE(UNZIPFILE(dir.file("a.zip"), kKey, dest, ".."));
    // The DEST folder is in A, yet the list is empty, because listFiles reports files and not
    // folders.
    EXPECT_EQ(fs::listFiles(dir.file("A")), std::vector<Bytes>{});
    EXPECT_EQ(fs::listFiles(dir.path()), std::vector<Bytes>{"a.zip"});
}

// Reads one package with two independent tools: unzip compares the content of an entry and tests
// the rest, Python looks at the raw fields.
TEST(ArchiveInterop, InfoZipAndPythonReadOurPackages) {
    Package p;
    const QString zipPath = from1251(p.zip);
    QByteArray out;
    ASSERT_EQ(
        run(QStringLiteral("unzip"),
            {QStringLiteral("-p"), QStringLiteral("-P"), from1251(kKey), zipPath, QStringLiteral("PHYS.RTF")},
            &out),
        0);
    // With -p unzip writes only the entry's bytes to standard output, so they can be compared
    // directly.
    EXPECT_EQ(fromQByteArray(out), fs::readFile(p.main));
    ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-t"), QStringLiteral("-q"), QStringLiteral("-P"),
                                            from1251(kKey), zipPath}),
              0);

    // Python decodes names that lack the UTF-8 flag as cp437; encoding them back yields the stored
    // bytes. The script thereby shows that names are stored in cp866 while the archive comment is
    // in cp1251. It also requires that the entries are deflated and have bit 0 of the flags set,
    // which marks encryption.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "z.setpassword(b'EXQKEY')\n"
        "names = [i.filename.encode('cp437') for i in z.infolist()]\n"
        "assert names == ['Рисунок.bmp'.encode('cp866'), b'PHYS.RTF'], names\n"
        "assert all(i.compress_type == zipfile.ZIP_DEFLATED and i.flag_bits & 1 for i in z.infolist())\n"
        "assert z.read(z.infolist()[0]).endswith(b'end')\n"
        "assert z.comment == 'Физика:RTF'.encode('cp1251'), z.comment\n"
        "print('ok')\n");
    ASSERT_EQ(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, zipPath}, &out), 0)
        << out.constData();
    EXPECT_EQ(out.trimmed(), "ok");
}

TEST(ArchiveInterop, EntriesOfEverySizeAreReadByEveryReader) {
    ProgramFolder dir;
    // The sizes 0, 1 and 2 are the edge cases, next to an ordinary entry. The two zero bytes need
    // an explicit length, since a string made from the bare literal would end at the first of
    // them.
    struct File {
        const char* name;
        Bytes data;
    } files[] = {
        {"EMPTY.WAV", ""},
        {"ONE.BMP", "x"},
        {"TWO.GIF", Bytes("\0\0", 2)},
        {"MAIN.RTF", "{\\rtf1 main}"},
    };
    std::vector<Bytes> paths;
    for (const File& f : files) {
        dir.write(f.name, f.data);
        paths.push_back(dir.file(f.name));
    }
    const Bytes zip = dir.file("SIZES.EXQ");
    ASSERT_TRUE(ZIPFILE(zip, paths, 4, true, kKey));
    const QString zipPath = from1251(zip);

    for (const File& f : files) {
        // Filled beforehand so that the empty entry proves something: readEntry has to replace the
        // old content with nothing.
        Bytes data = "unread";
        EXPECT_EQ(readEntry(zip, kKey, f.name, &data), EntryStatus::Ok) << f.name;
        EXPECT_EQ(data, f.data) << f.name;
        // the one check byte lets a wrong key through 1 time in 256; the CRC or inflate then refuses it
        const EntryStatus wrongKey = readEntry(zip, "OTHERK", f.name, &data);
        EXPECT_TRUE(wrongKey == EntryStatus::WrongPassword || wrongKey == EntryStatus::Damaged) << f.name;
    }
    QByteArray out;
    EXPECT_EQ(run(QStringLiteral("unzip"),
                  {QStringLiteral("-t"), QStringLiteral("-P"), from1251(kKey), zipPath}, &out),
              0)
        << out.constData();
    // 7z takes the password joined to the -p switch, unlike unzip, which expects it as a separate
    // argument.
    EXPECT_EQ(run(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + from1251(kKey), zipPath},
                  &out),
              0)
        << out.constData();
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "z.setpassword(b'EXQKEY')\n"
                                          "print(' '.join('%s:%d' % (i.filename, len(z.read(i))) for i in "
                                          "z.infolist()))\n");
    ASSERT_EQ(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, zipPath}, &out), 0)
        << out.constData();
    // The names come in the order of the list and the sizes are those before compression; 12 is
    // the length of the RTF text.
    EXPECT_EQ(out.trimmed(), "EMPTY.WAV:0 ONE.BMP:1 TWO.GIF:2 MAIN.RTF:12");
}

TEST(ArchiveInterop, WeReadInfoZipArchivesFromFilesAndPipes) {
    ProgramFolder dir;
    dir.write("MAIN.RTF", "main entry text");
    const QString work = dir.qpath();
    // Runs inside the folder with relative names, so that the entry is stored as plain MAIN.RTF
    // without a path.
    ASSERT_EQ(run(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-4"), QStringLiteral("-P"), from1251(kKey),
                   QStringLiteral("file.zip"), QStringLiteral("MAIN.RTF")},
                  nullptr, {}, work),
              0);
    // With -z zip reads the archive comment from standard input, so the bytes are passed in
    // cp1251, the encoding GETZIPCOMMENT is compared in.
    ASSERT_EQ(run(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("file.zip")}, nullptr,
                  toQByteArray(cp("Тема:RTF")), work),
              0);
    // From a pipe Info-ZIP writes a data descriptor, and the check byte comes from the time.
    ASSERT_EQ(run(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-4"), QStringLiteral("-P"), from1251(kKey),
                   QStringLiteral("pipe.zip"), QStringLiteral("-")},
                  nullptr, "piped data", work),
              0);

    EXPECT_EQ(GETZIPCOMMENT(dir.file("file.zip")), cp("Тема:RTF"));
    const Bytes dest = dir.file("OUT/");
    fs::makeDir(dest);
    EXPECT_TRUE(UNZIPFILE(dir.file("file.zip"), kKey, dest, "main.rtf"));
    EXPECT_EQ(fs::readFile(fs::join(dest, "MAIN.RTF")), "main entry text");
    Bytes data;
    // Info-ZIP names an entry from standard input "-". Its CRC is not known when the encryption
    // header is written, so a reader that compared the check byte with the CRC would refuse even
    // the right key.
    EXPECT_EQ(readEntry(dir.file("pipe.zip"), kKey, "-", &data), EntryStatus::Ok);
    EXPECT_EQ(data, "piped data");
    EXPECT_EQ(readEntry(dir.file("pipe.zip"), "WRONGK", "-", &data), EntryStatus::WrongPassword);
}

namespace {

// Bytes that compress in part, like pictures and sounds: blocks of noise between runs of repeated text.
Bytes mediaLike(size_t n, uint32_t seed) {
    Bytes b(n, '\0');
    // The generator would stay at zero forever if it began there, so the lowest bit is set. As a
    // result seeds 0 and 1 give the same bytes.
    uint32_t x = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The blocks are 65536 bytes long and begin with text, so an entry smaller than that
        // consists of text only. The repeated phrase has 13 characters, matching the modulo.
        b[i] = (i >> 16) % 2 ? char(x) : "test package "[i % 13];
    }
    return b;
}

// Python decrypts byte by byte in Python: entries above a megabyte are only begun.
const QString kPythonReadsAll = QStringLiteral("import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1])\n"
                                               "z.setpassword(b'EXQKEY')\n"
                                               "n = 0\n"
                                               "for i in z.infolist():\n"
                                               "    if i.file_size <= 1 << 20:\n"
                                               "        n += len(z.read(i))\n"
                                               "    else:\n"
                                               "        assert len(z.open(i).read(65536)) == 65536\n"
                                               "        n += i.file_size\n"
                                               "print(len(z.infolist()), n, z.comment.decode())\n");

} // namespace

// Written on every core, the largest first: the entries still come in list order, whole, and every reader
// takes the package.
TEST(ArchiveInterop, A64MegabyteEntryAndFiveThousandSmallOnesAreReadByEveryReader) {
    ProgramFolder dir;
    const int small = 5000;
    std::vector<Bytes> names, paths;
    std::vector<uint32_t> sizes;
    size_t total = 0;
    // 7919 shares no factor with 5000, so the names run through every number from 0 to 4999 once:
    // S0, S2919, S838 and so on. Unique names matter because the entries are read back by name.
    for (int i = 0; i < small; ++i) {
        // names out of sorted order, sizes from 0 to 300 bytes
        names.push_back("S" + std::to_string((i * 7919) % small) + ".BMP");
        sizes.push_back(uint32_t((i * 37) % 301));
        // The 64 MB entry sits in the middle of the list, so writing the largest first would show
        // up as a wrong order if the entries were not put back in place.
        if (i == small / 2) {
            names.push_back("BIG.WAV");
            sizes.push_back(64u << 20);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // The index is the seed, which lets the check below make the expected content again
        // instead of keeping all of it in memory.
        dir.write(names[i], mediaLike(sizes[i], uint32_t(i)));
        paths.push_back(dir.file(names[i]));
        total += sizes[i];
    }
    const Bytes zip = dir.file("MANY.EXQ");
    SETZIPCOMMENT("Many:RTF");
    ASSERT_TRUE(ZIPFILE(zip, paths, 4, true, kKey));

    std::vector<Bytes> listed;
    ASSERT_TRUE(listEntries(zip, &listed));
    EXPECT_EQ(listed, names);
    EXPECT_EQ(GETZIPCOMMENT(zip), "Many:RTF");
    for (size_t i = 0; i < names.size(); ++i) {
        Bytes data;
        // ASSERT stops at the first bad entry; otherwise one general fault would be reported
        // thousands of times.
        ASSERT_EQ(readEntry(zip, kKey, names[i], &data), EntryStatus::Ok) << names[i];
        ASSERT_EQ(data, mediaLike(sizes[i], uint32_t(i))) << names[i];
    }

    const QString zipPath = from1251(zip);
    QByteArray out;
    // Only the end of the output is shown on failure, since the tools may print a line for each of
    // the 5001 entries.
    EXPECT_EQ(run(QStringLiteral("unzip"),
                  {QStringLiteral("-tq"), QStringLiteral("-P"), from1251(kKey), zipPath}, &out),
              0)
        << out.right(2000).constData();
    EXPECT_EQ(run(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + from1251(kKey), zipPath},
                  &out),
              0)
        << out.right(2000).constData();
    // For the big entry this script reads just the first 65536 bytes and adds the size given in
    // the directory. Its full content is covered by unzip, 7z and readEntry above.
    ASSERT_EQ(run(QStringLiteral("python3"), {QStringLiteral("-c"), kPythonReadsAll, zipPath}, &out), 0)
        << out.constData();
    EXPECT_EQ(out.trimmed().toStdString(),
              std::to_string(names.size()) + " " + std::to_string(total) + " Many:RTF");
}

// More entries than the end record can count: the ZIP64 end records carry the number.
TEST(ArchiveInterop, MoreEntriesThanTheEndRecordCountsAreReadByEveryReader) {
    ProgramFolder dir;
    dir.write("ONE.BMP", "x");
    dir.write("LAST.RTF", "{\\rtf1 last}");
    // The end record has 16 bits for the number of entries, at most 65535, and this list has
    // 65536. One small file is passed again and again, so duplicate names must be kept as separate
    // entries.
    std::vector<Bytes> paths(65535, dir.file("ONE.BMP"));
    paths.push_back(dir.file("LAST.RTF"));
    const Bytes zip = dir.file("COUNT.EXQ");
    SETZIPCOMMENT("Count:RTF");
    ASSERT_TRUE(ZIPFILE(zip, paths, 4, true, kKey));
    std::vector<Bytes> listed;
    ASSERT_TRUE(listEntries(zip, &listed));
    EXPECT_EQ(listed.size(), paths.size());
    // (QuaZip does not read the comment of an archive with ZIP64 records; Python reads it below)
    Bytes data;
    // The entry looked for is the very last one, so a reader that stopped at the 16-bit count
    // would not find it.
    EXPECT_EQ(readEntry(zip, kKey, "LAST.RTF", &data), EntryStatus::Ok);
    EXPECT_EQ(data, "{\\rtf1 last}");

    const QString zipPath = from1251(zip);
    QByteArray out;
    EXPECT_EQ(run(QStringLiteral("unzip"),
                  {QStringLiteral("-tq"), QStringLiteral("-P"), from1251(kKey), zipPath}, &out),
              0)
        << out.right(2000).constData();
    EXPECT_EQ(run(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + from1251(kKey), zipPath},
                  &out),
              0)
        << out.right(2000).constData();
    // Takes the last entry by position, which checks the order as well as the number.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "z.setpassword(b'EXQKEY')\n"
                                          "print(len(z.infolist()), z.read(z.infolist()[-1]).decode(), "
                                          "z.comment.decode())\n");
    ASSERT_EQ(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, zipPath}, &out), 0)
        << out.constData();
    EXPECT_EQ(out.trimmed().toStdString(), "65536 {\\rtf1 last} Count:RTF");
}

// The faster deflate may not cost size: a package stays within 1 % of Info-ZIP's "zip -4" of the same files.
TEST(ArchiveInterop, PackagesAreNoLargerThanInfoZipAtLevel4) {
    ProgramFolder dir;
    uint32_t x = 2463534242u;
    // The state is captured by reference, so each call moves the same sequence on and the files
    // differ from each other but are the same in every run.
    auto noise = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    Bytes gradient(800 * 1024, '\0'), tone(400 * 1024, '\0'), photo(200 * 1024, '\0'), pattern(1000000, '\0');
    // A ramp from 0 to 255 over 1536 bytes, six bytes to a step, with noise of 0 to 3 in the
    // lowest bits, so it is regular without being trivially repetitive.
    for (size_t i = 0; i < gradient.size(); ++i)
        gradient[i] = char((i % 1536) / 6 + (noise() & 3));
    // Samples of 16 bits, low byte first: a sine wave of amplitude 8000 with noise of 0 to 63
    // added. The loop moves by two bytes and its bound keeps i + 1 inside the buffer.
    for (size_t i = 0; i + 1 < tone.size(); i += 2) {
        const int v = int(8000 * std::sin(double(i) / 40)) + int(noise() & 63);
        tone[i] = char(v & 0xFF);
        tone[i + 1] = char((v >> 8) & 0xFF);
    }
    // Pure noise, which neither program can shrink; it stands for media that are already
    // compressed.
    for (char& c : photo)
        c = char(noise());
    for (size_t i = 0; i < pattern.size(); ++i) // the compile benchmark's media
        pattern[i] = char(((i / 64) % 200) + (noise() >> 29));
    // A document of 999 similar questions supplies the highly repetitive text that rewards a
    // thorough search for matches.
    Bytes document = "{\\rtf1\\ansi <TITLE:Size:999:0 TITLE>\\par ";
    for (int n = 1; n <= 999; ++n)
        document += "<QUE" + std::to_string(n) + ":S answer\\par <TEXT:\\pard\\f1\\fs24 Question " +
                    std::to_string(n) + "\\par TEXT>\\par QUE" + std::to_string(n) + ">\\par ";
    const std::pair<const char*, const Bytes*> files[] = {{"GRAD.BMP", &gradient},
                                                          {"TONE.WAV", &tone},
                                                          {"PHOTO.JPG", &photo},
                                                          {"PATTERN.BMP", &pattern},
                                                          {"SIZE.RTF", &document}};
    // The -j switch drops the folders from the names, so that long temporary paths do not make the
    // archive used for comparison larger. Both archives are encrypted, which costs the same 12
    // bytes for each entry.
    QStringList zipArgs{QStringLiteral("-q"), QStringLiteral("-j"),
                        QStringLiteral("-4"), QStringLiteral("-P"),
                        from1251(kKey),       dir.qpath() + QStringLiteral("/info.zip")};
    std::vector<Bytes> paths;
    for (const auto& [name, data] : files) {
        dir.write(name, *data);
        paths.push_back(dir.file(name));
        zipArgs << from1251(dir.file(name));
    }
    ASSERT_TRUE(ZIPFILE(dir.file("SIZE.EXQ"), paths, 4, true, kKey));
    ASSERT_EQ(run(QStringLiteral("zip"), zipArgs), 0);
    const long long ours = fs::fileSize(dir.file("SIZE.EXQ")), theirs = fs::fileSize(dir.file("info.zip"));
    // If zip makes 1000000 bytes, up to 1010000 are accepted. The limit applies to the whole
    // package, so a loss on one kind of file may be made up by another.
    EXPECT_LE(double(ours), double(theirs) * 1.01) << ours << " against " << theirs;
}
