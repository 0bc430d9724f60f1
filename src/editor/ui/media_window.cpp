/*
 * Runs the modal dialog that lists the project's picture and sound files, previews the selected
 * one and puts its tag into a question. Rows of m_list and entries of m_files run in parallel, so
 * adding and deleting change both at the same index. MEDIACHANGE follows the selection and
 * rebuilds the preview and m_tag, which the insert button passes on with the question number. Disk
 * changes come first, and the list follows once they succeed. Folder, title, caret line and editor
 * come from the shared editorState().
 */
#include "editor/ui/media_window.h"

#include "app/state.h"
#include "app/ui/dialogs.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "archive/archive.h"
#include "authoring/compiler.h"
#include "editor/editor_files.h"
#include "editor/ui/editor_window.h"
#include "editor/ui/formatting.h"
#include "editor/ui/window_parts.h"
#include "media/ui/picture_box.h"
#include "media/ui/sound_player.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QToolButton>

namespace examica {

using parts::t;

namespace {

// Buttons are counted from 1. The "YN" callers below make 2 the default and go ahead only on an
// answer of 1.
int msg(const QStringList& lines, const char* buttons, int defaultButton = 1) {
    return MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QString::fromLatin1(buttons),
                 defaultButton);
}

// A media folder that is a link leads out of the project: nothing is written into it or deleted from it.
void refuseLinkedFolder(const Bytes& folder) {
    msg({t("Папка ") + from1251(folder) + t(" является ссылкой"), t("Файлы в ней не добавляются и не удаляются")},
        "OK");
}

// The line of the stored caret place, or 0 when none is stored. It is passed on to the functions
// that look through the questions.
int caretLine() {
    const auto& apoz = editorState().APOZ;
    return apoz ? apoz->first : 0;
}

} // namespace

// Without a parent given, the dialog belongs to the window of the open editor, and to none if no
// editor is open.
MediaWindow::MediaWindow(QWidget* parent)
    : QDialog(parent ? parent : (editorState().HED ? editorState().HED->window() : nullptr),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint) {
    const EditorState& s = editorState();
    m_files = listMediaFiles(s.PATHMEDIAEDIT);

    setObjectName(QStringLiteral("WinMedia"));
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Медиатека проекта"));
    setWindowTitle(t("Изображения, звуки"));
    setWindowIcon(programIcon());
    parts::setBackground(this, qcolor(WINCLR));
    setFixedSize(540, 360);

    const QFont times11(QStringLiteral("Times"), 11);
    QFont times11b = times11;
    times11b.setBold(true);
    parts::label(this, "Lbl1", QRect(10, 20, 140, 20), t("Файлы проекта"), times11, Qt::AlignCenter);
    parts::label(this, "Lbl2", QRect(170, 10, 340, 20), from1251(s.CNAMETEMA), times11b, Qt::AlignCenter);

    m_list = parts::named(new QListWidget(this), "List1", QRect(10, 40, 140, 270));
    for (const Bytes& f : m_files)
        m_list->addItem(from1251(f));
    // Row -1 means that nothing is current, and it is left alone here: DELMEDIA calls MEDIACHANGE
    // itself after clearing the selection.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            MEDIACHANGE();
    });

    auto* put = parts::named(new QPushButton(t("Включить файл в вопрос номер"), this), "Btn_1",
                             QRect(180, 40, 260, 30));
    put->setFlat(true);
    put->setLayoutDirection(Qt::RightToLeft); // the caption left of the picture
    put->setIcon(QIcon(picture(QStringLiteral("THIS"), QSize(16, 16))));
    put->setFont(times11);
    put->setAutoFillBackground(true);
    put->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
    put->setToolTip(t("Включение в вопрос выбранного из проекта изображения, звука"));
    // In a dialog Enter presses an auto-default button, so without this Enter in the number field
    // could insert a tag.
    put->setAutoDefault(false);
    connect(put, &QPushButton::clicked, this, [this] { INSSHAR(m_tag, m_question->value()); });

    m_question = parts::named(new QSpinBox(this), "SpQue", QRect(450, 40, 50, 30));
    m_question->setRange(0, 999);
    m_question->setValue(1);
    m_question->setButtonSymbols(QAbstractSpinBox::NoButtons);
    QFont courier(QStringLiteral("Courier"), 14);
    courier.setBold(true);
    m_question->setFont(courier);

    LBLBOX(this, QStringLiteral("lbl2"), 78, 178, 260, 500, 1, Qt::white, Qt::white);

    auto button = [&](const char* name, int x, const char* text, const char* tip) {
        auto* b = parts::named(new QPushButton(t(text), this), name, QRect(x, 280, 150, 30));
        b->setFont(QFont(QStringLiteral("Arial"), 10));
        b->setStyleSheet(QStringLiteral("background-color: rgb(255,255,255);"));
        b->setToolTip(t(tip));
        b->setAutoDefault(false);
        return b;
    };
    connect(button("Btn2", 180, "Добавить в проект", "Добавить новый файл в проект"), &QPushButton::clicked,
            this, &MediaWindow::INSMEDIA);
    connect(button("Btn3", 350, "Удалить из проекта", "Удалить файл из проекта"), &QPushButton::clicked, this,
            [this] {
                if (!m_tag.empty())
                    DELMEDIA();
            });

    if (!m_files.empty())
        selectRow(0);
}

