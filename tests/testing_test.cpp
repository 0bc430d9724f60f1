/*
 * Checks the learner's side of the program without a window: question order, answer comparison,
 * the list of tests, the course of a run and the protocol written at its end. A Fixture packs
 * tests into a temporary program folder, starts a run through TESTER and STARTTEMA, then drives it
 * with selectRow, CLICKBIL, OTREADY, the timer calls and ENDTEMA, and reads the outcome from the
 * run's public fields and the scripted prompter. The clock and the random numbers are fixed, so
 * results repeat. state() and settings() are shared by the whole process, which is why each
 * Fixture resets both before a test changes them. The protocol tests mostly fill a ProtocolData by
 * hand and call fillProtocol or PROTOCOL directly.
 */
#include "support.h"

#include "libreoffice.h"

#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/private_folder.h"
#include "settings/settings_store.h"
#include "testing/answers.h"
#include "testing/protocol.h"
#include "testing/question_order.h"
#include "testing/run.h"
#include "testing/texts.h"
#include "text/primitives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <functional>
#include <random>
#include <tuple>

using namespace examica;
using namespace examica::test;

namespace {

// Returns the given values in turn and starts over when they run out; with no values it returns
// 0.0 each time. A test can therefore work out by hand which question each draw picks.
class FixedRandom : public RandomSource {
  public:
    explicit FixedRandom(std::vector<double> values = {}) : m_values(std::move(values)) {}
    // The emptiness test comes first because the remainder by a size of zero is undefined. m_index
    // only grows, and the remainder wraps it: with two values the third call returns the first one
    // again.
    double next() override { return m_values.empty() ? 0.0 : m_values[m_index++ % m_values.size()]; }

  private:
    std::vector<double> m_values;
    size_t m_index = 0;
};

// A generator with a fixed seed for the frequency test, so that the counts are the same on each
// run with the same standard library and the tolerances cannot fail by chance now and then.
class SeededRandom : public RandomSource {
  public:
    double next() override { return std::uniform_real_distribution<double>(0, 1)(m_engine); }

  private:
    std::mt19937 m_engine{20261215};
};

// The seconds are not zero, so a time cut to hours and minutes differs from the full one.
const QDateTime kStart(QDate(2026, 12, 15), QTime(9, 30, 5));

// A program folder with settings in memory, a package in THEME and the protocol templates of the test.
struct Fixture {
    // Members are built in this order and destroyed in reverse. The folder comes first because it
    // sets state(), which the constructor body and the run rely on, and it goes last, after the
    // run has closed.
    ProgramFolder dir;
    ScriptedPrompter prompter;
    FixedRandom random;
    QDateTime now = kStart;
    // The run works with the fixture's own prompter and random source, so a test may change
    // f.prompter.answers or assign f.random after construction. The clock lambda holds this, so a
    // Fixture must stay where it was built and not be copied or moved.
    TestRun run{prompter, random, [this] { return now; }};

