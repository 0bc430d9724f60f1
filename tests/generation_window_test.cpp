/*
 * Drives the project window and its dialogs through their real widgets: a test writes project
 * files, opens WinGen, sends clicks and keys, then compares the tree, labels, message boxes and
 * files on disk with what is expected. Workplace supplies the folders, screen size and editor hook
 * that WinGen reads from program-wide state, so it has to be built before the window and outlive
 * it. A click that opens a modal dialog returns only when the dialog has closed. The WhenModal
 * callback or the message box answer is therefore set up before that click. Positions given to
 * setTreeValue count projects and questions together from 1, while NTEMA counts projects alone.
 */
#include "gui_support.h"

#include "app/ui/keys.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/ui/controls.h"
#include "authoring/ui/generation_window.h"
#include "editor/ui/editor_window.h"
#include "editor/ui/rich_edit.h"
#include "editor/ui/rich_text_box.h"
#include "entry/ui/launcher.h"
#include "media/ui/picture_box.h"
#include "settings/settings_store.h"
#include "settings/ui/settings_dialog.h"

#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>

using namespace examica;
using namespace examica::test;

namespace {

// A program folder with projects, the window's scale and scripted message boxes.
struct Workplace {
    ProgramFolder dir;
    ScriptedMessages messages;
    std::vector<std::pair<Bytes, Bytes>> opened; // what went to the editor: path, title

    // Opening a window needs all of this in place first: the screen size sets the scale, and the
    // two folders hold packages and projects. The default 800 by 600 gives scale 1, so tests that
    // use it can compare geometry with unscaled numbers.
    explicit Workplace(int width = 800, int height = 600) {
        setScreen(width, height);
        fs::makeDir(state().PATHTHEME);
        fs::makeDir(state().PATHPROJECT);
        // The hook keeps a pointer to this object, so a Workplace must not be copied or moved once
        // built. It records the call instead of opening an editor, which lets cmdEdit and cmdNew
        // return without a further dialog.
        setEditorOpener([this](QWidget*, const Bytes& path, const Bytes& title) {
            opened.push_back({path, title});
        });
    }
    // The hook is program-wide and would otherwise go on pointing at a destroyed Workplace in the
    // next test.
    ~Workplace() { setEditorOpener(nullptr); }

    // The name carries its extension, and the bytes are written as given, so Cyrillic text has to
    // go through cp first.
    void project(const char* name, const Bytes& document) const {
        dir.write(Bytes("PROJECT/") + name, document);
    }
    // Here project is the name without extension: the pictures of P.RTF lie in the folder
    // PROJECT/P.
    void media(const char* project, const char* name, const Bytes& data) const {
        dir.write(Bytes("PROJECT/") + project + "/" + name, data);
    }
    void demo() const {
        const QString project = dir.qpath() + QStringLiteral("/PROJECT");
        // Creates PROJECT too if it is absent. Both copies below depend on it, because QFile::copy
        // does not create folders.
        QDir().mkpath(project + QStringLiteral("/DEMO"));
        QFile::copy(QStringLiteral(EXAMICA_DEMO_DOCUMENT), project + QStringLiteral("/DEMO.RTF"));
        const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
        for (const QString& name : QDir(media).entryList(QDir::Files))
            QFile::copy(media + QLatin1Char('/') + name, project + QStringLiteral("/DEMO/") + name);
    }
};

// Encodes a small one-colour picture in memory. The format is named outright because a buffer has
// no file extension to take it from.
Bytes bmp(const QColor& colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return fromQByteArray(data);
}

// A rich-text project whose questions are given as (answer line, text, picture) triples.
Bytes document(const char* title, const std::vector<std::array<const char*, 3>>& questions) {
    // The header has three fields parted by colons: title, number of questions and 5. With the
    // title Первый and one question it reads TITLE:Первый:1:5. A colon within the title would add
    // a field, which the window reports as a wrong number of parameters.
    Bytes d = STANDARD_PROLOGUE + "<TITLE:" + cp(title) + ":" + std::to_string(questions.size()) +
              ":5 TITLE>\\par ";
    for (size_t i = 0; i < questions.size(); ++i) {
        // Questions are numbered from 1 in both the opening and the closing mark, so the first
        // triple lies between QUE1 and its closing QUE1.
        const Bytes n = std::to_string(i + 1);
        d += "<QUE" + n + ":" + questions[i][0] + "\\par ";
        // An empty string leaves the whole mark out rather than writing an empty one. The triple
        // 1, empty, empty thus makes a question with no content at all, which the preview test
        // needs.
        if (*questions[i][1])
            d += Bytes("<TEXT:") + cp(questions[i][1]) + " TEXT>\\par ";
        if (*questions[i][2])
            d += Bytes("<PICT:") + questions[i][2] + " PICT>\\par ";
        d += "QUE" + n + ">\\par ";
    }
    // The brace closes the RTF group that the prologue opens.
    return d + "}";
}

const char* kLongText = "Сколько будет дважды два, если считать как следует?";

// A missing control fails the test but does not stop it, and null is returned, so callers that go
// on after a failure must check the result. With the default type it finds a control of any class,
// enough for geometry or focus.
template <typename T = QWidget> T* get(QWidget* w, const char* name) {
    T* c = child<T>(w, name);
    EXPECT_TRUE(c) << name;
    return c;
}

// A missing label reads as empty text and reports nothing by itself. Where the label's existence
// matters, use get.
QString text(QWidget* w, const char* name) {
    auto* l = child<QLabel>(w, name);
    return l ? l->text() : QString();
}

// The event is delivered within this call, so whatever the button does directly, including running
// a modal dialog, happens before click returns.
void click(QWidget* w, const char* name) {
    if (auto* b = get<QPushButton>(w, name))
        QTest::mouseClick(b, Qt::LeftButton);
}

// Selects a tree position and double-clicks it, as the author previews a question.
void preview(WinGen& w, int position) {
    // With a single project, position 1 is the project and question n is at n + 1. The selection
    // must come first, because the rectangle below is that of the current item, and an item inside
    // a collapsed parent has no rectangle to click.
    w.setTreeValue(position);
    auto* tree = get<QTreeView>(&w, "Tree_1");
    const QRect r = tree->visualRect(tree->currentIndex());
    // A real double click: the first click's press and release, then the second press as a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
}

// Where keys go in a window: its focus widget, whether or not the window is active yet.
QWidget* focused(QWidget* window) {
    return window->focusWidget() ? window->focusWidget() : window;
}

// Lists the top-level items only. Questions are children of their project and do not appear here.
QStringList nodes(WinGen& w) {
    QStringList list;
    QAbstractItemModel* m = get<QTreeView>(&w, "Tree_1")->model();
    for (int i = 0; i < m->rowCount(); ++i)
        list << m->index(i, 0).data().toString();
    return list;
}

} // namespace

