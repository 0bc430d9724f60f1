#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace examica {

// The guides the program shows: Markdown files of the documentation folder.
enum class Guide { Teacher, Learner, Admin };

// The file name of a guide ("teacher.ru.md").
QString guideFile(Guide guide);
// The folder that holds the guides: EXAMICA_DOCS when set, the docs of the sources this program was built
// from, else ../share/doc/examica from the program's own folder (an installed copy). Empty when none holds
// them.
QString guidesFolder();
// The anchor a heading gets in the guides' links (as GitHub makes it): lower case, punctuation dropped,
// blanks turned into "-".
QString headingAnchor(const QString& heading);

// WinHelp: a guide shown with Qt's own Markdown reader, with its contents and find. Nothing is fetched and
// nothing is opened outside the guides' folder; a learner's help shows the learner's guide only, so that help
// opened during a test can show nothing but how to take it.
class HelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindow(Guide guide, QWidget* parent = nullptr);

    // Shows the section whose heading is `section` (its text or its anchor); the top when empty or not found.
    bool showSection(const QString& section);
    Guide guide() const { return m_guide; }
    // The heading of the section the reader is at (where a section shown or a find put the caret).
    QString currentSection() const;
    // Finds the next occurrence of the find box's text, from the top again at the end; false when none.
    bool findNext();

  private:
    bool load(Guide guide);
    void followLink(const QUrl& url);
    void fillContents();
    bool scrollToBlock(int blockNumber);

    const bool m_learnerOnly;
    Guide m_guide;
    QTextBrowser* m_text;
    QTreeWidget* m_contents;
    QLineEdit* m_find;
    QLabel* m_findState;
};

// Opens (or raises) the help window of `guide` at `section`, over `parent`'s window. Returns it.
HelpWindow* showHelp(QWidget* parent, Guide guide, const QString& section);
// F1 in `window` opens `guide` at `section`.
void installHelpKey(QWidget* window, Guide guide, const QString& section);

} // namespace examica
