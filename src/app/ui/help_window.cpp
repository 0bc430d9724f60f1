/*
 * Shows a Markdown guide in a window with a contents tree and a find box. showHelp() keeps one
 * window for each guide it is asked for, load() puts the file into the text browser, and
 * fillContents() builds the tree from the document's heading blocks. Block numbers tie the parts
 * together: tree items store them, scrollToBlock() turns them into a scroll position, and the
 * caret it sets is what currentSection() and findNext() start from. Links come to followLink(),
 * which decides whether to move, load another guide or do nothing.
 */
#include "app/ui/help_window.h"

#include "app/state.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace examica {
namespace {

// A guide's headings, as the reader made them: block number and level.
struct Heading {
    int block;
    int level;
    QString text;
};

// Collected afresh from the document on each call, in reading order. Ordinary text has heading
// level 0 and is passed over. The block numbers hold only for the document now loaded, so they
// must not be kept across load().
QList<Heading> headings(const QTextDocument* doc) {
    QList<Heading> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (const int level = b.blockFormat().headingLevel(); level > 0)
            out.push_back({b.blockNumber(), level, b.text().trimmed()});
    return out;
}

QString guideTitle(Guide guide) {
    switch (guide) {
    case Guide::Teacher:
        return QString::fromUtf8("Справка: руководство учителя");
    case Guide::Learner:
        return QString::fromUtf8("Справка: руководство ученика");
    case Guide::Admin:
        return QString::fromUtf8("Справка: руководство администратора");
    }
    return {};
}

// The open help windows, one a guide.
QPointer<HelpWindow>& openWindow(Guide guide) {
    // Indexed by the value of Guide, so the array must be as long as the enumeration. The windows
    // delete themselves on close, and QPointer then turns null, which tells showHelp() to make a
    // new one.
    static QPointer<HelpWindow> windows[3];
    return windows[static_cast<int>(guide)];
}

} // namespace

QString guideFile(Guide guide) {
    switch (guide) {
    case Guide::Teacher:
        return QStringLiteral("teacher.ru.md");
    case Guide::Learner:
        return QStringLiteral("learner.ru.md");
    case Guide::Admin:
        return QStringLiteral("admin.ru.md");
    }
    return {};
}

QString guidesFolder() {
    QStringList candidates;
    // Order decides: EXAMICA_DOCS first, then the folder beside the installed program, then the
    // source folder if one was compiled in. A candidate without the guide is passed over, even the
    // one from the environment.
    if (const QString env = qEnvironmentVariable("EXAMICA_DOCS"); !env.isEmpty())
        candidates << env;
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/examica");
#ifdef EXAMICA_SOURCE_DOCS
    candidates << QStringLiteral(EXAMICA_SOURCE_DOCS);
#endif
    // The teacher's guide stands for the whole set here; load() still checks that the guide it
    // wants exists.
    for (const QString& c : candidates)
        if (QFileInfo(c + QLatin1Char('/') + guideFile(Guide::Teacher)).isFile())
            return QDir::cleanPath(c);
    return {};
}

// "Step 2: Save as" becomes "step-2-save-as". Each space gives its own dash, so "A - B" becomes
// "a---b". An anchor put through again comes out unchanged, which lets showSection() accept either
// a heading or its anchor.
QString headingAnchor(const QString& heading) {
    QString out;
    for (const QChar c : heading.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += c;
        else if (c == QLatin1Char(' '))
            out += QLatin1Char('-');
    }
    return out;
}

