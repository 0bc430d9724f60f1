/*
 * Runs the modal window in which one project document is edited, from loading to the question
 * about unsaved changes. RTFEDIT builds the window, the first show loads the text or a newer
 * recovery copy, and closing goes through WINEND_CLICK. Toolbar, menu and shortcuts act on the one
 * RichEdit through free functions and mostly hand the focus back to it. In the other direction,
 * the control's selection, modified and undo signals refresh the buttons, boxes and status bar.
 * Path and font list live in the shared EditorState, which the constructor must fill before it
 * builds the toolbar.
 */
#include "editor/ui/editor_window.h"

#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "authoring/markup.h"
#include "editor/editor_files.h"
#include "editor/ui/find_dialog.h"
#include "editor/ui/formatting.h"
#include "editor/ui/media_window.h"
#include "editor/ui/window_parts.h"
#include "platform/fs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>

namespace examica {

using parts::t;

// One instance, created at the first call and shared by all callers; it describes the editor
// window constructed last.
EditorState& editorState() {
    static EditorState s;
    return s;
}

namespace {

// Hands back the message box's answer: callers compare it with 1 for a "YN" box and ignore it for
// an "OK" box.
int msg(const QStringList& lines, const char* buttons) {
    return MSGMY(lines, QString::fromLatin1(CNAMEAPP), qcolor(WINCLR), QString::fromLatin1(buttons));
}

// Format code for LOADRTF and SAVERTF: 2 for an RTF document, 1 for anything else. Loading, saving
// and the recovery copy all derive it from the document's own path, so a file is read back in the
// format it was written in.
int documentFormat(const Bytes& path) {
    return isRtfDocument(path) ? 2 : 1;
}

} // namespace

// Builds one comma-separated string, which READ_FONT splits again. With Arial not installed but
// drawn with "Liberation Sans", for example, ",Arial" is appended; a name drawn with some other
// family is left out.
QString editorFontNames() {
    QString names = RR_GETFONTS();
    // Documents written elsewhere name the Windows core fonts; where fontconfig draws them with a
    // metric-compatible family they keep their own name in the box.
    for (const char* alias : {"Arial", "Courier New", "Times New Roman"}) {
        const QString name = QString::fromLatin1(alias);
        // An installed family is skipped here, as RR_GETFONTS is expected to list it and a second
        // entry would be a duplicate.
        if (QFontDatabase::hasFamily(name))
            continue;
        const QString drawnWith = QFontInfo(QFont(name)).family();
        if (drawnWith.startsWith(QLatin1String("Liberation")))
            names += QLatin1Char(',') + name;
    }
    return names;
}

// The window lives on the stack: exec() blocks until closeEvent ends it, and the destructor then
// takes the control out of the shared state.
void RTFEDIT(QWidget* parent, const Bytes& path, const Bytes& title) {
    EditorWindow w(parent, path, title);
    w.exec();
}

EditorWindow::EditorWindow(QWidget* parent, const Bytes& path, const Bytes& title)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    const AppState& app = state();
    EditorState& s = editorState();
    s.ALISTFONT.clear();
    // The screen factors scale the window and the product is truncated: a KW of 1.25 gives 831
    // from 831.25. Toolbar positions are not scaled; its last button ends at x = 655, inside the
    // unscaled 665.
    s.NWIDTH = int(665 * app.KW);
    s.NHEIGHT = int(560 * app.KH);
    // Stays null until OPENRTF runs, so that no control is published before it is ready to take
    // the document.
    s.HED = nullptr;
    s.NSBUT = 25;
    s.APOZ.reset();
    s.CFILEEDIT = path;
    // Must come before buildToolbar, which fills the font box from ALISTFONT once.
    READ_FONT();
    s.PATHMEDIAEDIT = mediaFolderOf(path);
    s.CNAMETEMA = title;

    setObjectName(QStringLiteral("WinRTF"));
    installHelpKey(this, Guide::Teacher, QString::fromUtf8("Редактор проекта"));
    setWindowTitle(t("Редактор проекта"));
    setWindowIcon(programIcon());
    parts::setBackground(this, qcolor(WINCLR));
    setFixedSize(s.NWIDTH, s.NHEIGHT);
    move(70, 10);