TEST(GenerationWindow, IsLaidOutAsTabledAndShowsTheFirstProject) {
    // 1024 / 800 and 768 / 600 are both 1.28, the factor used in every scaled expectation below.
    Workplace wp(1024, 768);
    wp.demo();
    wp.project("BAD.RTF", cp("{\\rtf1 no header here}"));
    // The extra colons split this header into five fields, so it is refused for its field count,
    // unlike BAD.RTF, which has no header at all.
    wp.project("COLON.TXT", cp("<TITLE:a:b:3:4:5 TITLE>"));
    WinGen w;
    w.show();
    EXPECT_EQ(w.objectName(), QStringLiteral("WinGen"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Examica v2.8"));
    // The base window is 800 by 570: 570 * 1.28 is 729.6, rounded to 730.
    EXPECT_EQ(w.size(), QSize(1024, 730));
    EXPECT_EQ(w.pos(), QPoint(5, 0));
    // The rectangles are in 800 by 600 coordinates and are scaled in the loop below.
    struct Row {
        const char* name;
        QRect base;
    } rows[] = {
        {"lbl1", {200, 1, 250, 30}},      {"lbl1S", {201, 2, 250, 30}},     {"lbl3", {160, 50, 150, 25}},
        {"lblTema1", {310, 50, 400, 20}}, {"lblTema3", {310, 70, 100, 20}}, {"lblTema4", {310, 90, 100, 20}},
        {"LblQ", {670, 125, 150, 18}},    {"Edit1", {150, 145, 630, 330}},  {"Image1", {150, 145, 630, 330}},
        {"cmdNew", {160, 495, 100, 25}},  {"cmdEdit", {270, 495, 100, 25}}, {"cmdDel", {380, 495, 100, 25}},
        {"cmdCopy", {490, 495, 100, 25}}, {"cmdAp", {670, 495, 100, 25}},   {"LblT", {10, 10, 130, 19}},
        {"Tree_1", {10, 30, 130, 500}}};
    for (const Row& r : rows) {
        // The edges are rounded, not the sizes, so neighbours that share an edge still meet after
        // scaling. For lbl1 the top is 1.28, rounded to 1, and the bottom 31 * 1.28 = 39.68,
        // rounded to 40, which gives height 39, where rounding 30 * 1.28 would give 38. The -1 is
        // there because a QRect built from two points includes both.
        const QRect want(QPoint(qRound(r.base.x() * 1.28), qRound(r.base.y() * 1.28)),
                         QPoint(qRound((r.base.x() + r.base.width()) * 1.28) - 1,
                                qRound((r.base.y() + r.base.height()) * 1.28) - 1));
        if (QWidget* c = get(&w, r.name)) {
            EXPECT_EQ(c->geometry(), want) << r.name;
        }
    }
    // Frames are two pixels thick whatever the scale.
    EXPECT_EQ(get(&w, "boxEdit1")->geometry(), QRect(qRound(149 * 1.28), qRound(144 * 1.28), 809, 2));
    EXPECT_EQ(get<QLabel>(&w, "lbl1")->font().pointSize(), 2 * 12);
    EXPECT_EQ(get<QLabel>(&w, "lblTema1")->font().pointSize(), 14);
    EXPECT_EQ(get<QPushButton>(&w, "cmdAp")->toolTip(), u("Генерация теста на основе проекта"));
    EXPECT_EQ(get<QPushButton>(&w, "cmdAp")->font().pointSize(), 12);

    // Projects are listed by name whatever their extension, and those with a faulty header stay in
    // the list.
    EXPECT_EQ(nodes(w), QStringList({u("BAD.RTF"), u("COLON.TXT"), u("DEMO.RTF")}));
    // The first project is selected and its facts shown; faulty projects show why.
    EXPECT_EQ(w.NTEMA(), 1);
    EXPECT_EQ(w.treeValue(), 1);
    EXPECT_EQ(text(&w, "lblTema1"), u("Ошибка заголовка файла"));
    EXPECT_EQ(text(&w, "lblTema3"), u("  0"));
    w.SETTREEVALUE(state().PATHPROJECT + "COLON.TXT");
    EXPECT_EQ(text(&w, "lblTema1"), u("Неверное число параметров в заголовке файла"));
    w.SETTREEVALUE(state().PATHPROJECT + "DEMO.RTF");
    // The two faulty projects have no question items, so the third project is also at the third
    // position.
    EXPECT_EQ(w.treeValue(), 3);
    EXPECT_EQ(w.NTEMA(), 3);
    EXPECT_EQ(text(&w, "lblTema1"), u("Демонстрационный тест"));
    EXPECT_EQ(text(&w, "lblTema3"), u("  7"));
    // Numbers are padded with spaces to three characters, so 7 has two spaces before it and 15 has
    // one.
    EXPECT_EQ(text(&w, "lblTema4"), u(" 15 мин"));
    auto* tree = get<QTreeView>(&w, "Tree_1");
    EXPECT_EQ(tree->model()->rowCount(tree->currentIndex()), 7);
    EXPECT_EQ(tree->model()->index(6, 0, tree->currentIndex()).data().toString(), u("  7"));
    // A question item belongs to its project, and the selection is kept in view.
    w.setTreeValue(10);
    // Position 10 is the last question of DEMO.RTF: the project is at 3 and its seven questions
    // are at 4 to 10.
    EXPECT_EQ(w.NTEMA(), 3);
    EXPECT_TRUE(tree->isExpanded(tree->currentIndex().parent()));
    EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualRect(tree->currentIndex())));
    // The compiler refuses a faulty project before touching anything.
    w.setTreeValue(1);
    // The box asks during the click, so its answer has to be queued beforehand. A box with the
    // single OK button returns 2, as the keyboard test below shows.
    msgseam::pushAnswer(2);
    click(&w, "cmdAp");
    EXPECT_EQ(wp.messages.lastLines(), QStringList({u("Ошибка заголовка. Проверка невозможна.")}));
}

