/*
 * Runs the two modal dialogs that create a project and copy one. Both are built from the same
 * helpers, with a fixed size and positions in plain pixels. Their save handlers pass the entries
 * to SAVENEW or SAVECOPY: an empty path back leaves the dialog open for another try, any other
 * path goes to the caller's callback, and then the dialog closes. The functions return nothing, so
 * the callback is how a caller learns that a file was made.
 */
#include "authoring/ui/project_dialogs.h"

#include "app/state.h"
#include "app/ui/msgbox.h"
#include "app/ui/resources.h"
#include "authoring/markup.h"
#include "authoring/project_files.h"
#include "authoring/ui/controls.h"
#include "settings/ui/settings_dialog.h"
#include "text/primitives.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace examica {
namespace {

// The caller owns the result; both callers hold it in a unique_ptr, so it goes when they return
// and not only with its parent. The font is set here, before any control exists, because
// dialogLabel takes it from the dialog.
QDialog* projectDialog(QWidget* parent, const char* name, const QString& caption, QSize size) {
    auto* dlg = new QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dlg->setObjectName(QString::fromLatin1(name));
    dlg->setWindowTitle(caption);
    dlg->setWindowIcon(programIcon());
    dlg->setFixedSize(size);
    dlg->setFont(QFont(QStringLiteral("Arial"), 11));
    setWindowColour(dlg, qcolor(WINCLR));
    // Centred on the primary screen: on 1920 x 1080 the centre is (959, 539), so a 520 x 320
    // dialog goes to (699, 379).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        dlg->move(screen->geometry().center() - QPoint(size.width() / 2, size.height() / 2));
    return dlg;
}

QLabel* dialogLabel(QWidget* dlg, const char* name, int x, int y, int width, const char* text) {
    return plainLabel(dlg, name, QRect(x, y, width, 24), QString::fromUtf8(text), dlg->font());
}

QLineEdit* textBox(QWidget* dlg, const char* name, const QRect& geometry) {
    auto* e = new QLineEdit(dlg);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(geometry);
    return e;
}

// A file-name box whose Latin letters turn upper case as they are typed, as the listing shows names.
QLineEdit* fileNameBox(QWidget* dlg, const QRect& geometry) {
    QLineEdit* e = textBox(dlg, "txtFile", geometry);
    // textEdited reports the user's edits but not setText, so the correction below does not call
    // this handler again. Only a to z are changed; other letters stay as typed.
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& typed) {
        QString upper = typed;
        for (QChar& c : upper)
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                c = QChar(c.unicode() - 'a' + 'A');
        if (upper != typed) {
            // setText puts the cursor at the end, so its place is kept. A "b" typed inside "AC"
            // gives "ABC" with the cursor still after the B; the length never changes, so the
            // position stays valid.
            const int at = e->cursorPosition();
            e->setText(upper);
            e->setCursorPosition(at);
        }
    });
    return e;
}

ClampSpinBox* spinner(QWidget* dlg, const char* name, int x, int y, int min, int max) {
    auto* s = new ClampSpinBox(dlg);
    s->setObjectName(QString::fromLatin1(name));
    s->setGeometry(x, y, 60, 24);
    s->setRange(min, max);
    // The start value must lie within the given range; 10 fits both uses, 1 to 999 questions and 0
    // to 999 minutes.
    s->setValue(10);
    return s;
}

} // namespace

