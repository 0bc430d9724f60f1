/*
 * Shows the journal's attempts in a filtered grid and carries out the teacher's actions on the
 * current row. The controls are read into an AttemptFilter by currentFilter(), which applyFilter()
 * hands to the table model; the statistics and the export build on the same filter. Actions that
 * change attempts go to the store, after which the grid is refreshed, and after deletions the test
 * list is rebuilt too. Exports run in a worker that opens its own store. JOURNAL() opens the
 * store, gives it to the window and blocks until the window closes.
 */
#include "journal/ui/journal_window.h"

#include "app/state.h"
#include "app/ui/dialogs.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/ui/controls.h"
#include "journal/attempt_table_model.h"
#include "journal/attempt_view.h"
#include "journal/ui/attempt_window.h"
#include "journal/ui/export_progress.h"
#include "journal/ui/live_window.h"
#include "journal/ui/statistics_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTimer>

#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <pwd.h>
#include <unistd.h>

namespace examica::journal {
namespace {

// Room for the title bar when the window is fitted to a low screen.
constexpr int kTitleBar = 30;
// The date boxes show no limit at their lowest date.
const QDate kNoDate(2000, 1, 1);

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Every question of this window deletes attempts: "Нет" is the default.
int ask(const QStringList& lines) {
    // Callers go on only when the answer is 1; with any other result they return before touching
    // the journal.
    return MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("YN"), 2);
}

void tell(const QStringList& lines) {
    MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("OK"));
}

// The teacher who gives time or a code, by the user name of this program's process.
QString whoAmI() {
    // The effective user is looked up; when it has no entry in the user database, its number is
    // given instead, so the record is not left without a name.
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// The wait cursor while the journal is read or written.
struct Busy {
    // Qt keeps override cursors on a stack, so nested Busy objects are fine as long as each is
    // undone once, which the destructor does on every way out. Callers close the scope before they
    // show a message, so that the message does not appear under a wait cursor.
    Busy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Busy() { QApplication::restoreOverrideCursor(); }
};

} // namespace

namespace {

// The test list reads the whole journal: it is filled when it is first opened, not before the first rows
// show.
class TestBox : public QComboBox {
  public:
    TestBox(QWidget* parent, std::function<void()> fill) : QComboBox(parent), m_fill(std::move(fill)) {}
    void showPopup() override {
        // Runs at every opening of the list, before the popup is measured and shown; the callback
        // itself must be cheap when there is nothing to do, as fillTests() is once it has run.
        m_fill();
        QComboBox::showPopup();
    }

  private:
    std::function<void()> m_fill;
};

} // namespace

// Both edges are rounded and the size is their difference, so boxes that share an edge in base
// units meet without a gap or overlap. With kw 1.25, x 55 and w 270 the left edge is 69 and the
// right 406, which makes the width 337, where rounding 270 * 1.25 alone would give 338.
QRect journalBox(double x, double y, double w, double h, double kw, double kh) {
    const int left = qRound(x * kw), top = qRound(y * kh);
    return QRect(left, top, qRound((x + w) * kw) - left, qRound((y + h) * kh) - top);
}

QTableView* journalTable(QWidget* parent, const char* name, const QRect& geometry, const QFont& font) {
    auto* table = new QTableView(parent);
    table->setObjectName(QLatin1String(name));
    table->setGeometry(geometry);
    table->setFont(font);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
    return table;
}

