/*
 * Follows the attempts of the last hours in a sorted, coloured table while the window is open.
 * Rows flow from a LiveWatcher through the LiveModel and a sorting proxy to the grid, and the
 * model's signals and a one-second timer refresh the two labels below it. Opening a row runs the
 * other way: the grid's current index yields the attempt's id, and a store opened on first use
 * fetches the attempt for a modal window. Both the watcher and the store need a config; without
 * one the window shows what a caller puts into the model.
 */
#include "journal/ui/live_window.h"

#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/ui/controls.h"
#include "journal/ui/attempt_window.h"
#include "journal/ui/journal_window.h"
#include "platform/codepage.h"
#include "platform/fs.h"

#include <QApplication>
#include <QBrush>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

namespace examica::journal {
namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Room for the title bar when the window is fitted to a low screen.
constexpr int kTitleBar = 30;
// The view shows the attempts of the last hours: a school day.
constexpr int kViewHours = 12;

// Sorts by the model's sort values and colours rows by how the attempt stands.
class LiveProxy : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // The status is asked of the cell's own index, so the source model has to answer StatusRole in
    // whichever column is painted. The base class is called for it, not this override.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::ForegroundRole)
            return QSortFilterProxyModel::data(index, role);
        switch (LiveStatus(QSortFilterProxyModel::data(index, LiveModel::StatusRole).toInt())) {
        case LiveStatus::Silent:
            return QBrush(QColor(200, 0, 0));
        case LiveStatus::Finished:
        case LiveStatus::Abandoned:
            return QBrush(QColor(110, 110, 110));
        // Just the State cell of a resumed attempt is coloured. An empty variant leaves the other
        // cells in the view's usual text colour.
        case LiveStatus::Resumed:
            return index.column() == int(LiveColumn::State) ? QVariant(QBrush(QColor(160, 80, 0)))
                                                            : QVariant();
        case LiveStatus::Running:
            break;
        }
        return {};
    }
};

} // namespace

