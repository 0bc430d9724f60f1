#include "app/ui/dialogs.h"

#include <QApplication>
#include <QFileDialog>

#include <deque>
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

QString openFileDialog(QWidget* owner, const QString& title, const QStringList& filters) {
    Seam& s = seam();
    if (s.on) {
        s.asked.push_back({title, filters});
        if (s.names.empty()) {
            if (s.unexpected)
                s.unexpected(s.asked.back());
            return {};
        }
        const QString name = s.names.front();
        s.names.pop_front();
        return name;
    }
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
