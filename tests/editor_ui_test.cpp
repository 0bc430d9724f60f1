// The project editor's windows: the editor, character formatting, find and the media library, driven as a
// teacher drives them, with message boxes, the file dialog and the colour dialog answered through seams.
#include "gui_support.h"
#include "libreoffice.h"
#include "process_support.h"

#include "app/ui/dialogs.h"
#include "archive/archive.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/project_list.h"
#include "editor/editor_files.h"
#include "editor/rtf_reader.h"
#include "editor/ui/editor_window.h"
#include "editor/ui/media_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <QDate>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Runs the real editor window and the dialogs it opens with simulated keys and clicks, then reads
// back the text, the character formats, the toolbar and the files on disk. Widgets are found by
// object name, and projects live in a ProgramFolder made for the test. Answers to message boxes
// and to the file and colour dialogs are queued, so each has to be pushed before the action that
// asks for it. A modal window blocks the call that opens it; its checks therefore sit in a
// WhenModal handler created beforehand, and ok() is tested once the call has returned.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace examica;
using namespace examica::test;

namespace {

// The demo project in a program folder of its own: PROJECT/DEMO.RTF and its media folder.
struct DemoProject {
    // Members are built before the constructor body runs, so the program folder is already in
    // place when the body asks state() for its paths. Being first, it is also destroyed last.
    ProgramFolder dir;
    // Full path of the document in code page 1251 bytes, as the editor and the fs functions take
    // it; from1251 turns it into a QString for comparing with what the window shows.
    Bytes doc;
    Bytes title;
    DemoProject() {
        fs::makeDir(state().PATHPROJECT);
        fs::makeDir(state().PATHTHEME);
        doc = state().PATHPROJECT + "DEMO.RTF";
        QFile::copy(QStringLiteral(EXAMICA_DEMO_DOCUMENT), fs::resolve(doc));
        // QFile::copy carries the source's permissions over, so a read-only demo document would
        // give a copy that the editor cannot save.
        QFile(fs::resolve(doc)).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The media folder bears the document's name without its extension: DEMO.RTF uses
        // PROJECT/DEMO/, the path the editor keeps in PATHMEDIAEDIT.
        QDir().mkpath(dir.qpath() + QStringLiteral("/PROJECT/DEMO"));
        const QDir media(QStringLiteral(EXAMICA_DEMO_MEDIA));
        for (const QString& f : media.entryList(QDir::Files))
            QFile::copy(media.filePath(f), dir.qpath() + QStringLiteral("/PROJECT/DEMO/") + f);
        // Read from the copied document, so the tests compare with the title it really has and
        // need not repeat it.
        title = TESTTITLE(doc).title;
    }
};

// The file dialog answered from a script; one that was not expected fails the test.
struct ScriptedFiles {
    // Clearing first drops names that an earlier test may have left in the queue; otherwise they
    // would answer this test's first dialog.
    ScriptedFiles() {
        fileseam::clear();
        fileseam::enableScripting(true);
        fileseam::setUnexpectedHandler(
            [](const fileseam::Asked& a) { ADD_FAILURE() << "unexpected file dialog: " << a.title.toStdString(); });
    }
    // A name still waiting means that a dialog the test counted on did not open, so that fails the
    // test too. Scripting is then switched off for the tests that follow.
    ~ScriptedFiles() {
        EXPECT_EQ(fileseam::pending(), 0);
        fileseam::clear();
        fileseam::enableScripting(false);
    }
};

// Shows the window without the blocking RTFEDIT call, so the test goes on while the editor is
// open. If a newer recovery copy exists, the question about it comes up in here, and its answer
// must be queued before the call.
std::unique_ptr<EditorWindow> openEditor(const Bytes& doc, const Bytes& title) {
    auto w = std::make_unique<EditorWindow>(nullptr, doc, title);
    w->show();
    return w;
}

// Each separator is replaced by exactly one character, so an index into the result is also a
// position in the document. selectText depends on that when it hands an index from indexOf to
// SETSELRANGE.
QString textOf(RichEdit* e) {
    QString t = e->document()->toRawText();
    t.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    t.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return t;
}

// Types text as key presses, Cyrillic letters included.
void typeText(QWidget* w, const QString& text) {
    // QTest's own key clicks go through Latin-1 and would lose Cyrillic letters. Here the
    // character travels as the event's text, with key code 0 for everything but a space.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c == QLatin1Char(' ') ? Qt::Key_Space : 0, Qt::NoModifier, QString(c));
        // sendEvent delivers at once, so the text is in the document when the function returns and
        // no event loop has to run.
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, c == QLatin1Char(' ') ? Qt::Key_Space : 0, Qt::NoModifier,
                          QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Takes the first occurrence at or after from. When there is none it returns false and leaves the
// selection alone, which is why callers wrap it in ASSERT_TRUE: later steps would otherwise act on
// the old selection.
bool selectText(RichEdit* e, const QString& text, int from = 0) {
    const int pos = int(textOf(e).indexOf(text, from));
    if (pos < 0)
        return false;
    // The end is exclusive: a four-letter word found at 5 is selected as 5 to 9.
    SETSELRANGE(e, pos, pos + int(text.size()));
    return true;
}

QString part(QWidget* w, const char* name) {
    return child<QLabel>(w, name)->text();
}

void click(QWidget* w, const char* name) {
    QWidget* c = w->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_TRUE(c) << name;
    // A click on a disabled widget is silently ignored, so without this check a wrong button state
    // would show up only later, as a puzzling difference in the text. A failed ASSERT leaves this
    // helper only; the calling test carries on.
    ASSERT_TRUE(c->isEnabled()) << name;
    QTest::mouseClick(c, Qt::LeftButton);
}

void choose(QWidget* w, const char* combo, const QString& entry) {
    auto* c = child<QComboBox>(w, combo);
    const int i = c->findText(entry);
    ASSERT_GE(i, 0) << entry.toStdString();
    c->setCurrentIndex(i);
    // Setting the index from code does not emit activated, the signal a user's choice gives, so it
    // is emitted by hand.
    emit c->activated(i);
}

Bytes fileBytes(const Bytes& path) {
    return fs::readFile(path);
}

} // namespace

TEST(EditorWindow, OpensLaidOutAndClosesWithoutAskingWhenUnchanged) {
    ScriptedMessages msgs;
    DemoProject demo;
    const Bytes original = fileBytes(demo.doc);
    // RTFEDIT returns only after the window is closed, so everything that needs an open editor is
    // checked in this handler.
    WhenModal check(QStringLiteral("WinRTF"), [&](QWidget* w) {
        const EditorState& s = editorState();
        EXPECT_EQ(w->windowTitle(), u("Редактор проекта"));
        EXPECT_EQ(w->size(), QSize(s.NWIDTH, s.NHEIGHT));
        EXPECT_EQ(s.CFILEEDIT, demo.doc);
        EXPECT_EQ(s.PATHMEDIAEDIT, state().PATHPROJECT + "DEMO/");
        EXPECT_EQ(s.CNAMETEMA, demo.title);
        // Positions are fixed from the top left, while the text field follows the window's size.
        // Its width of NWIDTH - 12 from x = 5 leaves 7 pixels on the right, and its height of
        // NHEIGHT - 90 from y = 40 leaves 50 at the bottom.
        struct Geometry {
            const char* name;
            QRect rect;
        } table[] = {{"Btn_Save", {5, 5, 25, 25}},   {"Btn_Bold", {245, 5, 25, 25}},
                     {"Btn_Color", {345, 5, 25, 25}}, {"Btn_Copy", {445, 5, 25, 25}},
                     {"Btn_Undo", {550, 5, 25, 25}},  {"Btn_Pict", {630, 5, 25, 25}},
                     {"line1", {0, 35, s.NWIDTH, 2}}, {"EditRTF", {5, 40, s.NWIDTH - 12, s.NHEIGHT - 90}}};
        for (const Geometry& g : table)
            EXPECT_EQ(child(w, g.name)->geometry(), g.rect) << g.name;
        EXPECT_EQ(child(w, "Btn_Save")->toolTip(), u("Сохранить"));
        EXPECT_EQ(child(w, "Btn_Pict")->toolTip(), u("Изобрахения, звуки"));
        EXPECT_EQ(child<QComboBox>(w, "Combo_3")->currentText(), QStringLiteral("100%"));
        EXPECT_EQ(child<QComboBox>(w, "Combo_3")->count(), 8);
        EXPECT_EQ(child<QComboBox>(w, "Combo_2")->count(), 16);
        // right after loading: nothing to save, copy, cut or clear; the caret at line 1, column 1
        for (const char* off : {"Btn_Save", "Btn_Copy", "Btn_Cut", "Btn_Clear"})
            EXPECT_FALSE(child(w, off)->isEnabled()) << off;
        auto* menu = child<QMenu>(w, "ContextMenu");
        EXPECT_FALSE(child<QAction>(menu, "ItC_Copy")->isEnabled());
        EXPECT_FALSE(child<QAction>(menu, "ItC_Cut")->isEnabled());
        EXPECT_EQ(part(w, "StatusPart1"), from1251(demo.doc));
        EXPECT_EQ(part(w, "StatusPart2"), u("  Стр.: 1"));
        EXPECT_EQ(part(w, "StatusPart3"), u("  Кол.: 1"));
        EXPECT_EQ(part(w, "StatusPart4"), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        RichEdit* e = s.HED;
        EXPECT_TRUE(textOf(e).startsWith(u("<TITLE:Демонстрационный тест:7:15 TITLE>")));
        // a right click in the text opens the window's menu with its four items
        QContextMenuEvent rc(QContextMenuEvent::Mouse, QPoint(50, 50), e->mapToGlobal(QPoint(50, 50)));
        // A scroll area receives its context menu events through the viewport, so the event goes
        // there and not to the editor itself.
        QApplication::sendEvent(e->viewport(), &rc);
        EXPECT_TRUE(menu->isVisible());
        menu->hide();
        // Closing is what lets RTFEDIT return; the unchanged document must not raise a question
        // here, as no answer is queued.
        w->close();
        return true;
    });
    RTFEDIT(nullptr, demo.doc, demo.title);
    EXPECT_TRUE(check.ok());
    EXPECT_TRUE(msgs.lastLines().isEmpty()) << "nothing was asked";
    // The shared pointer to the text field must not outlive the window it belongs to.
    EXPECT_EQ(editorState().HED, nullptr);
    // Comparing the bytes proves that opening and closing did not rewrite the document, not even
    // with equivalent RTF.
    EXPECT_EQ(fileBytes(demo.doc), original);
}

TEST(EditorWindow, TeacherEditsTheDemoProject) {
    ScriptedMessages msgs;
    ScriptedFiles files;
    DemoProject demo;
    QTemporaryDir outside;
    const QString newPicture = outside.path() + QStringLiteral("/new_map.jpg");
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(20, 160, 60));
    ASSERT_TRUE(img.save(newPicture, "JPG"));
    const QString newSound = outside.path() + QStringLiteral("/signal.wav");
    ASSERT_TRUE(QFile::copy(QStringLiteral(EXAMICA_DEMO_MEDIA "/beeps.wav"), newSound));
    const QString spare = outside.path() + QStringLiteral("/spare.gif");
    // Qt's stock image plugins read GIF but do not write it, so the second attempt stores PNG data
    // under the .gif name. That is enough here, as the library sorts files into kinds by name.
    ASSERT_TRUE(img.save(spare, "GIF") || img.save(spare, "PNG"));

    auto w = openEditor(demo.doc, demo.title);
    RichEdit* e = w->editor();
    ASSERT_EQ(editorState().HED, e);

    // type at the end of question 1's plain line
    ASSERT_TRUE(selectText(e, u("одним словом.")));
    // Collapses the selection to its end. Typing with the sentence still selected would replace it
    // instead of adding to it.
    SETSELRANGE(e, GETSELRANGE(e).end, GETSELRANGE(e).end);
    typeText(e, u(" и ее река"));
    EXPECT_TRUE(textOf(e).contains(u("одним словом. и ее река")));
    EXPECT_TRUE(child(w.get(), "Btn_Save")->isEnabled());
    EXPECT_TRUE(child(w.get(), "Btn_Undo")->isEnabled());

    // the word "река" bold and red
    ASSERT_TRUE(selectText(e, u("река")));
    EXPECT_TRUE(child(w.get(), "Btn_Copy")->isEnabled());
    click(w.get(), "Btn_Bold");
    // Colours are numbers with red in the lowest byte, so 255 is pure red. The value has to wait
    // in the seam before the click, because the click opens the dialog.
    colourseam::setNextColour(255);
    click(w.get(), "Btn_Color");
    ASSERT_TRUE(selectText(e, u("река")));
    CharFormat f = GETCHARFORM(e, 1);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.colour, 255u);
    EXPECT_TRUE(child<QToolButton>(w.get(), "Btn_Bold")->isChecked());
    EXPECT_TRUE(child<QToolButton>(w.get(), "Btn_Bold")->font().bold());
    // its neighbour keeps its format
    ASSERT_TRUE(selectText(e, u(" и ее ")));
    EXPECT_FALSE(GETCHARFORM(e, 1).bold);
    EXPECT_EQ(GETCHARFORM(e, 1).colour, 0u);

