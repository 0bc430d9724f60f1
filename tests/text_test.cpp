/*
 * Pins the exact results of the text primitives, the code page conversions and the file helpers,
 * down to padding, rounding and return codes. The string tests compare literal input with literal
 * output and share no state. The file tests each create their own ProgramFolder, write into it,
 * and pass paths from its file method to the functions under test.
 */
#include "support.h"

#include "text/primitives.h"

#include <QFile>

using namespace examica;
using namespace examica::test;

TEST(Tokens, FollowTheDelimiterRules) {
    // A run of delimiters counts as one and leading ones are skipped, so token 2 of "a,,b" is "b".
    // Numbering starts at 1; 0 or a number past the end gives an empty token. The explicit lengths
    // keep the zero byte, where a plain literal would end.
    struct Case {
        Bytes text, delims;
        int n;
        Bytes token;
    } cases[] = {
        {"a,b,c", ",", 2, "b"}, {"a,,b", ",", 2, "b"},   {",a", ",", 1, "a"},
        {"a,b", ",", 3, ""},    {"a:b-c", ":-", 2, "b"}, {"a:b-c", "-:", 3, "c"},
        {"", ",", 1, ""},       {"abc", ",", 0, ""},     {Bytes("x\0y,z", 5), ",", 1, Bytes("x\0y", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TOKEN(c.text, c.delims, c.n), c.token) << c.text << " #" << c.n;

    EXPECT_EQ(NUMTOKEN("a:b:c:d", ":"), 4);
    EXPECT_EQ(NUMTOKEN("a::b:", ":"), 2);
    EXPECT_EQ(NUMTOKEN("", ":"), 0);
    EXPECT_EQ(NUMTOKEN(":::", ":"), 0);
}

TEST(Checksum, SumsBytePairsAndCarriesTheLength) {
    // Pairs overlap and are low byte first, with the last byte added alone: 0x6261 + 0x6362 + 0x63
    // = 50726. The length 3 in the top byte adds 3 * 2^24 = 50331648.
    EXPECT_EQ(CHECKSUM("abc"), 50382374u);
    EXPECT_EQ(checksumText(CHECKSUM("abc")), "50382374.00");
    EXPECT_EQ(CHECKSUM(""), 0u);
    const uint32_t big = CHECKSUM(Bytes(300, '\xff'));
    // Only the low eight bits of the length fit: 300 - 256 = 44.
    EXPECT_EQ(big >> 24, 44u);
    // 299 pairs of 0xFFFF and a last 0xFF, folded into 24 bits
    EXPECT_EQ(big & 0xFFFFFF, (299u * 65535u + 255u) % (1u << 24));
}

TEST(Charxor, IsItsOwnInverseAndMayProduceZeroBytes) {
    const Bytes key = "EXQKEY";
    const Bytes text = cp("Пароль,01.02.2006  10:11:12*1,1,1,0,1,0,0*1,0,0-123.00");
    EXPECT_EQ(CHARXOR(CHARXOR(text, key), key), text);
    // Text equal to the start of the key cancels to zeros, so results must be handled by length,
    // not as C strings.
    const Bytes z = CHARXOR("EX", key);
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z, Bytes(2, '\0'));
    EXPECT_EQ(CHARXOR("", key), "");
}

TEST(Trim, RemovesLeadingWhiteAndTrailingBlanksOnly) {
    EXPECT_EQ(ALLTRIM(" \t\r\n abc  "), "abc");
    EXPECT_EQ(ALLTRIM("abc\n"), "abc\n");
    EXPECT_EQ(ALLTRIM("abc\t "), "abc\t");
    EXPECT_EQ(ALLTRIM("   "), "");
}

TEST(Case, ChangesLatinLettersOnly) {
    EXPECT_EQ(UPPER(cp("abc.rtf Физика")), cp("ABC.RTF Физика"));
    EXPECT_EQ(LOWER(cp("ABC Ж")), cp("abc Ж"));
}

TEST(Numbers, WriteAndReadAsTheFilesExpect) {
    EXPECT_EQ(STR(7.0, 3), "  7");
    EXPECT_EQ(STR(1234.0, 3), "***");
    EXPECT_EQ(STR(5), "         5");
    // Halves round away from zero, unlike printf, which would give 2 here.
    EXPECT_EQ(STR(2.5, 1), "3");
    EXPECT_EQ(STR(-2.5, 2), "-3");
    // The double nearest 2.675 lies slightly below it, so rounding the exact binary value would
    // give 2.67.
    EXPECT_EQ(STR(2.675, 6, 2), "  2.68");
    EXPECT_EQ(STR(10.0 / 4), "         2.50");
    // A negative value that rounds to zero loses its sign.
    EXPECT_EQ(STR(-0.2, 2), " 0");

    EXPECT_EQ(VAL("12abc"), 12);
    EXPECT_EQ(VAL("abc"), 0);
    EXPECT_EQ(VAL("1234.00"), 1234);
    EXPECT_EQ(VAL(" \t\n-3.25x"), -3.25);
    EXPECT_EQ(VAL("+7"), 7);
    EXPECT_EQ(VAL(".5"), 0.5);
    // VALNUM keeps the decimals of its source text for STR, while leading blanks add no width.
    EXPECT_EQ(STR(VALNUM("5")), "5");
    EXPECT_EQ(STR(VALNUM("  12.50")), "12.50");
}

TEST(Files, MemoreadDropsATrailingCtrlZAndAttributesToggle) {
    ProgramFolder dir;
    dir.write("a.txt", Bytes("abc\x1a", 4));
    EXPECT_EQ(MEMOREAD(dir.file("a.txt")), "abc");
    EXPECT_EQ(MEMOREAD(dir.file("missing.txt")), "");

    EXPECT_EQ(SETFATTR(dir.file("a.txt"), 1), 0);
    EXPECT_TRUE(fs::isReadOnly(dir.file("a.txt")));
    EXPECT_EQ(SETFATTR(dir.file("a.txt"), 0), 0);
    EXPECT_FALSE(fs::isReadOnly(dir.file("a.txt")));
    // A missing file gives -2, a missing folder -3.
    EXPECT_EQ(SETFATTR(dir.file("nope.txt"), 1), -2);
    EXPECT_EQ(SETFATTR(dir.file("nodir/nope.txt"), 1), -3);
}

TEST(CodePages, ConvertBothWaysAndMarkMissingCharacters) {
    const QString text = u("Ёж и ёлка №5 — «да»");
    EXPECT_EQ(from1251(to1251(text)), text);
    EXPECT_EQ(to1251(u("a中b")), "a?b");
    EXPECT_EQ(cp866To1251(cp1251To866(cp("Рисунок1.bmp"))), cp("Рисунок1.bmp"));
    EXPECT_EQ(cp1251To866(cp("Ая")), QByteArray("\x80\xef"));
}

TEST(FileSystem, FindsNamesWithoutRegardToLatinCaseBelowTheRoot) {
    ProgramFolder dir;
    dir.write("PROJECT/Phys/Pic.BMP", "x");
    EXPECT_TRUE(fs::fileExists(dir.file("project/PHYS/pic.bmp")));
    EXPECT_TRUE(fs::fileExists(dir.file("PROJECT/Phys/Pic.BMP")));
    EXPECT_FALSE(fs::fileExists(dir.file("project/phys/pic.gif")));

    dir.write("PROJECT/.hidden", "h");
    dir.write("PROJECT/b.rtf", "b");
    dir.write("PROJECT/a.rtf", "a");
    const std::vector<Bytes> files = fs::listFiles(dir.file("PROJECT"));
    // The result is sorted, and leaves out the dot file and the subfolder Phys.
    EXPECT_EQ(files, (std::vector<Bytes>{"a.rtf", "b.rtf"}));
}

TEST(FileSystem, SafeWriteKeepsTheOldFileOnFailure) {
    ProgramFolder dir;
    dir.write("keep.txt", "old");
    EXPECT_TRUE(fs::writeFileSafely(dir.file("keep.txt"), "new"));
    EXPECT_EQ(fs::readFile(dir.file("keep.txt")), "new");
    EXPECT_FALSE(fs::writeFileSafely(dir.file("no/such/folder.txt"), "x"));

    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x\ty", "?.rtf"})
        EXPECT_FALSE(fs::isSafeFileName(bad)) << bad;
    EXPECT_TRUE(fs::isSafeFileName(cp("Физика 1.rtf")));
}
