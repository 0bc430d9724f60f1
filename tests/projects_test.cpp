/*
 * Checks the life of a project document on disk: it is listed with its header, created, copied,
 * deleted and previewed question by question. Each test builds a temporary program folder, calls
 * the authoring functions on the paths held in the shared application state, and compares the
 * returned values and the files left behind. A scripted prompter stands in for the dialogs: it
 * supplies the answers queued in it and records the messages shown, so refusals can be checked by
 * their text. Bad input is expected to come back as an error text, an empty path or a status.
 */
#include "support.h"

#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/preview.h"
#include "authoring/project_files.h"
#include "authoring/project_list.h"

using namespace examica;
using namespace examica::test;

namespace {

// Builds the start of an RTF project around the fields, which are title, number of questions and
// minutes, separated by colons.
Bytes header(const Bytes& fields) {
    return STANDARD_PROLOGUE + "<TITLE:" + fields + " TITLE>\\par ";
}

} // namespace

TEST(ProjectList, ListsDocumentsSortedWithTheirHeadersOrFaults) {
    ProgramFolder dir;
    // The mixed case of the names matters: the list shows them in upper case and sorted, so b.rtf
    // comes out as B.RTF after A.RTF.
    dir.write("PROJECT/b.rtf", header(cp("Два:2:10")));
    dir.write("PROJECT/C.Txt", "<TITLE:Plain:5:0 TITLE>\r\n");
    dir.write("PROJECT/A.RTF", header("no count:0:5"));
    // Four fields instead of three. Which one is the title cannot be told, so the entry gets the
    // default title "TITLE" and an error.
    dir.write("PROJECT/D.RTF", header("a:b:1:2"));
    // The header itself is valid, but 1100 blanks push it past the first kilobyte, where the list
    // looks for it, so it counts as a faulty header.
    dir.write("PROJECT/E.RTF", Bytes(1100, ' ') + "<TITLE:Late:1:1 TITLE>");
    // A title written as RTF escapes must come out as the letters they stand for.
    dir.write("PROJECT/F.RTF", header("\\'d2\\'e5\\'f1\\'f2:1:0"));
    // This document and the log below must not appear in the list: one has another extension, the
    // other is no project.
    dir.write("PROJECT/PHYS.DOC", header("Doc:1:1"));
    dir.write("PROJECT/exmc.log", "protocol");
    const ProjectList list = STARTGEN();
    // The position is the entry's line in a fully opened tree counted from 1, where each project
    // takes one line and each of its questions another. B.RTF at 2 with 2 questions puts C.TXT at
    // 2 + 1 + 2 = 5, and its 5 questions put D.RTF at 5 + 1 + 5 = 11. Faulty entries have no
    // questions and take one line each.
    struct Row {
        Bytes node, title, error;
        int questions, position;
    };
    const std::vector<Row> expected = {
        {"A.RTF", "TITLE", cp("Количество вопросов в заголовке файла =0"), 0, 1},
        {"B.RTF", cp("Два"), "", 2, 2},
        {"C.TXT", "Plain", "", 5, 5},
        {"D.RTF", "TITLE", cp("Неверное число параметров в заголовке файла"), 0, 11},
        {"E.RTF", "TITLE", cp("Ошибка заголовка файла"), 0, 12},
        {"F.RTF", cp("Тест"), "", 1, 13},
    };
    // Stops here on a wrong count, because the loop below indexes both lists by the same number.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(nodeText(list[i]), expected[i].node);
        EXPECT_EQ(list[i].title, expected[i].title) << expected[i].node;
        EXPECT_EQ(list[i].error, expected[i].error) << expected[i].node;
        EXPECT_EQ(list[i].questions, expected[i].questions) << expected[i].node;
        EXPECT_EQ(list[i].treePosition, expected[i].position) << expected[i].node;
    }
    EXPECT_EQ(list[1].path, state().PATHPROJECT + "B.RTF");
    EXPECT_EQ(list[1].minutes, 10);
}