WinJournal::WinJournal(std::unique_ptr<Store> store, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_store(std::move(store)) {
    const AppState& s = state();
    m_kw = s.KW;
    // The height scale shrinks when the window and its title bar would not fit the screen. With
    // NSCRHEIGHT 480 the limit is 450 / 570, about 0.79, and the window becomes 450 pixels high;
    // the width scale is not limited.
    m_kh = std::min(s.KH, double(s.NSCRHEIGHT - kTitleBar) / 570.0);
    auto box = [this](double x, double y, double w, double h) { return journalBox(x, y, w, h, m_kw, m_kh); };

    setObjectName(QStringLiteral("WinJournal"));
    setWindowTitle(QString::fromLatin1(CNAMEAPP) + text(" — Журнал результатов"));
    setWindowIcon(programIcon());
    setWindowColour(this, qcolor(WINCLR));
    setFixedSize(qRound(800 * m_kw), qRound(570 * m_kh));
    move(5, 0);

    const QString arial = QStringLiteral("Arial"), times = QStringLiteral("Times");
    const QFont title(times, 2 * s.FONT9, QFont::Bold), caption(arial, s.FONT10, QFont::Bold),
        plain(arial, s.FONT10);
    fitText(plainLabel(this, "lbl1", box(250, 1, 300, 30), text("Журнал результатов"), title, Qt::white));
    fitText(plainLabel(this, "lbl1S", box(251, 2, 300, 30), text("Журнал результатов"), title, Qt::black));

    // The edges go in as top, left, bottom, right, already in pixels, unlike the x, y, width,
    // height in base units that box() takes.
    LBLBOX(this, QStringLiteral("boxFilter"), qRound(38 * m_kh), qRound(9 * m_kw), qRound(74 * m_kh),
           qRound(791 * m_kw), 2, Qt::black, Qt::black);
    fitText(plainLabel(this, "lblTest", box(15, 47, 40, 20), text("Тест"), caption));
    m_test = new TestBox(this, [this] { fillTests(); });
    m_test->setObjectName(QStringLiteral("cboTest"));
    m_test->setGeometry(box(55, 45, 270, 22));
    m_test->setFont(plain);
    // This entry carries no data, and that is how currentFilter() tells it from a version: its
    // string list comes back empty. It must stay at index 0, since fillTests() clears everything
    // after it.
    m_test->addItem(text("Все тесты"));
    fitText(plainLabel(this, "lblLearner", box(335, 47, 55, 20), text("Ученик"), caption));
    m_learner = new QLineEdit(this);
    m_learner->setObjectName(QStringLiteral("txtLearner"));
    m_learner->setGeometry(box(390, 45, 150, 22));
    m_learner->setFont(plain);
    m_learner->setClearButtonEnabled(true);
    fitText(plainLabel(this, "lblFrom", box(550, 47, 15, 20), text("с"), caption));
    fitText(plainLabel(this, "lblTo", box(668, 47, 22, 20), text("по"), caption));
    auto dateBox = [&](const char* name, double x) {
        auto* d = new QDateEdit(this);
        d->setObjectName(QString::fromLatin1(name));
        d->setGeometry(box(x, 45, 95, 22));
        d->setFont(plain);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setCalendarPopup(true);
        // The minimum and the special text work together: Qt shows the special text at the minimum
        // date, and currentFilter() treats that same date as no limit.
        d->setMinimumDate(kNoDate);
        d->setSpecialValueText(text("—"));
        d->setDate(kNoDate);
        // Connected after setDate(), because applyFilter() uses the model and the grid, which do
        // not exist yet while the date boxes are being made.
        connect(d, &QDateEdit::dateChanged, this, &WinJournal::applyFilter);
        return d;
    };
    m_from = dateBox("dtFrom", 567);
    m_to = dateBox("dtTo", 690);

    m_model = new AttemptTableModel(m_store.get(), this);
    m_grid = journalTable(this, "gridAttempts", box(9, 80, 782, 386), QFont(arial, s.FONT9));
    m_grid->setModel(m_model);
    // The indicator first: enabling sorting sorts by it at once, and any column but the start time would
    // read every attempt of the journal before the first row is shown.
    m_grid->horizontalHeader()->setSortIndicator(int(AttemptColumn::Started), Qt::DescendingOrder);
    m_grid->setSortingEnabled(true);
    fitColumns();
    connect(m_grid, &QTableView::doubleClicked, this, &WinJournal::openAttempt);
    // With this policy the grid's own actions become its context menu, so the actions below must
    // be added to the grid and not to the window.
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto action = [&](const char* name, const char* caption, void (WinJournal::*slot)()) {
        auto* a = new QAction(text(caption), m_grid);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        m_grid->addAction(a);
    };
    action("actAddTime", "Добавить время", &WinJournal::addTime);
    action("actPermit", "Разрешить продолжить на другом компьютере", &WinJournal::permitElsewhere);
    m_count = plainLabel(this, "lblCount", box(12, 470, 400, 16), QString(), QFont(arial, s.FONT9));
    // the running class, followed as it works (Alt+L)
    QPushButton* live =
        commandButton(this, "cmdLive", box(640, 468, 150, 18), text("Ход тестирования"), "QWS",
                      text("Кто начал, на каком вопросе, сколько верно, сколько осталось"));
    live->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
    connect(live, &QPushButton::clicked, this, [this] { showLiveView(this); });

    LBLBOX(this, QStringLiteral("boxCmd"), qRound(487 * m_kh), qRound(9 * m_kw), qRound(530 * m_kh),
           qRound(791 * m_kw), 2, Qt::black, Qt::black);
    auto button = [&](const char* name, double x, double w, const char* caption, const char* pic,
                      const char* tip, void (WinJournal::*action)()) {
        QPushButton* b = commandButton(this, name, box(x, 496, w, 25), text(caption), pic, text(tip));
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    // Enter opens the selected attempt (not the first button made, the live view's)
    button("cmdOpen", 15, 100, "Открыть", "OPEN", "Вопросы и ответы выбранной попытки", &WinJournal::openAttempt)
        ->setDefault(true);
    button("cmdStats", 120, 110, "Статистика", "QWS", "Статистика теста выбранной попытки или фильтра",
           &WinJournal::showStatistics);
    button("cmdDel", 235, 100, "Удалить", "CLEAR", "Удалить выбранную попытку", &WinJournal::deleteAttempt);
    button("cmdDelTest", 340, 120, "Удалить тест", "CLEAR", "Удалить все попытки теста выбранной попытки",
           &WinJournal::deleteTest);
    button("cmdCsv", 465, 90, "CSV", "SAVE", "Выгрузить показанные попытки в файлы CSV",
           &WinJournal::exportCsv);
    button("cmdXlsx", 560, 90, "XLSX", "SAVE", "Выгрузить показанные попытки в книгу XLSX",
           &WinJournal::exportXlsx);
    QPushButton* close = commandButton(this, "cmdClose", box(680, 496, 100, 25), text("Выход"), "CANC",
                                       text("Закрыть журнал"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // The learner box filters once typing pauses, not at every letter of 100,000 rows.
    auto* typing = new QTimer(this);
    // Starting a running timer begins its interval again, so several letters typed less than 300
    // ms apart lead to one filter run after the last of them.
    typing->setSingleShot(true);
    typing->setInterval(300);
    connect(m_learner, &QLineEdit::textChanged, typing, qOverload<>(&QTimer::start));
    connect(typing, &QTimer::timeout, this, &WinJournal::applyFilter);
    // Connected after the first entry was added, which would otherwise have run the filter during
    // construction. From here on, code that changes the list must block the signals if it does not
    // want a new query.
    connect(m_test, qOverload<int>(&QComboBox::currentIndexChanged), this, &WinJournal::applyFilter);
    connect(m_model, &QAbstractItemModel::modelReset, this, &WinJournal::updateCount);

    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    altX->setObjectName(QStringLiteral("hkClose"));
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &QWidget::close);
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Журнал результатов"));

    // The model was filled before its reset signal was connected, so the first count has to be set
    // by hand.
    updateCount();
    if (m_model->rowCount() > 0)
        m_grid->selectRow(0);
    m_grid->setFocus();
}

WinJournal::~WinJournal() {
    if (!m_columnsChanged)
        return;
    // Reached only when a column was resized after the window was set up; a teacher who never
    // touched them keeps getting widths computed for the current screen. The list is in column
    // order, and fitColumns() checks its length when reading it back.
    QVariantList widths;
    for (int c = 0; c < kAttemptColumns; ++c)
        widths << m_grid->columnWidth(c);
    columnSettings()->setValue(QStringLiteral("columns"), widths);
}

void WinJournal::fitColumns() {
    // The columns of fixed-form values get the room of their widest value and of their header with its sort
    // arrow; learner, test and machine share the rest. Every column can be widened by the teacher.
    QHeaderView* header = m_grid->horizontalHeader();
    // Header and cells may use different fonts, so each text is measured with the metrics of the
    // font it is drawn in.
    const QFontMetrics cell(m_grid->font()), head(header->font());
    const QStyle* style = header->style();
    const int arrow = style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) +
                      2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
    const int padding = 2 * style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_grid) + 10;
    QStringList states;
    // The state texts are words of different length, so all three are measured and the widest one
    // counts.
    for (AttemptState st : {AttemptState::Running, AttemptState::Finished, AttemptState::Abandoned})
        states << AttemptTableModel::stateText(st);
    // Samples stand in for the widest values, so no row has to be read to size a column. The
    // duration sample is 10 h 58 min 58 s, and the counts have room for three digits.
    const std::pair<AttemptColumn, QStringList> fixed[] = {
        {AttemptColumn::Started,
         {AttemptTableModel::timeText(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)))}},
        {AttemptColumn::Duration, {durationText(10 * 3600 + 58 * 60 + 58)}},
        {AttemptColumn::Right, {QStringLiteral("888")}},
        {AttemptColumn::Wrong, {QStringLiteral("888")}},
        {AttemptColumn::Skipped, {QStringLiteral("888")}},
        {AttemptColumn::Percent, {QStringLiteral("100.0")}},
        {AttemptColumn::State, states},
    };
    int used = 0;
    for (const auto& [column, samples] : fixed) {
        int w = head.horizontalAdvance(m_model->headerData(int(column), Qt::Horizontal).toString()) + arrow;
        for (const QString& sample : samples)
            w = std::max(w, cell.horizontalAdvance(sample) + padding);
        m_grid->setColumnWidth(int(column), w);
        used += w;
    }
    // What remains after the frame, the scroll bar and the fixed columns. The scroll bar's width
    // is taken off even while it is hidden, so that its appearance later does not cover the last
    // column. The result can be small or negative on a narrow window, hence the lower limits
    // below.
    const int room = m_grid->width() - 2 * m_grid->frameWidth() -
                     m_grid->verticalScrollBar()->sizeHint().width() - used - 2;
    // On a small screen these may cut a long name (its tooltip has it whole), but no column is pushed out of
    // sight.
    // The machine keeps its header whole; the learner and the test share what is left.
    const int machine = std::max(
        head.horizontalAdvance(m_model->headerData(int(AttemptColumn::Machine), Qt::Horizontal).toString()) +
            arrow,
        int(room * 0.22));
    m_grid->setColumnWidth(int(AttemptColumn::Machine), machine);
    // With 400 pixels of room and a short header, the machine takes 88 and these two get (400 -
    // 88) / 2 = 156 each. The floor of 40 keeps them visible when the room runs out.
    m_grid->setColumnWidth(int(AttemptColumn::Learner), std::max(40, (room - machine) / 2));
    m_grid->setColumnWidth(int(AttemptColumn::Test), std::max(40, (room - machine) / 2));
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setTextElideMode(Qt::ElideRight);
    // The widths the teacher gave the columns last time, when they still fit the window.
    const QVariantList saved = columnSettings()->value(QStringLiteral("columns")).toList();
    // A list of another length, empty on first use or saved with a different set of columns, is
    // ignored and the computed widths stay.
    if (saved.size() == kAttemptColumns) {
        int total = 0;
        // The file can hold anything: text that is no number reads as 0 and counts as 20. The sum
        // uses the same limits as the widths set below, so the check judges what would really be
        // applied.
        for (const QVariant& v : saved)
            total += std::clamp(v.toInt(), 20, 2000);
        if (total <= 4 * m_grid->width())
            for (int c = 0; c < kAttemptColumns; ++c)
                m_grid->setColumnWidth(c, std::clamp(saved[c].toInt(), 20, 2000));
    }
    // Connected last, so the widths set by this method do not count as the teacher's and are not
    // written back when the window closes.
    connect(header, &QHeaderView::sectionResized, this, [this] { m_columnsChanged = true; });
}

