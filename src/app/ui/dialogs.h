#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace examica {

// The system's open-file dialog: a title and filters such as "Звук WAV (*.wav;*.mid)", the first active;
// only an existing file can be chosen. Returns the chosen path, empty when cancelled.
QString openFileDialog(QWidget* owner, const QString& title, const QStringList& filters);

// The system's save-file dialog, with a suggested path; an existing file is replaced after the dialog's own
// question. Returns the chosen path, empty when cancelled. Scripted through the same seam.
QString saveFileDialog(QWidget* owner, const QString& title, const QStringList& filters,
                       const QString& suggested);
// The system's folder dialog; the chosen folder, empty when cancelled. Scripted through the same seam.
QString folderDialog(QWidget* owner, const QString& title, const QString& start);

// What the three dialogs above do to Qt's file dialog: Qt's own dialog rather than the desktop's, with its
// sizes, kinds and dates in Russian whatever the system's locale.
void prepareFileDialog(QFileDialog* dialog);

// Test seam: with scripting on, the file dialog is never shown; each call takes the next scripted path (an
// empty one is a cancel), and a call with nothing scripted goes to the unexpected handler and cancels.
// The colour dialog has its seam with CHOOSECLR (colourseam in editor/ui/rich_edit.h).
namespace fileseam {
struct Asked {
    QString title;
    QStringList filters;
};
void enableScripting(bool on);
void pushFileName(const QString& path);
void clear();
int pending();
const std::vector<Asked>& asked();
void setUnexpectedHandler(void (*handler)(const Asked&));
} // namespace fileseam

} // namespace examica