    // undo the colour, redo it
    click(w.get(), "Btn_Undo");
    ASSERT_TRUE(selectText(e, u("река")));
    EXPECT_NE(GETCHARFORM(e, 1).colour, 255u);
    EXPECT_TRUE(GETCHARFORM(e, 1).bold);
    click(w.get(), "Btn_Redo");
    ASSERT_TRUE(selectText(e, u("река")));
    EXPECT_EQ(GETCHARFORM(e, 1).colour, 255u);

    // zoom 200% and back: the document saved at each zoom is the same
    ASSERT_TRUE(w->SAVE_FILE());
    // The save at 100% is the reference for the two that follow. Zoom belongs to the display; if
    // it leaked into the stored sizes, the file saved at 200% would differ.
    const Bytes at100 = fileBytes(demo.doc);
    const int scroll100 = e->verticalScrollBar()->maximum();
    choose(w.get(), "Combo_3", QStringLiteral("200%"));
    // Lets the pending layout work run, so that the scroll bar's maximum reflects the zoomed text
    // before it is read.
    QApplication::processEvents();
    EXPECT_GT(e->verticalScrollBar()->maximum(), scroll100) << "the text is shown larger";
    ASSERT_TRUE(w->SAVE_FILE());
    EXPECT_EQ(fileBytes(demo.doc), at100);
    ASSERT_TRUE(selectText(e, u("река")));
    EXPECT_EQ(child<QComboBox>(w.get(), "Combo_2")->currentText(), QStringLiteral("12"))
        << "the size box shows true sizes at any zoom";
    choose(w.get(), "Combo_3", QStringLiteral("100%"));
    ASSERT_TRUE(w->SAVE_FILE());
    EXPECT_EQ(fileBytes(demo.doc), at100);
    // The four escapes are the letters of the typed word in code page 1251, which shows that the
    // edit itself reached the file and that the equal saves were not just equally stale.
    EXPECT_NE(at100.find(cp("\\'f0\\'e5\\'ea\\'e0")), Bytes::npos);