    Fixture() {
        // Settings outlive a test, so each fixture starts again from the defaults. Slot 1 of
        // AINIPROT is 0 here; the test that expects a protocol at the end of a run sets it to 1
        // and writes prtr1.rtf itself.
        settings() = defaultSettings("01.02.2006  10:11:12");
        settings().AINIPROT[1] = 0;
        for (const Bytes& d : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
            fs::makeDir(d);
    }
    // Writes THEME/<name>.EXQ from a document and media files given as (name, bytes).
    void package(const Bytes& name, const Bytes& doc, const std::vector<std::pair<Bytes, Bytes>>& media = {},
                 const Bytes& title = cp("Тест"), const Bytes& key = kDefaultArchiveKey) {
        // The archive gets the media first and the document last. All of them are first written as
        // real files under PROJECT, since ZIPFILE takes paths and not bytes.
        std::vector<Bytes> files;
        for (const auto& [file, data] : media) {
            dir.write("PROJECT/" + file, data);
            files.push_back(state().PATHPROJECT + file);
        }
        dir.write("PROJECT/" + name + ".RTF", doc);
        files.push_back(state().PATHPROJECT + name + ".RTF");
        // The comment is set before the archive is written, and READZAG later reads the title and
        // the ending of the main entry from it: a title T gives T:RTF.
        SETZIPCOMMENT(title + ":RTF");
        // A fatal assertion returns only from the function it stands in, here the helper, and
        // needs a void return type. The test itself goes on after such a failure, so look at the
        // first failure reported.
        ASSERT_TRUE(ZIPFILE(state().PATHTHEME + name + ".EXQ", files, 4, true, key));
        // PROJECT is emptied after packing, so a run can get the media only from the package, and
        // a second call starts with no files of the first.
        fs::removeDirRecursively(state().PATHPROJECT);
        fs::makeDir(state().PATHPROJECT);
    }
    // Tests are chosen from 1, with 0 meaning none, so this starts the first package of the list.
    // Packages must be written before the call, because TESTER comes first and STARTTEMA picks
    // from the list. A refusal prints the last message shown.
    void start(const Bytes& name = "PETROV") {
        run.TESTER();
        ASSERT_TRUE(run.STARTTEMA(name, 1)) << (prompter.shown.empty() ? "" : utf8From1251(prompter.last()));
    }
    // Selects a row, opens its question and gives the answer. False can mean either that the
    // question did not open or that the answer was refused; a test that must tell them apart calls
    // the steps itself.
    bool answerRow(int row, const Bytes& typed, std::array<bool, 6> pressed = {}) {
        run.selectRow(row);
        if (!run.CLICKBIL())
            return false;
        return run.OTREADY(AnswerInput{typed, pressed});
    }
};

// Builds one question block. The number stands in both the opening and the closing mark and must
// be the same in both; extra goes between the text and the closing mark, so it can carry picture,
// sound or hint marks.
Bytes question(int n, const Bytes& answer, const Bytes& extra = Bytes()) {
    const Bytes num = std::to_string(n);
    return "<QUE" + num + ":" + answer + "\\par <TEXT:\\pard Question " + num + " text TEXT>\\par " + extra +
           "QUE" + num + ">\\par ";
}

// The header carries the title T, the number of questions and the minutes, so two answers and a
// limit of 5 give T:2:5. The count is taken from the list and always agrees with the blocks that
// follow. Zero minutes means no limit.
Bytes document(int minutes, const std::vector<Bytes>& answers) {
    Bytes d = STANDARD_PROLOGUE + "<TITLE:T:" + std::to_string(answers.size()) + ":" +
              std::to_string(minutes) + " TITLE>\\par ";
    for (size_t i = 0; i < answers.size(); ++i)
        d += question(int(i) + 1, answers[i]);
    return d;
}

// Character i of the mask stands for option i + 1, and options past the end of the mask stay
// unpressed: "01" presses the second of six only. An empty mask presses none.
std::array<bool, 6> buttons(const char* mask) {
    std::array<bool, 6> b{};
    for (size_t i = 0; i < 6 && mask[i]; ++i)
        b[i] = mask[i] == '1';
    return b;
}

} // namespace

TEST(QuestionOrder, ModeOneKeepsOrderAndMixedModesDrawFromThePool) {
    FixedRandom none;
    EXPECT_EQ(questionOrder(4, 1, none), (std::vector<int>{1, 2, 3, 4}));
    // r = 0.5 over a pool of 4: x = 2.5 rounds up to 3; then 0 takes the first; m = 1 takes the last
    FixedRandom fixed({0.5, 0.0, 0.99, 0.3});
    // After 3 and 1 are taken the pool holds 2 and 4. The draw 0.99 gives x = 1.99, which rounds
    // to the second place and takes 4, so 2 is left for the final draw whatever its value.
    EXPECT_EQ(questionOrder(4, 2, fixed), (std::vector<int>{3, 1, 4, 2}));
    FixedRandom one({0.7});
    EXPECT_EQ(questionOrder(1, 3, one), std::vector<int>{1});
}

TEST(QuestionOrder, FirstAndLastOfThePoolAreHalfAsLikely) {
    SeededRandom random;
    // With 40000 draws the standard error of a share of 0.25 is about 0.0022 and of 0.5 it is
    // 0.0025, so the tolerances 0.01 and 0.015 below are more than four times the expected
    // scatter. Fewer draws would need wider tolerances.
    const int draws = 40000;
    std::array<int, 5> firstPick{};
    std::array<int, 3> twoPick{};
    for (int i = 0; i < draws; ++i) {
        ++firstPick[size_t(questionOrder(5, 2, random).front() - 1)];
        // Indexed by the question number itself, so cell 0 stays unused, while firstPick is
        // indexed by the number less one.
        ++twoPick[size_t(questionOrder(2, 3, random).front())];
    }
    // Pool of 5: the ends get 1/8 each, the three inner numbers 1/4 each.
    const double expected[5] = {0.125, 0.25, 0.25, 0.25, 0.125};
    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(double(firstPick[k]) / draws, expected[k], 0.01) << "number " << k + 1;
    // A pool of two has no inner numbers: x runs from 1 to 2 and rounds at 1.5, so both ends get
    // one half each.
    EXPECT_NEAR(double(twoPick[1]) / draws, 0.5, 0.015);
}

TEST(Answers, GivenAndRightAnswersCompareAsTheLearnerExpects) {
    // The first character of a key selects the kind of answer: S text, N number, D date, and a
    // digit a row of option marks. Only the last kind uses mask; for the others it is empty and
    // typed carries the answer.
    struct Case {
        Bytes key, typed;
        const char* mask;
        Bytes given;
        bool right;
    } cases[] = {
        {cp("SМосква"), cp("москва"), "", cp("МОСКВА"), true},
        {cp("SМосква"), cp("  МОСКВА  "), "", cp("МОСКВА"), true},
        {cp("SМосква"), cp("Моск"), "", cp("МОСК"), false},
        {cp("SМосква"), cp("Москва-река"), "", cp("МОСКВА-РЕКА"), false},
        {cp("SМосква"), cp("Мoсква"), "", cp("МOСКВА"), false}, // Latin o
        {cp("SЁлка"), cp("ёлка"), "", cp("ЁЛКА"), true},
        {cp("Sёжик"), cp("Ёжик"), "", cp("ЁЖИК"), true},
        {cp("Sкиїв"), cp("КИЇВ"), "", cp("КИЇВ"), true},
        {cp("SЄвропа"), cp("європа"), "", cp("ЄВРОПА"), true},
        {cp("Sїжак"), cp("ЇЖАК"), "", cp("ЇЖАК"), true},
        {cp("Sёжик"), cp("Ежик"), "", cp("ЕЖИК"), false}, // ё and е stay different letters
        {cp("Sкиїв"), cp("киiв"), "", cp("КИIВ"), false}, // Latin i is not Cyrillic і
        {cp("S Москва"), cp("Москва"), "", cp("МОСКВА"), false},
        {"N12.5", "12.5", "", "12.5", true},
        {"N12.5", "12.4", "", "12.4", false},
        {"N12.5", "0", "", "0.0", false},
        {"N12.5", "", "", "0.0", false},
        {"N17", "17", "", "17", true},
        {"N17", "170", "", "170", false},
        {"N17", "1", "", "1", false},
        {"N17", "017", "", "17", true}, // the box drops the leading zero
        {"N017", "17", "", "17", false},
        {"N.5", "0.5", "", "0.5", false},
        {"N3.25", "3.2", "", "3.20", false},
        {"D09.05.1945", "09.05.1945", "", "09.05.1945", true},
        {"D09.05.1945", "9.5.1945", "", "09.05.1945", true},
        {"D1.2.2006", "01.02.2006", "", "01.02.2006", true}, // keys compare as dates
        {"D1.2.2006", "1.2.2006", "", "01.02.2006", true},
        {"D1.2.2006", "02.01.2006", "", "02.01.2006", false},
        {"010100", "", "010100", "010100", true},
        {"010100", "", "010000", "010000", false},
        {"010100", "", "010101", "010101", false},
    };
    for (const Case& c : cases) {
        // givenAnswer brings the input into the form of the key's kind. A number gets as many
        // decimals as the key has, so 3.2 against N3.25 becomes 3.20, and an empty number box
        // counts as 0.0 where an empty text is refused.
        const Bytes given = givenAnswer(c.key, AnswerInput{c.typed, buttons(c.mask)});
        EXPECT_EQ(given, c.given) << c.key << " / " << c.typed;
        // The verdict is plain equality of two strings, so a key has to be in the same form as the
        // given answer. N017 can never match because the box yields 17, and N.5 fails against 0.5;
        // date keys are put in full form first, so D1.2.2006 matches.
        EXPECT_EQ(given == rightAnswer(c.key), c.right) << c.key << " / " << c.typed;
    }
    // refused: nothing typed, a date that does not exist, no option pressed
    EXPECT_EQ(givenAnswer(cp("SМосква"), AnswerInput{"   ", {}}), "");
    EXPECT_EQ(givenAnswer("D09.05.1945", AnswerInput{"31.02.2003", {}}), "");
    EXPECT_EQ(givenAnswer("010100", AnswerInput{"", {}}), "");

    // An option key has exactly six marks: a shorter one is filled up with zeros, and one of seven
    // loses its last.
    EXPECT_EQ(answerKeyOf("01"), "010000");
    EXPECT_EQ(answerKeyOf("0100101"), "010010");
    // The mask has eight places before the point and one more after it for each decimal of the
    // key. numberBoxHolds, checked below, takes that number of decimals as its second argument:
    // 12.59 does not fit one decimal, and nine digits do not fit at all.
    EXPECT_EQ(numberMaskOf("N3.25"), "99999999.99");
    EXPECT_EQ(numberMaskOf("N17"), "99999999");

    // what the number box could hold at all
    for (const auto& [typed, k, holds] : std::vector<std::tuple<Bytes, int, bool>>{
             {"17", 0, true}, {" 17 ", 0, true}, {"", 0, true}, {"12345678", 0, true}, {"17.5", 0, false},
             {"17.", 0, false}, {"123456789", 0, false}, {"-3", 0, false}, {"12.5", 1, true},
             {"12,5", 1, true}, {"12", 1, true}, {"12.59", 1, false}, {"3.25", 2, true}, {"1e3", 2, false}})
        EXPECT_EQ(numberBoxHolds(typed, k), holds) << typed << " / " << k;
}

TEST(Answers, EveryCyrillicLetterWithACapitalFoldsToIt) {
    // code page 1251: each lower-case letter beside its capital
    const struct {
        const char* lower;
        const char* upper;
    } pairs[] = {{"ё", "Ё"}, {"і", "І"}, {"ї", "Ї"}, {"є", "Є"}, {"ґ", "Ґ"}, {"ў", "Ў"}, {"ђ", "Ђ"}, {"ѓ", "Ѓ"},
                 {"љ", "Љ"}, {"њ", "Њ"}, {"ќ", "Ќ"}, {"ћ", "Ћ"}, {"џ", "Џ"}, {"ѕ", "Ѕ"}, {"ј", "Ј"}, {"а", "А"},
                 {"я", "Я"}, {"ж", "Ж"}};
    for (const auto& p : pairs) {
        // A letter must come out as exactly one byte of the code page. If it did not, the
        // comparisons below would no longer be about a single letter.
        ASSERT_EQ(cp(p.lower).size(), 1u) << p.lower;
        EXPECT_EQ(UPPERR(cp(p.lower)), cp(p.upper)) << p.lower;
        EXPECT_EQ(UPPERR(cp(p.upper)), cp(p.upper)) << p.upper;
        EXPECT_EQ(foldAnswer(cp(p.lower)), foldAnswer(cp(p.upper))) << p.lower;
    }
    // every other byte stays as it is: Latin letters (folded apart by foldAnswer), signs, µ with no capital
    for (int b = 0; b < 256; ++b) {
        const Bytes one(1, char(b));
        // This loop checks the other direction: only bytes from 0xE0 up and those in the list may
        // change. It does not demand that they do, which is the part of the pairs above.
        const Bytes upper = UPPERR(one);
        if (upper != one)
            EXPECT_TRUE((b >= 0xE0) || QByteArray("\x90\x83\x9A\x9C\x9D\x9E\x9F\xA2\xBC\xB4\xB8\xBA\xB3\xBE\xBF")
                                           .contains(char(b)))
                << b;
    }
    // UPPERR leaves Latin letters alone and foldAnswer raises them as well, so comparing answers
    // needs foldAnswer, not UPPERR.
    EXPECT_EQ(UPPERR("abc\xB5"), "abc\xB5");
    EXPECT_EQ(foldAnswer("abc"), "ABC");
}

TEST(ColourRule, FollowsTheIndicationMode) {
    // Rows of the table are the indication modes 0 to 3, columns the status: 0 unanswered, 1
    // wrong, 2 right. Modes 0 and 1 show nothing, mode 2 shows that an answer was given without
    // telling whether it is right, and mode 3 tells them apart.
    const Rgb blue{0, 0, 200}, navy{0, 0, 128}, green{0, 128, 0}, red{200, 0, 0};
    const Rgb expected[4][3] = {
        {blue, blue, blue}, {blue, blue, blue}, {navy, green, green}, {navy, red, green}};
    for (int mode = 0; mode <= 3; ++mode)
        for (int status = 0; status <= 2; ++status)
            EXPECT_EQ(BFRCOLOR(mode, status), expected[mode][status]) << mode << "/" << status;
}

TEST(TestList, TitlesFromCommentsAndUpperCaseNames) {
    Fixture f;
    f.package("biology", document(0, {"1"}), {}, cp("Биология"));
    // A file with the right ending is listed even if it is no archive. It has no comment, so its
    // title is empty and its main entry keeps a bare dot, NOCOMMENT. with nothing after it. The
    // .txt file is left out.
    f.dir.write("THEME/nocomment.exq", "not a package at all");
    f.dir.write("THEME/notes.txt", "x");
    const TestList list = READZAG();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.AFILETEMA[0].packageFile, "BIOLOGY.EXQ");
    EXPECT_EQ(list.AFILETEMA[0].mainEntry, "BIOLOGY.RTF");
    EXPECT_EQ(list.AVIBTEMA[0], cp("Биология"));
    EXPECT_EQ(list.AFILETEMA[1].mainEntry, "NOCOMMENT.");
    EXPECT_EQ(list.AVIBTEMA[1], "");
    // The main entry is the package's base name plus what follows the colon in the comment, all in
    // upper case, so x.exq with T:rtf gives X.RTF.
    EXPECT_EQ(packageEntryOf("x.exq", "T:rtf").mainEntry, "X.RTF");
}