// m_learnerOnly is fixed by the guide the window is made with and, being const, outlasts every
// later load(), while m_guide follows the guide on show.
HelpWindow::HelpWindow(Guide guide, QWidget* parent)
    : QWidget(parent, Qt::Window), m_learnerOnly(guide == Guide::Learner), m_guide(guide) {
    setObjectName(QStringLiteral("WinHelp"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(int(780 * state().KW), int(560 * state().KH));

    m_contents = new QTreeWidget(this);
    m_contents->setObjectName(QStringLiteral("treeContents"));
    m_contents->setHeaderHidden(true);
    m_contents->setMinimumWidth(int(180 * state().KW));
    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("Browser"));
    m_text->setOpenLinks(false); // every link is ours to follow or to refuse
    m_text->setOpenExternalLinks(false);
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("txtFind"));
    m_find->setPlaceholderText(QString::fromUtf8("Найти (Enter — следующее)"));
    m_find->setClearButtonEnabled(true);
    m_findState = new QLabel(this);
    m_findState->setObjectName(QStringLiteral("lblFind"));

    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_text);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes(QList<int>{int(200 * state().KW), int(580 * state().KW)});
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(new QLabel(QString::fromUtf8("Поиск:"), this));
    findRow->addWidget(m_find, 1);
    findRow->addWidget(m_findState);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(findRow);
    layout->addWidget(splitter, 1);

    connect(m_text, &QTextBrowser::anchorClicked, this, &HelpWindow::followLink);
    // Activation covers the keyboard and click covers a single press of the mouse. Where both
    // signals come, the second scroll goes to the same block.
    connect(m_contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { scrollToBlock(item->data(0, Qt::UserRole).toInt()); });
    connect(m_contents, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { scrollToBlock(item->data(0, Qt::UserRole).toInt()); });
    connect(m_find, &QLineEdit::returnPressed, this, &HelpWindow::findNext);
    // Clears "not found" as soon as the text is edited, since that result belonged to the previous
    // search.
    connect(m_find, &QLineEdit::textChanged, m_findState, &QLabel::clear);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_find->setFocus();
        m_find->selectAll();
    });
    auto* nextKey = new QShortcut(QKeySequence::FindNext, this);
    connect(nextKey, &QShortcut::activated, this, &HelpWindow::findNext);
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    // Comes last because load() writes to the browser and the tree, which must both exist by then.
    load(guide);
}

// The guide and the caption change even when the file is missing. The browser then shows a message
// naming the file, and the tree is emptied so that no item points into the former document.
bool HelpWindow::load(Guide guide) {
    m_guide = guide;
    setWindowTitle(guideTitle(guide));
    const QString folder = guidesFolder();
    const QString path = folder + QLatin1Char('/') + guideFile(guide);
    if (folder.isEmpty() || !QFileInfo(path).isFile()) {
        m_text->setPlainText(QString::fromUtf8("Руководство не найдено: %1.\nОно устанавливается в "
                                               "/usr/share/doc/examica/.")
                                 .arg(guideFile(guide)));
        m_contents->clear();
        return false;
    }
    m_text->setSearchPaths({folder});
    m_text->setSource(QUrl::fromLocalFile(path), QTextDocument::MarkdownResource);
    fillContents();
    return true;
}

// Builds the tree in one pass. parents holds the chain of items down to the latest heading, one
// entry a level, so the last entry left after trimming is the parent of the next item. With levels
// 1, 3, 2 the level 3 item fills places 2 and 3; the level 2 heading then removes both and hangs
// under the first item.
void HelpWindow::fillContents() {
    m_contents->clear();
    const QList<Heading> all = headings(m_text->document());
    // The guide's one title is the window's caption already: its sections make the top of the contents.
    const bool oneTitle =
        std::count_if(all.begin(), all.end(), [](const Heading& h) { return h.level == 1; }) == 1;
    QList<QTreeWidgetItem*> parents; // the latest item of each level above
    for (const Heading& h : all) {
        // With a single title, level 2 counts as 1 and the title itself falls to 0 and is skipped
        // below. With no title or several, levels stay as written.
        const int level = oneTitle ? h.level - 1 : h.level;
        if (level < 1)
            continue;
        while (!parents.isEmpty() && parents.size() >= level)
            parents.removeLast();
        auto* item =
            parents.isEmpty() ? new QTreeWidgetItem(m_contents) : new QTreeWidgetItem(parents.last());
        item->setText(0, h.text);
        item->setData(0, Qt::UserRole, h.block);
        while (parents.size() < level - 1)
            parents.push_back(item); // a level skipped hangs under the item above
        parents.push_back(item);
    }
    m_contents->expandToDepth(0);
}

