/*
 * Checks the functions that read and write question projects as byte strings, in RTF or plain
 * text, from single escapes up to whole blocks and headers. Most tests run a table of inputs with
 * expected results and print the input on a mismatch; they share no state and can run in any
 * order. Two tests set functions against each other: a title written by newProjectTemplate is read
 * back by readHeader, and QuestionIndex must agree with findQuestionBlock number by number.
 */
#include "support.h"

#include "authoring/markup.h"

using namespace examica;
using namespace examica::test;

TEST(Markup, ClearbnkNormalisesCharsetsAndDropsLanguageSwitches) {
    // A language switch goes together with a font switch right behind it and the space that ends
    // them, while other control words stay. In the fifth case \lang1049\f2 is cut out but \fs20
    // remains, as \fs is a size and not a font number; then \lang1033\f0 and its space go, which
    // joins x and y.
    struct Case {
        Bytes in, out;
    } cases[] = {
        {"{\\f0\\fnil\\fcharset0 Arial;}", "{\\f0\\fnil\\fcharset204 Arial;}"},
        {"{\\f0\\fnil\\fcharset204 Arial;}", "{\\f0\\fnil\\fcharset204 Arial;}"},
        {"\\lang1049\\f1 text", "text"},
        {"\\lang1033text", "text"},
        {"\\pard\\lang1049\\f2\\fs20 x\\lang1033\\f0 y", "\\pard\\fs20 xy"},
        {"\\lang1049 a\\lang1049b", "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLEARBNK(c.in), c.out) << c.in;
}

TEST(Markup, Rtf2txtFoldsTheEscapesOfEveryCodePageCharacter) {
    // Escapes that are not folded must come through byte for byte: \'7b turned into a bare { would
    // open an RTF group and change the structure of the text.
    struct Case {
        Bytes in, out;
    } cases[] = {
        {"\\'e9\\'c0", cp("йА")},
        {"a\\'ff", cp("aя")},
        // letters beyond А..я, signs and either letter case: ё Ё ї і № « » and an upper-case й
        {"\\'b8\\'a8\\'bf\\'b3\\'b9\\'ab\\'bb\\'E9", cp("ёЁїі№«»й")},
        {"\\'80\\'96", cp("Ђ–")},
        // below 0x80 an escape may be a brace or a backslash; 0x98 is no character; an escape cut short
        {"\\'7b\\'5c\\'98\\'f", "\\'7b\\'5c\\'98\\'f"},
        {"\\'g0\\'", "\\'g0\\'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RTF2TXT(c.in), c.out) << c.in;
}

TEST(Markup, ExtrtagTakesTheFirstPairTrimmed) {
    EXPECT_EQ(EXTRTAG("PICT", "<QUE1:S x\\par <PICT:pic1.bmp PICT>\\par "), "pic1.bmp");
    // Trimming takes white space but not \par, so the spaces behind \par stay inside the result.
    EXPECT_EQ(EXTRTAG("TEXT", "<TEXT:\\par  Вопрос  TEXT>"), "\\par  Вопрос");
    EXPECT_EQ(EXTRTAG("TEXT", "<TEXT: no end"), "");
    EXPECT_EQ(EXTRTAG("TEXT", "no start TEXT>"), "");
    // The first closing mark counts even when it stands before the opening one, so the proper pair
    // after it is not found.
    EXPECT_EQ(EXTRTAG("TEXT", "TEXT> then <TEXT: x TEXT>"), "");
    EXPECT_EQ(EXTRTAG("HINT", "<HINT:\r\n\t hint  HINT>"), "hint");
}

TEST(Markup, QuestionBlocksAndAnswerLines) {
    // QUE10 stands before QUE1 on purpose: a search for the bare prefix QUE1 would stop at the
    // wrong block. The text of a block keeps its opening mark and leaves out the closing one.
    const Bytes doc = "<QUE10:N3.25\\par x QUE10><QUE1:S word\\par QUE1><QUE11:D\\par QUE11>";
    EXPECT_EQ(findQuestionBlock(doc, 1).text, "<QUE1:S word\\par ");
    EXPECT_EQ(answerLine(findQuestionBlock(doc, 1).text, ReadingMode::Rich), "S word");
    EXPECT_EQ(answerLine(findQuestionBlock(doc, 10).text, ReadingMode::Rich), "N3.25");
    EXPECT_FALSE(findQuestionBlock(doc, 2).hasOpening);
    // Marks in reverse order set both flags but give no text, which tells this case from a block
    // that is absent.
    const QuestionBlock backwards = findQuestionBlock("QUE3> <QUE3:S a\\par ", 3);
    EXPECT_TRUE(backwards.hasOpening && backwards.hasClosing);
    EXPECT_EQ(backwards.text, "");

    EXPECT_EQ(answerLine("<QUE1:S  two words \\par ", ReadingMode::Rich), "S  two words");
    // The answer is on the line of the opening mark. In plain text that line ends at the line
    // break, here at once, so the digits below are not taken. In rich text it ends at \par, and
    // without one there is no answer.
    EXPECT_EQ(answerLine("<QUE1:\r\n 010000\r\nrest", ReadingMode::Plain), "");
    EXPECT_EQ(answerLine("<QUE1: 010000\r\nrest", ReadingMode::Plain), "010000");
    EXPECT_EQ(answerLine("<QUE1:010000 no line end", ReadingMode::Rich), "");
    // The letter case matters: rtf anywhere in the text means rich, RTF does not.
    EXPECT_EQ(readingModeOf("plain text with rtf inside"), ReadingMode::Rich);
    EXPECT_EQ(readingModeOf("plain RTF"), ReadingMode::Plain);
}

TEST(Markup, HeaderTokens) {
    // The opening word counts as a token and empty tokens are dropped, which shifts the fields.
    // <TITLE::10:20 leaves TITLE, 10 and 20: three tokens, title "10", 20 questions and 0 minutes.
    // With a:b:10:20 the questions field is b, which reads as 0, and the minutes are 10.
    struct Case {
        Bytes text;
        bool found;
        int tokens;
        Bytes title;
        int questions, minutes;
    } cases[] = {
        {cp("x<TITLE:Физика:10:20 TITLE>"), true, 4, cp("Физика"), 10, 20},
        {"<TITLE::10:20 TITLE>", true, 3, "10", 20, 0},
        {"<TITLE:a:b:10:20 TITLE>", true, 5, "a", 0, 10},
        {"<TITLE:\\'d4\\'e8\\'e7:1:0 TITLE>", true, 4, cp("Физ"), 1, 0},
        // an editor's font changes around the letters of a rich-text header are no part of its fields
        {"{\\rtf1 <TITLE:\\f0 \\'c3\\'e5\\'ee\\f1 :5:10 TITLE>", true, 4, cp("Гео"), 5, 10},
        {"{\\rtf1 <TITLE:{\\b\\fs28 Physics}\\lang1033  2:\\f1 3:{\\*\\bkmkstart h}4 TITLE>", true, 4,
         "Physics 2", 3, 4},
        {"{\\rtf1 <TITLE:a\\{b\\}\\\\c:1:0 TITLE>", true, 4, "a{b}\\c", 1, 0},
        {"<TITLE:T:1:0", false, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        const Header h = readHeader(c.text);
        EXPECT_EQ(h.found, c.found) << c.text;
        EXPECT_EQ(h.tokens, c.tokens) << c.text;
        EXPECT_EQ(h.title, c.title) << c.text;
        EXPECT_EQ(h.questions, c.questions) << c.text;
        EXPECT_EQ(h.minutes, c.minutes) << c.text;
    }
}

TEST(Markup, FieldTextKeepsTheLettersAndDropsTheFormatting) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\\f0 \\'c3\\'e5\\f1 ", "\\'c3\\'e5"},
        {"S\\b\\i0 word\\b0", "Sword"},
        {"S {\\b two} words", "S two words"},
        {"\\fs-20 x\\cf12y", "xy"},
        {"a\\~b\\_c\\-d", "a b-cd"},
        {"a\\tab b", "a\tb"},
        {"pic{\\*\\bkmkstart x{\\y z}}.bmp", "pic.bmp"},
        {"\\\\ \\{ \\}", "\\ { }"},
        {"\\u1046?x", "?x"},
        {"end\\", "end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fieldText(c.in), c.out) << c.in;
}

TEST(Markup, NewProjectTemplate) {
    EXPECT_EQ(STANDARD_PROLOGUE.size(), 346u);
    const Bytes block = "<TEXT:\\par \\par TEXT>\\par ";
    const Bytes expected = STANDARD_PROLOGUE + "<TITLE:Тест:2:15 TITLE>\\par " + Bytes(60, '-') + "\\par " +
                           "<QUE1:000000\\par " + block + "QUE1>\\par " + Bytes(60, '=') + "\\par " +
                           "<QUE2:000000\\par " + block + "QUE2>\\par " + Bytes(60, '=') + "\\par ";
    EXPECT_EQ(newProjectTemplate(" Тест ", 2, 15, "="), expected);
    const Bytes bare = newProjectTemplate("T", 1, 0, "");
    // With no separator its line is still written, but empty: QUE1> and two \par with their spaces
    // are 5 + 5 + 5 = 15 bytes.
    EXPECT_EQ(bare.substr(bare.size() - 15), "QUE1>\\par \\par ");
    EXPECT_EQ(bare.find('\r'), Bytes::npos);
    // The search begins behind the prologue, so that braces closed in there don't count.
    EXPECT_EQ(bare.find('}', STANDARD_PROLOGUE.size()), Bytes::npos) << "the outer group stays open";
    // RTF's own characters typed in a title are escaped, and the header reads them back as typed
    const Bytes braces = newProjectTemplate("a{b}\\par c", 1, 0, "");
    // Left unescaped, the typed \par would be read as a paragraph break and the braces as a group.
    EXPECT_NE(braces.find("<TITLE:a\\{b\\}\\\\par c:1:0 TITLE>"), Bytes::npos);
    EXPECT_EQ(readHeader(braces).title, "a{b}\\par c");
}

TEST(Markup, PathNames) {
    EXPECT_EQ(fileNameOf("/p/PROJECT/PHYS.RTF"), "PHYS.RTF");
    EXPECT_EQ(baseNameOf("/p/PROJECT/PHYS.RTF"), "PHYS");
    EXPECT_EQ(kindOf("/p/PROJECT/phys.txt"), "TXT");
    EXPECT_EQ(mediaFolderOf("/p/PROJECT/PHYS.RTF"), "/p/PROJECT/PHYS/");
    // Just the last extension is cut, so a dot within the name stays in the folder's name.
    EXPECT_EQ(mediaFolderOf("/p/PROJECT/A.B.RTF"), "/p/PROJECT/A.B/");
}

TEST(Markup, TheQuestionIndexFindsTheSameBlocks) {
    // Holds the awkward cases: marks in reverse, a false start before a closing mark (QUEQUE1>), a
    // leading zero (QUE01), a closing mark of another number (QUE21>), a repeated block and a
    // closing mark cut short. Numbers without a block are asked for as well.
    const Bytes doc = "QUE3> <QUE3:S a\\par x<QUE1:1\\par QUEQUE1> <QUE10:N5\\par QUE10> <QUE01:1 QUE01> "
                      "<QUE2:1 QUE21> <QUE1:again QUE1> <QUE4:1\\par QUE4";
    const QuestionIndex index(doc);
    for (int n = 0; n <= 12; ++n) {
        const QuestionBlock a = findQuestionBlock(doc, n), b = index.block(n);
        EXPECT_EQ(a.hasOpening, b.hasOpening) << n;
        EXPECT_EQ(a.hasClosing, b.hasClosing) << n;
        EXPECT_EQ(a.text, b.text) << n;
    }
}
