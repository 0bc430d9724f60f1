/*
 * Runs the window in which an author picks a project and previews, creates, edits, copies, deletes
 * or compiles it. A move in the tree goes through CHANGETREE, which sets m_ntema, fills the fact
 * labels and empties the preview; Enter or a double click on a question then fills it through
 * PREQUE. New, opened and copied projects end in ADDTREE followed by SETTREEVALUE, because a
 * rebuilt list makes old positions and entry pointers stale. Compiling runs on a worker thread
 * under a nested event loop, with m_compiling barring a second run, the journal and closing until
 * it ends. GENER is the entry point and checks folder access before it builds the window.
 */
#include "authoring/ui/generation_window.h"

#include "app/startup.h"
#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/preview.h"
#include "authoring/project_files.h"
#include "authoring/ui/controls.h"
#include "authoring/ui/project_dialogs.h"
#include "authoring/ui/project_tree_model.h"
#include "editor/ui/rich_text_box.h"
#include "media/ui/picture_box.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace examica {
namespace {

// Room for the title bar when the window is fitted to a low screen.
constexpr int kTitleBar = 30;

// Preview area geometry in base units: column and width of a lone text or picture, of the picture beside a
// text, and of the text beside a picture (ARC 1 to 6).
constexpr double kArc[7] = {0, 150, 630, 150, 315, 465, 315};

// The project as a read-only document, until the editor is plugged in.
void showDocument(QWidget* parent, const Bytes& path, const Bytes& title) {
    // The view lives on the stack and exec() blocks until it is closed, which gives callers what
    // they rely on: when an opener returns, the editing is over and the list can be read again.
    const AppState& s = state();
    QDialog view(parent,
                 Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view.setObjectName(QStringLiteral("frmView"));
    view.setWindowTitle(from1251(title) + QStringLiteral("  (") + from1251(fileNameOf(path)) +
                        QStringLiteral(")"));
    view.setWindowIcon(programIcon());
    view.resize(qRound(700 * s.KW), qRound(450 * s.KH));
    auto* layout = new QVBoxLayout(&view);
    auto* text = new RichTextBox(&view);
    text->setObjectName(QStringLiteral("Edit1"));
    text->setValue(fs::readFile(path));
    layout->addWidget(text);
    view.exec();
}

// The static is set up on the first call, so a project can be opened even if setEditorOpener was
// never called.
EditorOpener& editorOpener() {
    static EditorOpener opener = showDocument;
    return opener;
}

// Asks on the window thread whatever the compiler asks from its worker thread.
class WindowThreadPrompter : public Prompter {
  public:
    // Holds the inner prompter by reference, so that one must outlive this object.
    explicit WindowThreadPrompter(Prompter& inner) : m_inner(inner) {}
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override {
        // This start value stands only if ask() never runs; otherwise the inner prompter's answer
        // replaces it.
        int answer = 2;
        auto ask = [&] {
            // Override cursors form a stack. The wait cursor pushed by setBusy(true) is popped
            // while the question is open and pushed again afterwards, so that the restore in
            // setBusy(false) still finds its match.
            QApplication::restoreOverrideCursor();
            answer = m_inner.message(lines, buttons);
            QApplication::setOverrideCursor(Qt::WaitCursor);
        };
        // A blocking queued call to the thread it is made from would deadlock, hence the direct
        // call. From the worker, the call waits until ask() has finished, which is why ask() may
        // hold the arguments and the answer by reference.
        if (QThread::currentThread() == qApp->thread())
            ask();
        else
            QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
        return answer;
    }

  private:
    Prompter& m_inner;
};

// Starts out empty, and openJournal tests for that before calling it.
JournalOpener& journalOpener() {
    static JournalOpener opener;
    return opener;
}

} // namespace

// An empty opener brings back the read-only view, so editorOpener() can be called without a test.
void setEditorOpener(EditorOpener opener) {
    editorOpener() = opener ? std::move(opener) : EditorOpener(showDocument);
}

void setJournalOpener(JournalOpener opener) {
    journalOpener() = std::move(opener);
}

WinGen::WinGen(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    const AppState& s = state();
    m_kw = s.KW;
    // Only the height factor gives way to a low screen. With 480 pixels it is at most (480 - 30) /
    // 570 = 0.789, which makes the window 450 high and leaves 30 for the title bar.
    m_kh = std::min(s.KH, double(s.NSCRHEIGHT - kTitleBar) / 570.0);
    // Columns and widths are kept in screen pixels from here on; index 0 is not used, so the
    // numbers match the 1 to 6 passed to arcBox.
    for (int i = 1; i <= 6; ++i)
        m_arc[i] = kArc[i] * m_kw;

    setObjectName(QStringLiteral("WinGen"));
    setWindowTitle(QString::fromLatin1(CNAMEAPP));
    setWindowIcon(programIcon());
    setWindowColour(this, qcolor(WINCLR));
    setFixedSize(qRound(800 * m_kw), qRound(570 * m_kh));
    move(5, 0);

    const QString arial = QStringLiteral("Arial"), times = QStringLiteral("Times");
    const QFont title(times, 2 * s.FONT9, QFont::Bold), caption(arial, s.FONT10, QFont::Bold),
        fact(times, s.FONT11);
    // The heading is drawn twice, white first and then black one unit further right and down. The
    // later sibling lies on top, so the white copy shows as a light edge; both need transparent
    // backgrounds for this.
    fitText(plainLabel(this, "lbl1", box(200, 1, 250, 30), QString::fromUtf8("Модуль генерации"), title,
                       Qt::white));
    fitText(plainLabel(this, "lbl1S", box(201, 2, 250, 30), QString::fromUtf8("Модуль генерации"), title,
                       Qt::black));
    frame("boxTema", 147, 40, 782, 114);
    fitText(plainLabel(this, "lbl3", box(160, 50, 150, 25), QString::fromUtf8("Наименрвание темы"), caption));
    // The fact labels start empty and get their text from CHANGETREE.
    m_tema1 = plainLabel(this, "lblTema1", box(310, 50, 400, 20), QString(), fact);
    fitText(
        plainLabel(this, "lbl5", box(160, 70, 150, 25), QString::fromUtf8("Количество вопросов"), caption));
    m_tema3 = plainLabel(this, "lblTema3", box(310, 70, 100, 20), QString(), fact);
    fitText(
        plainLabel(this, "lbl6", box(160, 90, 150, 25), QString::fromUtf8("Ограничение времени"), caption));
    m_tema4 = plainLabel(this, "lblTema4", box(310, 90, 100, 20), QString(), fact);
    m_lblQ = plainLabel(this, "LblQ", box(670, 125, 150, 18), QString(), caption);
    frame("boxEdit", 149, 144, 781, 475);
    m_edit = new RichTextBox(this);
    m_edit->setObjectName(QStringLiteral("Edit1"));
    m_edit->setGeometry(box(150, 145, 630, 330));
    // Picture and text box share one place at first. PREQUE moves them side by side when a
    // question has both.
    m_image = new PictureBox(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setFit(PictureBox::Fit::Stretch);
    m_image->setGeometry(box(150, 145, 630, 330));
    m_image->hide();
    frame("boxCmd", 147, 485, 783, 530);
    // Creates a button of the command row, ties it to a member function and adds it to m_buttons.
    // A button left out of that list would stay usable while the compiler runs.
    auto button = [&](const char* name, int x, const char* text, const char* pic, const char* tip,
                      void (WinGen::*action)()) {
        QPushButton* b = commandButton(this, name, box(x, 495, 100, 25), QString::fromUtf8(text), pic,
                                       QString::fromUtf8(tip));
        connect(b, &QPushButton::clicked, this, action);
        m_buttons << b;
    };
    button("cmdNew", 160, "Новый", "NEW", "Создание нового проекта", &WinGen::NEWTEMA);
    button("cmdEdit", 270, "Открыть", "OPEN", "Открыть проект для редактирования", &WinGen::openSelected);
    button("cmdDel", 380, "Удалить", "CLEAR", "Удалить проект", &WinGen::DELTEMA);
    button("cmdCopy", 490, "Копия", "COPY", "Копировать проект в новый", &WinGen::COPYTEMA);
    button("cmdAp", 670, "Создать", "OBJECT", "Генерация теста на основе проекта", &WinGen::APPLP);
    // The results journal in the free space of the panel, where the compiler's progress shows while it runs.
    m_journal = commandButton(this, "cmdJournal", box(594, 495, 72, 25), QString::fromUtf8("Журнал"), "THIS",
                              QString::fromUtf8("Журнал результатов тестирования (Alt+J)"));
    connect(m_journal, &QPushButton::clicked, this, &WinGen::openJournal);
    m_buttons << m_journal;
    // The bar lies within the journal button's place (598 to 664 inside 594 to 666), so setBusy
    // shows one and hides the other.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgAp"));
    m_progress->setGeometry(box(598, 500, 66, 15));
    m_progress->setRange(0, 0); // running, length unknown
    m_progress->setTextVisible(false);
    m_progress->hide();
    frame("boxTree", 9, 9, 140, 530);
    QLabel* lblT = plainLabel(this, "LblT", box(10, 10, 130, 19), QString::fromUtf8("Список проектов"),
                              QFont(arial, s.FONT10), Qt::white, QColor(0, 0, 128));
    lblT->setAlignment(Qt::AlignCenter);
    fitText(lblT);

    m_model = new ProjectTreeModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("Tree_1"));
    m_tree->setGeometry(box(10, 30, 130, 500));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setModel(m_model);
    // The selection keeps its active colours when the focus goes elsewhere, so the chosen project
    // stays plain to see while the author reads the preview.
    QPalette tp = m_tree->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        tp.setColor(QPalette::Inactive, role, tp.color(QPalette::Active, role));
    m_tree->setPalette(tp);
    // eventFilter needs both widgets for the focus frames, and the tree also for its Enter key.
    m_tree->installEventFilter(this);
    m_edit->installEventFilter(this);
    // This must come after setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { CHANGETREE(); });
    connect(m_tree, &QTreeView::doubleClicked, this, [this] { PREQUE(); });

    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    altX->setObjectName(QStringLiteral("hkClose"));
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &QWidget::close);
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Модуль генерации"));
    auto* altJ = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_J), this);
    altJ->setObjectName(QStringLiteral("hkJournal"));
    altJ->setContext(Qt::WindowShortcut);
    connect(altJ, &QShortcut::activated, this, &WinGen::openJournal);

    // Comes last because selecting the first node runs CHANGETREE, which writes to the labels, the
    // text box and the picture created above.
    ADDTREE();
}