    // the media library: add a picture and a sound, put their tags into question 2
    SETSELRANGE(e);
    // The handler runs inside the click on Btn_Pict further down. It may use the editor e all the
    // while, because the library works on the document that stays open behind it.
    WhenModal media(QStringLiteral("WinMedia"), [&](QWidget* m) {
        auto* mw = static_cast<MediaWindow*>(m);
        auto* list = child<QListWidget>(m, "List1");
        // Pictures come before sounds, and bmp before gif before jpg, whatever their names; with
        // plain name order beeps.wav would be first.
        const std::vector<Bytes> demoOrder = {"krug.bmp", cp("шестиугольник.gif"), "colours.jpg", "beeps.wav"};
        EXPECT_EQ(mw->AFILES(), demoOrder);
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(mw->CINST(), "<PICT:krug.bmp PICT>");
        EXPECT_TRUE(child(m, "Image1"));
        EXPECT_EQ(child(m, "Image1")->geometry(), QRect(180, 80, 320, 180));
        EXPECT_EQ(part(m, "Lbl2"), from1251(demo.title));

        fileseam::pushFileName(newPicture);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(fileseam::asked().back().title, u("Занести файл в проект"));
        EXPECT_TRUE(fs::fileExists(state().PATHPROJECT + "DEMO/new_map.jpg"));
        // An added file becomes the current row, so its tag is ready in CINST and can be inserted
        // without another choice.
        EXPECT_EQ(list->currentItem()->text(), QStringLiteral("new_map.jpg"));
        EXPECT_EQ(mw->CINST(), "<PICT:new_map.jpg PICT>");
        // The spin box names the question that receives the tag. It keeps its value 2 while the
        // library stays open, so the sound added next goes into the same question.
        child<QSpinBox>(m, "SpQue")->setValue(2);
        QTest::mouseClick(child(m, "Btn_1"), Qt::LeftButton);

        fileseam::pushFileName(newSound);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(mw->CINST(), "<WAVE:signal.wav WAVE>");
        EXPECT_TRUE(child(m, "Play1"));
        // The preview is replaced with the selection: the picture's widget has to be gone once a
        // sound is current, not just covered by the player.
        EXPECT_FALSE(child(m, "Image1"));
        QTest::mouseClick(child(m, "Btn_1"), Qt::LeftButton);

        // the same name again asks before replacing; the list keeps it once
        fileseam::pushFileName(newSound);
        msgseam::pushAnswer(1);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines().value(1), u("Заменить его ?"));
        EXPECT_EQ(msgseam::shown().back().defaultButton, 2) << "Enter keeps the file";
        EXPECT_EQ(std::count(mw->AFILES().begin(), mw->AFILES().end(), Bytes("signal.wav")), 1);

        // a used file is kept and its occurrence selected
        list->setCurrentRow(0);
        // Queued answers are used in the order they were pushed: the first confirms the deletion,
        // the second answers the notice that the file is still used.
        msgseam::pushAnswer(1); // "Удалить krug.bmp"
        msgseam::pushAnswer(2); // "krug.bmp присутствует в вопросе"
        QTest::mouseClick(child(m, "Btn3"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines(), QStringList{u("krug.bmp присутствует в вопросе")});
        EXPECT_TRUE(fs::fileExists(state().PATHPROJECT + "DEMO/krug.bmp"));
        // Just the name inside the tag is selected, not the whole tag, which leads the teacher to
        // the place that uses the file.
        EXPECT_EQ(GETSELTEXT(e), QStringLiteral("krug.bmp"));

        // an unused file is deleted
        const QString spareName = QFileInfo(spare).fileName();
        fileseam::pushFileName(spare);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        // Counted after the spare file was added, so the deletion must lower it by exactly one.
        const int rows = list->count();
        msgseam::pushAnswer(1);
        QTest::mouseClick(child(m, "Btn3"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines(), QStringList{u("Удалить ") + spareName});
        EXPECT_EQ(msgseam::shown().back().defaultButton, 2) << "Enter keeps the file";
        EXPECT_FALSE(QFile::exists(demo.dir.qpath() + QStringLiteral("/PROJECT/DEMO/") + spareName));
        EXPECT_EQ(list->count(), rows - 1);
        // After a deletion no file is current, although others remain in the list, so there is
        // neither a tag to insert nor a preview.
        EXPECT_EQ(mw->CINST(), "");
        EXPECT_FALSE(child(m, "Image1"));
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(media.ok());
    // The first section keeps what follows the opening of question 2, the second cuts it at the
    // closing mark, which leaves the question's own text.
    const QString q2 = textOf(e).section(u("<QUE2:"), 1).section(QStringLiteral("QUE2>"), 0, 0);
    // Both tags stand on lines of their own directly before the closing mark, in the order in
    // which they were inserted.
    EXPECT_TRUE(q2.endsWith(QStringLiteral("<PICT:new_map.jpg PICT>\n<WAVE:signal.wav WAVE>\n"))) << q2.toStdString();

    // save and close
    click(w.get(), "Btn_Save");
    // Saving clears the modified state; without that, close() would ask about changes and no
    // answer is queued for it.
    EXPECT_FALSE(MODIFYRTF(e));
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(msgseam::pendingAnswers(), 0);
    EXPECT_FALSE(fs::fileExists(recoveryPathOf(demo.doc)));

    // the project lists with its title and compiles; the package has the new picture in question 2
    const ProjectList list = STARTGEN();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, demo.title);
    EXPECT_EQ(list[0].questions, 7);
    ScriptedPrompter prompter;
    // Compiling the saved project checks the whole path: the tags must be readable in the RTF the
    // editor wrote, and the files they name must lie in the media folder.
    const CompileResult r = APPLP(list[0], prompter);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    std::vector<Bytes> entries;
    ASSERT_TRUE(listEntries(r.packagePath, &entries));
    EXPECT_NE(std::find(entries.begin(), entries.end(), Bytes("new_map.jpg")), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), Bytes("signal.wav")), entries.end());
    Bytes main;
    // The document is taken back out of the package with the password from state(), so the checks
    // below see what was packed and not the file in the project folder.
    ASSERT_EQ(readEntry(r.packagePath, state().CPASSW, "DEMO.RTF", &main), EntryStatus::Ok);
    const QuestionBlock q = findQuestionBlock(main, 2);
    EXPECT_EQ(trimMark(EXTRTAG("PICT", q.text)), "new_map.jpg");
    EXPECT_EQ(trimMark(EXTRTAG("WAVE", q.text)), "signal.wav");
}

TEST(EditorWindow, AsksAboutChangesOnClose) {
    ScriptedMessages msgs;
    DemoProject demo;
    const Bytes original = fileBytes(demo.doc);
    // The answer 2 refuses and 1 accepts. The refusing pass comes first because it leaves the file
    // as it was, so the second pass starts from the same document.
    for (int answer : {2, 1}) {
        auto w = openEditor(demo.doc, demo.title);
        // The opening <TITLE: is seven characters long, so position 7 lies directly before the
        // title's first letter and the typed x becomes part of the title.
        SETSELRANGE(w->editor(), 7, 7); // inside the title
        QTest::keyClicks(w->editor(), QStringLiteral("x"));
        msgseam::pushAnswer(answer);
        w->close();
        EXPECT_EQ(msgs.lastLines(), QStringList{u("Сохранить изменения ?")});
        EXPECT_FALSE(w->isVisible());
        if (answer == 2)
            EXPECT_EQ(fileBytes(demo.doc), original) << "Нет leaves the file as it was";
        else
            EXPECT_EQ(TESTTITLE(demo.doc).title, cp("xДемонстрационный тест")) << "Да saves";
    }
}

TEST(EditorWindow, PlainTextDocumentsStayPlainText) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    dir.write("PROJECT/PLAIN.TXT", cp("<TITLE:Текст:1:0 TITLE>\r\n<QUE1:S1\r\n<TEXT:один TEXT>\r\nQUE1>\r\n"));
    auto w = openEditor(state().PATHPROJECT + "PLAIN.TXT", cp("Текст"));
    RichEdit* e = w->editor();
    ASSERT_TRUE(selectText(e, u("один")));
    // Bold can be set on screen, but a text document has no place for it. The saved bytes must
    // equal the original, line ends included, with no RTF written into the .TXT file.
    click(w.get(), "Btn_Bold");
    ASSERT_TRUE(w->SAVE_FILE());
    EXPECT_EQ(fs::readFile(state().PATHPROJECT + "PLAIN.TXT"),
              cp("<TITLE:Текст:1:0 TITLE>\r\n<QUE1:S1\r\n<TEXT:один TEXT>\r\nQUE1>\r\n"));
    w->close();
}

