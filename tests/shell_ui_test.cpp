/*
 * Drives the program's windows as a user would, with clicks and keys, and compares geometry,
 * texts, answers and the saved settings. Modal windows block the call that opens them, so a
 * WhenModal is set up first; it acts on the window of the given name, and its ok() is read once
 * the blocking call has returned. Shell gives most launcher and dialog tests a fresh folder,
 * default settings and scripted message answers. Module openings are counted through hooks in the
 * global modules(), which are cleared again because they refer to a test's local variables.
 */
#include "gui_support.h"

#include "app/ui/keys.h"
#include "app/ui/language.h"
#include "entry/ui/launcher.h"
#include "settings/settings_store.h"
#include "settings/ui/settings_dialog.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>

using namespace examica;
using namespace examica::test;

// Height is 95 plus 25 for each line, and the button sits at 25 plus 25 for each line: one line
// gives 120 and 50, two give 145 and 75. The wide rows fit 9 pixels a character plus 40, so 34
// characters give 346 and 40 give 400. At 33 the sum would be 337, yet the width stays 300, so the
// switch lies between 33 and 34. A lone button is centred: (346 - 120) / 2 = 113.
TEST(MessageBox, SizeAndLayoutFollowTheText) {
    struct Case {
        QStringList lines;
        QString buttons;
        int width, height, buttonX, buttonY;
    } cases[] = {
        {{QStringLiteral("Short")}, QStringLiteral("OK"), 300, 120, 90, 50},
        {{QString(40, QLatin1Char('x'))}, QStringLiteral("OK"), 400, 120, 140, 50},
        {{QString(33, QLatin1Char('x'))}, QStringLiteral("OK"), 300, 120, 90, 50},
        {{QString(34, QLatin1Char('x'))}, QStringLiteral("OK"), 346, 120, 113, 50},
        {{u("Неверно введен пароль"), u("Доступ запрещен.")}, QStringLiteral("YN"), 300, 145, 25, 75},
    };
    for (const Case& c : cases) {
        // The window is only built, not run, so it can be measured without blocking; the caller
        // owns it.
        std::unique_ptr<QDialog> d(buildMessageWindow(c.lines, QStringLiteral("T"), Qt::cyan, c.buttons));
        EXPECT_EQ(d->size(), QSize(c.width, c.height)) << c.lines.first().toStdString();
        auto* b = child<QPushButton>(d.get(), "Btn1");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->geometry(), QRect(c.buttonX, c.buttonY, 120, 30));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("  T"));
        auto* l = child<QLabel>(d.get(), "Label_1");
        ASSERT_TRUE(l);
        EXPECT_EQ(l->geometry(), QRect(0, 15, c.width, 25));
    }
    // An unknown button code gives a window without buttons rather than a fallback "OK".
    std::unique_ptr<QDialog> none(
        buildMessageWindow({QStringLiteral("x")}, QStringLiteral("T"), Qt::cyan, QStringLiteral("??")));
    EXPECT_FALSE(child<QPushButton>(none.get(), "Btn1"));
}

TEST(MessageBox, AnswersOneForYesAndTwoForNoOrClose) {
    // With scripting off, MSGMY shows its real window and waits for it, which is what the clicks
    // below need.
    msgseam::enableScripting(false);
    // Only the first button of "YN" or "CC" answers 1. A lone "OK" answers 2, just as closing the
    // window does, so callers can't use 1 to mean that a notice was read.
    struct Case {
        QString buttons;
        const char* press; // nullptr: the close box
        int result;
    } cases[] = {{QStringLiteral("YN"), "Btn1", 1},  {QStringLiteral("YN"), "Btn2", 2},
                 {QStringLiteral("YN"), nullptr, 2}, {QStringLiteral("CC"), "Btn1", 1},
                 {QStringLiteral("OK"), "Btn1", 2},  {QStringLiteral("--"), nullptr, 2}};
    for (const Case& c : cases) {
        // Must exist before MSGMY is called, since that call doesn't return until the window is
        // closed.
        WhenModal when(QStringLiteral("WinMsg"), [&](QWidget* w) {
            if (!c.press) {
                w->close();
                return true;
            }
            auto* b = child<QPushButton>(w, c.press);
            if (b)
                QTest::mouseClick(b, Qt::LeftButton);
            return b != nullptr;
        });
        EXPECT_EQ(MSGMY({QStringLiteral("?")}, QStringLiteral("T"), Qt::cyan, c.buttons), c.result);
        EXPECT_TRUE(when.ok());
    }
}