WinGen::~WinGen() = default;

// Example with m_kw = 1.25: x = 10 and w = 130 give left 13 and right 175, so the width is 162.
// Scaling the width by itself would give 163 and end one pixel too far, at 176.
QRect WinGen::box(double x, double y, double w, double h) const {
    // Edges are scaled rather than sizes, so controls that meet in base units still meet on the screen.
    const int left = qRound(x * m_kw), top = qRound(y * m_kh);
    return QRect(left, top, qRound((x + w) * m_kw) - left, qRound((y + h) * m_kh) - top);
}

// m_arc is already scaled and box() scales again, so the factor is divided out first. Columns 3
// and 5 meet: 150 + 315 = 465.
QRect WinGen::arcBox(int column, int width) const {
    return box(m_arc[column] / m_kw, 145, m_arc[width] / m_kw, 330);
}

// LBLBOX takes top, left, bottom, right, unlike this function, so the arguments change places
// here. The name matters too: eventFilter finds the edges by it, followed by 1 to 4.
void WinGen::frame(const char* name, int left, int top, int right, int bottom) {
    LBLBOX(this, QString::fromLatin1(name), qRound(top * m_kh), qRound(left * m_kw), qRound(bottom * m_kh),
           qRound(right * m_kw), 2, Qt::black, Qt::black);
}