void runNewProjectDialog(
    QWidget* parent,
    const std::function<void(QWidget* dialog, const Bytes& path, const Bytes& title)>& created) {
    std::unique_ptr<QDialog> dlg(
        projectDialog(parent, "frmNew", QString::fromUtf8("Новый проект"), QSize(520, 320)));
    LBLBOX(dlg.get(), QStringLiteral("lblb"), 10, 10, 220, 500, 3, Qt::white, Qt::white);
    dialogLabel(dlg.get(), "label1", 30, 25, 400, "Наименование темы теста");
    QLineEdit* naim = textBox(dlg.get(), "txtNaim", QRect(30, 50, 450, 24));
    dialogLabel(dlg.get(), "label2", 30, 80, 220, "Количество вопросов");
    ClampSpinBox* spQ = spinner(dlg.get(), "SpQ", 360, 80, 1, 999);
    dialogLabel(dlg.get(), "label3", 30, 110, 220, "Время тестирование (в мин.)");
    ClampSpinBox* spT = spinner(dlg.get(), "SpT", 360, 110, 0, 999);
    dialogLabel(dlg.get(), "label4", 30, 140, 220, "Символ разделитель вопросов");
    QLineEdit* delim = textBox(dlg.get(), "txtDelim", QRect(360, 140, 20, 26));
    delim->setFont(QFont(QStringLiteral("Courier"), 16));
    // At most one character, preset to a hyphen. The box can also be emptied, and SAVENEW then
    // gets an empty separator.
    delim->setMaxLength(1);
    delim->setText(QStringLiteral("-"));
    delim->setTextMargins(0, 0, 0, 0);
    dialogLabel(dlg.get(), "label5", 30, 170, 220, "Наименование  файла проекта");
    QLineEdit* file = fileNameBox(dlg.get(), QRect(360, 170, 120, 24));
    QPushButton* save =
        commandButton(dlg.get(), "cmdsave", QRect(260, 240, 120, 30), QString::fromUtf8("Сохранить"), "SAVE",
                      QString::fromUtf8("Сохранить проект"));
    QPushButton* ret =
        commandButton(dlg.get(), "cmdRet", QRect(390, 240, 110, 30), QString::fromUtf8("Отмена"), "CLEAR",
                      QString::fromUtf8("Выйти без сохранения"));
    // Enter in a text box saves. With the focus on the cancel button Enter cancels instead, as
    // command buttons are auto-default.
    save->setDefault(true);
    QDialog* d = dlg.get();
    QObject::connect(ret, &QPushButton::clicked, d, &QDialog::reject);
    // Captured by value: the control pointers stay good because the dialog lives until exec() has
    // returned.
    QObject::connect(save, &QPushButton::clicked, d, [=] {
        // Enter can save while a spin box still has the focus, so typed digits are taken in before
        // the values are read.
        spQ->interpretText();
        spT->interpretText();
        const Bytes title = to1251(naim->text());
        const Bytes path = SAVENEW(to1251(file->text()), title, spQ->value(), spT->value(),
                                   to1251(delim->text()), messageBoxPrompter());
        if (path.empty())
            return;
        // Runs before accept(), so the dialog is still there to be the parent of whatever the
        // callback opens. An empty std::function would throw if called, hence the test.
        if (created)
            created(d, path, ALLTRIM(title));
        d->accept(); // the project is made and has been edited: the dialog's values are used up
    });
    naim->setFocus();
    dlg->exec();
}

void runCopyDialog(QWidget* parent, const Bytes& sourcePath,
                   const std::function<void(const Bytes& newPath)>& copied) {
    std::unique_ptr<QDialog> dlg(projectDialog(
        parent, "frmCopy", QString::fromUtf8("Копирование файла проекта ") + from1251(fileNameOf(sourcePath)),
        QSize(400, 160)));
    LBLBOX(dlg.get(), QStringLiteral("lblb"), 10, 10, 70, 380, 2, Qt::white, Qt::white);
    dialogLabel(dlg.get(), "label5", 30, 30, 220, "Новое имя файла проекта");
    QLineEdit* file = fileNameBox(dlg.get(), QRect(250, 30, 120, 24));
    QPushButton* save =
        commandButton(dlg.get(), "cmdsave", QRect(130, 90, 120, 30), QString::fromUtf8("Сохранить"), "SAVE",
                      QString::fromUtf8("Сохранить копию проекта "));
    QPushButton* ret =
        commandButton(dlg.get(), "cmdRet", QRect(260, 90, 110, 30), QString::fromUtf8("Отмена"), "CLEAR",
                      QString::fromUtf8("Выйти без сохранения"));
    save->setDefault(true);
    QDialog* d = dlg.get();
    QObject::connect(ret, &QPushButton::clicked, d, &QDialog::reject);
    // The capture makes a copy of sourcePath. The caller's string may belong to a project list
    // that the callback rebuilds, so the handler does not lean on it.
    QObject::connect(save, &QPushButton::clicked, d, [=] {
        const Bytes newPath = SAVECOPY(sourcePath, to1251(file->text()), messageBoxPrompter());
        // Nothing was copied, so the dialog stays open with the name still in its box.
        if (newPath.empty())
            return;
        if (copied)
            copied(newPath);
        d->accept();
    });
    file->setFocus();
    dlg->exec();
}

} // namespace examica