WinLive::WinLive(const Config* config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    const AppState& s = state();
    // Where NSCRHEIGHT is 600 the height scale is at most (600 - 30) / 570 = 1, so the 570 units
    // and the title bar fit. On a higher screen KH may be the smaller of the two and then decides.
    const double kw = s.KW, kh = std::min(s.KH, double(s.NSCRHEIGHT - kTitleBar) / 570.0);
    auto box = [&](double x, double y, double w, double h) { return journalBox(x, y, w, h, kw, kh); };

    setObjectName(QStringLiteral("WinLive"));
    setWindowTitle(QString::fromLatin1(CNAMEAPP) + text(" — Ход тестирования"));
    setWindowIcon(programIcon());
    setWindowColour(this, qcolor(WINCLR));
    setFixedSize(qRound(800 * kw), qRound(570 * kh));
    move(5, 0);

    const QString arial = QStringLiteral("Arial"), times = QStringLiteral("Times");
    const QFont title(times, 2 * s.FONT9, QFont::Bold);
    // The white copy is made first, so the black one, a unit to the right and down, is stacked
    // above it and the heading looks raised.
    fitText(plainLabel(this, "lbl1", box(250, 1, 300, 30), text("Ход тестирования"), title, Qt::white));
    fitText(plainLabel(this, "lbl1S", box(251, 2, 300, 30), text("Ход тестирования"), title, Qt::black));

    m_model = new LiveModel([] { return QDateTime::currentDateTime(); }, this);
    auto* proxy = new LiveProxy(this);
    proxy->setSourceModel(m_model);
    proxy->setSortRole(LiveModel::SortRole);
    m_grid = journalTable(this, "gridLive", box(9, 38, 782, 430), QFont(arial, s.FONT9));
    m_grid->setModel(proxy);
    // Set before sorting is switched on, because setSortingEnabled(true) sorts at once by the
    // column and order the header shows then.
    m_grid->horizontalHeader()->setSortIndicator(int(LiveColumn::Learner), Qt::AscendingOrder);
    m_grid->setSortingEnabled(true);
    m_grid->horizontalHeader()->setSectionsMovable(false);
    connect(m_grid, &QTableView::doubleClicked, this, &WinLive::openAttempt);
    m_grid->installEventFilter(this);
    // every column as wide as its heading and its widest usual content; the learner and the test share
    // the rest of the table's width
    const QFontMetrics cells(m_grid->font()), heads(m_grid->horizontalHeader()->font());
    // One sample per column number. The first two stay empty because the loop starts at 2.
    const char* const samples[kLiveColumns] = {
        "",   "",        "class-pc-10",           "00:00:00",    "30", "30 / 30", "30",
        "30", "1:00:00", "завершён: время вышло", "59 мин назад"};
    int used = 0;
    for (int c = 2; c < kLiveColumns; ++c) {
        const int w =
            std::max(heads.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 10,
                     cells.horizontalAdvance(text(samples[c])) + 8);
        m_grid->setColumnWidth(c, w);
        used += w;
    }
    // The scroll bar's width is set aside even while the bar is hidden, so its appearance does not
    // push the last column out of sight.
    const int room =
        m_grid->width() - 2 * m_grid->frameWidth() - m_grid->verticalScrollBar()->sizeHint().width() - used;
    m_grid->setColumnWidth(int(LiveColumn::Learner), std::max(90, room / 2));
    // The second half takes the odd pixel: 301 gives 150 and 151. Below 180 both columns keep 90
    // and the table scrolls sideways.
    m_grid->setColumnWidth(int(LiveColumn::Test), std::max(90, room - room / 2));
    m_summary = plainLabel(this, "lblSummary", box(12, 472, 500, 16), QString(), QFont(arial, s.FONT9));
    m_error = plainLabel(this, "lblError", box(12, 490, 660, 32), QString(), QFont(arial, s.FONT9),
                         QColor(200, 0, 0));
    m_error->setWordWrap(true);

    QPushButton* close =
        commandButton(this, "cmdClose", box(680, 496, 100, 25), text("Выход"), "CANC", text("Закрыть"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    altX->setObjectName(QStringLiteral("hkClose"));
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &QWidget::close);

    // the clock of the time-dependent columns; the rows come from the watcher's thread
    auto* clock = new QTimer(this);
    clock->setObjectName(QStringLiteral("tmrLive"));
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, [this] {
        m_model->tick();
        refreshLabels();
    });
    clock->start();
    // Connected before the model follows the watcher, so that the labels miss no change the
    // watcher brings.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &WinLive::refreshLabels);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &WinLive::refreshLabels);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &WinLive::refreshLabels);
    connect(m_model, &LiveModel::errorChanged, this, &WinLive::refreshLabels);
    installHelpKey(this, Guide::Teacher, text("Ход тестирования"));
    // The config is copied because openAttempt needs it long after the caller's pointer was
    // passed. The start time is fixed here: a window opened at 14:00 asks for attempts from 02:00
    // on.
    if (config) {
        m_config = *config;
        m_watcher = new LiveWatcher(*config, QDateTime::currentDateTime().addSecs(-kViewHours * 3600),
                                    LiveWatcher::Timing{}, this);
        m_model->follow(m_watcher);
    }
    refreshLabels();
    m_grid->setFocus();
}

WinLive::~WinLive() = default;

// The grid has the focus and sees the key first. Enter is consumed here; passed on to the dialog
// it could press the default button, which would close the window.
bool WinLive::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openAttempt();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void WinLive::openAttempt() {
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid() || !m_config)
        return;
    // The index belongs to the proxy, which translates the request to the source row, so sorting
    // does not matter here.
    const qint64 id = current.siblingAtColumn(0).data(LiveModel::IdRole).toLongLong();
    auto tell = [this](const QStringList& lines) {
        MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QStringLiteral("OK"));
    };
    std::optional<Attempt> full;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QString error;
        // A failed opening leaves m_store empty, so the next double click tries again. Once
        // opened, the store is kept for later attempts.
        if (!m_store)
            m_store = Store::open(*m_config, &error);
        if (m_store)
            full = m_store->attempt(id);
        // Restored before a message or the attempt window appears, or the wait cursor would stay
        // over it.
        QApplication::restoreOverrideCursor();
        if (!m_store) {
            tell({text("Журнал результатов недоступен"), error});
            return;
        }
    }
    if (!full) {
        tell({text("Попытка не найдена в журнале"), m_store->lastError()});
        return;
    }
    // full lives until exec returns, so it outlasts the window that shows it.
    FrmAttempt window(*full, this);
    window.exec();
}

void WinLive::refreshLabels() {
    m_summary->setText(m_model->summary());
    m_error->setText(m_model->error().isEmpty() ? QString() : text("Журнал недоступен: ") + m_model->error());
}

// A journal that cannot be configured ends in a message and no window.
void showLiveView(QWidget* parent) {
    Config config;
    QString error;
    if (!configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL), &config, &error)) {
        MSGMY({text("Журнал результатов недоступен"), error}, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR),
              QStringLiteral("OK"));
        return;
    }
    WinLive window(&config, parent);
    window.exec();
}

} // namespace examica::journal