const ProjectList& WinGen::projects() const {
    return m_model->projects();
}

// m_ntema counts from 1 and may be 1 with an empty list, so the range is tested on each call. The
// pointer leads into the model's list and must not be used after ADDTREE.
const ProjectEntry* WinGen::selected() const {
    const ProjectList& list = projects();
    if (m_ntema < 1 || m_ntema > int(list.size()))
        return nullptr;
    return &list[size_t(m_ntema - 1)];
}

int WinGen::treeValue() const {
    return m_model->positionOf(m_tree->currentIndex());
}

// A position without an item leaves the selection alone. The parent of a question is expanded
// first so that the question can be scrolled into view.
void WinGen::setTreeValue(int position) {
    const QModelIndex index = m_model->indexAt(position);
    if (!index.isValid())
        return;
    if (!ProjectTreeModel::isNode(index))
        m_tree->expand(index.parent());
    // The view sends no currentChanged when the index is already current, so CHANGETREE is then
    // called by hand; the facts and the preview are refreshed either way.
    const bool same = m_tree->currentIndex() == index;
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
    if (same)
        CHANGETREE();
}

void WinGen::ADDTREE() {
    m_model->setProjects(STARTGEN());
    setTreeValue(1);
    m_tree->setFocus();
}

// The lower bound of 1 holds even if the lookup finds no project; selected() then decides whether
// there is an entry behind it. A faulty project shows its error text in place of the title.
int WinGen::CHANGETREE() {
    m_ntema = std::max(1, entryForTreeValue(projects(), treeValue()));
    if (const ProjectEntry* e = selected()) {
        m_tema1->setText(from1251(e->isFaulty() ? e->error : e->title));
        m_tema3->setText(from1251(STR(double(e->questions), 3)));
        m_tema4->setText(from1251(STR(double(e->minutes), 3) + cp(" мин")));
    }
    resetPreview();
    return m_ntema;
}