TEST(TestRun, StartRefusalsLeaveTheWindowIdle) {
    Fixture f;
    f.package("GOOD", document(0, {"1"}));
    // Packed with a key other than the one in state(). The learner gets the same message as for a
    // damaged package.
    f.package("OTHERKEY", document(0, {"1"}), {}, "T", "ZZZZZZ");
    f.dir.write("THEME/DAMAGED.EXQ", "PK\x03\x04 damaged");
    f.dir.write("THEME/GOOD.RTF", "a stale file must not stand in for a package");
    f.run.TESTER();
    struct Case {
        Bytes name;
        int chosen;
        Bytes message;
    } cases[] = {
        {"   ", 1, cp("Отсутствует Ф И О !")},
        {"A", 0, cp("Не выбрана тема !")},
        {"A", 1, cp("Файл темы не найден !")}, // DAMAGED.EXQ
        {"A", 3, cp("Файл темы не найден !")}, // OTHERKEY.EXQ
    };
    // The cases choose by position, so the order is pinned first: 1 is DAMAGED, 2 is GOOD and 3 is
    // OTHERKEY.
    ASSERT_EQ(f.run.list.AFILETEMA[0].packageFile, "DAMAGED.EXQ");
    for (const Case& c : cases) {
        EXPECT_FALSE(f.run.STARTTEMA(c.name, c.chosen));
        EXPECT_EQ(f.prompter.last(), c.message);
        EXPECT_FALSE(f.run.LTEMA);
        EXPECT_FALSE(f.run.display.testing);
    }
    // The same run starts properly after four refusals, so none of them left anything behind that
    // blocks a start. The folder listing after it shows that starting adds no files to THEME.
    EXPECT_TRUE(f.run.STARTTEMA("A", 2));
    EXPECT_EQ(fs::listFiles(state().PATHTHEME),
              (std::vector<Bytes>{"DAMAGED.EXQ", "GOOD.EXQ", "GOOD.RTF", "OTHERKEY.EXQ"}));
}