// Both counts go up to 999. Minutes may be 0, while 0 questions has an error text of its own. The
// value 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits, so the bounds must
// hold for the number as written.
TEST(ProjectList, HeaderCountsAreWholeNumbersWithinBounds) {
    struct Case {
        const char* fields;
        const char* error;
        int questions, minutes;
    } cases[] = {
        {"T:1:0", "", 1, 0},
        {"T:999:999", "", 999, 999},
        {"T: 7abc:5x", "", 7, 5}, // reading stops where the number ends
        {"T:0:5", "Количество вопросов в заголовке файла =0", 0, 0},
        {"T:-3:5", "Ошибка заголовка файла", 0, 0},
        {"T:1000:5", "Ошибка заголовка файла", 0, 0},
        {"T:99999999999:5", "Ошибка заголовка файла", 0, 0},
        {"T:2.5:5", "Ошибка заголовка файла", 0, 0},
        {"T:3:-1", "Ошибка заголовка файла", 0, 0},
        {"T:3:4294967297", "Ошибка заголовка файла", 0, 0},
        {"T:3:1.5", "Ошибка заголовка файла", 0, 0},
    };
    for (const Case& c : cases) {
        // A new program folder for each case, so the list holds this case's document alone.
        ProgramFolder dir;
        dir.write("PROJECT/P.RTF", header(c.fields) + "<QUE1:1 QUE1>");
        const ProjectList list = STARTGEN();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].error, cp(c.error)) << c.fields;
        // An error clears both counts, even the one that was valid: "T:3:-1" gives 0 questions,
        // not 3.
        EXPECT_EQ(list[0].questions, c.questions) << c.fields;
        EXPECT_EQ(list[0].minutes, c.minutes) << c.fields;
        if (*c.error) {
            // a faulty header is never compiled into a package
            ScriptedPrompter prompter;
            EXPECT_EQ(APPLP(list[0], prompter, QDateTime::currentDateTime()).outcome,
                      CompileResult::FaultyHeader)
                << c.fields;
            EXPECT_FALSE(fs::fileExists(state().PATHTHEME + "P.EXQ")) << c.fields;
        }
    }
}

// An empty folder still gives one entry, so code that shows the list always has a line to show.
// The entry carries no questions and is told from a project by isPlaceholder.
TEST(ProjectList, EmptyFolderGivesThePlaceholder) {
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    const ProjectList list = STARTGEN();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(isPlaceholder(list[0]));
    EXPECT_EQ(nodeText(list[0]), cp("Пусто"));
    EXPECT_EQ(list[0].questions, 0);
    // Question numbers are padded on the left to three characters. The preview is given its
    // question number in this same form.
    EXPECT_EQ(questionItemText(0), "  0");
}

TEST(ProjectList, TreePositionsMapToEntries) {
    ProjectList list(3);
    list[0].questions = 2;
    list[1].questions = 0;
    list[2].questions = 5;
    for (size_t i = 0; i < 3; ++i)
        list[i].path = "P" + std::to_string(i);
    // With 2, 0 and 5 questions the positions are 1, then 1 + 1 + 2 = 4, then 4 + 1 + 0 = 5.
    assignTreePositions(list);
    EXPECT_EQ(list[0].treePosition, 1);
    EXPECT_EQ(list[1].treePosition, 4);
    EXPECT_EQ(list[2].treePosition, 5);
    for (const auto& [value, entry] :
         std::vector<std::pair<int, int>>{{1, 1}, {3, 1}, {4, 2}, {5, 3}, {9, 3}, {99, 3}})
        EXPECT_EQ(entryForTreeValue(list, value), entry) << value;
    EXPECT_EQ(treeValueForPath(list, "P2"), 5);
    // Blanks around the path are ignored in the search.
    EXPECT_EQ(treeValueForPath(list, " P1 "), 4);
    EXPECT_EQ(questionItemText(7), "  7");
}

