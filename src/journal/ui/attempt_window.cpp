/*
 * Builds a fixed-size dialog about one attempt: four lines of facts, a table with a row per
 * question, and the protocol's text when it can be read. The constructor does all the work from
 * the copy that shownAttempt returns, and the window does not follow later changes to the attempt.
 * Whether protocol bytes were read decides how the space below the facts is shared out. The small
 * functions ahead of it turn status and kind codes into the words shown in the table.
 */
#include "journal/ui/attempt_window.h"

#include "app/state.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/ui/controls.h"
#include "editor/ui/rich_text_box.h"
#include "journal/attempt_table_model.h"
#include "journal/attempt_view.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_window.h"
#include "platform/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTextCursor>

namespace examica::journal {
namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Any code other than 1 and 2 reads as no answer. The colours of the result column follow the same
// codes, so the two must change together.
QString statusText(int status) {
    switch (status) {
    case 1:
        return text("неверно");
    case 2:
        return text("верно");
    default:
        return text("нет ответа");
    }
}

// The switch has no default, which lets the compiler warn about a kind added later; until it is
// handled, such a kind shows as an empty cell.
QString kindText(QuestionKind kind) {
    switch (kind) {
    case QuestionKind::Text:
        return text("текст");
    case QuestionKind::Number:
        return text("число");
    case QuestionKind::Date:
        return text("дата");
    case QuestionKind::Choice:
        return text("выбор");
    }
    return QString();
}

} // namespace