TEST(TestRun, OrderingModesLabelTheRows) {
    struct Case {
        int mode;
        std::vector<int> numbers;
        std::vector<Bytes> labels;
    } cases[] = {
        {1, {1, 2, 3}, {cp(" Вопрос 1"), cp(" Вопрос 2"), cp(" Вопрос 3")}},
        {2, {3, 1, 2}, {cp(" Вопрос 1"), cp(" Вопрос 2"), cp(" Вопрос 3")}},
        {3, {3, 1, 2}, {cp(" Вопрос 3"), cp(" Вопрос 1"), cp(" Вопрос 2")}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // With three questions 0.99 gives x = 2.98, which takes 3, and the two zeros take 1 and
        // then 2. Modes 2 and 3 thus share the order 3, 1, 2 and differ only in the labels: mode 2
        // counts the rows, mode 3 shows the number in the package.
        f.random = FixedRandom({0.99, 0.0, 0.0});
        settings().AINITEST[1] = c.mode;
        f.package("T", document(0, {"1", "01", cp("SДа")}));
        f.start();
        std::vector<int> numbers;
        std::vector<Bytes> labels;
        for (size_t i = 0; i < f.run.AUSER.size(); ++i) {
            numbers.push_back(f.run.AUSER[i].numberInPackage);
            labels.push_back(f.run.AGRID[i].label);
        }
        EXPECT_EQ(numbers, c.numbers) << "mode " << c.mode;
        EXPECT_EQ(labels, c.labels) << "mode " << c.mode;
        // Looks up the row that holds question 2, wherever the mode put it. Its key 01 is already
        // filled up to six marks in the record, so answers compare with the full form.
        EXPECT_EQ(f.run.AUSER[size_t(std::find(numbers.begin(), numbers.end(), 2) - numbers.begin())]
                      .answerKey.str(),
                  "010000");
        EXPECT_EQ(f.run.display.lblTmr1, cp("Нет"));
        EXPECT_EQ(f.run.display.Edit1, f.run.ctitv);
        EXPECT_EQ(f.run.selectedRow, 0);
        EXPECT_EQ(f.run.openRow, -1) << "no question opens by itself";
    }
}

TEST(TestRun, AttemptsAndTheLockedList) {
    { // three attempts fill the three answers; a fourth opening is refused
        Fixture f;
        settings().AINITEST[5] = 3;
        f.package("T", document(0, {cp("SДа"), "1"}));
        f.start();
        EXPECT_TRUE(f.answerRow(0, cp("нет")));
        EXPECT_TRUE(f.answerRow(0, cp("да")));
        // NQWR and NQWN count questions by their latest answer, not attempts. The answers wrong,
        // right, wrong take NQWR from 0 to 1 and back to 0 and leave NQWN at 1.
        EXPECT_EQ(f.run.NQWR, 1);
        EXPECT_TRUE(f.answerRow(0, cp("нет")));
        const QuestionRecord& q = f.run.AUSER[0];
        EXPECT_EQ(q.attempts, 3);
        EXPECT_EQ(q.answer1 + "|" + q.answer2 + "|" + q.answer3, cp("НЕТ|ДА|НЕТ"));
        EXPECT_EQ(q.status, 1) << "the last answer decides";
        EXPECT_EQ(f.run.NQWR, 0);
        EXPECT_EQ(f.run.NQWN, 1);
        f.run.selectRow(1);
        f.run.selectRow(0);
        EXPECT_FALSE(f.run.CLICKBIL());
        EXPECT_EQ(f.prompter.last(), cp("На этот вопрос все попытки выбраны !"));
    }
    { // with 0 attempts the list locks while a question is open, and an answered question stays closed
        Fixture f;
        settings().AINITEST[5] = 0;
        f.package("T", document(0, {"1", "1"}));
        f.start();
        // Row 0 is selected after a start, so CLICKBIL can open it without selectRow.
        EXPECT_TRUE(f.run.CLICKBIL());
        EXPECT_FALSE(f.run.display.gridEnabled);
        EXPECT_FALSE(f.run.OTREADY(AnswerInput{})); // nothing chosen: refused, nothing recorded
        EXPECT_EQ(f.prompter.last(), cp("Вы не выбрали ответ !"));
        EXPECT_EQ(f.run.AUSER[0].attempts, 0);
        EXPECT_TRUE(f.run.display.OtREnabled) << "the question stays open";
        EXPECT_TRUE(f.run.OTREADY(AnswerInput{"", buttons("1")}));
        EXPECT_TRUE(f.run.display.gridEnabled);
        // The answer used up the only chance, so row 0 does not open again even though the list is
        // unlocked.
        EXPECT_FALSE(f.run.CLICKBIL());
    }
}

TEST(TestRun, AutomaticAdvanceAndTheEndWhenAllAreAnswered) {
    Fixture f;
    // Slot 6 turns on the automatic opening of the next question; slot 2 is the indication mode, 3
    // telling right from wrong. From here on only the first question is opened by hand.
    settings().AINITEST[6] = 1;
    settings().AINITEST[2] = 3;
    settings().AINIPROT[1] = 1;
    f.dir.write("prtr1.rtf", cp("{\\rtf1 ФИО_ К_ПР\\par !!Н_ТЕСТ ОТВЕТ_1!!\\par }"));
    f.package("T", document(0, {"1", "1", "1", "1", "1"}));
    f.start();
    const auto yes = buttons("1");
    // answer rows 1, 3 and 4 (0-based 0, 2, 3) first, without the automatic advance interfering
    EXPECT_TRUE(f.answerRow(4, "", yes));
    EXPECT_EQ(f.run.openRow, 0) << "after the last row the first unanswered from the top opens";
    EXPECT_TRUE(f.run.OTREADY(AnswerInput{"", yes}));
    EXPECT_EQ(f.run.openRow, 1);
    // The key is option 1, so pressing option 2 gives the single wrong answer. The advance goes on
    // all the same.
    EXPECT_TRUE(f.run.OTREADY(AnswerInput{"", buttons("01")}));
    EXPECT_EQ(f.run.openRow, 2);
    // Rows 4 and 0 are right, row 1 is wrong and rows 2 and 3 are open: 2 right, 1 wrong, 2 left.
    // Each label is three characters wide, which gives the blanks in the joined text.
    EXPECT_EQ(f.run.display.lblQwR1 + f.run.display.lblQwN1 + f.run.display.lblQwO1, "  2  1  2");
    EXPECT_EQ(f.run.AGRID[1].statusChar, "1");
    EXPECT_TRUE(f.run.OTREADY(AnswerInput{"", yes}));
    EXPECT_TRUE(f.run.OTREADY(AnswerInput{"", yes}));
    EXPECT_FALSE(f.run.LTEMA) << "answering the last question ends the test";
    EXPECT_EQ(f.prompter.shown.back().front(), cp("На все вопросы даны ответы ."));
    EXPECT_EQ(f.run.protocolPath, state().PATHUSER + "PETROV_1.rtf");
    EXPECT_FALSE(f.run.ENDTEMA(1)) << "a second end request is ignored";
    EXPECT_EQ(fs::listFiles(state().PATHUSER), std::vector<Bytes>{"PETROV_1.rtf"});
    EXPECT_TRUE(f.run.display.clearName);
    EXPECT_EQ(f.run.display.Edit1, f.run.ctitmain);
    EXPECT_EQ(f.run.display.lblQwR1, "  4") << "the counts stay on screen";
    // ALTX tells whether the program may be left: true once no test is running, false with a
    // message while one is.
    EXPECT_TRUE(f.run.ALTX());
}

TEST(TestRun, StopTimeLimitAndClocks) {
    { // Stop answered "Нет" goes on; "Да" ends
        Fixture f;
        f.package("T", document(0, {"1", "1"}));
        f.start();
        EXPECT_TRUE(f.run.CLICKBIL());
        // Answers to the question about stopping, taken in order: 2 is No, 1 is Yes. The ALTX call
        // between the two ENDTEMA calls must not take one, or the second ENDTEMA would find the
        // script empty.
        f.prompter.answers = {2, 1};
        EXPECT_FALSE(f.run.ENDTEMA(0));
        EXPECT_TRUE(f.run.LTEMA);
        EXPECT_EQ(f.run.openRow, 0) << "the same question stays open";
        EXPECT_FALSE(f.run.ALTX());
        EXPECT_EQ(f.prompter.last(), cp("Вы не закончили работу с темой ?"));
        EXPECT_TRUE(f.run.ENDTEMA(0));
        EXPECT_FALSE(f.run.LTEMA);
    }
    { // a limit of one minute with counting on
        Fixture f;
        settings().AINITEST[4] = 1;
        f.package("T", document(1, {"1"}));
        f.start();
        EXPECT_TRUE(f.run.tmrTSTEnabled);
        EXPECT_EQ(f.run.display.lblTmr1, "  1");
        EXPECT_TRUE(f.run.display.lblTmrP1.empty());
        // One call stands for one minute. With a limit of 1 the first call brings the time passed
        // to 1 and the time left to 0, shows the message and ends the test without asking.
        f.run.TIMERTST();
        EXPECT_EQ(f.run.display.lblTmrP1, "  1");
        EXPECT_EQ(f.run.display.lblTmrO1, "  0");
        EXPECT_EQ(f.prompter.last(), cp("Ваше время вышло !"));
        EXPECT_FALSE(f.run.LTEMA);
        EXPECT_FALSE(f.run.tmrTSTEnabled);
    }
    { // a limit with counting off: shown, but no clock
        Fixture f;
        f.package("T", document(5, {"1"}));
        f.start();
        EXPECT_FALSE(f.run.tmrTSTEnabled);
        EXPECT_TRUE(f.run.display.lblTmrOffVisible);
    }
    { // seconds add up over every opening; closed time does not count
        Fixture f;
        f.package("T", document(0, {"1", "1"}));
        f.start();
        // One TIMERQ call is one second, and the three openings add up to 10 + 5 + 7 = 22. The
        // extra call in each round comes when row 1 is selected but not opened, so it must count
        // for neither question.
        for (int opening : {10, 5, 7}) {
            f.run.selectRow(0);
            ASSERT_TRUE(f.run.CLICKBIL());
            for (int s = 0; s < opening; ++s)
                f.run.TIMERQ();
            f.run.selectRow(1);
            f.run.TIMERQ(); // no question open
        }
        EXPECT_EQ(f.run.AUSER[0].secondsOpen, 22);
        EXPECT_EQ(f.run.AUSER[1].secondsOpen, 0);
    }
}

TEST(TestRun, LayoutPictureSoundHintAndAnswerBoxes) {
    Fixture f;
    settings().AINITEST[7] = 1;
    // Four layouts in one package: a number with text, picture and hint; options with picture and
    // sound but no text; a date whose sound name leads out of the folder; and a plain text answer.
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:4:0 TITLE>\\par " +
                      question(1, "N3.25", "<PICT:pic.bmp PICT>\\par <HINT:think HINT>") +
                      "<QUE2:1\\par <PICT:pic.bmp PICT>\\par <WAVE:snd.wav WAVE>\\par QUE2>" +
                      question(3, "D01.01.2000", "<WAVE:../exmc.ini WAVE>") + question(4, "SX");
    f.package("T", doc, {{"pic.bmp", "BM-bytes"}, {"snd.wav", "RIFF"}, {"exmc.ini", "inside the package"}});
    // Written after packing, so two files named exmc.ini with different contents exist, one in the
    // package and one in the program folder. The checks at the end tell by the contents whether
    // the latter was touched.
    f.dir.write("exmc.ini", "the real settings stay");
    f.start();

    ASSERT_TRUE(f.run.CLICKBIL());
    // A reference, so the checks below see each change of the display as rows are opened and
    // closed.
    const TestDisplay& d = f.run.display;
    EXPECT_TRUE(d.editVisible && d.imageVisible);
    EXPECT_EQ(d.editColumn, 5);
    EXPECT_EQ(d.imageColumn, 3);
    // Without loadMediaInBackground the picture is there as bytes as soon as CLICKBIL returns, and
    // no file is involved.
    EXPECT_EQ(d.picture, "BM-bytes");
    EXPECT_EQ(d.Edit1, STANDARD_PROLOGUE + "\\pard Question 1 text");
    EXPECT_EQ(d.answerKind, AnswerKind::Number);
    EXPECT_EQ(d.numberMask, "99999999.99");
    EXPECT_FALSE(d.buttonsVisible);
    EXPECT_TRUE(d.ButHintVisible);
    EXPECT_EQ(f.run.hintCaption(), cp("Подсказка -  Вопрос 1"));
    EXPECT_EQ(f.run.hintText(), STANDARD_PROLOGUE + "think");
    EXPECT_EQ(fs::listFiles(state().PATHTHEME), std::vector<Bytes>{"T.EXQ"})
        << "pictures are not left on disk";

    f.run.selectRow(1);
    ASSERT_TRUE(f.run.CLICKBIL());
    EXPECT_FALSE(d.editVisible);
    // With no text beside it the picture moves from column 3 to column 1.
    EXPECT_EQ(d.imageColumn, 1);
    EXPECT_TRUE(d.buttonsVisible);
    EXPECT_FALSE(d.ButHintVisible);
    // A copy, because closing the question empties d.soundFile while the path is still needed to
    // see that the file is gone.
    const Bytes sound = d.soundFile; // a file of the run's own naming, with the entry's ending
    // in the user's private folder of this process, never in THEME, which may be read-only or shared
    const QString scratch = privatefolder::scratch();
    EXPECT_EQ(QFileInfo(fs::resolve(sound)).path(), scratch);
    EXPECT_TRUE(scratch.startsWith(f.dir.runtimeFolder() + QStringLiteral("/"))) << scratch.toStdString();
    EXPECT_TRUE(privatefolder::isPrivate(scratch));
    EXPECT_TRUE(privatefolder::isPrivate(QFileInfo(scratch).path()));
    EXPECT_EQ(fs::listFiles(state().PATHTHEME), std::vector<Bytes>{"T.EXQ"});
    EXPECT_EQ(sound.substr(sound.size() - 4), ".wav");
    EXPECT_EQ(fs::readFile(sound), "RIFF");
    f.run.selectRow(2); // closing removes the player and its file
    EXPECT_FALSE(fs::fileExists(sound));
    EXPECT_TRUE(d.soundFile.empty());
    EXPECT_EQ(d.Edit1, f.run.ctitv);

    ASSERT_TRUE(f.run.CLICKBIL()); // the sound mark "../exmc.ini"
    // Checked once with the question open and again after it closes, since closing deletes the
    // sound's file and must not reach the settings.
    EXPECT_EQ(fs::readFile(state().PATHAPP + "/exmc.ini"), "the real settings stay");
    f.run.selectRow(3);
    EXPECT_EQ(fs::readFile(state().PATHAPP + "/exmc.ini"), "the real settings stay");
    EXPECT_EQ(fs::listFiles(state().PATHTHEME), std::vector<Bytes>{"T.EXQ"});
}

TEST(TestRun, TheFocusFollowsRefusalsAnswersAndTheHint) {
    Fixture f;
    settings().AINITEST[7] = 1;
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:T:2:0 TITLE>\\par " +
                      question(1, cp("SМосква"), "<HINT:think HINT>\\par ") + question(2, "01");
    f.package("T", doc);
    f.run.TESTER();
    TestRun& r = f.run;
    // The steps share one run and build on each other, so their order matters: the answer needs
    // the question opened before it, and the stop needs the test still running.
    struct Step {
        const char* what;
        std::function<void()> act;
        Focus focus;
    } steps[] = {
        {"name missing", [&] { r.STARTTEMA("  ", 1); }, Focus::txtFIO},
        {"no test chosen", [&] { r.STARTTEMA("A", 0); }, Focus::cboTema},
        {"started", [&] { r.STARTTEMA("A", 1); }, Focus::Grid1},
        {"typed question opened", [&] { r.CLICKBIL(); }, Focus::txtDV},
        {"empty answer",
         [&] {
             r.OTREADY(AnswerInput{"   ", {}});
         },
         Focus::txtDV},
        {"hint closed", [&] { r.hintClosed(); }, Focus::Check1},
        {"answered",
         [&] {
             r.OTREADY(AnswerInput{cp("москва"), {}});
         },
         Focus::Grid1},
        {"choice question opened", [&] { r.selectRow(1), r.CLICKBIL(); }, Focus::Keep},
        {"no choice made",
         [&] {
             r.OTREADY(AnswerInput{"", {}});
         },
         Focus::Keep},
        {"stopped", [&] { f.prompter.answers.push_back(1), r.ENDTEMA(0); }, Focus::txtFIO},
    };
    for (const Step& s : steps) {
        s.act();
        // takeFocus returns the pending request and clears it. The second call also makes sure
        // that nothing left over from this step can pass for the result of the next one.
        EXPECT_EQ(r.takeFocus(), s.focus) << s.what;
        EXPECT_EQ(r.takeFocus(), Focus::Keep) << s.what << ": a request is taken once";
    }
}

TEST(TestRun, TheSoundIsReleasedBeforeItsFileIsDeleted) {
    Fixture f;
    f.package("T",
              STANDARD_PROLOGUE + "<TITLE:T:2:0 TITLE>\\par " +
                  question(1, "1", "<WAVE:snd.wav WAVE>\\par ") + question(2, "1"),
              {{"snd.wav", "RIFF"}});
    std::vector<bool> existed;
    std::vector<Bytes> files;
    // Called while display.soundFile still names the file. A player may hold the file open, and
    // some systems refuse to delete an open file, so the release has to come first.
    f.run.releaseSound = [&] {
        files.push_back(f.run.display.soundFile);
        existed.push_back(fs::fileExists(f.run.display.soundFile));
    };
    f.start(); // TESTER keeps the window's hook
    ASSERT_TRUE(f.run.CLICKBIL());
    f.run.selectRow(1); // closing the question releases the player, then deletes the file
    f.run.selectRow(0);
    ASSERT_TRUE(f.run.CLICKBIL());
    f.prompter.answers.push_back(1);
    EXPECT_TRUE(f.run.ENDTEMA(0));
    // Two entries mean one call for each way a sound question closes, by moving to another row and
    // by ending the test. Both being true shows that the file was still there at each call.
    EXPECT_EQ(existed, (std::vector<bool>{true, true}));
    for (const Bytes& file : files)
        EXPECT_FALSE(fs::fileExists(file)) << file;
}

// Read in the background (the testing window), a question's media arrive in the event loop as files of the
// run's own; media that arrive after their question has closed are dropped with their files.
TEST(TestRun, MediaReadInTheBackgroundArriveLaterAndLateOnesLeaveNoFile) {
    // QCoreApplication keeps references to argc and argv, so these must outlive it. It is built
    // before the Fixture, so that an application exists for as long as the run does.
    int argc = 1;
    char program[] = "testing_test";
    char* argv[] = {program, nullptr};
    QCoreApplication app(argc, argv);
    Fixture f;
    f.package("T",
              STANDARD_PROLOGUE + "<TITLE:T:2:0 TITLE>\\par " +
                  question(1, "1", "<PICT:pic.bmp PICT>\\par <WAVE:snd.wav WAVE>\\par ") + question(2, "1"),
              {{"pic.bmp", "BM-bytes"}, {"snd.wav", "RIFF"}});
    int loaded = 0;
    // Set before start, like the window does it. The callback counts the loads that reached an
    // open question.
    f.run.loadMediaInBackground([&] { ++loaded; });
    f.start();
    const TestDisplay& d = f.run.display;
    // The first wait lets the reading finish, processEvents delivers the results to the run on
    // this thread, and the second wait covers file removals that this delivery sends to the pool.
    // Leaving out a step would make the file checks below depend on timing.
    const auto settle = [&] { // loads arrive, files are removed
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
    };
    // QDir::Hidden is needed because names that begin with a dot are otherwise skipped on Unix,
    // and a file left behind would go unnoticed.
    const auto extracted = [] {
        return QDir(privatefolder::scratch()).entryList(QDir::Files | QDir::Hidden);
    };

    ASSERT_TRUE(f.run.CLICKBIL());
    // Results arrive through the event loop, which does not run before settle, so the load is
    // still pending here however fast the reading was.
    EXPECT_TRUE(f.run.mediaPending());
    EXPECT_TRUE(d.imageVisible) << "the layout does not wait for the media";
    settle();
    EXPECT_FALSE(f.run.mediaPending());
    EXPECT_EQ(loaded, 1);
    // In this mode the display gets the name of a file in pictureFile and the byte field stays
    // empty, unlike a run without background loading.
    EXPECT_TRUE(d.picture.empty());
    EXPECT_EQ(fs::readFile(d.pictureFile), "BM-bytes");
    EXPECT_EQ(d.pictureFile.substr(d.pictureFile.size() - 4), ".bmp");
    EXPECT_EQ(QFileInfo(fs::resolve(d.pictureFile)).path(), privatefolder::scratch());
    EXPECT_EQ(fs::readFile(d.soundFile), "RIFF");
    const Bytes picture = d.pictureFile, sound = d.soundFile;
    f.run.selectRow(1); // closing the question deletes both files
    settle();
    EXPECT_FALSE(fs::fileExists(picture));
    EXPECT_FALSE(fs::fileExists(sound));
    EXPECT_TRUE(d.pictureFile.empty() && d.soundFile.empty());

    // The two ways a question can close before its media arrive: moving to another row, then
    // ending the test. The order is fixed, as no question can be opened after the end.
    for (const bool end : {false, true}) {
        f.run.selectRow(0);
        ASSERT_TRUE(f.run.CLICKBIL());
        if (end) {
            f.prompter.answers.push_back(1);
            EXPECT_TRUE(f.run.ENDTEMA(0));
        } else {
            f.run.selectRow(1); // closed before its media arrive
        }
        settle();
        // Still 1 from the first opening: media that come too late do not call the callback, so
        // the window is never told of files that are already dropped.
        EXPECT_EQ(loaded, 1) << end;
        EXPECT_TRUE(d.pictureFile.empty() && d.soundFile.empty()) << end;
        EXPECT_TRUE(extracted().isEmpty()) << extracted().join(QLatin1Char(' ')).toStdString();
    }
}

// What a crashed copy left in its extraction folder goes at the next start; the folders of copies that run
// stay.
TEST(TestRun, ExtractedFilesOfACrashedCopyAreClearedAtTheNextStart) {
    ProgramFolder dir;
    // Each process has a folder of its own below this one, named by its process number, so the
    // parent is where the folders of other copies lie.
    const QString base = QFileInfo(privatefolder::scratch()).path();
    ASSERT_TRUE(base.endsWith(QStringLiteral("/examica-media"))) << base.toStdString();
    const QString own = privatefolder::scratch();
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(own + QStringLiteral("/.exmc-playing.wav")).open(QIODevice::WriteOnly);
    const QString crashed = base + QStringLiteral("/999999999"); // no such process
    QDir().mkpath(crashed);
    QFile(crashed + QStringLiteral("/.exmc-left.wav")).open(QIODevice::WriteOnly);
    QFile(base + QStringLiteral("/stray")).open(QIODevice::WriteOnly);
    privatefolder::clearLeftScratch();
    EXPECT_FALSE(QFileInfo::exists(crashed));
    // Plain files directly in the base go too, as they belong to no running process.
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/stray")));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/.exmc-playing.wav"))) << "this copy runs";
}