std::unique_ptr<QSettings> WinJournal::columnSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("examica"),
                                       QStringLiteral("journal-window"));
}

void WinJournal::fillTests() {
    if (m_testsFilled)
        return;
    // The flag makes later openings of the list free. testsChanged() clears it when a deletion may
    // have changed the versions.
    m_testsFilled = true;
    Busy busy;
    // Removing entries and choosing one again would each signal a new index and run the filter
    // query; a caller that needs the filter applied does so itself.
    const QSignalBlocker block(m_test);
    // Every version with attempts, named apart; the one chosen stays chosen while it has attempts.
    const QStringList chosen = m_test->currentData().toStringList();
    // The first entry stays, so the choice falls back to it when the version chosen before is not
    // found again below.
    while (m_test->count() > 1)
        m_test->removeItem(1);
    for (const TestEntry& t : journalTests(*m_store)) {
        // The data keeps the full stored values, which are compared with the earlier choice and
        // used for filtering; only the label is built from the shortened texts.
        const QStringList data{t.packageHash, t.title, t.packageFile};
        TestEntry shown = t; // a row's texts as far as a line shows them
        shown.title = shownText(t.title);
        shown.packageFile = shownText(t.packageFile);
        m_test->addItem(versionLabel(shown), data);
        if (data == chosen)
            m_test->setCurrentIndex(m_test->count() - 1);
    }
}