TEST(EditorWindow, FindWithEachOption) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    dir.write("doc.rtf", "{\\rtf1 word Wordy WORD sword\\par word end}");
    auto w = openEditor(dir.file("doc.rtf"), "T");
    RichEdit* e = w->editor();
    // The offsets in the table rest on this text: word at 0, Wordy at 5, WORD at 11, sword at 16
    // with a match inside it at 17, and word on the second line at 22. The paragraph end at 21
    // counts as one character.
    ASSERT_EQ(textOf(e), QStringLiteral("word Wordy WORD sword\nword end"));
    struct Case {
        int caret;
        const char* text;
        bool matchCase, whole, up;
        int found; // -1: "Не найдено"
    } cases[] = {
        {0, "word", false, false, false, 0},    {1, "word", false, false, false, 5},
        {1, "word", true, false, false, 17},    {1, "word", false, true, false, 11},
        {1, "word", true, true, false, 22},     {30, "word", false, false, false, -1},
        {30, "word", false, false, true, 22},   {21, "WORD", true, false, true, 11},
        {10, "wordy", false, true, true, 5},    {4, "word", false, false, true, 0},
        {3, "word", false, false, true, -1},    {0, "ordy", false, true, false, -1},
    };
    // From caret 1, ignoring case finds 5, matching case skips to 17 inside sword, whole words
    // give 11, and both together 22. The search does not wrap: down from 30 finds nothing. Upwards
    // a match must end at or before the caret, so 4 finds the word at 0 and 3 does not.
    for (const Case& c : cases) {
        SETSELRANGE(e, c.caret, c.caret);
        // An answer is queued for the failing cases alone; a successful search shows no message
        // and would leave it over for a later box.
        if (c.found < 0)
            msgseam::pushAnswer(2);
        WhenModal find(QStringLiteral("WinFind"), [&](QWidget* d) {
            EXPECT_EQ(child<QLineEdit>(d, "text_1")->text(), QString()) << "a bare caret gives no text";
            EXPECT_TRUE(child<QRadioButton>(d, "radiogrp_1_2")->isChecked()) << "down at opening";
            EXPECT_FALSE(child<QCheckBox>(d, "checkbox_1")->isChecked());
            child<QLineEdit>(d, "text_1")->setText(QString::fromLatin1(c.text));
            child<QCheckBox>(d, "checkbox_1")->setChecked(c.matchCase);
            child<QCheckBox>(d, "checkbox_2")->setChecked(c.whole);
            child<QRadioButton>(d, c.up ? "radiogrp_1_1" : "radiogrp_1_2")->setChecked(true);
            QTest::mouseClick(child(d, "Btn_Find"), Qt::LeftButton);
            // The result passed to ok() tells that the dialog closed by itself after the search,
            // whether or not it found something.
            return !d->isVisible();
        });
        click(w.get(), "Btn_Find");
        EXPECT_TRUE(find.ok()) << c.caret << c.text;
        if (c.found >= 0)
            EXPECT_EQ(GETSELRANGE(e), (SelRange{c.found, c.found + int(strlen(c.text))}))
                << c.caret << " " << c.text << (c.up ? " up" : " down") << c.matchCase << c.whole;
        else
            EXPECT_EQ(msgs.lastLines(), QStringList{u("Не найдено")}) << c.caret << c.text;
    }
    // with a word selected the dialog opens with it, and "Найти" again finds the next occurrence; a blank
    // text does nothing and the dialog stays open
    SETSELRANGE(e, 0, 4);
    WhenModal again(QStringLiteral("WinFind"), [&](QWidget* d) {
        EXPECT_EQ(child<QLineEdit>(d, "text_1")->text(), QStringLiteral("word"));
        QTest::mouseClick(child(d, "Btn_Find"), Qt::LeftButton);
        return true;
    });
    click(w.get(), "Btn_Find");
    EXPECT_TRUE(again.ok());
    // The selected word at 0 to 4 is not found again; the search goes on behind it and stops at
    // the first four letters of Wordy.
    EXPECT_EQ(GETSELRANGE(e), (SelRange{5, 9}));
    WhenModal blank(QStringLiteral("WinFind"), [&](QWidget* d) {
        child<QLineEdit>(d, "text_1")->setText(QStringLiteral("   "));
        QTest::mouseClick(child(d, "Btn_Find"), Qt::LeftButton);
        const bool stays = d->isVisible();
        QTest::mouseClick(child(d, "Btn_Cancel"), Qt::LeftButton);
        return stays && !d->isVisible();
    });
    click(w.get(), "Btn_Find");
    EXPECT_TRUE(blank.ok());
    EXPECT_EQ(GETSELRANGE(e), (SelRange{5, 9}));
    // The letter case in the document differs from the search text, so the match was made without
    // regard to case and the document's own text is selected.
    EXPECT_EQ(e->textCursor().selectedText(), QStringLiteral("Word"));
    // the status bar follows the match
    SETSELRANGE(e, 24, 26);
    EXPECT_EQ(part(w.get(), "StatusPart2"), u("  Стр.: 2"));
    // The second line begins at 22, so the selection's end at 26 gives column 26 - 22 + 1 = 5. Its
    // start at 24 would have given 3: the status bar goes by the end.
    EXPECT_EQ(part(w.get(), "StatusPart3"), u("  Кол.: 5"));
    w->close();

    // a selection over a paragraph end offers its first line, and the next occurrence is found
    dir.write("lines.rtf", "{\\rtf1 one two\\par three\\par one two\\par three}");
    w = openEditor(dir.file("lines.rtf"), "T");
    // The assignment destroyed the previous window together with its text field, so the old
    // pointer must not be used any more.
    e = w->editor();
    SETSELRANGE(e, 4, 13); // "two", the paragraph end, "three"
    WhenModal twoLines(QStringLiteral("WinFind"), [&](QWidget* d) {
        EXPECT_EQ(child<QLineEdit>(d, "text_1")->text(), QStringLiteral("two"));
        QTest::mouseClick(child(d, "Btn_Find"), Qt::LeftButton);
        return !d->isVisible();
    });
    click(w.get(), "Btn_Find");
    EXPECT_TRUE(twoLines.ok());
    // The first line is 7 characters and its end, the second 5 and its end, so the third begins at
    // 14 and its second word at 18.
    EXPECT_EQ(GETSELRANGE(e), (SelRange{18, 21}));
    w->close();
}

// The editor opens with the focus in the text, before its first character: the first keys are text, not a
// font choice. Every change of the document updates the save button at once, whatever the key; Ctrl+Y redoes.
TEST(EditorWindow, KeysGoToTheTextAndTheButtonsFollowEveryChange) {
    ScriptedMessages msgs;
    DemoProject demo;
    {
        auto w = openEditor(demo.doc, demo.title);
        // Qt reports a focus widget only for an active window, so the focus checks have to wait
        // for the activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        RichEdit* e = w->editor();
        ASSERT_EQ(QApplication::focusWidget(), e);
        auto* font = child<QComboBox>(w.get(), "Combo_1");
        const QString fontBefore = font->currentText();
        // The keys go to whatever has the focus, not straight to e. If a font box held it, the
        // letters and the Down key would change the font instead of the text.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Zq"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_TRUE(textOf(e).startsWith(u("Zq<TITLE:Демонстрационный"))) << textOf(e).toStdString();
        EXPECT_EQ(font->currentText(), fontBefore);
        // a choice in a box leaves the focus in the text
        choose(w.get(), "Combo_2", QStringLiteral("14"));
        EXPECT_EQ(QApplication::focusWidget(), e);
        for (const char* box : {"Combo_1", "Combo_2", "Combo_3"})
            EXPECT_EQ(child(w.get(), box)->focusPolicy(), Qt::NoFocus) << box;
        // Ctrl+Z undoes the last typing, Ctrl+Y and Ctrl+Shift+Z redo it
        for (const QKeyCombination redo :
             {QKeyCombination(Qt::ControlModifier, Qt::Key_Y),
              QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)}) {
            // Each pass undoes the typing and redoes it, so the second key combination starts from
            // the same text as the first. The size chosen before at a bare caret must not count as
            // an undo step, or this would undo that instead.
            QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_FALSE(textOf(e).startsWith(QStringLiteral("Zq")));
            QTest::keyClick(e, redo.key(), redo.keyboardModifiers());
            EXPECT_TRUE(textOf(e).startsWith(QStringLiteral("Zq"))) << redo.toCombined();
        }
        // the toolbar's keys: Ctrl+B (I, U) toggle the style, Ctrl+F finds, Ctrl+S saves
        auto* bold = child<QToolButton>(w.get(), "Btn_Bold");
        const bool wasBold = bold->isChecked();
        // The toggle is pressed twice so that the style ends as it began; both the change and the
        // way back are checked.
        QTest::keyClick(e, Qt::Key_B, Qt::ControlModifier);
        EXPECT_NE(bold->isChecked(), wasBold);
        QTest::keyClick(e, Qt::Key_B, Qt::ControlModifier);
        EXPECT_EQ(bold->isChecked(), wasBold);
        QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(MODIFYRTF(e));
        // The file is decoded before searching; being plain ASCII, the two typed letters appear in
        // the RTF as they are.
        EXPECT_NE(from1251(fs::readFile(demo.doc)).indexOf(QStringLiteral("Zq")), -1);
        WhenModal find(QStringLiteral("WinFind"), [](QWidget* d) {
            d->close();
            return true;
        });
        QTest::keyClick(e, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(find.ok());
        w->close();
    }
    struct Change {
        const char* name;
        std::function<void(RichEdit*)> make;
    } changes[] = {
        {"Enter", [](RichEdit* e) { QTest::keyClick(e, Qt::Key_Return); }},
        {"Space", [](RichEdit* e) { QTest::keyClick(e, Qt::Key_Space); }},
        {"letter", [](RichEdit* e) { QTest::keyClicks(e, QStringLiteral("a")); }},
        {"paste",
         [](RichEdit* e) {
             QApplication::clipboard()->setText(QStringLiteral("pasted"));
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         }},
    };
    // Every change gets a freshly opened document, since the save button can show a reaction only
    // if it was disabled before.
    for (const Change& c : changes) {
        auto w = openEditor(demo.doc, demo.title);
        RichEdit* e = w->editor();
        EXPECT_FALSE(child(w.get(), "Btn_Save")->isEnabled()) << c.name;
        c.make(e);
        EXPECT_TRUE(MODIFYRTF(e)) << c.name;
        EXPECT_TRUE(child(w.get(), "Btn_Save")->isEnabled()) << c.name;
        EXPECT_TRUE(child(w.get(), "Btn_Undo")->isEnabled()) << c.name;
        // Called with 1 it resets the modified state without saving. The button must follow that
        // as well, and the window can then be closed without a question and with the file
        // untouched for the next pass.
        MODIFYRTF(e, 1);
        EXPECT_FALSE(child(w.get(), "Btn_Save")->isEnabled()) << c.name;
        w->close();
    }
}