    // status bar
    auto* bar = parts::named(new QStatusBar(this), "StatusBar", QRect(0, s.NHEIGHT - 22, s.NWIDTH, 22));
    bar->setFont(QFont(QStringLiteral("Arial"), 9));
    bar->setSizeGripEnabled(false);
    const char* partNames[4] = {"StatusPart1", "StatusPart2", "StatusPart3", "StatusPart4"};
    // Width 0 marks the part that stretches. In a window 665 wide the other three take 264,
    // leaving the path roughly 400 less the bar's margins.
    const int widths[4] = {0, 90, 90, 84};
    for (int i = 0; i < 4; ++i) {
        m_parts[i] = new QLabel(bar);
        m_parts[i]->setObjectName(QString::fromLatin1(partNames[i]));
        if (widths[i] > 0)
            m_parts[i]->setFixedWidth(widths[i]);
        bar->addPermanentWidget(m_parts[i], i == 0 ? 1 : 0);
    }
    m_parts[0]->setText(from1251(path));
    m_parts[1]->setText(t("  Стр.:  "));
    m_parts[2]->setText(t("  Кол.:  "));
    m_parts[3]->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    // context menu
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("ContextMenu"));
    // Takes a plain function pointer, so the lambdas passed in below must capture nothing.
    auto item = [&](const char* name, const char* text, const char* pictureName, void (*op)(RichEdit*)) {
        QAction* a = m_menu->addAction(t(text));
        a->setObjectName(QString::fromLatin1(name));
        if (pictureName)
            a->setIcon(QIcon(picture(QString::fromLatin1(pictureName), QSize(16, 16))));
        // The control does not exist yet while the menu is built; command() reads m_edit when the
        // action fires, so this order works.
        connect(a, &QAction::triggered, this, [this, op] { command(op); });
        return a;
    };
    m_itCopy = item("ItC_Copy", "Копировать", "COPY", COPYRTF);
    m_itCut = item("ItC_Cut", "Вырезать", "CUT", CUTRTF);
    m_itPaste = item("ItC_Paste", "Вставить", "PASTE", PASTERTF);
    m_menu->addSeparator();
    item("ItC_SelAll", "Выделить все", nullptr, [](RichEdit* h) { SETSELRANGE(h, 0, -1); });
    // tables and lists
    m_menu->addSeparator();
    item("ItC_Table", "Вставить таблицу...", nullptr, [](RichEdit* h) {
        const auto [rows, columns] = ASKTABLESIZE(h->window());
        TABLEINSERT(h, rows, columns);
    });
    // Kept in a list because contextMenuEvent switches these four on and off together, depending
    // on whether the caret is in a table.
    m_tableItems = {
        item("ItC_RowAdd", "Добавить строку", nullptr, [](RichEdit* h) { TABLEROWINSERT(h); }),
        item("ItC_RowDel", "Удалить строку", nullptr, [](RichEdit* h) { TABLEROWDELETE(h); }),
        item("ItC_ColAdd", "Добавить столбец", nullptr, [](RichEdit* h) { TABLECOLINSERT(h); }),
        item("ItC_ColDel", "Удалить столбец", nullptr, [](RichEdit* h) { TABLECOLDELETE(h); }),
    };
    m_menu->addSeparator();
    item("ItC_Bullets", "Маркированный список", nullptr, [](RichEdit* h) { LISTTOGGLE(h, false); });
    item("ItC_Numbers", "Нумерованный список", nullptr, [](RichEdit* h) { LISTTOGGLE(h, true); });

    // the editing control
    m_edit = parts::named(new RichEdit(this), "EditRTF", QRect(5, 40, s.NWIDTH - 12, s.NHEIGHT - 90));
    m_edit->setFrameShape(QFrame::StyledPanel);
    m_edit->setFrameShadow(QFrame::Sunken);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab is typed into the text instead of moving the focus.
    m_edit->setTabChangesFocus(false);
    m_edit->setFocusPolicy(Qt::ClickFocus); // no place in the Tab order
    // the selection stays visible while another window has the focus (a find match, a media file's use)
    QPalette ep = m_edit->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        ep.setColor(QPalette::Inactive, role, ep.color(QPalette::Active, role));
    m_edit->setPalette(ep);
    // With this policy the control passes a right click up to its parent, where contextMenuEvent
    // handles it.
    m_edit->setContextMenuPolicy(Qt::NoContextMenu); // the window's own menu
    // The slots connected from here on use the toolbar's buttons and boxes, which are null until
    // buildToolbar has run. Nothing may change the text or the selection before that call.
    connect(m_edit, &RichEdit::selectionRangeChanged, this, &EditorWindow::selectionChanged);
    // Enter, Space, a paste or the first letter change the document before (or without) moving the caret: the
    // buttons follow the modified flag and the undo stack themselves.
    connect(m_edit->document(), &QTextDocument::modificationChanged, this, &EditorWindow::BTN_STAT);
    connect(m_edit->document(), &QTextDocument::undoAvailable, this, &EditorWindow::BTN_STAT);
    connect(m_edit->document(), &QTextDocument::redoAvailable, this, &EditorWindow::BTN_STAT);

    buildToolbar();

    auto* line = parts::named(new QWidget(this), "line1", QRect(0, 35, s.NWIDTH, 2));
    parts::setBackground(line, QColor(0, 0, 128));

    // Only prepared here; OPENRTF starts the timer after loading and closeEvent stops it.
    m_recovery = new QTimer(this);
    m_recovery->setObjectName(QStringLiteral("tmrRecovery"));
    m_recovery->setInterval(kRecoveryIntervalMs);
    connect(m_recovery, &QTimer::timeout, this, &EditorWindow::writeRecoveryCopy);
}