void WinJournal::testsChanged() {
    // A list that was never opened has nothing outdated in it and will be read when it is first
    // opened.
    if (!m_testsFilled)
        return;
    const QStringList chosen = m_test->currentData().toStringList();
    m_testsFilled = false;
    fillTests();
    // fillTests() blocks the list's signals, so a choice that fell back to all tests has not
    // reached the grid yet.
    if (m_test->currentData().toStringList() != chosen)
        applyFilter(); // the version chosen has no attempts left
}

AttemptFilter WinJournal::currentFilter() const {
    AttemptFilter f;
    const QStringList test = m_test->currentData().toStringList();
    // Three strings mean a chosen version: hash, title, file name. Only the hash goes into the
    // filter.
    if (test.size() == 3)
        f.packageHash = test[0];
    f.learner = m_learner->text().trimmed();
    if (m_from->date() > kNoDate)
        f.from = QDateTime(m_from->date(), QTime(0, 0));
    // The box gives a day, the filter needs a moment: 5 March becomes 00:00 on 6 March, while a
    // start date stays at 00:00 of its own day.
    if (m_to->date() > kNoDate)
        f.to = QDateTime(m_to->date().addDays(1), QTime(0, 0)); // the whole last day
    return f;
}

void WinJournal::applyFilter() {
    Busy busy;
    // A row is selected after filtering so that the buttons, which work on the current row, have
    // an attempt to act on; with no rows they find none and return or say so.
    m_model->setFilter(currentFilter());
    if (m_model->rowCount() > 0)
        m_grid->selectRow(0);
}