TEST(Protocol, PlaceholdersRowsAndTheInsertionPoint) {
    ProgramFolder dir;
    settings() = defaultSettings("x");
    settings().AINITEST[2] = 3;
    settings().AINITEST[5] = 2;
    ProtocolData data;
    data.name = cp("СИДОРОВ");
    data.title = cp("Физика");
    data.questions = 3;
    data.minutes = 20;
    data.TIME1 = "09:30:05";
    data.TIME2 = "09:41:59";
    data.date = QDate(2026, 12, 15);
    data.records.resize(3);
    // The second value is the question's number in the package, and the last number the seconds it
    // was open. Both answers appear in one column, joined by a blank and filled up to 20
    // characters: 010000 010100 and seven blanks.
    data.records[0] = {2, 3, "", "", "", "010100", 2, "010000", "010100", "", 17, ""};
    // The answer is longer than its column and is cut to 20 characters, so the columns after it
    // stay in line.
    data.records[1] = {1, 1, "", "", "", "SX", 1, cp("ОЧЕНЬ ДЛИННЫЙ ОТВЕТ НА ВОПРОС"), "", "", 4, ""};
    data.records[2] = {0, 2, "", "", "", "1", 0, "", "", "", 0, ""};

    // The count stands right-aligned in ten places, which with the blank of the template makes ten
    // blanks before the 1.
    EXPECT_EQ(fillProtocol(cp("ФИО_ К_ПР"), data), cp("СИДОРОВ          1"));
    EXPECT_EQ(
        fillProtocol(cp("ДАТА_|ТЕМА_|К_ВОПР|В_ТЕСТ|В_НАЧ|В_КОН|К_НПР|К_БО|ИНДИК_|ПОПЫТ_|ТАЙМЕР_"), data),
        cp("15.12.2026|Физика|  3| 20|09:30|09:41|         1|         1|C разбивкой правильно - неправильно| "
           "2|Отключено"));
    // rows: the marker goes with the "\par" after it; rows after the first start with a blank
    EXPECT_EQ(fillProtocol(cp("A\\par !!Н_ТЕСТ|Н_ТЕМА|ОТВЕТ_1|К_ПО|ОТВЕТ_2|В_ВОПР!!\\par B"), data),
              cp("A\\par        1|       3|Верно   |    2|010000 010100       |  17\\par") +
                  cp("        2|       1|Неверно |    1|ОЧЕНЬ ДЛИННЫЙ ОТВЕТ |   4\\par") +
                  cp("        3|       2|Пропущен|    0|                    |   0\\par B"));
    // no "\par" after the marker: the last row's own "\par" goes with it
    EXPECT_EQ(fillProtocol(cp("[!!Н_ТЕСТ!!\\pard]"), data),
              cp("[       1\\par        2\\par        3\\pard]"));
    EXPECT_EQ(fillProtocol("no markers", data), "no markers");
    // a single marker: empty rows; the last row's mark goes with the marker
    EXPECT_EQ(fillProtocol("a !! b", data), "a \\par \\par  b");
    // a placeholder split by a control word is not one
    EXPECT_EQ(fillProtocol(cp("{\\b ФИ}О_"), data), cp("{\\b ФИ}О_"));
}