TEST(GenerationWindow, AnEmptyFolderShowsThePlaceholderAndButtonsDoNothing) {
    Workplace wp;
    WinGen w;
    w.show();
    EXPECT_EQ(nodes(w), QStringList({u("Пусто")}));
    EXPECT_EQ(text(&w, "lblTema1"), QString());
    EXPECT_EQ(text(&w, "lblTema3"), u("  0"));
    EXPECT_EQ(text(&w, "lblTema4"), u("  0 мин"));
    // No answer is queued here: with only the placeholder in the tree, these three buttons are
    // expected to ask nothing.
    for (const char* b : {"cmdEdit", "cmdCopy", "cmdAp"})
        click(&w, b);
    msgseam::pushAnswer(1); // deleting asks, then finds nothing to delete
    click(&w, "cmdDel");
    // The placeholder's text stands where a project name would, which shows that the question is
    // asked before anything is looked up.
    EXPECT_EQ(wp.messages.lastLines(), QStringList({u("Удаление проекта Пусто")}));
    EXPECT_EQ(msgseam::shown().back().defaultButton, 2) << "Enter keeps the project";
    EXPECT_TRUE(wp.opened.empty());
    EXPECT_EQ(nodes(w), QStringList({u("Пусто")}));
}

TEST(GenerationWindow, PreviewLaysOutTextAndPicture) {
    Workplace wp;
    // The five questions cover text alone, a picture alone, both, text with a picture file that
    // does not exist, and no content. They are at tree positions 2 to 6.
    wp.project("P.RTF", document("Просмотр", {{"1", kLongText, ""},
                                              {"1", "", "red.bmp"},
                                              {"1", kLongText, "red.bmp"},
                                              {"1", kLongText, "gone.bmp"},
                                              {"1", "", ""}}));
    wp.media("P", "red.bmp", bmp(Qt::red));
    WinGen w;
    w.show();
    auto* edit = get<RichTextBox>(&w, "Edit1");
    auto* image = get<PictureBox>(&w, "Image1");
    // With both text and picture the area is halved: 630 / 2 = 315, so the right half starts at
    // 150 + 315 = 465. At scale 1 the base numbers apply unchanged.
    const QRect full(150, 145, 630, 330), left(150, 145, 315, 330), right(465, 145, 315, 330);
    struct Case {
        int position;
        bool text, picture;
        QRect textAt, pictureAt;
        const char* message;
    } cases[] = {
        {2, true, false, full, {}, nullptr},
        {3, false, true, {}, full, nullptr},
        {4, true, true, right, left, nullptr},
        {5, true, true, right, left, "Вопрос № 5 Отсутствует файл изображения."},
    };
    for (const Case& c : cases) {
        // Only the missing picture file brings up a box, so only that case queues an answer. A
        // leftover answer could be taken by a later box.
        if (c.message)
            msgseam::pushAnswer(2);
        preview(w, c.position);
        const QString label = u("Вопрос № %1").arg(c.position - 1);
        EXPECT_EQ(text(&w, "LblQ"), label);
        EXPECT_EQ(edit->isVisible(), c.text) << c.position;
        // In the last case the picture box is shown although its file is missing: the split
        // follows from the question naming a picture, not from the file being found.
        EXPECT_EQ(image->isVisible(), c.picture) << c.position;
        if (c.text) {
            EXPECT_EQ(edit->geometry(), c.textAt) << c.position;
            EXPECT_TRUE(edit->toPlainText().contains(u("дважды два")));
        }
        if (c.picture) {
            EXPECT_EQ(image->geometry(), c.pictureAt) << c.position;
        }
        // Drawing goes on after preview returns, so hasPicture means something only once nothing
        // is pending.
        QTRY_VERIFY_WITH_TIMEOUT(!image->isPending(), 10000); // the helper draws it
        EXPECT_EQ(image->hasPicture(), c.picture && !c.message) << c.position;
        if (c.message) {
            // The message in the table holds a single digit 5, which is replaced by the question
            // number: position 5 gives question 4.
            EXPECT_EQ(wp.messages.lastLines(),
                      QStringList({u(c.message).replace(QLatin1Char('5'), QString::number(c.position - 1))}));
        }
    }
    // Leaving the question puts the placeholder text back at full width.
    w.setTreeValue(2);
    // Position 2 is a question too, but it was only selected, and selecting does not preview. Only
    // a double click or Enter does.
    EXPECT_EQ(edit->geometry(), full);
    EXPECT_FALSE(image->isVisible());
    EXPECT_TRUE(edit->toPlainText().contains(u("Окно просмотра содержания вопроса")));
    EXPECT_EQ(text(&w, "LblQ"), QString());
    // A question without content keeps the area as it was; a project node previews nothing.
    preview(w, 2);
    // Position 6 is question 5, the one without content, and its refusal comes in a box that needs
    // an answer.
    msgseam::pushAnswer(2);
    preview(w, 6);
    EXPECT_EQ(wp.messages.lastLines(), QStringList({u("Вопрос № 5 Отсутствует содержание вопроса !")}));
    EXPECT_EQ(text(&w, "LblQ"), QString());
    EXPECT_TRUE(edit->toPlainText().contains(u("Окно просмотра содержания вопроса")));
    preview(w, 1);
    EXPECT_EQ(text(&w, "LblQ"), QString());
    // Enter on a question item previews it too.
    auto* tree = get<QTreeView>(&w, "Tree_1");
    w.setTreeValue(3);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(text(&w, "LblQ"), u("Вопрос № 2"));
    QTRY_VERIFY_WITH_TIMEOUT(image->hasPicture(), 10000);
}