// Clears the shared pointer before the base class destroys the control, so it does not dangle. The
// comparison leaves it alone when another window has put its own control there.
EditorWindow::~EditorWindow() {
    if (editorState().HED == m_edit)
        editorState().HED = nullptr;
}

// Creates the buttons and boxes at fixed positions and connects them. It needs m_edit for the
// handlers and a filled ALISTFONT for the font box.
void EditorWindow::buildToolbar() {
    const EditorState& s = editorState();
    m_save = parts::pictureButton(this, "Btn_Save", QRect(5, 5, 25, 25), "SAVE", t("Сохранить"));
    connect(m_save, &QToolButton::clicked, this, [this] {
        SAVE_FILE();
        BACKRTF(m_edit);
    });

    const QFont listFont(QStringLiteral("Arial"), 11);
    auto combo = [&](const char* name, const QRect& g, const QStringList& items, int selected,
                     const char* tip) {
        auto* c = parts::named(new QComboBox(this), name, g);
        c->setFont(listFont);
        c->setEditable(false);
        c->addItems(items);
        // A list shorter than the wanted index falls back to its last entry: index 1 with a single
        // font becomes 0. An empty list gives -1, no choice, which the click handlers turn away.
        c->setCurrentIndex(std::min(selected, int(items.size()) - 1));
        c->setToolTip(t(tip));
        // Like the toolbar's buttons, the boxes take no focus: a key meant for the text never picks a font,
        // and after a choice the caret is where it was.
        c->setFocusPolicy(Qt::NoFocus);
        return c;
    };
    QStringList sizes, zooms;
    for (const char* v : ASIZEFONT)
        sizes << QString::fromLatin1(v);
    for (const ZoomRatio& z : ANUMZOOM)
        zooms << QString::fromLatin1(z.label);
    m_font = combo("Combo_1", QRect(35, 6, 160, 23), s.ALISTFONT, 1, "Шрифт");
    m_size = combo("Combo_2", QRect(195, 6, 45, 23), sizes, 2, "Размер шрифта");
    // The signal activated comes from a user's choice only. SETBTNFONT can therefore set the index
    // to mirror the caret without sending the font back to the document.
    connect(m_font, &QComboBox::activated, this, [this] {
        SETNAME_CLICK();
        BACKRTF(m_edit);
    });
    connect(m_size, &QComboBox::activated, this, [this] {
        SETSIZE_CLICK();
        BACKRTF(m_edit);
    });

    struct Toggle {
        const char* name;
        int x;
        const char* caption;
        const char* tip;
    } toggles[4] = {{"Btn_Bold", 245, "Ж", "Полужирный"},
                    {"Btn_Italic", 270, "К", "Курсив"},
                    {"Btn_Under", 295, "абв", "Подчеркнутый"},
                    {"Btn_Strike", 320, "абв", "Перечеркнутый"}};
    for (int i = 0; i < 4; ++i) {
        auto* b = parts::named(new QToolButton(this), toggles[i].name, QRect(toggles[i].x, 5, 25, 25));
        b->setText(t(toggles[i].caption));
        b->setToolTip(t(toggles[i].tip));
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        // Stored before setToggleCaption is called, because that method recognises the button by
        // its place in m_toggles.
        m_toggles[i] = b;
        setToggleCaption(b, false);
        // Passes 1 to 4, the numbering SETSTYLEFONTRTF expects. That method returns to the text
        // itself, so no BACKRTF is needed here.
        connect(b, &QToolButton::clicked, this, [this, i] { SETSTYLEFONTRTF(i + 1); });
    }

    auto* colour =
        parts::pictureButton(this, "Btn_Color", QRect(345, 5, 25, 25), "CLRTEXT", t("Цвет шрифта"));
    colour->setIconSize(QSize(20, 20));
    colour->setIcon(QIcon(picture(QStringLiteral("CLRTEXT"), QSize(20, 20))));
    connect(colour, &QToolButton::clicked, this, [this] {
        SETCOLOR_CLICK();
        BACKRTF(m_edit);
    });

    m_zoom = combo("Combo_3", QRect(375, 6, 65, 23), zooms, 3, "Масштаб");
    m_zoom->setMaxVisibleItems(8);
    connect(m_zoom, &QComboBox::activated, this, [this] { SETZOOM_CLICK(); });

    auto button = [&](const char* name, int x, const char* pic, const char* tip, void (*op)(RichEdit*)) {
        auto* b = parts::pictureButton(this, name, QRect(x, 5, 25, 25), pic, t(tip));
        connect(b, &QToolButton::clicked, this, [this, op] { command(op); });
        return b;
    };
    m_copy = button("Btn_Copy", 445, "COPY", "Копировать в буфер", COPYRTF);
    m_paste = button("Btn_Paste", 470, "PASTE", "Вставить из буфера", PASTERTF);
    m_cut = button("Btn_Cut", 495, "CUT", "Удалить в буфер", CUTRTF);
    m_clear = button("Btn_Clear", 520, "CLEAR", "Очистить", CLEARRTF);
    m_undo = button("Btn_Undo", 550, "UNDO", "Отменить", UNDORTF);
    m_redo = button("Btn_Redo", 575, "REDO", "Вернуть", REDORTF);
    // The lambda drops SEARCHRTF's int result to fit the void function pointer.
    QToolButton* find = button("Btn_Find", 605, "FIND", "Найти", [](RichEdit* h) { SEARCHRTF(h); });
    button("Btn_Pict", 630, "OBJECT", "Изобрахения, звуки", [](RichEdit*) { SELECTMEDIA(); });

    // The toolbar takes no focus, so that a key meant for the text stays there; its most used buttons
    // answer the keys of every word processor instead.
    auto key = [this](QKeySequence sequence, const char* name, QToolButton* target) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setObjectName(QLatin1String(name));
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, target, &QToolButton::click);
    };
    key(QKeySequence::Save, "hkSave", m_save);
    key(QKeySequence::Find, "hkFind", find);
    key(QKeySequence::Bold, "hkBold", m_toggles[0]);
    key(QKeySequence::Italic, "hkItalic", m_toggles[1]);
    key(QKeySequence::Underline, "hkUnder", m_toggles[2]);
}