MediaWindow::~MediaWindow() {
    removePreview();
}

void MediaWindow::selectRow(int row) {
    {
        // The list signals only when the row really changes, so a replaced file on the same row
        // would keep its old preview. The signal is blocked and MEDIACHANGE called directly, which
        // refreshes once in either case.
        const QSignalBlocker quiet(m_list);
        m_list->setCurrentRow(row);
    }
    MEDIACHANGE();
}

// Deletes whichever preview widget exists and sets its pointer to null, so it can be called
// repeatedly and with no preview shown. The player and the picture let go of their file before
// they are deleted.
void MediaWindow::removePreview() {
    if (m_player) {
        m_player->release();
        delete m_player;
        m_player = nullptr;
    }
    if (m_image) {
        m_image->clear();
        delete m_image;
        m_image = nullptr;
    }
}

// The old preview goes first, whatever is selected now. With no valid row the tag and the
// previewed path are emptied as well, so that neither speaks of a file no longer selected.
void MediaWindow::MEDIACHANGE() {
    const int row = m_list->currentRow();
    removePreview();
    if (row < 0 || row >= int(m_files.size())) {
        m_tag.clear();
        m_previewed.clear();
        return;
    }
    const Bytes name = ALLTRIM(m_files[size_t(row)]);
    m_previewed = editorState().PATHMEDIAEDIT + name;
    const MediaKind kind = mediaKindOf(name);
    if (kind == MediaKind::Picture) {
        m_image = parts::named(new PictureBox(this), "Image1", QRect(180, 80, 320, 180));
        m_image->setFit(PictureBox::Fit::KeepAspect);
        m_image->setPictureFile(fs::resolve(m_previewed));
        m_image->show();
        m_mode = "PICT";
    } else if (kind == MediaKind::Sound) {
        m_player = parts::named(new SoundPlayer(this), "Play1", QRect(200, 140, 280, 30));
        m_player->setFile(fs::resolve(m_previewed));
        m_player->show();
        m_mode = "WAVE";
    }
    m_tag = mediaTag(name);
}

void MediaWindow::INSMEDIA() {
    const QString chosen = openFileDialog(this, t("Занести файл в проект"), mediaFileFilters());
    if (chosen.isEmpty())
        return;
    // A name typed past the filters: a file of another kind would never be listed again nor pass the
    // compiler, yet every package would carry it.
    if (mediaKindOf(to1251(QFileInfo(chosen).fileName().trimmed())) == MediaKind::None) {
        msg({t("Формат файла не поддерживается ") + QFileInfo(chosen).fileName(),
             t("Изображения: ") + QString::fromLatin1(CEXT1), t("Звуки: ") + QString::fromLatin1(CEXT2)},
            "OK");
        return;
    }
    const Bytes& folder = editorState().PATHMEDIAEDIT;
    if (!mediaFolderWritable(folder)) {
        refuseLinkedFolder(folder);
        return;
    }
    // The folder is made on the first file added to the project, and only if nothing at all stands
    // at that path.
    if (!fs::somethingAt(folder))
        fs::makeDir(folder);
    const Bytes name = ALLTRIM(to1251(QFileInfo(chosen).fileName()));
    // Names are kept in Windows-1251. Converting back and comparing finds characters that code
    // page lacks: a name with "é" does not come back the same and is refused, instead of being
    // stored under another spelling.
    if (!fs::isSafeFileName(name) || from1251(name) != QFileInfo(chosen).fileName().trimmed()) {
        msg({t("Недопустимое имя файла ") + QFileInfo(chosen).fileName()}, "OK");
        return;
    }
    const Bytes destination = folder + name;
    if (fs::fileExists(destination) &&
        msg({t("Файл ") + from1251(destination) + t(" существует"), t("Заменить его ?")}, "YN", 2) != 1)
        return;
    // Only a regular file up to the size a test can hold, read in bounded steps: a pipe, a device or a link to
    // one is refused before it is read.
    QByteArray bytes;
    QString why;
    // The whole file is in memory before the preview is dropped or the destination touched. A
    // failed read therefore changes nothing, and choosing the very file that is already in the
    // folder works too.
    if (!fs::readRegularFile(chosen, kMaxMediaBytes, &bytes, &why)) {
        msg({t("Не удалось скопировать файл ") + from1251(name), why}, "OK");
        return;
    }
    const Bytes data = fromQByteArray(bytes);
    bool copied = true;
    {
        if (fs::resolve(destination) == fs::resolve(m_previewed))
            removePreview(); // the preview lets go of the file it replaces
        copied = fs::writeFileSafely(destination, data);
    }
    if (!copied) {
        msg({t("Не удалось скопировать файл ") + from1251(name)}, "OK");
        // The preview may have been dropped just above, so it is built again from the row still
        // selected.
        MEDIACHANGE();
        return;
    }
    int row = -1;
    // Case and outer spaces are ignored, so adding photo.jpg when PHOTO.JPG is listed reuses that
    // row with its old spelling and adds no second one.
    for (size_t i = 0; i < m_files.size(); ++i)
        if (UPPER(ALLTRIM(m_files[i])) == UPPER(name))
            row = int(i);
    if (row < 0) {
        m_files.push_back(name);
        m_list->addItem(from1251(name));
        row = int(m_files.size()) - 1;
    }
    selectRow(row);
}