TEST(GenerationWindow, DemoQuestionWithAPicture) {
    Workplace wp;
    wp.demo();
    WinGen w;
    w.show();
    preview(w, 5); // question 4 names krug.bmp
    EXPECT_EQ(text(&w, "LblQ"), u("Вопрос № 4"));
    EXPECT_TRUE(get<PictureBox>(&w, "Image1")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(get<PictureBox>(&w, "Image1")->hasPicture(), 10000);
}

// Follows a new project from the refused entries in the dialog to its file, its place in the tree
// and the call to the editor.
TEST(GenerationWindow, NewProjectIsListedSelectedAndOpened) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    // The callback runs while click on cmdNew is still waiting in the dialog. Its result is read
    // later through ok, and the locals it captures by reference must live until then.
    WhenModal when(QStringLiteral("frmNew"), [&](QWidget* d) {
        auto* file = get<QLineEdit>(d, "txtFile");
        auto* naim = get<QLineEdit>(d, "txtNaim");
        auto* q = get<QSpinBox>(d, "SpQ");
        auto* t = get<QSpinBox>(d, "SpT");
        // The dialog has to be closed even on failure, or the click that opened it would not
        // return.
        if (!file || !naim || !q || !t) {
            static_cast<QDialog*>(d)->reject();
            return false;
        }
        const bool looks =
            d->windowTitle() == u("Новый проект") && d->size() == QSize(520, 320) && d->focusWidget() == naim;
        // Refusals leave the dialog open.
        msgseam::pushAnswer(2);
        // Both boxes are still empty, and the message is about the file, so the file name is
        // checked before the title.
        click(d, "cmdsave");
        const bool noName = wp.messages.lastLines() == QStringList({u("Отсутствует наименованиее файла !")});
        QTest::keyClicks(file, QStringLiteral("zeta"));
        // A title of spaces alone counts as missing.
        QTest::keyClicks(naim, QStringLiteral("   "));
        msgseam::pushAnswer(2);
        click(d, "cmdsave");
        const bool noTitle = wp.messages.lastLines() == QStringList({u("Отсутствует наименованиее темы !")});
        // A title with ":" would make a header the list cannot read.
        naim->setText(u("Тема: часть 1"));
        msgseam::pushAnswer(2);
        click(d, "cmdsave");
        // A refusal has to show in three ways: the message, the dialog still open and no file
        // written.
        const bool colon = wp.messages.lastLines() ==
                               QStringList({u("Наименование темы не может содержать символ \":\" !")}) &&
                           d->isVisible() && !fs::fileExists(state().PATHPROJECT + "ZETA.RTF");
        // The outer spaces must not reach the project: the list and the editor are both checked
        // for the trimmed title.
        naim->setText(u("  Новая тема "));
        q->setValue(3);
        // QSpinBox limits a value to its own range, so 0 here means the lowest value that the box
        // allows.
        t->setValue(0);
        click(d, "cmdsave");
        // The list is already rebuilt when the save click returns, while the callback is still
        // running. ZETA sorts after A, which makes it project 2.
        const bool listed = w.NTEMA() == 2 && text(&w, "lblTema1") == u("Новая тема");
        // The project is made and edited: the dialog closes rather than stay with the values used up.
        const bool closed = !d->isVisible();
        return looks && noName && noTitle && colon && file->text() == QStringLiteral("ZETA") && listed &&
               closed;
    });
    click(&w, "cmdNew");
    EXPECT_TRUE(when.ok());
    EXPECT_EQ(nodes(w), QStringList({u("A.RTF"), u("ZETA.RTF")}));
    // A.RTF is at 1 and its only question at 2, so ZETA.RTF is at 3. Its three child items come
    // from the value set in SpQ.
    EXPECT_EQ(w.treeValue(), 3);
    EXPECT_EQ(get<QTreeView>(&w, "Tree_1")->model()->rowCount(get<QTreeView>(&w, "Tree_1")->currentIndex()),
              3);
    // Stops the test here, because the lines below read the first element.
    ASSERT_EQ(wp.opened.size(), 1u);
    EXPECT_EQ(wp.opened[0].first, state().PATHPROJECT + "ZETA.RTF");
    EXPECT_EQ(wp.opened[0].second, cp("Новая тема"));
}

