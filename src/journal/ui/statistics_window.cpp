/*
 * Computes the statistics of one test and shows them as a summary, a table of questions and two
 * bar charts that can be saved as pictures. Everything passes through recompute: it reads the
 * attempts the controls ask for, stores the result in m_stats and refills the summary, the table
 * and the charts from it, so that they agree with one another. The two controls call it when they
 * change, and the constructor calls it once at its end, when the widgets it fills exist. The
 * window holds a reference to the store, which must outlive it.
 */
#include "journal/ui/statistics_window.h"

#include "app/state.h"
#include "app/ui/dialogs.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/ui/controls.h"
#include "journal/ui/journal_window.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace examica::journal {
namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A value that formatFigure turns into an empty string is shown as a dash, so that no caption
// stands without a figure.
QString figure(double v) {
    const QString f = formatFigure(v);
    return f.isEmpty() ? text("—") : f;
}

// The order is the order on screen, and the names in headerData must follow it. The wrong answers
// have to stay together at the end: data subtracts Wrong1 to find the answer's place, and
// fitColumns shares the spare width from Wrong1 on.
enum Column { Question, Answered, Facility, Discrimination, Seconds, Wrong1, Wrong2, Wrong3, kColumns };

} // namespace

// The rows are copied between the two reset calls, so views drop their old indexes before the
// number of rows changes.
void QuestionStatsModel::setStatistics(const Statistics& st) {
    beginResetModel();
    m_rows = st.questions;
    endResetModel();
}

// A table has no rows below a cell, hence 0 for a valid parent.
int QuestionStatsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int QuestionStatsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant QuestionStatsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const QuestionStatistics& q = m_rows[size_t(index.row())];
    const int c = index.column();
    if (role == Qt::BackgroundRole) {
        // The colour marks just the figure that is out of range, while the tooltip and the "!"
        // below apply to the question as a whole.
        if ((c == Facility && q.facilityOut) || (c == Discrimination && q.discriminationOut))
            return QColor(255, 200, 200);
        return {};
    }
    // Shown over any cell of a marked row. A facility above kFacilityHigh reads as too easy, and
    // otherwise an out-of-range facility reads as too hard; if the discrimination is out as well,
    // both reasons are joined by a comma.
    if (role == Qt::ToolTipRole && q.outOfRange()) {
        QStringList why;
        if (q.facilityOut)
            why << (q.facility > kFacilityHigh ? text("слишком лёгкий") : text("слишком трудный"));
        if (q.discriminationOut)
            why << text("плохо различает сильных и слабых");
        return why.join(QStringLiteral(", "));
    }
    if (role == Qt::TextAlignmentRole)
        return int((c >= Wrong1 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (c) {
    case Question:
        return q.outOfRange() ? QString::number(q.question) + QStringLiteral(" !")
                              : QString::number(q.question);
    case Answered:
        return QStringLiteral("%1 / %2").arg(q.answered).arg(q.attempts);
    case Facility:
        return figure(q.facility);
    case Discrimination:
        return figure(q.discrimination);
    case Seconds:
        // One decimal is enough here: 12.34 is shown as 12.3.
        return isDefined(q.meanSeconds) ? QString::number(q.meanSeconds, 'f', 1) : text("—");
    default: {
        // Wrong2 is column 6 and Wrong1 is 5, so w is 1 and the second wrong answer is shown, for
        // instance "B (4)" for the pair B and 4. A question with fewer wrong answers leaves the
        // cell empty.
        const size_t w = size_t(c - Wrong1);
        return w < q.wrong.size() ? q.wrong[w].first + QStringLiteral(" (") +
                                        QString::number(q.wrong[w].second) + QLatin1Char(')')
                                  : QString();
    }
    }
}

QVariant QuestionStatsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const names[kColumns] = {"Вопрос", "Ответили",   "Лёгкость",   "Различение",
                                                "Секунд", "Неверный 1", "Неверный 2", "Неверный 3"};
    return section >= 0 && section < kColumns ? text(names[section]) : QVariant();
}