// Common path of the menu items and the plain toolbar buttons: run the operation, then go back to
// the text so that typing continues there.
void EditorWindow::command(void (*op)(RichEdit*)) {
    op(m_edit);
    BACKRTF(m_edit);
}

// Each caption shows its own style; being pressed adds bold. The bold button therefore has no
// style of its own while released.
void EditorWindow::setToggleCaption(QToolButton* b, bool pressed) {
    QFont f(QStringLiteral("Times New Roman"), 10);
    f.setBold(pressed);
    f.setItalic(b == m_toggles[1]);
    f.setUnderline(b == m_toggles[2]);
    f.setStrikeOut(b == m_toggles[3]);
    b->setFont(f);
}

void EditorWindow::READ_FONT() {
    editorState().ALISTFONT = fontChoices(splitFontList(editorFontNames()));
}

// Loads on the first show only, since another load would replace the edited text. The flag is set
// before OPENRTF, whose question box runs an event loop in which a further show event could
// arrive.
void EditorWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_opened) {
        m_opened = true;
        OPENRTF(editorState().CFILEEDIT);
    }
}

// Loads the recovery copy if the user wants it, otherwise the document, and then brings toolbar
// and timer into step with the text.
void EditorWindow::OPENRTF(const Bytes& path) {
    EditorState& s = editorState();
    s.HED = m_edit;
    SETSELRANGE(m_edit);
    SELFONT(2);
    // Asked for the document's path even when the recovery copy gets loaded, because
    // writeRecoveryCopy writes that copy in the document's format.
    const int format = documentFormat(path);
    bool restored = false;
    if (hasNewerRecovery(path)) {
        const int answer = msg({t("Найдена несохраненная копия документа ") + from1251(fs::baseName(path)),
                                t("Восстановить ее ?")},
                               "YN");
        // Only answer 1 restores; any other answer deletes the copy. If restoring fails, the flag
        // stays false and the document itself is loaded below, while the copy is kept.
        if (answer == 1)
            restored = LOADRTF(m_edit, recoveryPathOf(path), format);
        else
            fs::removeFile(recoveryPathOf(path));
    }
    if (!restored) {
        if (!LOADRTF(m_edit, path, format))
            m_edit->clear();
        // Resets the modified flag after the load, or after the clear() that follows a failed one.
        // Closing an untouched window then asks nothing.
        MODIFYRTF(m_edit, 1);
    } else {
        // the restored text is not the saved document: it stays modified until it is saved
        m_edit->document()->setModified(true);
    }
    SETSELRANGE(m_edit); // the loaded text starts with the caret before its first character
    // The first copy is due one interval after loading, 60000 ms or one minute.
    m_recovery->start();
    // Called directly because loading need not have changed any of the flags whose signals would
    // refresh the buttons.
    BTN_STAT();
    BACKRTF(m_edit); // the first key goes into the text
}