TEST(ProjectFiles, NewProjectFromTheTemplateWithRefusals) {
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    ScriptedPrompter prompter;
    // Returns the path of the new document, or an empty string when it refuses. The name and the
    // title are both trimmed before use.
    const Bytes path = SAVENEW(" NAME ", cp("  Тема  "), 3, 0, "-", prompter);
    ASSERT_EQ(path, state().PATHPROJECT + "NAME.RTF");
    EXPECT_EQ(fs::readFile(path), newProjectTemplate(cp("Тема"), 3, 0, "-"));
    const ProjectList list = STARTGEN();
    EXPECT_EQ(list[0].title, cp("Тема"));
    EXPECT_EQ(list[0].questions, 3);

    // The cases share one folder and depend on the project created above: "NAME" is refused
    // because that file now exists. The names with a slash or dots could lead out of the project
    // folder.
    struct Case {
        Bytes name, title, message;
    } refusals[] = {
        {" ", "T", cp("Отсутствует наименованиее файла !")},
        {"X", "   ", cp("Отсутствует наименованиее темы !")},
        {"NAME", "T", state().PATHPROJECT + cp("NAME.RTF уже существует !")},
        {"../OUT", "T", cp("Недопустимое имя файла проекта:")},
        {"A/B", "T", cp("Недопустимое имя файла проекта:")},
        {"..", "T", cp("Недопустимое имя файла проекта:")},
        {"A\tB", "T", cp("Недопустимое имя файла проекта:")},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(SAVENEW(c.name, c.title, 1, 0, "-", prompter), "") << c.name;
        // Only the first line of the latest message is compared, as a message may have more lines
        // after it.
        EXPECT_EQ(prompter.shown.back().front(), c.message) << c.name;
    }
    // A name such as "../OUT" would have put its file here, one level above the projects. Only
    // files are listed, so the PROJECT folder does not count.
    EXPECT_EQ(fs::listFiles(dir.path()), std::vector<Bytes>{});
    EXPECT_EQ(fs::listFiles(state().PATHPROJECT), std::vector<Bytes>{"NAME.RTF"});

    // A title with ":" would make a header the list cannot read: it is refused before anything is written.
    EXPECT_EQ(SAVENEW("COLON", "a:b", 1, 0, "", prompter), "");
    EXPECT_EQ(prompter.shown.back(),
              std::vector<Bytes>{cp("Наименование темы не может содержать символ \":\" !")});
    EXPECT_FALSE(fs::fileExists(state().PATHPROJECT + "COLON.RTF"));
}