// The selection is copied and the store is not. The tab pages are made without a parent because
// addTab hands them to the tab widget.
FrmStats::FrmStats(Store& store, const TestSelection& selection, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_store(store), m_selection(selection) {
    const AppState& s = state();
    // Where NSCRHEIGHT is 600 the scale is at most 1, and the 560 units of the window leave room
    // for the title bar.
    const double kw = s.KW, kh = std::min(s.KH, double(s.NSCRHEIGHT - 30) / 570.0);
    auto box = [&](double x, double y, double w, double h) { return journalBox(x, y, w, h, kw, kh); };
    setObjectName(QStringLiteral("frmStats"));
    setWindowTitle(text("Статистика теста — ") + selection.title);
    setWindowIcon(programIcon());
    setWindowColour(this, qcolor(WINCLR));
    setFixedSize(qRound(780 * kw), qRound(560 * kh));

    const QString arial = QStringLiteral("Arial");
    const QFont caption(arial, s.FONT10, QFont::Bold), plain(arial, s.FONT10);
    QLabel* title = plainLabel(this, "lblTitle", box(10, 6, 500, 22), selection.title,
                               QFont(arial, s.FONT12, QFont::Bold));
    // A title that holds angle brackets is shown as typed; by default a label could take it for
    // rich text.
    title->setTextFormat(Qt::PlainText);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("cboChoice"));
    m_choice->setGeometry(box(520, 6, 250, 22));
    m_choice->setFont(plain);
    m_choice->addItems({text("Все попытки"), text("Первая попытка каждого ученика")});
    m_versions = new QCheckBox(text("Все версии теста с этим названием"), this);
    m_versions->setObjectName(QStringLiteral("chkVersions"));
    m_versions->setGeometry(box(520, 30, 250, 20));
    m_versions->setFont(plain);
    // Without a title there is nothing to find the other versions by, since recompute drops the
    // package's hash and file in that mode.
    m_versions->setEnabled(!selection.title.isEmpty());
    m_summary = plainLabel(this, "lblSummary", box(10, 28, 505, 50), QString(), plain);
    m_summary->setWordWrap(true);
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The full-size font, from which fitSummary starts afresh for each text.
    m_summaryFont = plain;

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabStats"));
    m_tabs->setGeometry(box(10, 80, 760, 434));
    m_model = new QuestionStatsModel(this);
    auto* grid = new QTableView;
    grid->setObjectName(QStringLiteral("gridQuestions"));
    grid->setFont(QFont(arial, s.FONT9));
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setModel(m_model);
    // Leaves the widths that fitColumns sets in place and lets the user drag them.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid = grid;
    m_tabs->addTab(grid, text("Вопросы"));
    auto chartView = [&](const char* name) {
        auto* v = new QChartView;
        v->setObjectName(QString::fromLatin1(name));
        v->setRenderHint(QPainter::Antialiasing);
        return v;
    };
    m_scores = chartView("chartScores");
    m_items = chartView("chartItems");
    m_tabs->addTab(m_scores, text("Распределение баллов"));
    m_tabs->addTab(m_items, text("Лёгкость и различение"));

    QPushButton* save = commandButton(this, "cmdSavePng", box(450, 525, 200, 25), text("Сохранить диаграмму"),
                                      "SAVE", text("Сохранить показанную диаграмму в файл PNG"));
    connect(save, &QPushButton::clicked, this, [this] { saveChart(); });
    QPushButton* close = commandButton(this, "cmdClose", box(670, 525, 100, 25), text("Закрыть"), "CANC",
                                       text("Закрыть статистику"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &QWidget::close);
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Статистика"));
    // Connected after the box was filled: adding the first items moves the index from -1 to 0, and
    // that signal would have run recompute before the widgets it needs existed.
    connect(m_choice, qOverload<int>(&QComboBox::currentIndexChanged), this, &FrmStats::recompute);
    connect(m_versions, &QCheckBox::toggled, this, &FrmStats::recompute);
    recompute();
}

void FrmStats::recompute() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A copy, because each mode clears one way of naming the test. m_selection keeps both, so the
    // box can be ticked and cleared again.
    TestSelection s = m_selection;
    if (m_versions->isChecked()) {
        // With the package's hash and file gone, the title picks the attempts. In the other branch
        // the title is cleared and the package filter decides.
        s.filter.packageHash.clear();
        s.filter.packageFile.clear();
    } else {
        s.title.clear();
    }
    bool ok = true;
    const std::vector<AttemptResult> results = attemptResults(m_store, s, &ok);
    // Index 1 is the second entry of the box, the first attempt of each learner. chartCaption
    // tests the same index, so the order of the entries matters in both places.
    m_stats = computeStatistics(results, m_choice->currentIndex() == 1 ? AttemptChoice::FirstOfLearner
                                                                       : AttemptChoice::All);
    // The reading is over, and a message below must not appear under the wait cursor.
    QApplication::restoreOverrideCursor();
    const TestStatistics& t = m_stats.test;
    int marked = 0;
    for (const QuestionStatistics& q : m_stats.questions)
        marked += q.outOfRange();
    // The first two calls of arg fill %1 and %2, and the seven strings then take %3 to %9 in their
    // order. Moving a figure in the text therefore means moving it in the list too.
    m_summary->setText(
        text("Попыток: %1   Вопросов: %2   Среднее: %3   Медиана: %4   Ст. отклонение: %5\n"
             "Наименьший: %6   Наибольший: %7   Альфа Кронбаха (KR-20): %8   Ошибка измерения: %9")
            .arg(t.attempts)
            .arg(t.questions)
            .arg(figure(t.mean), figure(t.median), figure(t.sd), figure(t.min), figure(t.max),
                 figure(t.alpha), figure(t.sem)) +
        (marked ? text("\nВопросов вне обычных пределов: ") + QString::number(marked) : QString()));
    // From here on the order counts: fitSummary measures the text just set, and fitColumns
    // measures the rows that setStatistics has just put into the model.
    fitSummary();
    m_model->setStatistics(m_stats);
    fitColumns();
    showCharts();
    // A partly read journal still gives figures from what was read. The message comes last, when
    // the window already holds them.
    if (!ok)
        MSGMY({text("Журнал прочитан не полностью"), m_store.lastError()}, QString::fromLatin1(CNAMEAPP),
              qcolor(WINCLR), QStringLiteral("OK"));
}