// The recovery copy is removed only after the document has been written. When writing fails, both
// the copy and the modified flag remain, so the user can try again.
bool EditorWindow::SAVE_FILE() {
    const Bytes& path = editorState().CFILEEDIT;
    if (!SAVERTF(m_edit, path, documentFormat(path))) {
        msg({t("Не удалось записать файл ") + from1251(path), t("Прежний файл сохранен без изменений")},
            "OK");
        return false;
    }
    // The change of flag also disables the Save button, through modificationChanged and BTN_STAT.
    MODIFYRTF(m_edit, 1);
    fs::removeFile(recoveryPathOf(path));
    return true;
}

// An unmodified document passes without a question. This method only decides; closeEvent does the
// closing.
bool EditorWindow::WINEND_CLICK() {
    if (MODIFYRTF(m_edit)) {
        if (msg({t("Сохранить изменения ?")}, "YN") == 1) {
            if (!SAVE_FILE())
                return false; // the changes would be lost: the window stays open
        } else {
            // Declined changes take their recovery copy with them, otherwise the next OPENRTF
            // could offer the text the user has just given up.
            fs::removeFile(recoveryPathOf(editorState().CFILEEDIT));
        }
    }
    return true;
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    if (!WINEND_CLICK()) {
        event->ignore();
        return;
    }
    // After a declined save the document still counts as modified, so a later tick would write the
    // deleted recovery copy anew. Stopping here, before control returns to the event loop,
    // prevents that.
    m_recovery->stop();
    event->accept();
    // Ends the exec() loop in RTFEDIT.
    QDialog::done(0);
}

void EditorWindow::keyPressEvent(QKeyEvent* event) {
    // Escape does not close the editor; only the close box does, through the changes question.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void EditorWindow::contextMenuEvent(QContextMenuEvent* event) {
    // A right click moves the focus like a left one. The control's viewport takes no focus of its
    // own, so a click inside the text is recognised by ancestry and given to the control; over the
    // toolbar the focus stays where it was.
    if (QWidget* under = childAt(event->pos()); under && under->focusPolicy() != Qt::NoFocus)
        under->setFocus(Qt::MouseFocusReason);
    else if (under && m_edit->isAncestorOf(under))
        m_edit->setFocus(Qt::MouseFocusReason);
    // Checked at each opening, as the caret may have entered or left a table since the last one.
    const bool inTable = m_edit->textCursor().currentTable() != nullptr;
    for (QAction* a : m_tableItems)
        a->setEnabled(inTable);
    m_menu->popup(event->globalPos());
}

void EditorWindow::selectionChanged() {
    SELFONT(2);
    BTN_STAT();
}

// Recomputes every state from the control instead of tracking changes, so it can be called at any
// time after buildToolbar, from whichever signal.
void EditorWindow::BTN_STAT() {
    const bool hasSelection = RANGESELRTF(m_edit) > 0;
    m_undo->setEnabled(CANUNDO(m_edit));
    m_redo->setEnabled(CANREDO(m_edit));
    for (QToolButton* b : {m_copy, m_cut, m_clear})
        b->setEnabled(hasSelection);
    m_itCopy->setEnabled(hasSelection);
    m_itCut->setEnabled(hasSelection);
    const bool paste = CANPASTE(m_edit);
    m_paste->setEnabled(paste);
    m_itPaste->setEnabled(paste);
    m_save->setEnabled(MODIFYRTF(m_edit));
    const auto pos = LINEPOS(m_edit);
    editorState().APOZ = pos;
    m_parts[1]->setText(t("  Стр.: ") + QString::number(pos.first + 1));
    m_parts[2]->setText(t("  Кол.: ") + QString::number(pos.second + 1));
}