// Enter answers with the default button: the first one, or the second for a question that destroys data.
TEST(MessageBox, EnterPressesTheDefaultButton) {
    msgseam::enableScripting(false);
    struct Case {
        QString buttons;
        int defaultButton, result;
    } cases[] = {{QStringLiteral("YN"), 1, 1},
                 {QStringLiteral("YN"), 2, 2},
                 {QStringLiteral("CC"), 1, 1},
                 {QStringLiteral("CC"), 2, 2}};
    for (const Case& c : cases) {
        bool focused = false;
        WhenModal when(QStringLiteral("WinMsg"), [&](QWidget* w) {
            auto* chosen = child<QPushButton>(w, c.defaultButton == 2 ? "Btn2" : "Btn1");
            // Noted before the key press, because the press closes the window and the focus is
            // lost with it.
            focused = chosen && chosen->isDefault() && chosen->hasFocus();
            // The key goes to whatever holds the focus, as it would from a keyboard, so the answer
            // depends on the default button and not on the test naming it.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return);
            return chosen != nullptr;
        });
        EXPECT_EQ(MSGMY({QStringLiteral("?")}, QStringLiteral("T"), Qt::cyan, c.buttons, c.defaultButton),
                  c.result)
            << c.buttons.toStdString() << c.defaultButton;
        EXPECT_TRUE(when.ok());
        EXPECT_TRUE(focused) << c.buttons.toStdString() << c.defaultButton;
    }
}

TEST(FrameBox, CoversTheLauncherBorder) {
    QWidget w;
    // The four numbers are top, left, height and width, in that order, followed by the thickness.
    // The name gets 1 to 4 added for the top, left, bottom and right strips.
    LBLBOX(&w, QStringLiteral("b"), 0, 0, 408, 418, 2, Qt::black, Qt::gray);
    EXPECT_EQ(child(&w, "b1")->geometry(), QRect(0, 0, 418, 2));
    EXPECT_EQ(child(&w, "b2")->geometry(), QRect(0, 0, 2, 408));
    EXPECT_EQ(child(&w, "b3")->geometry(), QRect(0, 408, 418, 2));
    // The right strip is 408 + 2 = 410 high so that it also fills the bottom corner. Together the
    // strips end at 420 by 410, the launcher's size.
    EXPECT_EQ(child(&w, "b4")->geometry(), QRect(418, 0, 2, 410));
    EXPECT_EQ(child(&w, "b4")->palette().color(QPalette::Window), QColor(Qt::gray));
}