// Builds both charts anew from m_stats on each call. The views take over the new charts, and the
// old ones are deleted by hand.
void FrmStats::showCharts() {
    // The distribution of scores: how many attempts had each number of questions right.
    // Each chart names the test and the attempts it counts, so that a saved picture says what it shows.
    const QString about = chartCaption();
    auto* scores = new QChart;
    // Chart titles are read as HTML, which the line break relies on and which is why chartCaption
    // escapes the test's name.
    scores->setTitle(text("Распределение баллов<br>") + about);
    scores->setBackgroundRoundness(0);
    scores->legend()->hide();
    auto* set = new QBarSet(text("Попыток"));
    QStringList categories;
    // The index is the number of right answers: a distribution of 0, 2, 5 draws bars of these
    // heights over the labels 0, 1 and 2.
    for (size_t i = 0; i < m_stats.distribution.size(); ++i) {
        *set << m_stats.distribution[i];
        categories << QString::number(i);
    }
    auto* series = new QBarSeries;
    series->append(set);
    scores->addSeries(series);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    x->setTitleText(text("Верных ответов"));
    // An axis has to belong to the chart before a series can be attached to it, and so does the
    // series.
    scores->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    y->setTitleText(text("Попыток"));
    // Starts at 1 so that a test without attempts does not get an axis from 0 to 0.
    int top = 1;
    for (int c : m_stats.distribution)
        top = std::max(top, c);
    y->setRange(0, top);
    // A top of 4 gives five ticks, at 0, 1, 2, 3 and 4. Above 10 that many labels would crowd, so
    // the axis picks round steps itself.
    if (top <= 10)
        y->setTickCount(top + 1); // whole attempts only
    else
        y->applyNiceNumbers();
    scores->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    // setChart gives the old chart back to the caller, so it is fetched first and deleted after
    // the exchange.
    QChart* old = m_scores->chart();
    m_scores->setChart(scores);
    delete old;

    // Facility and discrimination of each question.
    auto* items = new QChart;
    items->setTitle(text("Лёгкость и различение по вопросам<br>") + about);
    items->setBackgroundRoundness(0);
    auto* facility = new QBarSet(text("Лёгкость"));
    auto* discrimination = new QBarSet(text("Различение"));
    // A question out of the usual range is marked as in the table: "!" after its number, its bars in red.
    facility->setSelectedColor(QColor(220, 40, 40));
    discrimination->setSelectedColor(QColor(150, 0, 0));
    QStringList numbers;
    QList<int> marked;
    // An undefined figure becomes a bar of no height: both sets need a value per question, or
    // later bars would slide under the wrong number.
    for (const QuestionStatistics& q : m_stats.questions) {
        *facility << (isDefined(q.facility) ? q.facility : 0.0);
        *discrimination << (isDefined(q.discrimination) ? q.discrimination : 0.0);
        // The position of the bar, not the number of the question, taken before the label is
        // added. With questions 3, 5 and 9 and the second out of range, 1 is noted.
        if (q.outOfRange())
            marked << int(numbers.size());
        numbers << (q.outOfRange() ? QString::number(q.question) + QStringLiteral(" !")
                                   : QString::number(q.question));
    }
    facility->selectBars(marked);
    discrimination->selectBars(marked);
    auto* both = new QBarSeries;
    both->append(facility);
    both->append(discrimination);
    items->addSeries(both);
    auto* qx = new QBarCategoryAxis;
    qx->append(numbers);
    qx->setTitleText(text("Вопрос"));
    items->addAxis(qx, Qt::AlignBottom);
    both->attachAxis(qx);
    auto* qy = new QValueAxis;
    // A fixed scale with zero in the middle, so that a negative discrimination points downwards.
    qy->setRange(-1, 1);
    items->addAxis(qy, Qt::AlignLeft);
    both->attachAxis(qy);
    old = m_items->chart();
    m_items->setChart(items);
    delete old;
}