TEST(GenerationWindow, CopyTakesTheMediaFolderAndSelectsTheCopy) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", "", "red.bmp"}}));
    wp.media("A", "red.bmp", bmp(Qt::red));
    // Sorts after the copy and also supplies the name that the dialog has to refuse.
    wp.project("C.RTF", document("Последний", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    WhenModal when(QStringLiteral("frmCopy"), [&](QWidget* d) {
        auto* file = get<QLineEdit>(d, "txtFile");
        if (!file || d->windowTitle() != u("Копирование файла проекта A.RTF")) {
            static_cast<QDialog*>(d)->reject();
            return false;
        }
        // Lower-case c collides with C.RTF, so the name is put into upper case before the check
        // for an existing file.
        msgseam::pushAnswer(2); // the existing name is refused
        QTest::keyClicks(file, QStringLiteral("c"));
        click(d, "cmdsave");
        // value(0) gives an empty string when no box was shown, so the check fails instead of
        // reading past the list.
        const bool exists = wp.messages.lastLines().value(0).endsWith(u("C.RTF уже существует !"));
        file->clear();
        QTest::keyClicks(file, QStringLiteral("b"));
        click(d, "cmdsave");
        return exists;
    });
    click(&w, "cmdCopy");
    EXPECT_TRUE(when.ok());
    EXPECT_EQ(nodes(w), QStringList({u("A.RTF"), u("B.RTF"), u("C.RTF")}));
    EXPECT_EQ(w.NTEMA(), 2);
    // The copy goes in between the two projects: A.RTF at 1, its question at 2, B.RTF at 3. The
    // title is copied unchanged, hence Первый below.
    EXPECT_EQ(w.treeValue(), 3);
    EXPECT_EQ(text(&w, "lblTema1"), u("Первый"));
    EXPECT_TRUE(fs::fileExists(state().PATHPROJECT + "B/red.bmp"));
}

// Checks that the second button changes nothing and the first removes both the project file and
// its media folder, after which the selection falls back to the remaining project.
TEST(GenerationWindow, DeleteAsksFirst) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    wp.project("B.RTF", document("Второй", {{"1", "", "red.bmp"}}));
    wp.media("B", "red.bmp", bmp(Qt::red));
    WinGen w;
    w.show();
    w.SETTREEVALUE(state().PATHPROJECT + "B.RTF");
    msgseam::pushAnswer(2); // "Отмена"
    click(&w, "cmdDel");
    // The question names the project without its extension.
    EXPECT_EQ(wp.messages.lastLines(), QStringList({u("Удаление проекта B")}));
    EXPECT_EQ(nodes(w), QStringList({u("A.RTF"), u("B.RTF")}));
    EXPECT_EQ(w.NTEMA(), 2);
    msgseam::pushAnswer(1); // "Продолжить"
    click(&w, "cmdDel");
    EXPECT_EQ(nodes(w), QStringList({u("A.RTF")}));
    EXPECT_EQ(w.NTEMA(), 1);
    EXPECT_FALSE(fs::dirExists(state().PATHPROJECT + "B/"));
    // a delete that finds nothing to delete (the file went behind the window's back) still rebuilds the tree
    fs::removeFile(state().PATHPROJECT + "A.RTF");
    msgseam::pushAnswer(1);
    click(&w, "cmdDel");
    EXPECT_EQ(nodes(w), QStringList({u("Пусто")}));
}

TEST(GenerationWindow, CreateTwiceAndAFailingProject) {
    Workplace wp;
    // Question 2 has S as its answer line, which the checks reject, and one bad question is enough
    // to stop the whole project.
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}, {"S", kLongText, ""}}));
    wp.project("B.RTF", document("Годный", {{"010", kLongText, ""}}));
    WinGen w;
    w.show();
    auto* edit = get<RichTextBox>(&w, "Edit1");
    // A project that fails its checks shows the protocol and writes no package.
    click(&w, "cmdAp");
    // The protocol and the absence of a package can be judged only when the run has ended.
    QTRY_VERIFY(!w.isCompiling());
    EXPECT_TRUE(edit->toPlainText().contains(u("Вопрос № 2 Отсутствует иноформация об ответе")));
    EXPECT_TRUE(edit->toPlainText().contains(u("Генерация  ПРЕРВАНА")));
    // The protocol is shown in the preview box at full width, with horizontal scrolling so that
    // its lines need not wrap.
    EXPECT_EQ(edit->geometry(), QRect(150, 145, 630, 330));
    EXPECT_TRUE(edit->horizontalScrolling());
    EXPECT_FALSE(fs::fileExists(state().PATHTHEME + "A.EXQ"));

    w.SETTREEVALUE(state().PATHPROJECT + "B.RTF");
    click(&w, "cmdAp");
    EXPECT_TRUE(edit->toPlainText().contains(u("Генерация  ПРОИЗВЕДЕНА")));
    EXPECT_TRUE(edit->isVisible());
    EXPECT_FALSE(get(&w, "Image1")->isVisible());
    const Bytes package = fs::readFile(state().PATHTHEME + "B.EXQ");
    // An empty package would make the comparison after the second run pass without proving
    // anything.
    ASSERT_FALSE(package.empty());
    // The second run asks; "Отмена" keeps the package and the display.
    msgseam::pushAnswer(2);
    click(&w, "cmdAp");
    EXPECT_EQ(wp.messages.lastLines(), QStringList({u("Генерация была проведена ранее")}));
    EXPECT_TRUE(edit->toPlainText().contains(u("Генерация  ПРОИЗВЕДЕНА")));
    EXPECT_EQ(fs::readFile(state().PATHTHEME + "B.EXQ"), package);
    // A cancelled run has to leave the window ready for another: button enabled, progress bar
    // hidden.
    EXPECT_TRUE(get<QPushButton>(&w, "cmdAp")->isEnabled());
    EXPECT_FALSE(get<QProgressBar>(&w, "prgAp")->isVisible());
}