TEST(EditorWindow, FormattingChangesOneAttributeAndTheToolbarFollows) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    // RTF gives sizes in half points: fs14 is 7 points, fs30 is 15 and fs20 is 10. Colour 1 is the
    // blue of the table and colour 0 the default one.
    dir.write("f.rtf", "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red0\\green0\\blue255;}"
                       "\\f0\\fs14 seven \\fs30 fifteen \\f1\\fs20\\cf1 blue\\cf0  black \\b bold\\b0  plain}");
    auto w = openEditor(dir.file("f.rtf"), "T");
    RichEdit* e = w->editor();
    auto* font = child<QComboBox>(w.get(), "Combo_1");
    auto* size = child<QComboBox>(w.get(), "Combo_2");
    ASSERT_TRUE(selectText(e, QStringLiteral("seven")));
    EXPECT_EQ(size->currentText(), QStringLiteral("72")) << "7 points find the first size beginning with 7";
    EXPECT_EQ(font->currentText(), QStringLiteral("Arial"));
    ASSERT_TRUE(selectText(e, QStringLiteral("fifteen")));
    // No entry begins with 15, so the box keeps the 72 left from the selection before; its value
    // is then not the size of the text.
    EXPECT_EQ(size->currentText(), QStringLiteral("72")) << "15 points leave the size box";
    ASSERT_TRUE(selectText(e, QStringLiteral("blue")));
    EXPECT_EQ(font->currentText(), QStringLiteral("Courier New"));
    EXPECT_EQ(size->currentText(), QStringLiteral("10"));

    // a size over a selection of mixed fonts, colours and styles changes only the sizes
    ASSERT_TRUE(selectText(e, QStringLiteral("blue black bold")));
    choose(w.get(), "Combo_2", QStringLiteral("14"));
    for (const char* word : {"blue", "black", "bold"}) {
        ASSERT_TRUE(selectText(e, QString::fromLatin1(word)));
        EXPECT_EQ(GETCHARFORM(e, 1).size, 14) << word;
        EXPECT_EQ(GETCHARFORM(e, 1).faceName, QStringLiteral("Courier New")) << word;
        EXPECT_EQ(GETCHARFORM(e, 1).bold, strcmp(word, "bold") == 0) << word;
        // With red in the lowest byte, blue is 0xFF0000 and black is 0.
        EXPECT_EQ(GETCHARFORM(e, 1).colour, strcmp(word, "blue") == 0 ? 0xFF0000u : 0u) << word;
    }
    // red over blue and black changes nothing; over black alone it makes it red; a cancelled dialog nothing
    ASSERT_TRUE(selectText(e, QStringLiteral("blue black")));
    colourseam::setNextColour(255);
    click(w.get(), "Btn_Color");
    ASSERT_TRUE(selectText(e, QStringLiteral("black")));
    EXPECT_EQ(GETCHARFORM(e, 1).colour, 0u);
    // A colour of -1 stands for a cancelled dialog, which must be told apart from 0, a real choice
    // of black.
    colourseam::setNextColour(-1);
    click(w.get(), "Btn_Color");
    EXPECT_EQ(GETCHARFORM(e, 1).colour, 0u);
    colourseam::setNextColour(255);
    click(w.get(), "Btn_Color");
    ASSERT_TRUE(selectText(e, QStringLiteral("black")));
    EXPECT_EQ(GETCHARFORM(e, 1).colour, 255u);

    // a partly bold selection becomes all bold with the toggle's new state
    ASSERT_TRUE(selectText(e, QStringLiteral("bold plain")));
    EXPECT_TRUE(child<QToolButton>(w.get(), "Btn_Bold")->isChecked()) << "the format of the selection's start";
    click(w.get(), "Btn_Bold");
    ASSERT_TRUE(selectText(e, QStringLiteral("plain")));
    EXPECT_FALSE(GETCHARFORM(e, 1).bold);
    ASSERT_TRUE(selectText(e, QStringLiteral("bold plain")));
    click(w.get(), "Btn_Bold");
    ASSERT_TRUE(selectText(e, QStringLiteral("plain")));
    EXPECT_TRUE(GETCHARFORM(e, 1).bold);

    // at a bare caret the toggles set the format of what is typed next
    SETSELRANGE(e, 0, 0);
    click(w.get(), "Btn_Italic");
    click(w.get(), "Btn_Strike");
    QTest::keyClicks(e, QStringLiteral("new"));
    EXPECT_TRUE(child<QToolButton>(w.get(), "Btn_Italic")->isChecked());
    ASSERT_TRUE(selectText(e, QStringLiteral("new")));
    EXPECT_TRUE(GETCHARFORM(e, 1).italic);
    EXPECT_TRUE(GETCHARFORM(e, 1).strikeout);
    // A style that was not clicked must stay off, so the typing format combines just the two
    // toggles.
    EXPECT_FALSE(GETCHARFORM(e, 1).underline);

    // a font name from the box
    ASSERT_TRUE(selectText(e, QStringLiteral("seven")));
    choose(w.get(), "Combo_1", QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(GETCHARFORM(e, 1).faceName, QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(GETCHARFORM(e, 1).size, 7);
    // The document has unsaved changes, so closing asks about them; 2 discards them.
    msgseam::pushAnswer(2);
    w->close();
}

TEST(EditorWindow, CoreFontNamesDrawWithMetricCompatibleFamilies) {
    const struct {
        const char* name;
        const char* drawnWith;
    } cases[] = {{"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"}};
    const QStringList list = splitFontList(editorFontNames());
    for (const auto& c : cases) {
        // QFont keeps the requested name, while QFontInfo tells the family that is really used for
        // drawing, so this sees whether the replacement took effect.
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(c.name), 12)).family(), QString::fromLatin1(c.drawnWith));
        EXPECT_TRUE(list.contains(QString::fromLatin1(c.name))) << c.name;
        EXPECT_TRUE(list.contains(QString::fromLatin1(c.drawnWith))) << c.drawnWith;
    }
    EXPECT_TRUE(list.contains(QStringLiteral("DejaVu Sans")));
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // the box: the core fonts first, each family once by its plain name
    const QStringList box = fontChoices(list);
    EXPECT_EQ(box.mid(0, 3), QStringList({QStringLiteral("Times New Roman"), QStringLiteral("Arial"),
                                          QStringLiteral("Courier New")}));
    for (const QString& f : box) {
        // Qt adds the maker in square brackets when several fonts share a family name; the box
        // must offer the plain name.
        EXPECT_FALSE(f.contains(QLatin1Char('['))) << f.toStdString();
        EXPECT_EQ(box.count(f), 1) << f.toStdString();
    }
    for (const char* alias : {"Sans Serif", "Serif", "Monospace"})
        EXPECT_FALSE(box.contains(QString::fromLatin1(alias))) << alias;
    // the Cyrillic names of older documents draw with the same families once a document names them
    const struct {
        const char* name;
        const char* drawnWith;
    } cyr[] = {{"Times New Roman Cyr", "Liberation Serif"},
               {"Arial Cyr", "Liberation Sans"},
               {"Courier New Cyr", "Liberation Mono"}};
    QTextDocument doc;
    // The call matters for its effect on the fonts and not for the text it loads: reading a
    // document that names these families makes them resolve below, and doc is not looked at again.
    readRtf(fs::readFile(to1251(QStringLiteral(EXAMICA_FIXTURES "/rtf/cyrillic_fcharset0.rtf"))), &doc);
    for (const auto& c : cyr)
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(c.name), 12)).family(),
                  QString::fromLatin1(c.drawnWith))
            << c.name;
}