TEST(ProjectFiles, DeleteAndCopyKeepPackagesAndStayInTheFolder) {
    ProgramFolder dir;
    // PHYS has a media folder and a compiled package, while PLAIN.TXT has neither. The log must
    // survive everything done to the projects beside it.
    dir.write("PROJECT/PHYS.RTF", header("Physics:1:0"));
    dir.write("PROJECT/PHYS/a.bmp", "a");
    dir.write("PROJECT/PHYS/b.wav", "b");
    dir.write("PROJECT/PLAIN.TXT", "<TITLE:P:1:0 TITLE>");
    dir.write("THEME/PHYS.EXQ", "package");
    dir.write("PROJECT/exmc.log", "log");
    ScriptedPrompter prompter;

    // copying
    Bytes copy = SAVECOPY(state().PATHPROJECT + "PHYS.RTF", "PHYS2", prompter);
    ASSERT_EQ(copy, state().PATHPROJECT + "PHYS2.RTF");
    EXPECT_EQ(fs::readFile(copy), header("Physics:1:0"));
    // The media folder is copied under the new project's name, since a document finds its media in
    // the folder that bears its own name.
    EXPECT_EQ(fs::listFiles(state().PATHPROJECT + "PHYS2/"), (std::vector<Bytes>{"a.bmp", "b.wav"}));
    // The same copy again: the existing project is not overwritten, and the empty path tells the
    // caller so.
    EXPECT_EQ(SAVECOPY(state().PATHPROJECT + "PHYS.RTF", "PHYS2", prompter), "");
    EXPECT_EQ(prompter.last(), state().PATHPROJECT + cp("PHYS2.RTF уже существует !"));
    EXPECT_EQ(SAVECOPY(state().PATHPROJECT + "PHYS.RTF", "../../evil", prompter), "");
    EXPECT_EQ(SAVECOPY(state().PATHPROJECT + "PHYS.RTF", "  ", prompter), "");
    EXPECT_EQ(prompter.last(), cp("Отсутствует наименованиее файла !"));
    // The copy keeps the extension of its source, and it gets a media folder even though the
    // source had none.
    copy = SAVECOPY(state().PATHPROJECT + "PLAIN.TXT", "P2", prompter);
    EXPECT_EQ(copy, state().PATHPROJECT + "P2.TXT");
    EXPECT_TRUE(fs::dirExists(state().PATHPROJECT + "P2/"));

    // deleting: cancel changes nothing, continue removes the document and media, never the package
    ProjectEntry phys = TESTTITLE(state().PATHPROJECT + "PHYS.RTF");
    // The first deletion takes answer 2, which cancels, and the second takes 1, which goes on.
    prompter.answers = {2, 1};
    EXPECT_FALSE(DELTEMA(phys, prompter));
    EXPECT_EQ(prompter.last(), cp("Удаление проекта PHYS"));
    EXPECT_TRUE(fs::fileExists(phys.path));
    EXPECT_TRUE(DELTEMA(phys, prompter));
    EXPECT_FALSE(fs::fileExists(phys.path));
    EXPECT_FALSE(fs::dirExists(state().PATHPROJECT + "PHYS/"));
    EXPECT_EQ(fs::readFile(state().PATHTHEME + "PHYS.EXQ"), "package");
    EXPECT_EQ(fs::readFile(state().PATHPROJECT + "exmc.log"), "log");

    ProjectEntry placeholder;
    placeholder.path = emptyProjectPath();
    prompter.answers = {1};
    // Refused even though the answer to go on is queued: the placeholder stands for no file.
    EXPECT_FALSE(DELTEMA(placeholder, prompter));
}

// Names with blanks around them are trimmed by the dialogs and refused where they are not (import): the list
// reads names trimmed, so " SP .RTF" would be a project nobody can open or delete. A project's recovery copy
// goes with it when it is deleted and stays behind when it is copied.
TEST(ProjectFiles, NamesAreTrimmedAndTheRecoveryCopyGoesWithItsProject) {
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    ScriptedPrompter prompter;
    // Only the blanks go, the letters keep their case on disk. The list further down shows the
    // same project as SP.RTF.
    ASSERT_EQ(SAVENEW(" sp ", "T", 1, 0, "-", prompter), state().PATHPROJECT + "sp.RTF");
    // A recovery copy is named after its document, with a dot in front and ".recovery" behind.
    dir.write("PROJECT/.sp.RTF.recovery", "unsaved text");
    struct Copy {
        const char* typed;
        const char* made;
    } copies[] = {{" copy1 ", "copy1.RTF"}, {"\tcopy2", "copy2.RTF"}, {"copy3  ", "copy3.RTF"}};
    for (const Copy& c : copies)
        EXPECT_EQ(SAVECOPY(state().PATHPROJECT + "sp.RTF", c.typed, prompter), state().PATHPROJECT + c.made)
            << c.typed;
    for (const char* refused : {" x", "x ", "x\t", "\nx"})
        EXPECT_FALSE(isAcceptableProjectName(refused)) << refused;
    // A blank inside a name is allowed; only those at either end are refused.
    EXPECT_TRUE(isAcceptableProjectName("x y"));
    std::vector<Bytes> listed;
    for (const ProjectEntry& e : STARTGEN()) {
        listed.push_back(fileNameOf(e.path));
        EXPECT_EQ(e.error, "") << e.path;
    }
    EXPECT_EQ(listed, (std::vector<Bytes>{"COPY1.RTF", "COPY2.RTF", "COPY3.RTF", "SP.RTF"}));
    for (const char* copy : {".copy1.RTF.recovery", ".copy2.RTF.recovery", ".copy3.RTF.recovery"})
        EXPECT_FALSE(fs::fileExists(state().PATHPROJECT + copy)) << copy;

    prompter.answers = {1};
    bool confirmed = false;
    // The flag reports what the user answered, while the return value reports whether the project
    // was deleted.
    EXPECT_TRUE(DELTEMA(TESTTITLE(state().PATHPROJECT + "sp.RTF"), prompter, &confirmed));
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(fs::fileExists(state().PATHPROJECT + ".sp.RTF.recovery"));
    // a project that cannot be deleted still counts as confirmed, so the window rebuilds its tree
    ProjectEntry gone;
    gone.path = state().PATHPROJECT + "GONE.RTF";
    // The first call is confirmed but finds no file to delete. The second is cancelled and must
    // set the flag back to false, as it still holds true from the call before.
    prompter.answers = {1, 2};
    EXPECT_FALSE(DELTEMA(gone, prompter, &confirmed));
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(DELTEMA(gone, prompter, &confirmed));
    EXPECT_FALSE(confirmed);
}