TEST(GenerationWindow, OpenUsesTheEditorSeamAndTheReadOnlyViewWithout) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    click(&w, "cmdEdit");
    ASSERT_EQ(wp.opened.size(), 1u);
    EXPECT_EQ(wp.opened[0], std::make_pair(state().PATHPROJECT + "A.RTF", cp("Первый")));
    // Without a hook the same button falls back to the window's own viewer, frmView.
    setEditorOpener(nullptr);
    QString shown;
    WhenModal when(QStringLiteral("frmView"), [&](QWidget* v) {
        auto* e = get<RichTextBox>(v, "Edit1");
        // The text is copied out here because it is compared only after the viewer has closed.
        shown = e ? e->toPlainText() : QString();
        QTest::keyClick(v, Qt::Key_Escape);
        return e && e->isReadOnly();
    });
    click(&w, "cmdEdit");
    EXPECT_TRUE(when.ok());
    EXPECT_TRUE(shown.contains(u("дважды два")));
}

TEST(GenerationWindow, OpenEditsTheSelectedProjectInTheEditor) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    // Replaces the recorder set by Workplace, so the real editor opens as a modal window and
    // nothing is added to opened.
    setEditorOpener(RTFEDIT); // as the program wires it
    WhenModal edit(QStringLiteral("WinRTF"), [&](QWidget* e) {
        const EditorState& s = editorState();
        if (s.CFILEEDIT != state().PATHPROJECT + "A.RTF" || s.CNAMETEMA != cp("Первый") || !s.HED)
            return false;
        // The addition goes at the very end, away from the header, so that the title can be found
        // and changed separately.
        s.HED->moveCursor(QTextCursor::End);
        QTest::keyClicks(s.HED, QStringLiteral(" Addendum"));
        // the title edited in the header
        QTextCursor title = s.HED->document()->find(u("Первый"));
        if (title.isNull())
            return false;
        // find returns a cursor with the match selected, so inserting replaces the old title
        // instead of adding to it.
        title.insertText(u("Второй"));
        // Saving comes before closing, so the file holds both edits by the time the window reads
        // the project again.
        QTest::mouseClick(child(e, "Btn_Save"), Qt::LeftButton);
        e->close();
        return true;
    });
    click(&w, "cmdEdit");
    EXPECT_TRUE(edit.ok());
    EXPECT_NE(from1251(fs::readFile(state().PATHPROJECT + "A.RTF")).indexOf(QStringLiteral("Addendum")), -1);
    // the window lists the project as saved, still selected, with its new title and its questions
    EXPECT_EQ(text(&w, "lblTema1"), u("Второй"));
    // The question count survives the title edit. The label pads its number, hence the trimming.
    EXPECT_EQ(text(&w, "lblTema3").trimmed(), QStringLiteral("1"));
}

TEST(GenerationWindow, TabOrderFollowsTheTableAndAltXCloses) {
    Workplace wp;
    WinGen w;
    w.show();
    QWidget* at = get(&w, "Edit1");
    QStringList order;
    // Eight is the number of stops expected. The focus chain is a ring that also holds labels and
    // the window itself, so the inner loop skips whatever Tab does not stop at and gives up on
    // reaching the window.
    for (int i = 0; i < 8 && at; ++i) {
        order << at->objectName();
        at = at->nextInFocusChain();
        while (at && at != &w && !(at->focusPolicy() & Qt::TabFocus))
            at = at->nextInFocusChain();
    }
    EXPECT_EQ(order,
              QStringList({QStringLiteral("Edit1"), QStringLiteral("cmdNew"), QStringLiteral("cmdEdit"),
                           QStringLiteral("cmdDel"), QStringLiteral("cmdCopy"), QStringLiteral("cmdAp"),
                           QStringLiteral("cmdJournal"), // the journal's button, after the table's buttons
                           QStringLiteral("Tree_1")}));
    // Shortcuts work only in the active window, and activation arrives through the event loop, so
    // it is awaited.
    QTRY_VERIFY(w.isActiveWindow());
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!w.isVisible());
}

// The tree and the preview look the same with the keyboard focus as without it; the frame around the one that
// has it is blue, the other's black.
TEST(GenerationWindow, TheFrameOfTheFocusedTreeOrPreviewIsBlue) {
    Workplace wp;
    WinGen w;
    w.show();
    QTRY_VERIFY(w.isActiveWindow());
    // A frame is made of several labels with numbered names. The first piece, such as boxTree1,
    // stands for the whole frame.
    auto colour = [&](const char* box) {
        return w.findChild<QLabel*>(QString::fromLatin1(box) + QLatin1Char('1'))
            ->palette()
            .color(QPalette::Window);
    };
    const QColor blue(0, 0, 255), black(Qt::black);
    get(&w, "Tree_1")->setFocus();
    QTRY_COMPARE(colour("boxTree"), blue);
    EXPECT_EQ(colour("boxEdit"), black);
    // Tree_1 is the last stop in the Tab order, so Tab wraps round to Edit1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_COMPARE(colour("boxEdit"), blue);
    EXPECT_EQ(colour("boxTree"), black);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // on to "Новый"
    QTRY_COMPARE(colour("boxEdit"), black);
}