// A path that is not in the list changes nothing, so after ADDTREE the first node stays selected.
void WinGen::SETTREEVALUE(const Bytes& path) {
    const int position = treeValueForPath(projects(), path);
    if (position > 0)
        setTreeValue(position);
}

// Undoes what PREQUE and showProtocol leave behind: the narrow text column, the picture, the
// question label and horizontal scrolling.
void WinGen::resetPreview() {
    m_image->hide();
    m_image->clear();
    m_edit->setGeometry(arcBox(1, 2));
    m_edit->setHorizontalScrolling(false);
    m_edit->setValue(CTITG(state().FONT14));
    m_edit->show();
    m_lblQ->clear();
}

void WinGen::PREQUE() {
    // Only question items have a preview. The item's own text, turned back into 1251 bytes, tells
    // the authoring logic which question is meant.
    const QModelIndex index = m_tree->currentIndex();
    const ProjectEntry* e = selected();
    if (!index.isValid() || ProjectTreeModel::isNode(index) || !e || isPlaceholder(*e))
        return;
    const QuestionPreview q = examica::PREQUE(*e, to1251(index.data().toString()), messageBoxPrompter());
    // With any other status the preview stays as it was.
    if (q.status != QuestionPreview::Shown)
        return;
    auto place = [&](QWidget* w, int column, int width) { w->setGeometry(arcBox(column, width)); };
    // With both parts the picture takes 150 to 465 and the text 465 to 780 in base units; a lone
    // part gets the full width of 630. A question with neither also reaches the last branch, but
    // both boxes are hidden below.
    if (q.hasText() && q.hasPicture()) {
        place(m_image, 3, 4);
        place(m_edit, 5, 6);
    } else if (q.hasText()) {
        place(m_edit, 1, 2);
    } else {
        place(m_image, 1, 2);
    }
    m_edit->setHorizontalScrolling(false);
    if (q.hasText())
        m_edit->setValue(q.richText());
    m_edit->setVisible(q.hasText());
    // A missing picture file still keeps its place: the box is emptied, yet shown, because
    // hasPicture() holds.
    if (q.hasPicture() && !q.pictureMissing)
        m_image->setPictureFile(fs::resolve(q.picturePath));
    else
        m_image->clear();
    m_image->setVisible(q.hasPicture());
    m_lblQ->setText(from1251(q.label));
}

// The callback runs while the dialog is still open, so the editor gets the dialog as its parent.
// The list is read again only after the editor has closed, and the new project is then found by
// its path.
void WinGen::NEWTEMA() {
    runNewProjectDialog(this, [this](QWidget* dialog, const Bytes& path, const Bytes& title) {
        editorOpener()(dialog, path, title);
        ADDTREE();
        SETTREEVALUE(path);
    });
}

void WinGen::openSelected() {
    const ProjectEntry* e = selected();
    if (!e || isPlaceholder(*e))
        return;
    const ProjectEntry entry = *e; // the opener may not rebuild the list, but it may close over it
    editorOpener()(this, entry.path, entry.title);
    // the project as the editor left it: its header (title, questions, time) may have changed
    ADDTREE();
    // Selected by path, since the rebuild may have moved the project. The copy in entry is needed
    // here, as ADDTREE has replaced the list that e points into.
    SETTREEVALUE(entry.path);
}

void WinGen::DELTEMA() {
    const ProjectEntry* e = selected();
    if (!e)
        return;
    // Stays false unless the deletion is confirmed, in which case the list is rebuilt. No path is
    // selected afterwards, so the selection goes to the first node.
    bool confirmed = false;
    examica::DELTEMA(*e, messageBoxPrompter(), &confirmed);
    if (confirmed) // also when nothing could be deleted: the tree shows what is there
        ADDTREE();
}

void WinGen::COPYTEMA() {
    const ProjectEntry* e = selected();
    if (!e || isPlaceholder(*e))
        return;
    runCopyDialog(this, e->path, [this](const Bytes& newPath) {
        ADDTREE();
        SETTREEVALUE(newPath);
    });
}