void WinJournal::updateCount() {
    m_count->setText(text("Попыток: ") + QString::number(m_model->total()));
}

// Gives null when no row is current. The pointer comes from the model, so callers take what they
// need from it before they call refresh() and do not use it afterwards.
const Attempt* WinJournal::selectedAttempt() const {
    const QModelIndex index = m_grid->currentIndex();
    return index.isValid() ? m_model->attemptAt(index.row()) : nullptr;
}

void WinJournal::openAttempt() {
    const Attempt* a = selectedAttempt();
    if (!a)
        return;
    std::optional<Attempt> full;
    {
        // The attempt is read again by its id, so the window shows what the journal holds now. It
        // can come back empty, for instance when the attempt was deleted from elsewhere after the
        // grid was read.
        Busy busy;
        full = m_store->attempt(a->id);
    }
    if (!full) {
        tell({text("Попытка не найдена в журнале"), m_store->lastError()});
        return;
    }
    FrmAttempt window(*full, this);
    window.exec();
}

void WinJournal::showStatistics() {
    TestSelection selection{currentFilter(), {}};
    // With no test chosen in the list, the selected attempt names the test, while the learner and
    // date filters stay in force. Without either there is no test to count, and the teacher is
    // asked to choose.
    if (selection.filter.packageHash.isEmpty()) {
        const Attempt* a = selectedAttempt();
        if (!a) {
            tell({text("Выберите тест в списке или попытку в таблице")});
            return;
        }
        selection.filter.packageHash = a->packageHash;
        selection.title = QString();
    }
    // Statistics count every version's attempts by its content; the title for "all versions".
    const QStringList test = m_test->currentData().toStringList();
    selection.title = test.size() == 3 ? test[1] : (selectedAttempt() ? selectedAttempt()->title : QString());
    FrmStats window(*m_store, selection, this);
    window.exec();
}