TEST(Keyboard, EnterPressesTheFocusedOrDefaultButtonAndEscapeCloses) {
    // With scripting on, boxes would take queued answers. Turning it off makes MSGMY show a real
    // box that keys can reach. The switch is program-wide, so it is turned back on at the end.
    msgseam::enableScripting(false);
    struct Case {
        QString buttons;
        std::vector<int> keys; // Qt::Key_Tab moves on, the last key ends the box
        int result;
    } cases[] = {
        {QStringLiteral("YN"), {Qt::Key_Return}, 1}, {QStringLiteral("YN"), {Qt::Key_Tab, Qt::Key_Return}, 2},
        {QStringLiteral("CC"), {Qt::Key_Enter}, 1},  {QStringLiteral("CC"), {Qt::Key_Escape}, 2},
        {QStringLiteral("OK"), {Qt::Key_Return}, 2}, {QStringLiteral("--"), {Qt::Key_Escape}, 2},
    };
    for (const Case& c : cases) {
        WhenModal when(QStringLiteral("WinMsg"), [&](QWidget* w) {
            // The focus widget is looked up again for each key, since Tab moves it: for YN, Tab
            // then Return presses the second button and gives 2.
            for (int key : c.keys)
                QTest::keyClick(focused(w), Qt::Key(key));
            if (!w->isVisible())
                return true;
            // Rejecting is put off until the callback has returned. It lets MSGMY come back, so
            // the case is reported as failed instead of hanging.
            QTimer::singleShot(0, w, [w] { static_cast<QDialog*>(w)->reject(); }); // the keys did nothing
            return false;
        });
        EXPECT_EQ(MSGMY({QStringLiteral("?")}, QStringLiteral("T"), Qt::cyan, c.buttons), c.result)
            << c.buttons.toStdString();
        EXPECT_TRUE(when.ok());
    }
    msgseam::enableScripting(true);
}

// Esc closes boxes and dialogs, never the module: a stray Esc in the window, its tree or on a button leaves
// it open; Enter on a focused button presses it; Alt+X closes the window.
TEST(Keyboard, EscapeKeepsTheModuleAndEnterPressesTheFocusedButton) {
    // Outside a dialog a Qt push button answers Space but not Return, so the Return check below
    // depends on this handler.
    installButtonKeys(QCoreApplication::instance());
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (const char* at : {"Tree_1", "cmdEdit", "cmdNew"}) {
        QWidget* c = get(&w, at);
        ASSERT_TRUE(c) << at;
        c->setFocus();
        // The key goes to the control itself, and what the control ignores passes up to its
        // parents, so this also covers the window's own handling.
        QTest::keyClick(c, Qt::Key_Escape);
        EXPECT_TRUE(w.isVisible()) << at;
    }
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    get(&w, "cmdEdit")->setFocus();
    QTest::keyClick(focused(&w), Qt::Key_Return);
    ASSERT_EQ(wp.opened.size(), 1u) << "Enter on the focused button opens the editor";
    QTest::keyClick(&w, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!w.isVisible());
}

TEST(Keyboard, LoginAndProjectDialogsAnswerEnterAndEscape) {
    Workplace wp;
    settings() = defaultSettings("01.02.2006  10:11:12");
    // This entry is the password that LOGIN compares with the typed text.
    settings().AINISTART[1] = "Secret";
    { // Enter in the password box signs in
        WhenModal when(QStringLiteral("WinLogIn"), [](QWidget* w) {
            const bool inBox = focused(w)->objectName() == QLatin1String("txtP1");
            QTest::keyClicks(focused(w), QStringLiteral("Secret"));
            QTest::keyClick(focused(w), Qt::Key_Return);
            return inBox;
        });
        // LOGIN returns 2 after the right password and 0 when cancelled, as the next block shows.
        EXPECT_EQ(LOGIN(QStringLiteral("T")), 2);
        EXPECT_TRUE(when.ok());
    }
    { // Escape cancels
        WhenModal when(QStringLiteral("WinLogIn"), [](QWidget* w) {
            QTest::keyClick(w, Qt::Key_Escape);
            return true;
        });
        EXPECT_EQ(LOGIN(QStringLiteral("T")), 0);
        EXPECT_TRUE(when.ok());
    }
    settings().AINISTART[1].clear();
    WinGen w;
    w.show();
    { // Enter in the last box saves the new project, which closes the dialog
        WhenModal when(QStringLiteral("frmNew"), [&](QWidget* d) {
            QTest::keyClicks(get<QLineEdit>(d, "txtNaim"), QStringLiteral("Tema"));
            QTest::keyClicks(get<QLineEdit>(d, "txtFile"), QStringLiteral("k"));
            // Enter is sent to the file box, the last one filled in. Both values are needed by
            // then, or the save would be refused with a message box.
            QTest::keyClick(get<QLineEdit>(d, "txtFile"), Qt::Key_Return);
            return !d->isVisible();
        });
        click(&w, "cmdNew");
        EXPECT_TRUE(when.ok());
        EXPECT_TRUE(fs::fileExists(state().PATHPROJECT + "K.RTF"));
        EXPECT_EQ(nodes(w), QStringList({u("K.RTF")}));
    }
    { // Tab moves to "Отмена", Enter presses it
        WhenModal when(QStringLiteral("frmCopy"), [&](QWidget* d) {
            QTest::keyClicks(focused(d), QStringLiteral("m"));
            QTest::keyClick(focused(d), Qt::Key_Tab);
            // Focus starts in the file box, and cancel is the second stop after it, hence two
            // Tabs.
            QTest::keyClick(focused(d), Qt::Key_Tab);
            const bool onCancel = focused(d) == get(d, "cmdRet");
            QTest::keyClick(focused(d), Qt::Key_Return);
            return onCancel;
        });
        click(&w, "cmdCopy");
        EXPECT_TRUE(when.ok());
        EXPECT_FALSE(fs::fileExists(state().PATHPROJECT + "M.RTF"));
    }
}