FrmAttempt::FrmAttempt(const Attempt& attempt, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    // The labels and the table take their texts from this copy. The original is still needed
    // below, to look up the protocol by the path it holds.
    const Attempt a = shownAttempt(attempt);
    const AppState& s = state();
    // The vertical factor is capped so that the window, 560 units high, fits: with NSCRHEIGHT at
    // 600 the cap is (600 - 30) / 570 = 1, and a KH of 1.25 comes down to 1. Both factors go into
    // box, so positions below are written in the units of the 780 by 560 window.
    const double kw = s.KW, kh = std::min(s.KH, double(s.NSCRHEIGHT - 30) / 570.0);
    auto box = [&](double x, double y, double w, double h) { return journalBox(x, y, w, h, kw, kh); };
    setObjectName(QStringLiteral("frmAttempt"));
    setWindowTitle(a.learner + text(" — ") + a.title);
    setWindowIcon(programIcon());
    setWindowColour(this, qcolor(WINCLR));
    setFixedSize(qRound(780 * kw), qRound(560 * kh));

    const QString arial = QStringLiteral("Arial");
    const QFont caption(arial, s.FONT10, QFont::Bold), plain(arial, s.FONT10);
    // Added minutes and resumes appear only when there were some. The loop below counts to four by
    // hand, so a fifth line would need a new bound as well as room above the table.
    const QString facts[] = {
        text("Ученик: ") + a.learner,
        text("Тест: ") + a.title + text(" (") + a.packageFile + QLatin1Char(')'),
        text("Начало: ") + AttemptTableModel::timeText(a.started) + text("   Конец: ") +
            AttemptTableModel::timeText(a.ended) + text("   Длительность: ") +
            durationText(a.elapsedSeconds) +
            (a.extraMinutes > 0 ? text("   Добавлено минут: ") + QString::number(a.extraMinutes) : QString()),
        text("Верно: ") + QString::number(a.right) + text("   Неверно: ") + QString::number(a.wrong) +
            text("   Пропущено: ") + QString::number(a.skipped) + text("   Процент: ") +
            QString::number(percentOf(a), 'f', 1) + text("   Состояние: ") +
            AttemptTableModel::stateText(a.state) + text("   Компьютер: ") + a.host +
            (a.resumes > 0 ? text("   Продолжений: ") + QString::number(a.resumes) : QString()),
    };
    // The lines stand 20 units apart from 8, so the last one ends at 88, just above the table's
    // top at 92.
    for (int i = 0; i < 4; ++i) {
        QLabel* l = plainLabel(this, ("lblFact" + std::to_string(i + 1)).c_str(),
                               box(10, 8 + 20 * i, 760, 20), facts[i], i == 0 ? caption : plain);
        // Left to itself a QLabel guesses the format, and a name or title that looks like markup
        // would be rendered instead of shown as typed.
        l->setTextFormat(Qt::PlainText);
        // Index 2 is the line with the times, which is also the one that shows the sum of the
        // added minutes.
        if (i == 2 && !a.extraTimeList.empty()) {
            // who gave the added minutes, and when
            QStringList given;
            for (const ExtraTime& x : a.extraTimeList)
                given << text("+%1 мин: ").arg(x.minutes) + shownText(x.grantedBy) + QStringLiteral(", ") +
                             AttemptTableModel::timeText(x.at);
            l->setToolTip(given.join(QLatin1Char('\n')));
        }
    }

    auto* grid = new QTableWidget(this);
    grid->setObjectName(QStringLiteral("gridQuestions"));
    grid->setFont(QFont(arial, s.FONT9));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->hide();
    const QStringList headers = {text("Место"),   text("Вопрос"),   text("Вид"),     text("Результат"),
                                 text("Попыток"), text("Ответ 1"),  text("Ответ 2"), text("Ответ 3"),
                                 text("Секунд"),  text("Подсказка")};
    grid->setColumnCount(int(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->setRowCount(int(a.questions.size()));
    for (int r = 0; r < int(a.questions.size()); ++r) {
        const QuestionRow& q = a.questions[size_t(r)];
        // The order must match the headers. The loop below runs to the number of headers, so a
        // header without a cell here would read past the end of the array.
        const QString cells[] = {QString::number(q.position),
                                 QString::number(q.number),
                                 kindText(q.kind),
                                 statusText(q.status),
                                 QString::number(q.attempts),
                                 q.answer1,
                                 q.answer2,
                                 q.answer3,
                                 QString::number(q.secondsOpen),
                                 q.hintOpened ? text("да") : QString()};
        for (int c = 0; c < int(headers.size()); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Column 3 is the result: green for 2, red for 1 and grey for the rest.
            if (c == 3)
                item->setForeground(q.status == 2   ? QColor(0, 128, 0)
                                    : q.status == 1 ? QColor(192, 0, 0)
                                                    : Qt::gray);
            grid->setItem(r, c, item);
        }
    }
    // Comes after the filling because it measures the items present at that moment.
    grid->resizeColumnsToContents();

    // The protocol, when one was written and is still where it was written: in the program folder's STD/,
    // whatever else a row names.
    QByteArray protocol;
    // The outcome is judged by the bytes alone, so an empty protocol is treated like one that
    // could not be read.
    readShownProtocol(attempt.protocolPath, fs::resolve(state().PATHUSER), &protocol);
    if (protocol.isEmpty()) {
        // Without a protocol the table takes the whole height, from 92 to 512. The note below it
        // appears only when the attempt names a path; an attempt without one shows nothing there.
        grid->setGeometry(box(10, 92, 760, 420));
        if (!a.protocolPath.isEmpty())
            plainLabel(this, "lblProtocol", box(10, 92 + 422, 500, 18),
                       text("Протокол не найден: ") + a.protocolPath, plain);
    } else {
        // The space is split: the table ends at 322, the caption runs from 325 to 343 and the text
        // from 345 to 515, which leaves the button at 525 free.
        grid->setGeometry(box(10, 92, 760, 230));
        plainLabel(this, "lblProtocol", box(10, 325, 500, 18), text("Протокол: ") + a.protocolPath, caption)
            ->setTextFormat(Qt::PlainText);
        auto* view = new RichTextBox(this);
        view->setObjectName(QStringLiteral("Edit1"));
        view->setGeometry(box(10, 345, 760, 170));
        view->setValue(Bytes(protocol.constData(), size_t(protocol.size())));
        view->moveCursor(QTextCursor::Start); // the learner's name and the test first, not the end
    }
    QPushButton* close = commandButton(this, "cmdClose", box(670, 525, 100, 25), text("Закрыть"), "CANC",
                                       text("Закрыть попытку"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* altX = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_X), this);
    // With the window as its context, the shortcut works whichever control has the focus, the
    // table and the protocol included.
    altX->setContext(Qt::WindowShortcut);
    connect(altX, &QShortcut::activated, this, &QWidget::close);
}

} // namespace examica::journal