void EditorWindow::SETZOOM_CLICK() {
    // Shifted to count from 1, so that the box's -1 for no choice becomes 0 and is refused before
    // ANUMZOOM is indexed.
    const int i = m_zoom->currentIndex() + 1;
    if (i > 0)
        SETZOOM(m_edit, ANUMZOOM[i - 1].numerator, ANUMZOOM[i - 1].denominator);
}

// Mode 2 copies the format at the selection to the toolbar; other modes do nothing.
void EditorWindow::SELFONT(int mode) {
    if (mode == 2)
        SETBTNFONT(GETCHARFORM(m_edit, 1));
}

// Mirrors a character format in the toolbar without touching the document: setCurrentIndex and
// setChecked do not emit the activated and clicked signals that the editing handlers listen to. A
// font or size missing from its list leaves the box at its previous entry.
void EditorWindow::SETBTNFONT(const CharFormat& record) {
    const int font = entryStartingWith(editorState().ALISTFONT, record.faceName);
    if (font >= 0)
        m_font->setCurrentIndex(font);
    QStringList sizes;
    for (const char* v : ASIZEFONT)
        sizes << QString::fromLatin1(v);
    const int size = entryStartingWith(sizes, QString::number(record.size));
    if (size >= 0)
        m_size->setCurrentIndex(size);
    const bool states[4] = {record.bold, record.italic, record.underline, record.strikeout};
    for (int i = 0; i < 4; ++i) {
        m_toggles[i]->setChecked(states[i]);
        setToggleCaption(m_toggles[i], states[i]);
    }
}

void EditorWindow::SETNAME_CLICK() {
    const int i = m_font->currentIndex() + 1;
    if (i <= 0)
        return;
    // value() yields an empty name for an index outside the list; SETFONTNAMERTF refuses that and
    // the message appears.
    if (!SETFONTNAMERTF(m_edit, editorState().ALISTFONT.value(i - 1)))
        msg({t("Нельзя изменить шрифт !")}, "OK");
}

void EditorWindow::SETSIZE_CLICK() {
    const int i = m_size->currentIndex() + 1;
    if (i <= 0)
        return;
    // A size text that is no number converts to 0, which SETFONTSIZERTF refuses.
    if (!SETFONTSIZERTF(m_edit, QString::fromLatin1(ASIZEFONT[i - 1]).toInt()))
        msg({t("Нельзя изменить размер шрифта !")}, "OK");
}

// Numbers the styles from 1 in the order of m_toggles: 3 reads m_toggles[2] and calls the
// underline setter. The setters array must keep that same order.
void EditorWindow::SETSTYLEFONTRTF(int which) {
    if (which < 1 || which > 4)
        return;
    QToolButton* b = m_toggles[which - 1];
    // A click has already flipped the button when this runs, so its state is the value to apply.
    const bool value = b->isChecked();
    using Setter = bool (*)(RichEdit*, bool);
    const Setter setters[4] = {SETFONTBOLDRTF, SETFONTITALICRTF, SETFONTUNDERLINERTF, SETFONTSTRIKEOUTRTF};
    setters[which - 1](m_edit, value);
    setToggleCaption(b, value);
    BACKRTF(m_edit);
}

void EditorWindow::SETCOLOR_CLICK() {
    const CharFormat record = GETCHARFORM(m_edit, 1);
    // A cancelled choice arrives as a negative number and is dropped by applyChosenColour.
    applyChosenColour(m_edit, CHOOSECLR(nullptr, int(record.colour)));
}

// Leaves the modified flag set, because the document itself is still unsaved. Each tick therefore
// writes the copy again until SAVE_FILE succeeds, even if nothing was typed in between.
bool EditorWindow::writeRecoveryCopy() {
    const Bytes& path = editorState().CFILEEDIT;
    if (!MODIFYRTF(m_edit))
        return false;
    return SAVERTF(m_edit, recoveryPathOf(path), documentFormat(path));
}

} // namespace examica