namespace {

// Makes a folder refuse new files, also for root (the immutable attribute); false when that is impossible.
bool lockFolder(const QString& path, bool lock) {
    // Without write permission on the folder no file can be created in it or renamed inside it,
    // while its contents can still be read and listed.
    QFile::setPermissions(path, lock ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Permission bits do not stop root, so for root the folder is also made immutable with chattr,
    // which not every file system supports.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chattr"), {lock ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    if (!lock)
        return true;
    // Whether the lock holds is found out by trying to create a file, as chattr's result is not
    // looked at. A file that could be created is removed again and the caller learns that the lock
    // failed.
    QFile probe(path + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        return false;
    }
    return true;
}

} // namespace

TEST(EditorWindow, AFailedSaveKeepsTheOldDocumentAndSaysSo) {
    ScriptedMessages msgs;
    DemoProject demo;
    const Bytes original = fileBytes(demo.doc);
    const QString folder = demo.dir.qpath() + QStringLiteral("/PROJECT");
    enum Case { ReadOnlyFolder, VanishedFolder, ReadOnlyFile };
    // Each pass undoes its obstacle at the end, so the next begins with the original document in
    // an ordinary folder.
    for (Case c : {ReadOnlyFolder, VanishedFolder, ReadOnlyFile}) {
        auto w = openEditor(demo.doc, demo.title);
        QTest::keyClicks(w->editor(), QStringLiteral("changed "));
        bool applied = true;
        if (c == ReadOnlyFolder)
            applied = lockFolder(folder, true);
        else if (c == VanishedFolder)
            applied = QDir().rename(folder, folder + QStringLiteral(".away"));
        else
            applied = fs::setAttributes(demo.doc, 1) == 0;
        // If the obstacle could not be set up, the save would succeed and the checks below would
        // mean nothing. The pass is reported as failed, and the typed change is discarded with
        // answer 2 so that the window can close.
        if (!applied) {
            ADD_FAILURE() << "could not make the folder read-only: case " << int(c);
            lockFolder(folder, false);
            msgseam::pushAnswer(2);
            w->close();
            continue;
        }
        msgseam::pushAnswer(2);
        click(w.get(), "Btn_Save");
        EXPECT_EQ(msgs.lastLines().value(0), u("Не удалось записать файл ") + from1251(demo.doc)) << int(c);
        EXPECT_TRUE(MODIFYRTF(w->editor())) << "the changes are still unsaved";
        // closing with "Да" cannot save either: the window stays open; "Нет" closes it
        msgseam::pushAnswer(1);
        msgseam::pushAnswer(2);
        w->close();
        EXPECT_TRUE(w->isVisible()) << int(c);
        msgseam::pushAnswer(2);
        w->close();
        EXPECT_FALSE(w->isVisible()) << int(c);
        // The obstacle has to go before the files are checked: while the folder is renamed, the
        // document cannot be found at its usual path.
        if (c == ReadOnlyFolder)
            lockFolder(folder, false);
        else if (c == VanishedFolder)
            QDir().rename(folder + QStringLiteral(".away"), folder);
        else
            fs::setAttributes(demo.doc, 0);
        EXPECT_EQ(fileBytes(demo.doc), original) << int(c);
        // Hidden files are counted too, since a recovery copy's name begins with a dot. The one
        // file expected is the document; the media folder is not a file and does not count.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";
    }
}

TEST(EditorWindow, RecoveryCopyWhileModified) {
    ScriptedMessages msgs;
    DemoProject demo;
    const Bytes original = fileBytes(demo.doc);
    const Bytes copy = recoveryPathOf(demo.doc);
    {
        auto w = openEditor(demo.doc, demo.title);
        // The interval is in milliseconds, so a copy is due once a minute. The test calls
        // writeRecoveryCopy itself instead of waiting for the timer.
        EXPECT_EQ(w->recoveryTimer()->interval(), 60000);
        EXPECT_TRUE(w->recoveryTimer()->isActive());
        EXPECT_FALSE(w->writeRecoveryCopy()) << "nothing to keep while unchanged";
        QTest::keyClicks(w->editor(), QStringLiteral("draft "));
        ASSERT_TRUE(w->writeRecoveryCopy());
        EXPECT_NE(fileBytes(copy).find("draft "), Bytes::npos);
        EXPECT_EQ(STARTGEN().size(), 1u) << "the project list does not show the copy";
        // "Нет" to the changes question removes the copy
        msgseam::pushAnswer(2);
        w->close();
        EXPECT_FALSE(fs::fileExists(copy));
        EXPECT_EQ(fileBytes(demo.doc), original);
    }
    // The refusing pass is first again: it leaves the document unchanged and removes the copy, so
    // the second pass can make a new one from the same start.
    for (int answer : {2, 1}) {
        {
            // a session that ends without closing the window (a crash) leaves its copy behind
            auto w = openEditor(demo.doc, demo.title);
            SETSELRANGE(w->editor(), 7, 7);
            QTest::keyClicks(w->editor(), QStringLiteral("lost "));
            ASSERT_TRUE(w->writeRecoveryCopy());
            // hide() skips the closing steps, so nothing is asked and the copy is not removed. The
            // window is destroyed at the end of this block, before the document is opened again.
            w->hide();
        }
        QFile doc(fs::resolve(demo.doc));
        ASSERT_TRUE(doc.open(QIODevice::ReadWrite));
        // The copy was written just now; dating the document two minutes back makes the copy
        // clearly newer, the condition for offering it.
        doc.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime);
        doc.close();
        // The question comes up while the window is being opened, so the answer has to be there
        // before openEditor.
        msgseam::pushAnswer(answer);
        auto w = openEditor(demo.doc, demo.title);
        EXPECT_EQ(msgs.lastLines().value(1), u("Восстановить ее ?"));
        if (answer == 2) {
            EXPECT_FALSE(textOf(w->editor()).contains(QStringLiteral("lost ")));
            EXPECT_FALSE(fs::fileExists(copy)) << "a refused copy is dropped";
            w->close();
            continue;
        }
        // The text was typed at position 7, directly after the title's opening mark, and it is in
        // the copy alone, so finding it there proves that the copy was loaded.
        EXPECT_TRUE(textOf(w->editor()).startsWith(QStringLiteral("<TITLE:lost ")));
        // The restored text differs from the document on disk, so it must count as unsaved;
        // otherwise closing would lose it without a question.
        EXPECT_TRUE(MODIFYRTF(w->editor()));
        EXPECT_TRUE(child(w.get(), "Btn_Save")->isEnabled());
        click(w.get(), "Btn_Save");
        EXPECT_FALSE(fs::fileExists(copy)) << "saving removes the copy";
        EXPECT_EQ(TESTTITLE(demo.doc).title, cp("lost Демонстрационный тест"));
        w->close();
    }
}

TEST(EditorWindow, ALibreOfficeProjectIsEditedAndStillReadsTheSame) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHTHEME);
    // The project is made by the command line program, run in the test's program folder, so the
    // editor opens exactly what an import produces.
    const ProcessResult imported =
        runProgram(cliBinary(), {QStringLiteral("import"), QStringLiteral(EXAMICA_FIXTURES "/rtf/project.rtf"),
                                 QStringLiteral("GEO")},
                   dir.qpath());
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    const Bytes doc = state().PATHPROJECT + "GEO.RTF";
    auto w = openEditor(doc, cp("География"));
    RichEdit* e = w->editor();
    ASSERT_TRUE(selectText(e, u("Европы?")));
    SETSELRANGE(e, GETSELRANGE(e).end, GETSELRANGE(e).end);
    typeText(e, u(" Или Азии?"));
    ASSERT_TRUE(selectText(e, u("Азии")));
    click(w.get(), "Btn_Italic");
    // Taken before saving, as the text on screen is what the other reader has to find in the file.
    const QString edited = textOf(e).trimmed();
    click(w.get(), "Btn_Save");
    w->close();

    const ProjectEntry entry = TESTTITLE(doc);
    EXPECT_EQ(entry.error, "");
    EXPECT_EQ(entry.title, cp("География"));
    EXPECT_EQ(entry.questions, 3);
    ScriptedPrompter prompter;
    const CompileResult r = APPLP(entry, prompter);
    EXPECT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    // LibreOffice reads the text as the editor had it (the compiler only drops blanks at line ends)
    QStringList lo = libreOfficeText(fs::resolve(doc)).trimmed().split(QLatin1Char('\n'));
    QStringList ours = edited.split(QLatin1Char('\n'));
    for (QString& l : lo)
        l = l.trimmed();
    for (QString& l : ours)
        l = l.trimmed();
    // Blanks are trimmed on both sides because the compiler has run on the document in between.
    // Comparing whole lists also catches a line that was split, joined or lost.
    EXPECT_EQ(lo, ours);
    EXPECT_TRUE(lo.join(QLatin1Char('\n')).contains(u("Европы? Или Азии? Одно слово")));
}

