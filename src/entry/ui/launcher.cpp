#include "entry/ui/launcher.h"

#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "settings/ui/settings_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace examica {
namespace {

int g_startDelay = 3000;

QLabel* textLabel(QWidget* parent, const char* name, const QString& text, const QFont& font,
                  const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

QPushButton* moduleButton(QWidget* parent, const char* name, int y, const QString& text, const QColor& bg) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(50, y, 320, 40);
    b->setFlat(true);
    b->setFont(QFont(QStringLiteral("Times"), 20));
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: none; }"
                                    "QPushButton:focus { border: 2px dashed black; }")
                         .arg(bg.name()));
    return b;
}

} // namespace

Modules& modules() {
    static Modules m; // main() wires in the testing and the generation window
    return m;
}

void Launcher::setStartDelay(int ms) {
    g_startDelay = ms;
}

Launcher::Launcher(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    const AppState& s = state();
    setObjectName(QStringLiteral("WinSpl"));
    setWindowTitle(QString::fromLatin1(CNAMEAPP));
    setWindowIcon(programIcon());
    setFixedSize(420, 410);

    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(0, 0, 420, 410);
    image->setScaledContents(true);
    image->setPixmap(picture(QStringLiteral("SPL"), QSize(420, 410)));
    image->setFocusPolicy(Qt::NoFocus); // a picture: no stop of the Tab chain

    const QFont title(QStringLiteral("Times"), 38, QFont::Bold);
    QLabel* l1 = textLabel(this, "Lbl1", QString::fromLatin1(CNAMEAPP), title, Qt::black);
    l1->adjustSize();
    l1->move(30, 50);
    QLabel* l11 = textLabel(this, "Lbl11", QString::fromLatin1(CNAMEAPP), title, Qt::white);
    l11->adjustSize();
    l11->move(32, 52);
    QFont italic(QStringLiteral("Times"), 20);
    italic.setItalic(true);
    QLabel* l2 = textLabel(this, "Lbl2", QString::fromUtf8("Универсальная программа проверки знаний"), italic,
                           QColor(64, 64, 64));
    l2->setGeometry(50, 130, 320, 60);
    l2->setAlignment(Qt::AlignCenter);
    l2->setWordWrap(true);

    if (s.ISTART == 0) {
        auto* em = new QPushButton(this);
        em->setObjectName(QStringLiteral("Em"));
        em->setGeometry(50, 0, 0, 0);
        em->setFocusPolicy(
            Qt::NoFocus); // no stop where nothing can be seen: the first module button has the focus
        QPushButton* test = moduleButton(this, "btnTest", 210, QString::fromUtf8("Модуль тестирования"),
                                         QColor(130, 209, 152));
        QPushButton* gen =
            moduleButton(this, "btnGen", 260, QString::fromUtf8("Модуль генерации"), QColor(130, 209, 136));
        QPushButton* canc =
            moduleButton(this, "Canc", 310, QString::fromUtf8("Выход"), QColor(130, 209, 120));
        test->setFocus();
        connect(test, &QPushButton::clicked, this, [this] { SPLASHDELAY(1); });
        connect(gen, &QPushButton::clicked, this, [this] { SPLASHDELAY(2); });
        connect(canc, &QPushButton::clicked, this, &QWidget::close);
    } else {
        QLabel* l4 = textLabel(this, "Lbl4",
                               s.ISTART == 1   ? QString::fromUtf8("Модуль тестирования")
                               : s.ISTART == 3 ? QString::fromUtf8("Журнал результатов")
                                               : QString::fromUtf8("Модуль генерации"),
                               QFont(QStringLiteral("Arial"), 28), Qt::black);
        l4->adjustSize();
        l4->move(s.ISTART == 2 ? 55 : 30, 250);
    }
    LBLBOX(this, QStringLiteral("lblb"), 0, 0, 408, 418, 2, Qt::black, QColor(128, 128, 128));
    auto* line = new QLabel(this);
    line->setObjectName(QStringLiteral("LblLine"));
    line->setGeometry(3, 370, 414, 1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, Qt::black);
    line->setPalette(lp);
    QLabel* l7 = textLabel(this, "Lbl7", from1251(s.CWWW), QFont(QStringLiteral("Courier"), 14), Qt::black);
    l7->setGeometry(10, 380, 400, 24);
    l7->setAlignment(Qt::AlignCenter);

    auto* altS = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
    altS->setObjectName(QStringLiteral("hkSettings"));
    altS->setContext(Qt::WindowShortcut);
    connect(altS, &QShortcut::activated, this, [] {
        if (modules().SETTINGS)
            modules().SETTINGS();
        else
            SETPARAM();
    });
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Стартовое окно"));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(210, 205));
}

void Launcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        QTimer::singleShot(0, this, [this] { SPLASHDELAY(0); });
    }
}

void Launcher::SPLASHDELAY(int n) {
    AppState& s = state();
    if (n == 0) {
        if (s.ISTART != 0)
            QTimer::singleShot(g_startDelay, this, [this] { openModule(); });
        return;
    }
    if (s.ISTART != 0)
        return; // a module is already open
    s.ISTART = n;
    openModule();
}

void Launcher::openModule() {
    AppState& s = state();
    if (s.ISTART == 1) {
        setFixedSize(1, 2);
        if (modules().TESTER)
            modules().TESTER();
    } else if (s.ISTART == 2) {
        if (LOGIN(QString::fromUtf8("Вход в модуль генерации")) == 2) {
            setFixedSize(1, 2);
            if (modules().GENER)
                modules().GENER();
        }
    } else if (s.ISTART == 3) {
        if (LOGIN(QString::fromUtf8("Вход в журнал результатов")) == 2) {
            setFixedSize(1, 2);
            if (modules().JOURNAL)
                modules().JOURNAL();
        }
    }
    if (s.ISTART1 > 0) {
        close();
        return;
    }
    setFixedSize(420, 410);
    // the focus is shown on the button of the module that was open, to go on from there
    if (QWidget* button =
            findChild<QWidget*>(s.ISTART == 2 ? QStringLiteral("btnGen") : QStringLiteral("btnTest")))
        button->setFocus(Qt::OtherFocusReason);
    s.ISTART = s.ISTART1;
}

} // namespace examica
