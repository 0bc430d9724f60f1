/*
 * Shows the open, save and folder dialogs in Russian, or answers in their place from a queue of
 * scripted paths. Each of the three calls first asks scripted(): a value, even an empty one, is
 * returned at once and no dialog is built. Otherwise a QFileDialog is made on the stack, passed
 * through prepare() and run modally. The script switch, queue, log of requests and handler share
 * one static Seam, so they last from call to call until changed or cleared.
 */
#include "app/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

#include <deque>
#include <optional>
#include <vector>

namespace examica {
namespace {

// State behind fileseam. Switching scripting off or on leaves the queue and the log as they are;
// clear() empties both but keeps the switch and the handler.
struct Seam {
    bool on = false;
    std::deque<QString> names;
    std::vector<fileseam::Asked> asked;
    void (*unexpected)(const fileseam::Asked&) = nullptr;
};

Seam& seam() {
    static Seam s;
    return s;
}

} // namespace

namespace fileseam {
void enableScripting(bool on) {
    seam().on = on;
}
void pushFileName(const QString& path) {
    seam().names.push_back(path);
}
void clear() {
    seam().names.clear();
    seam().asked.clear();
}
int pending() {
    return int(seam().names.size());
}
const std::vector<Asked>& asked() {
    return seam().asked;
}
void setUnexpectedHandler(void (*handler)(const Asked&)) {
    seam().unexpected = handler;
}
} // namespace fileseam

namespace {

// The scripted answer when the seam is on; nullopt when the real dialog is to be shown.
std::optional<QString> scripted(const QString& title, const QStringList& filters) {
    Seam& s = seam();
    if (!s.on)
        return std::nullopt;
    // Logged before the queue is looked at, so answered and unanswered requests both appear in
    // asked(), and the handler below can be given the entry just added.
    s.asked.push_back({title, filters});
    if (s.names.empty()) {
        if (s.unexpected)
            s.unexpected(s.asked.back());
        // An empty string inside the optional is still a value: the caller returns it as a cancel.
        // Only nullopt leads on to the real dialog.
        return QString();
    }
    const QString name = s.names.front();
    s.names.pop_front();
    return name;
}

// The size, kind and date columns of the file dialog in the program's language: Qt's file model writes them
// for the system's locale (and names a folder "Folder" in any language).
class RussianFileColumns : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Column 0, the name, and roles other than the display text, such as icons and alignment,
        // pass through unchanged.
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        switch (index.column()) {
        case 1:
            // One decimal, counted in steps of 1024: 1536 bytes are shown as 1,5 kilobytes.
            // Folders get an empty cell.
            return info.isDir()
                       ? QString()
                       : russian.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
        case 2:
            if (info.isDir())
                return QString::fromUtf8("Папка");
            return info.suffix().isEmpty() ? QString::fromUtf8("Файл")
                                           : QString::fromUtf8("Файл %1").arg(info.suffix().toUpper());
        default:
            return russian.toString(info.lastModified(), QLocale::ShortFormat);
        }
    }
};

// The dialog itself, never the desktop's (which speaks the system's language): Russian throughout.
void prepare(QFileDialog& dlg) {
    // Must come first: Qt wants this option set before other properties change, and the proxy
    // model works only in Qt's own dialog. The proxy is a child of the dialog and is deleted with
    // it.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    dlg.setProxyModel(new RussianFileColumns(&dlg));
}

} // namespace

void prepareFileDialog(QFileDialog* dialog) {
    prepare(*dialog);
}

QString saveFileDialog(QWidget* owner, const QString& title, const QStringList& filters,
                       const QString& suggested) {
    if (const auto name = scripted(title, filters))
        return *name;
    // Without an owner the active window takes that part, so the modal dialog still opens over the
    // window in use.
    QFileDialog dlg(owner ? owner : QApplication::activeWindow(), title, suggested,
                    filters.join(QStringLiteral(";;")));
    prepare(dlg);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString folderDialog(QWidget* owner, const QString& title, const QString& start) {
    if (const auto name = scripted(title, {}))
        return *name;
    QFileDialog dlg(owner ? owner : QApplication::activeWindow(), title, start);
    prepare(dlg);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString openFileDialog(QWidget* owner, const QString& title, const QStringList& filters) {
    if (const auto name = scripted(title, filters))
        return *name;
    if (!owner)
        owner = QApplication::activeWindow();
    QFileDialog dlg(owner, title);
    prepare(dlg);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(filters);
    // The guard matters because first() needs a non-empty list; with no filters the dialog has
    // none to preselect.
    if (!filters.isEmpty())
        dlg.selectNameFilter(filters.first());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

} // namespace examica