// A document made on a Russian system: \\ansicpg1251 with fonts that say \\fcharset0 and Cyrillic bytes, raw
// and escaped. The editor shows the letters, and a save keeps them, so the title and the questions survive
// into the compiled package.
TEST(EditorWindow, AWesternCharsetDocumentOfARussianSystemKeepsItsLetters) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    fs::makeDir(state().PATHTHEME);
    QFile::copy(QStringLiteral(EXAMICA_FIXTURES "/rtf/cyrillic_fcharset0.rtf"),
                dir.qpath() + QStringLiteral("/PROJECT/CYR.RTF"));
    QFile(dir.qpath() + QStringLiteral("/PROJECT/CYR.RTF"))
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Bytes doc = state().PATHPROJECT + "CYR.RTF";
    auto w = openEditor(doc, cp("География"));
    RichEdit* e = w->editor();
    EXPECT_TRUE(
        textOf(e).startsWith(u("<TITLE:География:2:5 TITLE>\n<QUE1:Sмосква\n<TEXT:Столица России — город")))
        << textOf(e).toStdString();
    ASSERT_TRUE(selectText(e, u("его.")));
    SETSELRANGE(e, GETSELRANGE(e).end, GETSELRANGE(e).end);
    typeText(e, u(" Ёж"));
    ASSERT_TRUE(w->SAVE_FILE());
    w->close();

    const Bytes saved = fs::readFile(doc);
    // The Russian letters have the Unicode numbers 1040 to 1103, with 1025 and 1105 for the letter
    // with two dots, so any escape of them would begin with these three characters. The keyword
    // uc1 in the header does not match.
    EXPECT_EQ(saved.find("\\u1"), Bytes::npos) << "letters of the code page are no Unicode escapes";
    const ProjectEntry entry = TESTTITLE(doc);
    EXPECT_EQ(entry.title, cp("География"));
    ScriptedPrompter prompter;
    const CompileResult r = APPLP(entry, prompter);
    ASSERT_EQ(r.outcome, CompileResult::Succeeded) << utf8From1251(r.protocol);
    EXPECT_EQ(GETZIPCOMMENT(state().PATHTHEME + "CYR.EXQ"), cp("География:RTF"));
    // Read anew because the compiler has run since saved was taken. The searches are for raw code
    // page bytes, not for the escapes in which the editor writes such letters.
    const Bytes compiled = fs::readFile(doc);
    EXPECT_NE(compiled.find(cp("<QUE1:Sмосква")), Bytes::npos);
    EXPECT_NE(compiled.find(cp("Назовите его. Ёж")), Bytes::npos);
}

// A document of a Russian Word: the header's letters in a Cyrillic font switched on with the language, the
// numbers in a Western one. Saved after an edit elsewhere, the header is written as letters without a control
// word between them, so that every reader takes the title; the title edited in the editor shows in the media
// library at once, and a new title is read from the saved file.
TEST(EditorWindow, TheHeaderIsWrittenAsTextAndAnEditedTitleShowsInTheLibrary) {
    ScriptedMessages msgs;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    const Bytes doc = state().PATHPROJECT + "WORD.RTF";
    // The title's three letters are given as escapes between language and font switches, so
    // control words stand inside the TITLE mark. The key of question 1 is built the same way.
    dir.write("PROJECT/WORD.RTF",
              "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
              "{\\f1\\fswiss\\fcharset204 Arial;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 "
              "<TITLE:\\lang1049\\f1 \\'c3\\'e5\\'ee\\lang1033\\f0 :2:5 TITLE>\\par\r\n"
              "<QUE1:S\\lang1049\\f1 \\'e4\\'e0\\lang1033\\f0\\par\r\n<TEXT:" +
                  Bytes(40, 'x') + " TEXT>\\par\r\nQUE1>\\par\r\n}");
    {
        auto w = openEditor(doc, cp("Гео"));
        RichEdit* e = w->editor();
        // The typing goes to the end of the text, far from the header, so the header must be put
        // right by the save itself and not by an edit in it.
        SETSELRANGE(e, int(textOf(e).size()) - 1, int(textOf(e).size()) - 1);
        typeText(e, u("конец"));
        ASSERT_TRUE(w->SAVE_FILE());
        const Bytes saved = fs::readFile(doc);
        const size_t open = saved.find("<TITLE"), close = saved.find("TITLE>");
        // A failed find returns the largest size_t value, so a file without the opening mark fails
        // here and substr is not called with a position out of range.
        ASSERT_LT(open, close);
        // Equal positions mean that the first backslash in the header already opens a letter's
        // escape. A font or language switch before the title would put another backslash in front
        // of it.
        EXPECT_EQ(saved.substr(open, close - open).find('\\'), saved.substr(open, close - open).find("\\'"))
            << "only the letters' escapes: " << saved.substr(open, close - open);
        EXPECT_EQ(TESTTITLE(doc).title, cp("Гео"));
        // The number comes from the header's :2:5 and not from counting, since the body holds a
        // single question.
        EXPECT_EQ(TESTTITLE(doc).questions, 2);
        // the key keeps its own font: text outside the header keeps its formatting
        EXPECT_NE(saved.find("<QUE1:S\\f"), Bytes::npos) << saved;

        // the title edited: the library shows it before and after the save
        ASSERT_TRUE(selectText(e, u("Гео")));
        // The old title is still selected, so the typing replaces it.
        typeText(e, u("География"));
        WhenModal media(QStringLiteral("WinMedia"), [&](QWidget* m) {
            // The file still holds the old title at this moment, so the label can show the new one
            // only if it is taken from the text being edited.
            const bool shown = part(m, "Lbl2") == u("География");
            static_cast<QDialog*>(m)->reject();
            return shown;
        });
        click(w.get(), "Btn_Pict");
        EXPECT_TRUE(media.ok());
        ASSERT_TRUE(w->SAVE_FILE());
        w->close();
    }
    EXPECT_EQ(TESTTITLE(doc).title, cp("География"));
}