namespace {

// The folder comes first among the members, so it exists before the constructor body saves
// settings into it.
struct Shell {
    ProgramFolder dir;
    ScriptedMessages messages;
    // An 800 by 600 screen keeps the scale at 1, which the pixel positions in these tests count
    // on. Start mode 0 gives the launcher with its buttons. EXPECT is used because ASSERT can't be
    // used in a constructor.
    Shell() {
        settings() = defaultSettings("01.02.2006  10:11:12");
        EXPECT_TRUE(SAVEINI(1));
        setScreen(800, 600);
        state().ISTART = state().ISTART1 = 0;
    }
};

// Types into the login window and presses one of its buttons.
bool answerLogin(QWidget* w, const QString& password, const char* button) {
    // Both widgets are looked up before anything is typed; a missing one makes the action report
    // false instead of crashing on a null pointer.
    auto* box = child<QLineEdit>(w, "txtP1");
    auto* b = child<QPushButton>(w, button);
    if (!box || !b)
        return false;
    QTest::keyClicks(box, password);
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

} // namespace

TEST(Launcher, ShowsItsTextsAndRestoresAfterAModule) {
    Shell shell;
    // Set before the launcher is built, as its Lbl7 shows this text.
    state().CWWW = "school.example";
    Launcher launcher;
    launcher.show();
    EXPECT_EQ(launcher.size(), QSize(420, 410));
    EXPECT_EQ(launcher.windowTitle(), QStringLiteral("Examica v2.8"));
    EXPECT_EQ(child<QLabel>(&launcher, "Lbl1")->pos(), QPoint(30, 50));
    EXPECT_EQ(child<QLabel>(&launcher, "Lbl11")->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(child<QLabel>(&launcher, "Lbl2")->text(), u("Универсальная программа проверки знаний"));
    EXPECT_EQ(child<QLabel>(&launcher, "Lbl7")->text(), QStringLiteral("school.example"));
    auto* test = child<QPushButton>(&launcher, "btnTest");
    ASSERT_TRUE(test);
    EXPECT_EQ(test->geometry(), QRect(50, 210, 320, 40));
    EXPECT_EQ(child<QPushButton>(&launcher, "btnGen")->text(), u("Модуль генерации"));
    EXPECT_EQ(child<QPushButton>(&launcher, "Canc")->geometry(), QRect(50, 310, 320, 40));
    EXPECT_EQ(child<QLabel>(&launcher, "lblb4")->geometry(), QRect(418, 0, 2, 410));
    EXPECT_FALSE(child(&launcher, "Lbl4"));

    QSize during;
    int opened = 0;
    // Runs while the module is open, the one moment at which the launcher's shrunken size can be
    // seen.
    modules().TESTER = [&] {
        during = launcher.size();
        ++opened;
    };
    // The second round shows that the launcher came back in a state where its button works again.
    for (int round = 0; round < 2; ++round)
        QTest::mouseClick(test, Qt::LeftButton);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(during, QSize(1, 2));
    EXPECT_EQ(launcher.size(), QSize(420, 410));
    EXPECT_EQ(state().ISTART, 0);
    EXPECT_TRUE(launcher.isVisible());
    // The hook holds references to during and opened, so it must go before they do.
    modules() = Modules{};
}

// Enter presses the launcher's focused button, as Space does.
TEST(Launcher, EnterPressesTheFocusedButton) {
    Shell shell;
    // Qt's push buttons answer to Space by themselves, but to Enter only when they are default or
    // auto-default buttons; this call is what adds Enter elsewhere.
    installButtonKeys(QCoreApplication::instance());
    Launcher launcher;
    launcher.show();
    launcher.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&launcher));
    int opened = 0;
    modules().TESTER = [&] { ++opened; };
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        auto* test = child<QPushButton>(&launcher, "btnTest");
        test->setFocus(Qt::TabFocusReason);
        QTest::keyClick(test, key);
        // Exactly one opening for each key also rules out a key being handled twice, once by the
        // added handling and once by the button.
        EXPECT_EQ(opened, 1) << key;
        opened = 0;
    }
    modules() = Modules{};
}

// Qt's own dialogs and menus speak Russian: the colour dialog's title, the file dialog's labels, the buttons
// and the context menu of a text box.
TEST(Language, QtsOwnTextsAreRussian) {
    ASSERT_TRUE(loadQtTranslations(QCoreApplication::instance()));
    EXPECT_TRUE(loadQtTranslations(QCoreApplication::instance())) << "a second call changes nothing";
    const struct {
        const char* context;
        const char* text;
    } texts[] = {{"QColorDialog", "Select Color"},
                 {"QFileDialog", "Look in:"},
                 {"QPlatformTheme", "Cancel"},
                 {"QWidgetTextControl", "&Undo"},
                 {"QLineEdit", "&Paste"}};
    // translate() returns the source text when it finds no translation, so a difference shows that
    // an entry was found, and the Cyrillic letter shows that it is in Russian.
    for (const auto& t : texts) {
        const QString shown = QCoreApplication::translate(t.context, t.text);
        EXPECT_NE(shown, QString::fromLatin1(t.text)) << t.context;
        EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("[А-Яа-я]")))) << shown.toStdString();
    }
}