TEST(Preview, ShowsTextAndPictureOrReportsWhatIsMissing) {
    ProgramFolder dir;
    // The header announces five questions but only four follow, each a different case: text alone,
    // text with a picture, text with a picture that does not exist, and neither. The fifth is
    // there to be missed.
    const Bytes doc = header("T:5:0") + "<QUE1:010000\\par <TEXT:\\par \\par TEXT>\\par QUE1>" +
                      "<QUE2:S a\\par <PICT:pic.bmp PICT>\\par <TEXT:\\'e0 text TEXT>QUE2>" +
                      "<QUE3:S a\\par <PICT:gone.bmp PICT>\\par <TEXT:t TEXT>QUE3>" + "<QUE4:S a\\par QUE4>";
    dir.write("PROJECT/P.RTF", "\\lang1049 " + doc);
    // Two bytes are no readable bitmap, but the preview asks only whether the file exists.
    dir.write("PROJECT/P/pic.bmp", "BM");
    ProjectEntry e = TESTTITLE(state().PATHPROJECT + "P.RTF");
    ScriptedPrompter prompter;

    QuestionPreview q = PREQUE(e, "  1", prompter);
    EXPECT_EQ(q.status, QuestionPreview::Shown);
    EXPECT_EQ(q.text, "\\par \\par"); // no 30-character rule here
    // The language code written before the prologue in the file is not part of what the preview
    // returns.
    EXPECT_EQ(q.prologue, STANDARD_PROLOGUE);
    EXPECT_EQ(q.label, cp("Вопрос № 1"));

    q = PREQUE(e, "  2", prompter);
    EXPECT_TRUE(q.hasText() && q.hasPicture() && !q.pictureMissing);
    EXPECT_EQ(q.text, "\\'e0 text") << "shown unconverted";
    EXPECT_EQ(q.picturePath, state().PATHPROJECT + "P/pic.bmp");

    q = PREQUE(e, "  3", prompter);
    // A missing picture is reported but does not hide the question: the status stays Shown because
    // there is still text.
    EXPECT_TRUE(q.pictureMissing);
    EXPECT_EQ(q.status, QuestionPreview::Shown);
    EXPECT_EQ(prompter.last(), cp("Вопрос № 3 Отсутствует файл изображения."));

    q = PREQUE(e, "  4", prompter);
    // A question that is present but has neither text nor picture is told apart from one that is
    // not in the document at all.
    EXPECT_EQ(q.status, QuestionPreview::NoContent);
    EXPECT_EQ(prompter.last(), cp("Вопрос № 4 Отсутствует содержание вопроса !"));

    q = PREQUE(e, "  5", prompter);
    EXPECT_EQ(q.status, QuestionPreview::Missing);
    EXPECT_EQ(prompter.last(), cp("Вопрос № 5 Отсутствует вопрос ! "));
}
