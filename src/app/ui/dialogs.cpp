#include "app/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <deque>
#include <optional>
#include <vector>

namespace examica {
namespace {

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
    s.asked.push_back({title, filters});
    if (s.names.empty()) {
        if (s.unexpected)
            s.unexpected(s.asked.back());
        return QString();
    }
    const QString name = s.names.front();
    s.names.pop_front();
    return name;
}

} // namespace

QString saveFileDialog(QWidget* owner, const QString& title, const QStringList& filters,
                       const QString& suggested) {
    if (const auto name = scripted(title, filters))
        return *name;
    return QFileDialog::getSaveFileName(owner ? owner : QApplication::activeWindow(), title, suggested,
                                        filters.join(QStringLiteral(";;")));
}

QString folderDialog(QWidget* owner, const QString& title, const QString& start) {
    if (const auto name = scripted(title, {}))
        return *name;
    return QFileDialog::getExistingDirectory(owner ? owner : QApplication::activeWindow(), title, start);
}

QString openFileDialog(QWidget* owner, const QString& title, const QStringList& filters) {
    if (const auto name = scripted(title, filters))
        return *name;
    if (!owner)
        owner = QApplication::activeWindow();
    QFileDialog dlg(owner, title);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(filters);
    if (!filters.isEmpty())
        dlg.selectNameFilter(filters.first());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

} // namespace examica