TEST(Launcher, GenerationModuleNeedsThePassword) {
    Shell shell;
    // Set in memory after Shell has saved the file, so the launcher has a password to ask for
    // while the file still holds none.
    settings().AINISTART[1] = "Secret";
    Launcher launcher;
    launcher.show();
    int opened = 0;
    modules().GENER = [&] { ++opened; };
    auto* gen = child<QPushButton>(&launcher, "btnGen");

    { // wrong letter case is refused with the message
        // Queues the answer to the refusal message, which would otherwise have none to take; the
        // cancel and success blocks show no message and queue nothing.
        msgseam::pushAnswer(2);
        WhenModal when(QStringLiteral("WinLogIn"),
                       [](QWidget* w) { return answerLogin(w, u("secret"), "ButSave"); });
        QTest::mouseClick(gen, Qt::LeftButton);
        EXPECT_TRUE(when.ok());
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(shell.messages.lastLines(),
                  QStringList({u("Неверно введен пароль"), u("Доступ запрещен.")}));
        EXPECT_EQ(NLOGIN, 1);
    }
    { // a part of the password is refused too
        msgseam::pushAnswer(2);
        WhenModal when(QStringLiteral("WinLogIn"),
                       [](QWidget* w) { return answerLogin(w, u("Secre"), "ButSave"); });
        QTest::mouseClick(gen, Qt::LeftButton);
        EXPECT_TRUE(when.ok());
        EXPECT_EQ(opened, 0);
    }
    { // cancel: no message, nothing opens
        WhenModal when(QStringLiteral("WinLogIn"),
                       [](QWidget* w) { return answerLogin(w, u("Secret"), "ButCancel"); });
        QTest::mouseClick(gen, Qt::LeftButton);
        EXPECT_TRUE(when.ok());
        EXPECT_EQ(opened, 0);
        // Cancelling leaves NLOGIN at 0, although the refusal in the first block had set it to 1.
        EXPECT_EQ(NLOGIN, 0);
    }
    { // the password with extra characters around it opens the module
        // The typed text has to contain the stored password in the same letter case: "xSecretx"
        // does, while "Secre" and "secret" do not.
        WhenModal when(QStringLiteral("WinLogIn"),
                       [](QWidget* w) { return answerLogin(w, u("xSecretx"), "ButSave"); });
        QTest::mouseClick(gen, Qt::LeftButton);
        EXPECT_TRUE(when.ok());
        EXPECT_EQ(opened, 1);
    }
    modules() = Modules{};
}

TEST(Launcher, CommandLineModesOpenTheirModuleOnceAndEnd) {
    // Shortens the wait before a module opens by itself; the value is shared by all launchers, so
    // 3000 is put back at the end.
    Launcher::setStartDelay(10);
    { // mode 2 without a password: the module opens without a dialog
        Shell shell;
        // The mode has to be set before the launcher is built, since it decides whether Lbl4 takes
        // the place of the buttons.
        state().ISTART = state().ISTART1 = 2;
        int opened = 0;
        modules().GENER = [&] { ++opened; };
        Launcher launcher;
        launcher.show();
        EXPECT_TRUE(child<QLabel>(&launcher, "Lbl4"));
        EXPECT_FALSE(child(&launcher, "btnGen"));
        EXPECT_EQ(child<QLabel>(&launcher, "Lbl4")->pos(), QPoint(55, 250));
        // Runs the event loop while waiting, which lets the start delay pass, the module open and
        // the launcher close.
        QTRY_VERIFY(!launcher.isVisible());
        EXPECT_EQ(opened, 1);
    }
    { // mode 2 with a wrong password: the message, then the program ends without the module
        Shell shell;
        settings().AINISTART[1] = "pw";
        state().ISTART = state().ISTART1 = 2;
        int opened = 0;
        modules().GENER = [&] { ++opened; };
        msgseam::pushAnswer(2);
        // Set up before the launcher is shown, because the login window appears without a click
        // once the delay is over.
        WhenModal when(QStringLiteral("WinLogIn"),
                       [](QWidget* w) { return answerLogin(w, u("no"), "ButSave"); });
        Launcher launcher;
        launcher.show();
        QTRY_VERIFY(!launcher.isVisible());
        EXPECT_TRUE(when.ok());
        EXPECT_EQ(opened, 0);
    }
    { // mode 1
        Shell shell;
        state().ISTART = state().ISTART1 = 1;
        int opened = 0;
        modules().TESTER = [&] { ++opened; };
        Launcher launcher;
        launcher.show();
        EXPECT_EQ(child<QLabel>(&launcher, "Lbl4")->text(), u("Модуль тестирования"));
        QTRY_VERIFY(!launcher.isVisible());
        EXPECT_EQ(opened, 1);
    }
    modules() = Modules{};
    Launcher::setStartDelay(3000);
}