bool HelpWindow::scrollToBlock(int blockNumber) {
    const QTextBlock block = m_text->document()->findBlockByNumber(blockNumber);
    if (!block.isValid())
        return false;
    const QRectF r = m_text->document()->documentLayout()->blockBoundingRect(block);
    m_text->verticalScrollBar()->setValue(int(r.top()));
    // The caret records the place: currentSection() reads it, and the next find starts from it.
    m_text->setTextCursor(QTextCursor(block));
    // the contents follow: the section shown is the one marked there
    for (QTreeWidgetItemIterator it(m_contents); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == blockNumber)
            m_contents->setCurrentItem(*it);
    return true;
}

bool HelpWindow::showSection(const QString& section) {
    if (!section.isEmpty()) {
        const QString anchor = headingAnchor(section);
        // The first match wins, so of two headings with the same text only the upper one can be
        // reached by name.
        for (const Heading& h : headings(m_text->document()))
            if (h.text == section || headingAnchor(h.text) == anchor) {
                // the layout must reach the heading before its place is known
                m_text->document()->documentLayout()->documentSize();
                return scrollToBlock(h.block);
            }
    }
    m_text->verticalScrollBar()->setValue(0);
    return false;
}

// The last heading at or before the caret: with headings at blocks 0, 5 and 12 and the caret in
// block 7, the one at 5. Empty when the caret stands above the first heading.
QString HelpWindow::currentSection() const {
    const int at = m_text->textCursor().blockNumber();
    QString current;
    for (const Heading& h : headings(m_text->document())) {
        if (h.block > at)
            break;
        current = h.text;
    }
    return current;
}

bool HelpWindow::findNext() {
    const QString what = m_find->text();
    if (what.isEmpty())
        return false;
    bool found = m_text->find(what);
    // Second try from the start of the document, which makes the search wrap round. If that fails
    // too, the caret stays at the top.
    if (!found) {
        m_text->setTextCursor(QTextCursor(m_text->document()));
        found = m_text->find(what);
    }
    m_findState->setText(found ? QString() : QString::fromUtf8("Не найдено"));
    return found;
}

void HelpWindow::followLink(const QUrl& url) {
    // Only the guides' own sections and files: no other scheme, nothing outside the folder.
    if (!url.scheme().isEmpty() && url.scheme() != QLatin1String("file"))
        return;
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    // Only the bare file name is used, so "../x/learner.ru.md" counts as "learner.ru.md". A link
    // such as "#section" has no file name and stays in the guide on show.
    const QString file = QFileInfo(url.path()).fileName();
    if (!file.isEmpty() && file != guideFile(m_guide)) {
        const Guide guides[] = {Guide::Teacher, Guide::Learner, Guide::Admin};
        const Guide* target =
            std::find_if(std::begin(guides), std::end(guides), [&](Guide g) { return guideFile(g) == file; });
        // An unknown file name is ignored, and a window opened for the learner leaves its guide
        // for no other.
        if (target == std::end(guides) || m_learnerOnly)
            return;
        load(*target);
    }
    // Runs after load() so that the section is looked up in the new document; an empty fragment
    // shows the top.
    showSection(fragment);
}

HelpWindow* showHelp(QWidget* parent, Guide guide, const QString& section) {
    QPointer<HelpWindow>& window = openWindow(guide);
    QWidget* owner = parent ? parent->window() : nullptr;
    if (!window)
        window = new HelpWindow(guide, owner);
    else if (window->parentWidget() != owner)
        window->setParent(owner, Qt::Window); // over a modal window it must belong to it to take input
    // Needed for a reused window too: setParent() hides the widget it moves.
    window->show();
    window->raise();
    window->activateWindow();
    window->showSection(section);
    return window;
}

void installHelpKey(QWidget* window, Guide guide, const QString& section) {
    // The shortcut belongs to the window and is also connected with it as context, so the captured
    // pointer is not used after the window is gone.
    auto* key = new QShortcut(QKeySequence::HelpContents, window);
    key->setObjectName(QStringLiteral("hkHelp"));
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window,
                     [window, guide, section] { showHelp(window, guide, section); });
}

} // namespace examica