void WinJournal::deleteAttempt() {
    const Attempt* a = selectedAttempt();
    if (!a)
        return;
    if (ask({text("Удалить попытку ученика"), a->learner + text(" по тесту «") + a->title + text("»"),
             AttemptTableModel::timeText(a->started) + QLatin1Char('?')}) != 1)
        return;
    // Remembered before the refresh so that the selection stays near the deleted attempt: the next
    // one moves up into its row. After deleting row 9 of rows 0 to 9, min(9, 8) selects the new
    // last row.
    const int row = m_grid->currentIndex().row();
    bool removed;
    {
        Busy busy;
        removed = m_store->remove(a->id);
        // Refreshed after a failure too, so the grid shows what the journal really holds.
        m_model->refresh();
    }
    if (!removed)
        tell({text("Попытка не удалена"), m_store->lastError()});
    testsChanged();
    if (m_model->rowCount() > 0)
        m_grid->selectRow(std::min(row, m_model->rowCount() - 1));
}

const Attempt* WinJournal::selectedRunningAttempt() {
    const Attempt* a = selectedAttempt();
    // Null has two causes: nothing is selected, which passes silently, or the attempt is not
    // running, which has just been told. Callers therefore return without a message of their own.
    if (a && a->state != AttemptState::Running) {
        tell({text("Попытка уже завершена")});
        return nullptr;
    }
    return a;
}

void WinJournal::addTime() {
    const Attempt* a = selectedRunningAttempt();
    if (!a)
        return;
    const QString typed =
        MSGTEXT({text("Добавить время попытке ученика"), a->learner, text("Сколько минут (1 … 600)?")},
                QString::fromLatin1(CNAMEAPP), qcolor(WINCLR));
    // Empty text ends the action without a message, whereas wrong text is answered with the
    // allowed range.
    if (typed.isEmpty())
        return;
    bool number = false;
    // The flag tells a failed conversion from a typed number: "abc" and "12.5" both fail, "0" and
    // "601" convert but lie outside the range, "1" and "600" pass.
    const int minutes = typed.toInt(&number);
    if (!number || minutes < 1 || minutes > 600) {
        tell({text("Число минут от 1 до 600 !")});
        return;
    }
    // Id and row are copied because the refresh below may replace the attempt the pointer refers
    // to.
    const qint64 id = a->id;
    const int row = m_grid->currentIndex().row();
    bool added;
    {
        Busy busy;
        added = m_store->addTime(id, minutes, whoAmI(), QDateTime::currentDateTime());
        m_model->refresh();
    }
    if (!added)
        tell({text("Время не добавлено"), m_store->lastError()});
    if (row >= 0 && row < m_model->rowCount())
        m_grid->selectRow(row);
}