// Checks run from cheap to final: a valid row, a writable folder, the user's consent, then no use
// in the document. Only after these are the preview and the file removed.
void MediaWindow::DELMEDIA() {
    const int i = m_list->currentRow();
    if (i < 0 || i >= int(m_files.size()))
        return;
    const Bytes name = ALLTRIM(m_files[size_t(i)]);
    const Bytes path = editorState().PATHMEDIAEDIT + name;
    if (!mediaFolderWritable(editorState().PATHMEDIAEDIT)) {
        refuseLinkedFolder(editorState().PATHMEDIAEDIT);
        return;
    }
    if (msg({t("Удалить ") + from1251(name)}, "YN", 2) != 1)
        return;
    // Without an open editor there is no document to look through, and the deletion goes on.
    if (RichEdit* h = editorState().HED; h && selectMediaUse(h, from1251(name), caretLine())) {
        msg({from1251(name) + t(" присутствует в вопросе")}, "OK");
        return;
    }
    // A file still held open by the preview cannot be deleted on Windows, so the preview goes
    // first.
    removePreview();
    // A file that had already vanished counts as deleted, and its row is then removed as usual.
    // Only a file still there is an error.
    if (!fs::removeFile(path) && fs::fileExists(path)) {
        msg({t("Не удалось удалить файл ") + from1251(name)}, "OK");
        MEDIACHANGE();
        return;
    }
    m_files.erase(m_files.begin() + i);
    {
        // takeItem moves the current row to a neighbour, which would signal and start a preview
        // nobody asked for. It also hands the item to the caller, hence the delete.
        const QSignalBlocker quiet(m_list);
        delete m_list->takeItem(i);
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
    }
    // no entry is selected now: no preview and no current tag until the user picks one
    MEDIACHANGE();
}

// Does nothing without an open editor. When the insertion reports failure, the user is told that
// question n is missing.
void MediaWindow::INSSHAR(const Bytes& tag, int n) {
    RichEdit* h = editorState().HED;
    if (!h)
        return;
    if (!insertTagIntoQuestion(h, from1251(tag), n, caretLine()))
        msg({t("Вопрос № ") + QString::number(n) + t(" отсутствует")}, "OK");
}

void SELECTMEDIA() {
    // the title as the document now has it, edited or not
    if (RichEdit* h = editorState().HED) {
        QString head;
        // Whole paragraphs are gathered until one brings in "TITLE>" or the text reaches 4096
        // characters, so a long document without a title is not read to its end.
        for (QTextBlock b = h->document()->begin(); b.isValid() && head.size() < 4096; b = b.next()) {
            head += b.text() + QLatin1Char('\n');
            if (head.contains(QLatin1String("TITLE>")))
                break;
        }
        // An empty result leaves the title already stored. This must come before the window is
        // built, because its constructor copies CNAMETEMA into a label.
        if (const Bytes title = titleOfText(to1251(head)); !title.empty())
            editorState().CNAMETEMA = title;
    }
    MediaWindow w;
    parts::centreOnScreen(&w);
    w.exec();
}

} // namespace examica