// With the table on show the scores chart is saved. A cancelled dialog returns false without a
// message.
bool FrmStats::saveChart() {
    QChartView* view = m_tabs->currentWidget() == m_items ? m_items : m_scores;
    QString file =
        saveFileDialog(this, text("Диаграмма PNG"), {text("Рисунок PNG (*.png)")},
                       from1251(state().PATHAPP) +
                           (view == m_items ? QStringLiteral("/items.png") : QStringLiteral("/scores.png")));
    if (file.isEmpty())
        return false;
    // "plot" becomes "plot.png", while "plot.PNG" stays as it is.
    if (!file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        file += QStringLiteral(".png");
    // Drawn at the window's size even when its tab is not the one on show, on white: the window's
    // background never shows in the picture.
    const QSize size = m_tabs->currentWidget()->size();
    if (view->size() != size)
        view->resize(size);
    const QImage picture = chartPicture(view);
    // QSaveFile writes to a temporary file and replaces the target in commit. If opening or
    // encoding fails, commit is not reached and an existing picture stays untouched.
    QSaveFile out(file);
    const bool ok = out.open(QIODevice::WriteOnly) && picture.save(&out, "PNG") && out.commit();
    if (!ok)
        MSGMY({text("Диаграмма не сохранена"), file}, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR),
              QStringLiteral("OK"));
    return ok;
}

// Renders the part of the scene that the viewport shows, one pixel to one pixel, so the view needs
// its final size before the call. The white fill comes first because a new QImage holds undefined
// pixels.
QImage FrmStats::chartPicture(QChartView* view) const {
    const QSize size = view->viewport()->size();
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    view->chart()->scene()->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)),
                                   view->mapToScene(view->viewport()->rect()).boundingRect());
    return picture;
}

// Puts the escaped name before the mode, so a name with a < in it survives the HTML title. Without
// a name the caption starts with the mode.
QString FrmStats::chartCaption() const {
    QStringList mode;
    mode << (m_choice->currentIndex() == 1 ? text("первая попытка каждого ученика") : text("все попытки"));
    if (m_versions->isChecked())
        mode << text("все версии");
    return (m_selection.title.isEmpty() ? QString() : m_selection.title.toHtmlEscaped() + text(" — ")) +
           mode.join(QStringLiteral(", "));
}

// Starts from the full size, so a shorter text after a long one grows back, then goes down a point
// at a time and stops at 6. The height of 10000 leaves the label's width as the sole limit when
// the text is measured.
void FrmStats::fitSummary() {
    // The figures wrap within their box; a smaller font where they would not fit, never a cut line.
    QFont f = m_summaryFont;
    auto fits = [&] {
        const QRect need = QFontMetrics(f).boundingRect(QRect(0, 0, m_summary->width(), 10000),
                                                        Qt::AlignLeft | Qt::TextWordWrap, m_summary->text());
        return need.height() <= m_summary->height();
    };
    while (f.pointSize() > 6 && !fits())
        f.setPointSize(f.pointSize() - 1);
    m_summary->setFont(f);
}

void FrmStats::fitColumns() {
    // The numbers get the room of their widest value; the three wrong answers share the rest alike.
    m_grid->resizeColumnsToContents();
    int used = 0;
    for (int c = 0; c < Wrong1; ++c)
        used += m_grid->columnWidth(c);
    // The tab's size, not the view's: before the window is shown the view has not been laid out yet.
    const int room = m_tabs->width() - 2 * m_grid->frameWidth() -
                     m_grid->verticalScrollBar()->sizeHint().width() - 12 - used;
    // With 300 pixels left, each of the three gets at least 100. One whose content needs 140 keeps
    // 140, and the table then scrolls sideways.
    for (int c = Wrong1; c < kColumns; ++c)
        m_grid->setColumnWidth(c, std::max(m_grid->columnWidth(c), room / 3));
}

} // namespace examica::journal