void WinJournal::permitElsewhere() {
    const Attempt* a = selectedRunningAttempt();
    if (!a)
        return;
    // The number is 0 to 99999999, from the system's generator so that the code cannot be
    // foreseen. It is padded to eight digits and split in the middle: 4271 becomes "00004271" and
    // then "0000-4271".
    const quint32 n = QRandomGenerator::system()->bounded(100000000u);
    const QString digits = QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
    const QString code = digits.left(4) + QLatin1Char('-') + digits.mid(4);
    bool permitted;
    {
        Busy busy;
        // The 3600 seconds are the hour named in the message below; the two must be changed
        // together. The code is shown only once the permission has been written.
        permitted = m_store->permitElsewhere(a->id, code, 3600, whoAmI(), QDateTime::currentDateTime());
    }
    if (!permitted) {
        tell({text("Разрешение не записано"), m_store->lastError()});
        return;
    }
    tell({text("Ученик ") + a->learner, text("продолжит работу на другом компьютере с кодом"), code,
          text("Код действует один раз в течение часа.")});
}

void WinJournal::deleteTest() {
    const Attempt* a = selectedAttempt();
    if (!a)
        return;
    AttemptFilter f;
    // The filter holds the hash alone, so the learner and date filters on the screen do not narrow
    // the deletion. The count in the question comes from this same filter and can be higher than
    // the number of rows shown.
    f.packageHash = a->packageHash;
    const qint64 n = m_store->count(f);
    if (ask({text("Удалить все попытки теста"),
             text("«") + a->title + text("» (") + a->packageFile + QLatin1Char(')'),
             text("Попыток: ") + QString::number(n) + QLatin1Char('?')}) != 1)
        return;
    qint64 removed;
    {
        Busy busy;
        removed = m_store->removeAll(f);
        m_model->refresh();
    }
    // A negative result means failure; 0 means there was nothing left to delete and is not
    // reported.
    if (removed < 0)
        tell({text("Попытки не удалены"), m_store->lastError()});
    testsChanged();
    if (m_model->rowCount() > 0)
        m_grid->selectRow(0);
}

void WinJournal::exportCsv() {
    const QString folder = folderDialog(this, text("Папка для файлов CSV"), from1251(state().PATHAPP));
    if (folder.isEmpty())
        return;
    // The folder is captured by value because the sink is made later, in the worker thread.
    runExport([folder] { return csvSink(folder); }, text("Журнал выгружен в папку"), folder);
}

void WinJournal::exportXlsx() {
    QString file = saveFileDialog(this, text("Книга XLSX"), {text("Книга Excel (*.xlsx)")},
                                  from1251(state().PATHAPP) + QStringLiteral("/journal.xlsx"));
    if (file.isEmpty())
        return;
    // "marks" becomes "marks.xlsx", while "Marks.XLSX" keeps its name because case is ignored.
    if (!file.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        file += QStringLiteral(".xlsx");
    runExport([file] { return xlsxSink(file); }, text("Журнал выгружен в книгу"), file);
}

void WinJournal::runExport(const std::function<std::unique_ptr<TableSink>()>& makeSink, const QString& done,
                           const QString& target) {
    QString error;
    Config config;
    // The configuration is read here, before the worker starts, and a copy goes into the lambda. A
    // journal that is not configured is reported before any progress bar appears.
    if (!programJournalConfig(&config, &error)) {
        tell({text("Журнал не выгружен"), error});
        return;
    }
    const ExportOutcome outcome = exportWithProgress(
        this,
        [config] {
            QString ignored; // the worker says only that the journal could not be reached
            return Store::open(config, &ignored);
        },
        currentFilter(), makeSink, &error);
    // A cancelled export ends without a message, as the teacher asked for it.
    if (outcome == ExportOutcome::Written)
        tell({done, target});
    else if (outcome == ExportOutcome::Failed)
        tell({text("Журнал не выгружен"), error});
}

void JOURNAL(QWidget* parent) {
    QString error;
    std::unique_ptr<Store> store;
    {
        Busy busy;
        store = openProgramJournal(&error);
    }
    if (!store) {
        tell({text("Журнал результатов недоступен"), error});
        return;
    }
    // Without a parent from the caller, a top-level widget named WinSpl is used when there is one;
    // otherwise the window opens without a parent.
    if (!parent)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("WinSpl"))
                parent = w;
    WinJournal window(std::move(store), parent);
    window.exec();
}

} // namespace examica::journal