void WinGen::APPLP() {
    const ProjectEntry* e = selected();
    if (m_compiling || !e || isPlaceholder(*e))
        return;
    // The worker reads this copy, so it does not depend on the model's list while the window goes
    // on handling events.
    const ProjectEntry entry = *e;
    CompileResult result;
    WindowThreadPrompter prompter(messageBoxPrompter());
    // A large project takes a while: the compiler runs beside the window, which keeps repainting and asks
    // its questions on this thread.
    setBusy(true);
    // The thread uses entry, prompter and result by reference. They are locals of this function,
    // so it must not return before the thread has ended.
    std::unique_ptr<QThread> worker(QThread::create([&] { result = examica::APPLP(entry, prompter); }));
    QEventLoop loop;
    // finished is emitted on the worker, while the loop belongs to this thread, so quit arrives as
    // a queued event. A worker that ends before exec() starts therefore still stops the loop.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The signal comes slightly before the thread is really over, and destroying a running QThread
    // aborts the program. After the wait, result can also be read without a lock.
    worker->wait();
    setBusy(false);
    // These outcomes bring a protocol to show; after the others the preview stays as it was.
    switch (result.outcome) {
    case CompileResult::ChecksFailed:
    case CompileResult::Succeeded:
    case CompileResult::PackageUnwritable:
        showProtocol(result.protocol);
        break;
    default:
        break;
    }
}

void WinGen::openJournal() {
    // Alt+J still works while the button is disabled, so the running compiler has to be tested for
    // here.
    if (m_compiling || !journalOpener())
        return;
    journalOpener()(this);
    m_tree->setFocus();
}

void WinGen::showProtocol(const Bytes& protocol) {
    m_image->hide();
    m_edit->setGeometry(arcBox(1, 2));
    // Horizontal scrolling is on only for the protocol; resetPreview and PREQUE turn it off again.
    m_edit->setHorizontalScrolling(true);
    m_edit->setValue(protocol);
    m_edit->show();
    m_lblQ->clear();
}

// Calls must come in pairs, true and then false, because each pair pushes and pops one override
// cursor.
void WinGen::setBusy(bool busy) {
    m_compiling = busy;
    for (QPushButton* b : m_buttons)
        b->setEnabled(!busy);
    m_tree->setEnabled(!busy);
    m_progress->setVisible(busy);
    m_journal->setVisible(!busy);
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
        // A disabled tree cannot hold the focus, so it is given back once the tree is enabled
        // again.
        m_tree->setFocus();
    }
}

// QDialog would turn Esc into reject(), so the key is taken before it gets there.
void WinGen::keyPressEvent(QKeyEvent* event) {
    // A stray Esc does not leave the module: it closes by Alt+X and its close box only.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog's close event calls reject() and is ignored if the window is still visible, so this one
// test covers both the close box and Alt+X.
void WinGen::reject() {
    if (!m_compiling) // the window stays while its compiler runs
        QDialog::reject();
}

bool WinGen::eventFilter(QObject* watched, QEvent* event) {
    // The tree's selection and the preview look the same with the keyboard focus as without it: the frame
    // around the one that has it turns blue, so that Tab between them shows where the keys go.
    if ((watched == m_tree || watched == m_edit) &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // These names must match the ones given to frame() in the constructor.
        const QString box = watched == m_tree ? QStringLiteral("boxTree") : QStringLiteral("boxEdit");
        const QColor colour = event->type() == QEvent::FocusIn ? QColor(0, 0, 255) : QColor(Qt::black);
        for (int side = 1; side <= 4; ++side)
            if (auto* edge = findChild<QLabel*>(box + QString::number(side))) {
                QPalette p = edge->palette();
                p.setColor(QPalette::Window, colour);
                edge->setPalette(p);
            }
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex index = m_tree->currentIndex();
            if (ProjectTreeModel::isNode(index))
                m_tree->setExpanded(index, !m_tree->isExpanded(index));
            else
                PREQUE();
            // Enter is used up here; passed on, it would reach the dialog and press its default
            // button. The focus events above are only watched and go on to their widget.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void GENER() {
    // A learner of a shared folder who got past the password still may not use the projects: say so, with the
    // group to ask for, instead of showing an empty tree.
    std::vector<Bytes> refusal = accessRefusal(state().PATHPROJECT, true);
    if (!refusal.empty()) {
        refusal.pop_back(); // the program goes on
        QStringList lines;
        for (const Bytes& l : refusal)
            lines << from1251(l);
        MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("OK"));
        return;
    }
    QWidget* launcher = nullptr;
    // The launcher is found by its object name. If there is none, the window opens without a
    // parent.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("WinSpl"))
            launcher = w;
    WinGen window(launcher);
    window.exec();
}

} // namespace examica