// Repeats the layout checks at several screen sizes, two of them below the 800 by 600 base, where
// rounding and font sizes leave the least room. Each pass builds its own Workplace, because the
// window takes its scale from the screen set there.
TEST(GenerationWindow, FollowsTheScreenSizeWithoutCuttingOrOverlapping) {
    struct Case {
        int width, height;
    } cases[] = {{800, 600}, {1024, 768}, {1920, 1080}, {640, 480}, {720, 400}};
    for (const Case& c : cases) {
        Workplace wp(c.width, c.height);
        wp.project("LONGNAME.RTF", document("Тема с длинным названием для проверки", {{"1", kLongText, ""}}));
        WinGen w;
        w.show();
        const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(w.width(), qRound(800 * state().KW)) << at;
        // Thirty pixels of the screen height must stay free. At 600 that is met exactly, 570 + 30.
        // At 480, plain scaling gives 456 + 30 = 486, which is too tall, so the exact height is
        // required only from 600 upwards.
        EXPECT_LE(w.height() + 30, c.height) << at;
        if (c.height >= 600) {
            EXPECT_EQ(w.height(), qRound(570 * state().KH)) << at;
        }
        // Every fixed text fits its label, and no text or control covers another.
        auto ink = [](QWidget* c) {
            auto* l = qobject_cast<QLabel*>(c);
            // A filled label or any other control covers its whole rectangle. An unfilled label
            // covers only its letters, so its empty parts may lie under a neighbour.
            if (!l || l->autoFillBackground())
                return c->geometry();
            const QFontMetrics m(l->font());
            const int h = m.tightBoundingRect(l->text()).height();
            // Takes the text as starting at the left edge and centred vertically: letters 10 high
            // in a label 20 high begin 5 below its top.
            return QRect(l->x(), l->y() + (l->height() - h) / 2, m.horizontalAdvance(l->text()), h);
        };
        for (const char* name :
             {"lbl1", "lbl3", "lbl5", "lbl6", "LblT", "lblTema1", "lblTema3", "lblTema4"}) {
            auto* l = get<QLabel>(&w, name);
            const QRect r = ink(l);
            EXPECT_LE(r.width(), l->width()) << name << " " << at;
            EXPECT_LE(r.height(), l->height()) << name << " " << at;
        }
        for (const char* name : {"cmdNew", "cmdEdit", "cmdDel", "cmdCopy", "cmdAp", "cmdJournal"}) {
            auto* b = get<QPushButton>(&w, name);
            // The width needed is measured with the button's own font and includes the icon, so a
            // translated or longer caption is caught as well.
            EXPECT_LE(commandButtonContentWidth(b->fontMetrics(), b->text(), b->iconSize().width()),
                      b->width())
                << name << " " << at;
        }
        // Controls that overlap on purpose are left out: Image1 shares its place with Edit1, and
        // lbl1S lies one unit off lbl1.
        const char* solid[] = {"lbl3",   "lblTema1", "lbl5",   "lblTema3", "lbl6",  "lblTema4", "Edit1",
                               "cmdNew", "cmdEdit",  "cmdDel", "cmdCopy",  "cmdAp", "LblT",     "Tree_1"};
        for (const char* a : solid)
            for (const char* b : solid)
                if (std::string(a) < std::string(b)) {
                    // Comparing the names takes each pair once and skips a control against itself:
                    // 14 names give 91 pairs.
                    EXPECT_FALSE(ink(get(&w, a)).intersects(ink(get(&w, b)))) << a << " " << b << " " << at;
                }
        // Only direct children are checked, since their geometry is in window coordinates. Two
        // pixels beyond the right and bottom edges are tolerated for rounding. LblQ and the labels
        // whose names begin with lbl1 are exempt.
        for (QWidget* c2 : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c2->objectName() != QLatin1String("LblQ") &&
                !c2->objectName().startsWith(QLatin1String("lbl1"))) {
                EXPECT_TRUE(w.rect().adjusted(0, 0, 2, 2).contains(c2->geometry()))
                    << c2->objectName().toStdString() << " " << at;
            }
    }
}

TEST(GenerationWindow, LooksAsDrawn) {
    Workplace wp(1024, 768);
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    WinGen w;
    w.show();
    const QImage shot = w.grab().toImage();
    // Takes base coordinates and scales them by 1.28, so sample points can be picked from the 800
    // by 600 layout.
    auto at = [&](double x, double y) { return QColor(shot.pixel(qRound(x * 1.28), qRound(y * 1.28))); };
    // The preview ends at 150 + 630 = 780, so x = 795 falls on the bare strip to its right.
    EXPECT_EQ(at(795, 300), QColor(190, 220, 210)); // background WINCLR
    EXPECT_EQ(at(12, 12), QColor(0, 0, 128));       // the tree's caption
    EXPECT_EQ(QColor(shot.pixel(qRound(147 * 1.28), qRound(60 * 1.28))),
              QColor(Qt::black)); // the facts' frame
    // cmdNew spans 160 to 260 across and starts at 495, so this point lies in its upper right
    // corner, clear of the caption.
    const QColor button = at(255, 497);
    EXPECT_EQ(button, QColor(Qt::white));       // buttons are white
    EXPECT_EQ(at(600, 300), QColor(Qt::white)); // the preview area
}

TEST(GenerationWindow, TheLauncherOpensItAfterThePassword) {
    Workplace wp;
    wp.project("A.RTF", document("Первый", {{"1", kLongText, ""}}));
    settings() = defaultSettings("01.02.2006  10:11:12");
    state().ISTART = state().ISTART1 = 0;
    // The launcher reaches the window through this table, so the entry must be set before the
    // button is clicked. The table is reset at the end so that other tests do not inherit it.
    modules().GENER = GENER;
    Launcher launcher;
    launcher.show();
    QString title;
    WhenModal when(QStringLiteral("WinGen"), [&](QWidget* g) {
        // Read while the window is open, because the click returns only after it has been closed.
        title = text(g, "lblTema1");
        const bool child = g->parentWidget() == &launcher;
        g->close();
        return child;
    });
    click(&launcher, "btnGen");
    EXPECT_TRUE(when.ok());
    EXPECT_EQ(title, u("Первый"));
    EXPECT_EQ(launcher.size(), QSize(420, 410));
    modules() = Modules{};
}