namespace {

// Opens the settings with Alt+S from the launcher and runs action on WinParam.
bool withSettingsDialog(Launcher& launcher, const std::function<bool(QWidget*)>& action) {
    WhenModal when(QStringLiteral("WinParam"), action);
    launcher.activateWindow();
    // Returns only after the dialog is closed, so the action has to close it by saving, cancelling
    // or close().
    QTest::keyClick(&launcher, Qt::Key_S, Qt::AltModifier);
    return when.ok();
}

} // namespace

TEST(SettingsDialog, SavesWhatTheUserSetAndTheNextStartReadsIt) {
    Shell shell;
    Launcher launcher;
    launcher.show();
    QApplication::setActiveWindow(&launcher);
    EXPECT_TRUE(withSettingsDialog(launcher, [](QWidget* w) {
        if (w->size() != QSize(500, 500))
            return false;
        QApplication::setActiveWindow(w); // focus changes below need the dialog active
        // a radio button takes clicks on its circle and caption
        QTest::mouseClick(child<QRadioButton>(w, "rgInd2"), Qt::LeftButton, {}, QPoint(8, 12));
        QTest::mouseClick(child<QRadioButton>(w, "rgMix3"), Qt::LeftButton, {}, QPoint(8, 12));
        QTest::mouseClick(child(w, "LblTimer"), Qt::LeftButton);
        // Two clicks switch the hint on and off again, so AINITEST[7] is expected to be 0.
        QTest::mouseClick(child(w, "LblHint"), Qt::LeftButton);
        QTest::mouseClick(child(w, "LblHint"), Qt::LeftButton);
        QTest::mouseClick(child(w, "LblProtR"), Qt::LeftButton);
        auto* rep = child<QSpinBox>(w, "SpRep");
        rep->setFocus();
        // Selecting the old number makes the typed digit replace it instead of being added to it.
        rep->selectAll();
        QTest::keyClicks(rep, QStringLiteral("7"));
        auto* prt = child<QSpinBox>(w, "SpPrt");
        // The limit is applied when the box loses the focus, so moving on is part of the check: 7
        // becomes 3 here, and 150 becomes 99 once SpRep takes the focus back.
        prt->setFocus(); // SpRep loses the focus: 7 becomes 3
        if (rep->value() != 3)
            return false;
        prt->selectAll();
        QTest::keyClicks(prt, QStringLiteral("150"));
        rep->setFocus();
        if (prt->value() != 99)
            return false;
        QTest::keyClicks(child<QLineEdit>(w, "txtP1"), QStringLiteral("pw1"));
        QTest::keyClicks(child<QLineEdit>(w, "txtP2"), QStringLiteral("pw1"));
        QTest::mouseClick(child<QPushButton>(w, "ButSave"), Qt::LeftButton);
        return true;
    }));
    // The record is emptied so that the values below must come from the file the dialog wrote.
    settings() = SettingsRecord();
    ASSERT_TRUE(READINI());
    const SettingsRecord& r = settings();
    EXPECT_EQ(r.AINISTART[1], "pw1");
    EXPECT_EQ(r.AINITEST, (std::array<int, 8>{0, 3, 2, 1, 1, 3, 0, 0}));
    EXPECT_EQ(r.AINIPROT, (std::array<int, 4>{0, 99, 0, 1}));
    EXPECT_TRUE(fs::isReadOnly(state().FILEINI));
}

