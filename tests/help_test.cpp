// The help window: F1 opens the guide of the window it is pressed in at that window's section, the contents
// and find work, and a learner's help leads nowhere but the learner's guide.
#include "gui_support.h"

#include "app/ui/help_window.h"
#include "entry/ui/launcher.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeWidget>

using namespace examica;
using namespace examica::test;

namespace {

// Scans the application's top-level widgets and skips hidden help windows, so one that was closed
// but still exists is not taken for an open one. Returns null when none is visible, which callers
// must check.
HelpWindow* openHelp() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<HelpWindow*>(w); h && h->isVisible())
            return h;
    return nullptr;
}

void closeHelp() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<HelpWindow*>(w))
            w->close();
    // Delivers the events that closing has posted before the test goes on.
    QApplication::processEvents();
}

} // namespace

TEST(Help, TheGuidesAreFoundAndAnchorsAreGitHubs) {
    ASSERT_FALSE(guidesFolder().isEmpty());
    // The anchor is the heading in lower case with spaces turned into hyphens and punctuation
    // dropped, Cyrillic letters kept: "The journal's storage" loses its apostrophe and gives
    // "the-journals-storage".
    EXPECT_EQ(headingAnchor(u("Первый тест: от пустого проекта до результатов")),
              u("первый-тест-от-пустого-проекта-до-результатов"));
    EXPECT_EQ(headingAnchor(QStringLiteral("The journal's storage")), QStringLiteral("the-journals-storage"));
}

TEST(Help, F1OpensTheWindowsSectionWithContentsAndFind) {
    ProgramFolder dir;
    Launcher launcher;
    launcher.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&launcher));
    QTest::keyClick(&launcher, Qt::Key_F1);
    // Looked up with no wait, so the key press must have shown the window by the time keyClick
    // returns.
    HelpWindow* help = openHelp();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->objectName(), QStringLiteral("WinHelp"));
    EXPECT_EQ(help->guide(), Guide::Teacher);
    EXPECT_EQ(help->currentSection(), u("Стартовое окно"));
    // A value above 0 means the view was scrolled down to the section; setting the current section
    // alone would leave it at the guide's top.
    EXPECT_GT(child<QTextBrowser>(help, "Browser")->verticalScrollBar()->value(), 0);
    auto* contents = child<QTreeWidget>(help, "treeContents");
    ASSERT_TRUE(contents && contents->currentItem());
    EXPECT_EQ(contents->currentItem()->text(0), u("Стартовое окно"));

    QStringList top;
    for (int i = 0; i < contents->topLevelItemCount(); ++i)
        top << contents->topLevelItem(i)->text(0);
    EXPECT_TRUE(top.contains(u("Разметка проекта"))) << top.join(u'|').toStdString();
    // Without a recursive flag findItems looks at top-level items only, and value(0) gives null
    // when nothing matches, which the next check catches.
    QTreeWidgetItem* markup = contents->findItems(u("Разметка проекта"), Qt::MatchExactly).value(0);
    ASSERT_TRUE(markup);
    // Emitting the signal runs the window's handler without depending on where the item lies on
    // screen.
    emit contents->itemClicked(markup, 0);
    EXPECT_EQ(help->currentSection(), u("Разметка проекта"));

    auto* find = child<QLineEdit>(help, "txtFind");
    find->setText(u("Кронбаха"));
    EXPECT_TRUE(help->findNext());
    EXPECT_EQ(child<QTextBrowser>(help, "Browser")->textCursor().selectedText(), u("Кронбаха"));
    find->setText(QStringLiteral("no-such-words-anywhere"));
    EXPECT_FALSE(help->findNext());
    EXPECT_EQ(child<QLabel>(help, "lblFind")->text(), u("Не найдено"));
    closeHelp();
}

TEST(Help, ALearnersHelpShowsTheLearnersGuideOnly) {
    QWidget testing;
    installHelpKey(&testing, Guide::Learner, QString());
    testing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&testing));
    QTest::keyClick(&testing, Qt::Key_F1);
    HelpWindow* help = openHelp();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->guide(), Guide::Learner);
    auto* browser = child<QTextBrowser>(help, "Browser");
    // Checks the text really loaded, which guide() alone would not prove.
    EXPECT_TRUE(browser->toPlainText().contains(u("Если программа закрылась")));
    // links to the other guides, out of the folder or to the network lead nowhere
    const QString before = browser->toPlainText();
    for (const char* link : {"teacher.ru.md", "admin.ru.md#модель-угроз", "../README.md",
                             "file:///etc/passwd", "https://example.org/"})
        emit browser->anchorClicked(QUrl(QString::fromUtf8(link)));
    EXPECT_EQ(help->guide(), Guide::Learner);
    EXPECT_EQ(browser->toPlainText(), before);
    // its own sections still work
    emit browser->anchorClicked(QUrl(u("#часы")));
    EXPECT_EQ(help->currentSection(), u("Часы"));
    closeHelp();
}