// The library offers, lists and deletes the metafiles it previews and inserts: an added EMF is still listed
// when the library opens again.
TEST(MediaWindow, MetafilesStayInTheLibrary) {
    ScriptedMessages msgs;
    ScriptedFiles files;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    dir.write("PROJECT/M.RTF", STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:S1\\par QUE1>\\par }");
    // The content does not matter: the file must be listed by its extension even when it cannot be
    // drawn as a picture.
    dir.write("PROJECT/M/old.wmf", "not really a metafile");
    QTemporaryDir outside;
    const QString plan = outside.path() + QStringLiteral("/plan.emf");
    QFile f(plan);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not really a metafile");
    f.close();
    auto w = openEditor(state().PATHPROJECT + "M.RTF", "T");
    WhenModal add(QStringLiteral("WinMedia"), [&](QWidget* m) {
        auto* mw = static_cast<MediaWindow*>(m);
        EXPECT_EQ(mw->AFILES(), std::vector<Bytes>{"old.wmf"});
        fileseam::pushFileName(plan);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_TRUE(fileseam::asked().back().filters.value(0).contains(QStringLiteral("*.emf")));
        EXPECT_EQ(mw->CINST(), "<PICT:plan.emf PICT>");
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(add.ok());
    // A second library is opened so that its list comes from the folder on disk and not from what
    // the first one remembered after adding the file.
    WhenModal again(QStringLiteral("WinMedia"), [&](QWidget* m) {
        auto* mw = static_cast<MediaWindow*>(m);
        // The extension again goes before the name: plan.emf stands first although old comes
        // before plan in the alphabet.
        EXPECT_EQ(mw->AFILES(), (std::vector<Bytes>{"plan.emf", "old.wmf"}));
        // and it can be deleted
        child<QListWidget>(m, "List1")->setCurrentRow(0);
        msgseam::pushAnswer(1);
        QTest::mouseClick(child(m, "Btn3"), Qt::LeftButton);
        EXPECT_EQ(mw->AFILES(), std::vector<Bytes>{"old.wmf"});
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(again.ok());
    EXPECT_FALSE(fs::fileExists(state().PATHPROJECT + "M/plan.emf"));
    w->close();
}

TEST(MediaWindow, OnlyRegularFilesAreAddedAndALinkedFolderIsNeverChanged) {
    ScriptedMessages msgs;
    ScriptedFiles files;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    dir.write("PROJECT/NEW.RTF", STANDARD_PROLOGUE + "<TITLE:T:1:0 TITLE>\\par <QUE1:S1\\par QUE1>\\par }");
    QTemporaryDir outside;
    const QString fifo = outside.filePath(QStringLiteral("pipe.wav"));
    // Opening a pipe for reading waits until someone writes to it, so a library that simply tried
    // to copy this file would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = outside.filePath(QStringLiteral("zero.bmp"));
    // The link has a picture's name but leads to a device that gives zeros without end, so a copy
    // would go on until the disk is full.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString huge = outside.filePath(QStringLiteral("huge.bmp"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that has to be refused.
        ASSERT_TRUE(f.resize(kMaxMediaBytes + 1)); // sparse: the size is there, never read
    }
    const QString picture = outside.filePath(QStringLiteral("map.bmp"));
    QImage(8, 8, QImage::Format_RGB32).save(picture, "BMP");
    const QString png = outside.filePath(QStringLiteral("square.png"));
    QImage(8, 8, QImage::Format_RGB32).save(png, "PNG");

    auto w = openEditor(state().PATHPROJECT + "NEW.RTF", "T");
    WhenModal media(QStringLiteral("WinMedia"), [&](QWidget* m) {
        for (const QString& refused : {fifo, zero, huge}) {
            QElapsedTimer clock;
            clock.start();
            fileseam::pushFileName(refused);
            // Each refusal shows a message, so its answer is queued along with the file name.
            msgseam::pushAnswer(1);
            QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
            EXPECT_LT(clock.elapsed(), 2000) << "nothing waits on a pipe or reads a device";
            EXPECT_EQ(msgs.lastLines().value(0),
                      u("Не удалось скопировать файл ") + QFileInfo(refused).fileName());
            EXPECT_FALSE(
                QFile::exists(dir.qpath() + QStringLiteral("/PROJECT/NEW/") + QFileInfo(refused).fileName()));
        }
        // a name typed past the filters: a kind the tests cannot show is not copied
        fileseam::pushFileName(png);
        // The file is a valid picture that Qt could show; it is refused for its extension alone,
        // with a message of its own and not the copying error.
        msgseam::pushAnswer(1);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines().value(0), u("Формат файла не поддерживается square.png"));
        EXPECT_FALSE(QFile::exists(dir.qpath() + QStringLiteral("/PROJECT/NEW/square.png")));
        EXPECT_EQ(static_cast<MediaWindow*>(m)->AFILES(), std::vector<Bytes>{});
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(media.ok());

    // The media folder is a link out of the projects: nothing is added to it or deleted from it.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("krug.bmp"));
    ASSERT_TRUE(QFile::copy(picture, victim));
    // The link takes the media folder's name, so any folder of that name has to go first.
    fs::removeDirRecursively(state().PATHPROJECT + "NEW/");
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.qpath() + QStringLiteral("/PROJECT/NEW")));
    const QString folder = from1251(state().PATHPROJECT) + QStringLiteral("NEW/");
    WhenModal linked(QStringLiteral("WinMedia"), [&](QWidget* m) {
        fileseam::pushFileName(picture);
        msgseam::pushAnswer(1);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines(), (QStringList{u("Папка ") + folder + u(" является ссылкой"),
                                                 u("Файлы в ней не добавляются и не удаляются")}));
        auto* list = child<QListWidget>(m, "List1");
        // Deleting can be tried only if the library lists the linked folder's files; either way
        // the checks at the end require the file outside to be still there.
        if (list->count() > 0) {
            list->setCurrentRow(0);
            msgseam::pushAnswer(1);
            QTest::mouseClick(child(m, "Btn3"), Qt::LeftButton);
            EXPECT_EQ(msgs.lastLines().value(1), u("Файлы в ней не добавляются и не удаляются"));
        }
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(linked.ok());
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("map.bmp"))));
}

TEST(MediaWindow, EmptyFolderAndMissingQuestion) {
    ScriptedMessages msgs;
    ScriptedFiles files;
    ProgramFolder dir;
    fs::makeDir(state().PATHPROJECT);
    dir.write("PROJECT/NEW.RTF", STANDARD_PROLOGUE + "<TITLE:T:2:0 TITLE>\\par <QUE1:S1\\par QUE1>\\par "
                                                     "<QUE2:S2\\par QUE2>\\par }");
    auto w = openEditor(state().PATHPROJECT + "NEW.RTF", "T");
    RichEdit* e = w->editor();
    QTemporaryDir outside;
    const QString picture = outside.path() + QStringLiteral("/map.bmp");
    QImage(8, 8, QImage::Format_RGB32).save(picture, "BMP");
    WhenModal media(QStringLiteral("WinMedia"), [&](QWidget* m) {
        auto* mw = static_cast<MediaWindow*>(m);
        EXPECT_EQ(child<QListWidget>(m, "List1")->count(), 0);
        EXPECT_EQ(mw->CINST(), "");
        EXPECT_FALSE(child(m, "Image1"));
        QTest::mouseClick(child(m, "Btn3"), Qt::LeftButton); // nothing to delete: no question asked
        // question 0 and a question the document lacks
        for (int n : {0, 3}) {
            child<QSpinBox>(m, "SpQue")->setValue(n);
            msgseam::pushAnswer(2);
            QTest::mouseClick(child(m, "Btn_1"), Qt::LeftButton);
            EXPECT_EQ(msgs.lastLines(), QStringList{u("Вопрос № ") + QString::number(n) + u(" отсутствует")});
        }
        // a cancelled file dialog changes nothing; adding creates the media folder
        fileseam::pushFileName(QString());
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        // The media folder must not exist yet: opening the library or cancelling the dialog does
        // not create it, the first file added does.
        EXPECT_FALSE(fs::dirExists(state().PATHPROJECT + "NEW/"));
        fileseam::pushFileName(picture);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_TRUE(fs::fileExists(state().PATHPROJECT + "NEW/map.bmp"));
        EXPECT_EQ(mw->CINST(), "<PICT:map.bmp PICT>");
        EXPECT_EQ(mw->FILEIMAGE(), state().PATHPROJECT + "NEW/map.bmp");
        // "Нет" to the replace question copies nothing
        fileseam::pushFileName(picture);
        msgseam::pushAnswer(2);
        QTest::mouseClick(child(m, "Btn2"), Qt::LeftButton);
        EXPECT_EQ(msgs.lastLines().value(0),
                  u("Файл ") + from1251(state().PATHPROJECT) + u("NEW/map.bmp существует"));
        child<QSpinBox>(m, "SpQue")->setValue(2);
        QTest::mouseClick(child(m, "Btn_1"), Qt::LeftButton);
        m->close();
        return true;
    });
    click(w.get(), "Btn_Pict");
    EXPECT_TRUE(media.ok());
    // The tag gets a line of its own before the closing mark of question 2, the number set in the
    // spin box.
    EXPECT_TRUE(textOf(e).contains(QStringLiteral("<QUE2:S2\n<PICT:map.bmp PICT>\nQUE2>")))
        << textOf(e).toStdString();
    EXPECT_TRUE(MODIFYRTF(e));
    // the insertion is one step to undo
    UNDORTF(e);
    EXPECT_TRUE(textOf(e).contains(QStringLiteral("<QUE2:S2\nQUE2>")));
    EXPECT_FALSE(MODIFYRTF(e)) << "undoing the only change leaves the document as loaded";
    // No answer is queued, and none is needed, because the undo brought the document back to its
    // unmodified state.
    w->close();
}