TEST(SettingsDialog, UnconfirmedPasswordKeepsTheDialogOpenAndCancelChangesNothing) {
    Shell shell;
    settings().AINISTART[1] = "old";
    // A copy, not a reference, or the comparison at the end would hold the record against itself.
    const SettingsRecord before = settings();
    Launcher launcher;
    launcher.show();
    QApplication::setActiveWindow(&launcher);
    msgseam::pushAnswer(2); // the login is passed below; then "Подтвердите пароль"
    WhenModal login(QStringLiteral("WinLogIn"),
                    [](QWidget* w) { return answerLogin(w, QStringLiteral("old"), "ButSave"); });
    EXPECT_TRUE(withSettingsDialog(launcher, [&](QWidget* w) {
        auto* p1 = child<QLineEdit>(w, "txtP1");
        p1->clear();
        QTest::keyClicks(p1, QStringLiteral("new"));
        QTest::keyClicks(child<QLineEdit>(w, "txtP2"), QStringLiteral("ne"));
        // Changes a value besides the password, to show that neither the refused save nor the
        // cancel lets it through to settings().
        QTest::mouseClick(child(w, "LblAuto"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(w, "ButSave"), Qt::LeftButton);
        // Worked out before Cancel is pressed, since that closes the window the check is about.
        const bool stillOpen =
            w->isVisible() && shell.messages.lastLines() == QStringList{u("Подтвердите пароль")};
        QTest::mouseClick(child<QPushButton>(w, "ButCancel"), Qt::LeftButton);
        return stillOpen;
    }));
    EXPECT_TRUE(login.ok());
    EXPECT_EQ(settings().AINISTART, before.AINISTART);
    EXPECT_EQ(settings().AINITEST, before.AINITEST);
}

TEST(SettingsDialog, AFailedWriteIsReportedAndTheValuesStayInEffect) {
    Shell shell;
    // Shell has already saved a file here, so it must go before a folder can take its place and
    // make the write fail.
    QFile::remove(fs::resolve(state().FILEINI));
    QDir().mkpath(fs::resolve(state().FILEINI));
    Launcher launcher;
    launcher.show();
    QApplication::setActiveWindow(&launcher);
    // Answers the message about the failed write.
    msgseam::pushAnswer(2);
    EXPECT_TRUE(withSettingsDialog(launcher, [](QWidget* w) {
        QTest::mouseClick(child(w, "LblAuto"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(w, "ButSave"), Qt::LeftButton);
        return true;
    }));
    EXPECT_EQ(shell.messages.lastLines().value(0), u("Не удалось записать файл настройки !"));
    // The new value stays in settings() for the running program even though it never reached the
    // disk.
    EXPECT_EQ(settings().AINITEST[6], 1);
}

TEST(SettingsDialog, HeightFollowsTheScreenAndScrollsItsContent) {
    // The height grows with the screen at 500 for every 600: 768 gives 640 and 960 gives 800,
    // while the width stays 500. The content fits at 800 but not at 640.
    struct Case {
        int screenHeight, height;
        bool scrolls;
    } cases[] = {{768, 640, true}, {960, 800, false}, {1200, 1000, false}};
    for (const Case& c : cases) {
        Shell shell;
        // Has to follow Shell, whose constructor sets the screen to 800 by 600, and come before
        // the launcher and dialog are built.
        setScreen(1024, c.screenHeight);
        Launcher launcher;
        launcher.show();
        QApplication::setActiveWindow(&launcher);
        EXPECT_TRUE(withSettingsDialog(launcher, [&](QWidget* w) {
            const bool sized = w->size() == QSize(500, c.height);
            auto* area = child<QScrollArea>(w, "scrParam");
            // A scroll bar maximum above 0 means the content is taller than the visible area.
            const bool scrolls = area->verticalScrollBar()->maximum() > 0;
            w->close();
            return sized && scrolls == c.scrolls;
        })) << c.screenHeight;
    }
    // The scale lives in the global state, so the size the other tests expect is put back.
    setScreen(800, 600);
}

// Pictures of the shell's windows for a look at their layout: set EXAMICA_SCREENSHOTS to a folder.
TEST(Screenshots, ShellWindows) {
    const QString folder = qEnvironmentVariable("EXAMICA_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "EXAMICA_SCREENSHOTS not set";
    Shell shell;
    Launcher launcher;
    launcher.show();
    launcher.grab().save(folder + QStringLiteral("/launcher.png"));
    // Built but not run as a modal window, so it can be shown and grabbed without anyone answering
    // it.
    std::unique_ptr<QDialog> box(buildMessageWindow({u("Неверно введен пароль"), u("Доступ запрещен.")},
                                                    QString::fromLatin1(CNAMEAPP), qcolor(WINCLR),
                                                    QStringLiteral("YN")));
    box->show();
    box->grab().save(folder + QStringLiteral("/message.png"));
    QApplication::setActiveWindow(&launcher);
    EXPECT_TRUE(withSettingsDialog(launcher, [&](QWidget* w) {
        w->grab().save(folder + QStringLiteral("/settings.png"));
        auto* area = child<QScrollArea>(w, "scrParam");
        // The content may be taller than the window, so a second picture is taken with the area
        // scrolled to its end.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        w->grab().save(folder + QStringLiteral("/settings_end.png"));
        w->close();
        return true;
    }));
}