// Braces of an RTF text balance, counting only those that no backslash escapes.
bool bracesBalance(const Bytes& rtf) {
    // The order of braces counts as well as their number: a closing brace before its opening one
    // takes depth below zero and fails at once, even if the totals agree. Skipping the character
    // after a backslash keeps escaped braces and escaped backslashes out of the count.
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\')
            ++i;
        else if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

TEST(Protocol, MarkersThatOverlapOrStandAloneGiveOneRowEach) {
    ProgramFolder dir;
    settings() = defaultSettings("x");
    ProtocolData data;
    data.records.resize(2);
    // The other fields stay at their defaults; the two numbers 4 and 9 are enough to tell the rows
    // apart.
    data.records[0].numberInPackage = 4;
    data.records[1].numberInPackage = 9;
    struct Case {
        const char* tmpl;
        const char* filled;
    } cases[] = {
        // "!!!" holds one usable marker: empty rows at its place, the third "!" stays text
        {"{\\rtf1 a!!!b}", "{\\rtf1 a\\par !b}"},
        {"{\\rtf1 a\\par !!!\\par b}", "{\\rtf1 a\\par \\par !\\par b}"},
        // four and five: the closing marker follows the opening one
        {"{\\rtf1 a!!!!b}", "{\\rtf1 a\\par b}"},
        {"{\\rtf1 a!!!!!\\par b}", "{\\rtf1 a!\\par !\\par b}"},
        {"{\\rtf1 a!!Н_ТЕМА!!!\\par b}", "{\\rtf1 a       4!\\par        9!\\par b}"},
    };
    for (const Case& c : cases) {
        // The passage runs from the first marker to the last one that does not overlap it. Five
        // signs leave the middle one as the passage, so it is printed once for each of the two
        // records; three signs after a placeholder leave one in the passage, giving 4! and 9!.
        const Bytes filled = fillProtocol(cp(c.tmpl), data);
        EXPECT_EQ(filled, cp(c.filled)) << c.tmpl;
        EXPECT_TRUE(bracesBalance(filled)) << c.tmpl;
    }
    // Three signs cannot hold two separate markers, so there is no passage: SUBDETAL gives a bare
    // row end and DELDETAL returns the text unchanged.
    EXPECT_EQ(SUBDETAL("x!!!y"), "\\par");
    EXPECT_EQ(DELDETAL("x!!!y"), "x!!!y");
}

TEST(Protocol, LearnerTextIsEscapedAndCannotMoveThePassage) {
    ProgramFolder dir;
    settings() = defaultSettings("x");
    ProtocolData data;
    // Holds what could upset the filling: braces, a row marker, a backslash and the name of a
    // placeholder. The result must still show ДАТА_ as typed, so inserted text is not searched for
    // placeholders again.
    data.name = cp("ИВАНОВ {!!} \\ ДАТА_");
    data.title = cp("Тема {1}");
    data.date = QDate(2026, 12, 15);
    data.records.resize(2);
    data.records[0] = {1, 1, "", "", "", "SX", 1, "}}} \\PAR OK", "", "", 4, ""};
    data.records[1] = {2, 2, "", "", "", "SY", 1, cp("ОТВЕТ !!"), "", "", 3, ""};
    const Bytes tmpl = cp("{\\rtf1 ФИО_|ТЕМА_\\par !!Н_ТЕСТ ОТВЕТ_2!!\\par END}");
    const Bytes filled = fillProtocol(tmpl, data);
    // Columns are filled up before escaping. The first answer has 11 characters and gets 9 blanks
    // to make 20, and only then do its braces and backslash get a backslash each; counting after
    // escaping would shift the columns.
    EXPECT_EQ(filled, cp("{\\rtf1 ИВАНОВ \\{!!\\} \\\\ ДАТА_|Тема \\{1\\}\\par        1 \\}\\}\\} \\\\PAR OK         "
                         "\\par        2 ОТВЕТ !!            \\par END}"));
    EXPECT_TRUE(bracesBalance(filled));
    // ordinary text keeps its bytes
    data.name = cp("ПЕТРОВ П.П. (7-А), №5; 100%");
    EXPECT_EQ(fillProtocol(cp("ФИО_"), data), data.name);

    // LibreOffice reads every row of such a protocol
    data.name = cp("ИВАНОВ {!!} \\");
    const Bytes full = cp("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}\\f0 ФИО_\\par !!Н_ТЕСТ "
                          "ОТВЕТ_2!!\\par END\\par}");
    dir.write("p.rtf", fillProtocol(full, data));
    // Reading the file back undoes the escaping, so the text must appear as the learner typed it.
    // Finding END shows that no brace from an answer closed the document before its end.
    const QString text = libreOfficeText(dir.qpath() + QStringLiteral("/p.rtf"));
    EXPECT_TRUE(text.contains(u("ИВАНОВ {!!} \\"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("1 }}} \\PAR OK"))) << text.toStdString();
    EXPECT_TRUE(text.contains(u("2 ОТВЕТ !!"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("END"))) << text.toStdString();
}

TEST(Protocol, FilesAreNumberedNeverLostAndStayInTheResultsFolder) {
    ProgramFolder dir;
    settings() = defaultSettings("x");
    for (const Bytes& d : {state().PATHUSER, state().PATHTHEME})
        fs::makeDir(d);
    dir.write("prtr1.rtf", cp("{\\rtf1 ФИО_}"));
    ScriptedPrompter prompter;
    ProtocolData data;
    data.name = cp("ПЕТРОВ П.П.");
    data.date = QDate(2026, 1, 1);
    const Bytes tpl = protocolTemplatePath(1);
    EXPECT_EQ(tpl, state().PATHAPP + "/prtr1.rtf");
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(PROTOCOL(tpl, data, prompter),
                  state().PATHUSER + cp("ПЕТРОВ П.П._") + std::to_string(k) + ".rtf");
    // A gap in the numbering is filled first: with 1 and 3 present the next file is 2, not 4.
    fs::removeFile(state().PATHUSER + cp("ПЕТРОВ П.П._2.rtf"));
    EXPECT_EQ(PROTOCOL(tpl, data, prompter), state().PATHUSER + cp("ПЕТРОВ П.П._2.rtf"));
    EXPECT_EQ(fs::readFile(state().PATHUSER + cp("ПЕТРОВ П.П._2.rtf")), cp("{\\rtf1 ПЕТРОВ П.П.}"));

    // Fills the numbers up to 99 so that the next protocol needs three digits. The contents "old"
    // show afterwards that no existing file was overwritten.
    for (int k = 4; k <= 99; ++k)
        dir.write(Bytes("STD/") + cp("ПЕТРОВ П.П._") + std::to_string(k) + ".rtf", "old");
    EXPECT_EQ(PROTOCOL(tpl, data, prompter), state().PATHUSER + cp("ПЕТРОВ П.П._100.rtf"));
    EXPECT_EQ(fs::readFile(state().PATHUSER + cp("ПЕТРОВ П.П._99.rtf")), "old");

    settings().AINIPROT[3] = 1;
    data.name = "../../EVIL/X";
    const Bytes evil = PROTOCOL(tpl, data, prompter);
    // Each slash becomes an underscore, and so does a dot at the start or straight after a slash.
    // The result is one plain file name that cannot lead out of the results folder.
    EXPECT_EQ(evil, state().PATHUSER + "_.__._EVIL_X_1.rtf");
    EXPECT_TRUE(fs::isReadOnly(evil));
    EXPECT_EQ(protocolFileName(cp("Иван\tПетров")), cp("Иван_Петров"));
    EXPECT_EQ(protocolFileName(".."), "_.");

    // With no template there is no protocol: the result is an empty path, and the learner's side
    // is told by a message.
    EXPECT_EQ(PROTOCOL(protocolTemplatePath(7), data, prompter), "");
    EXPECT_EQ(prompter.last(), cp("Файл шаблона протокола не найден !"));
}

// The formatting an editor puts around the letters of the header, a key or a media name is no part of them:
// the title, the keys and the entries of a package are the letters alone.
TEST(TestRun, KeysTitlesAndMediaNamesAreTheLettersWithoutFormatting) {
    Fixture f;
    // The formatting is put in the awkward places: in front of the title and behind it, in the
    // middle of a key, around part of a file name and between the marks of an option key.
    const Bytes doc = STANDARD_PROLOGUE + "<TITLE:\\f0 \\'c3\\'e5\\'ee\\f1 :3:0 TITLE>\\par " +
                      question(1, "S\\f1 \\'e2\\'ee\\b \\'e4\\'e0\\b0", "<PICT:{\\b p}.bmp PICT>") +
                      question(2, "\\f2 0101\\f0 00", "<WAVE:\\f1 s.wav\\f0  WAVE>") +
                      question(3, "N\\i 7\\i0");
    f.package("GEO", RTF2TXT(doc), {{"p.bmp", "BM"}, {"s.wav", "RIFF"}});
    f.start();
    EXPECT_EQ(f.run.ATEMA.title, cp("Гео"));
    ASSERT_EQ(f.run.AUSER.size(), 3u);
    EXPECT_EQ(f.run.AUSER[0].answerKey, cp("Sвода"));
    EXPECT_EQ(f.run.AUSER[0].pictureEntry, "p.bmp");
    EXPECT_EQ(f.run.AUSER[1].answerKey, "010100");
    EXPECT_EQ(f.run.AUSER[1].soundEntry, "s.wav");
    EXPECT_EQ(f.run.AUSER[2].answerKey, "N7");
    // The record's key is the bare letters, so the plain word typed by the learner matches and
    // gives status 2, right.
    EXPECT_TRUE(f.answerRow(0, cp("вода")));
    EXPECT_EQ(f.run.AUSER[0].status, 2);
}
