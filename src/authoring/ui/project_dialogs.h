#pragma once

#include "platform/codepage.h"

#include <functional>

class QWidget;

namespace examica {

// The new-project dialog frmNew. Every project it saves goes to `created` with the dialog, its path and title
// (the caller opens the editor and rebuilds its tree); the dialog stays open until the author leaves it.
void runNewProjectDialog(
    QWidget* parent,
    const std::function<void(QWidget* dialog, const Bytes& path, const Bytes& title)>& created);

// The copy dialog frmCopy for the project at sourcePath; a saved copy goes to `copied`, then the dialog
// closes.
void runCopyDialog(QWidget* parent, const Bytes& sourcePath,
                   const std::function<void(const Bytes& newPath)>& copied);

} // namespace examica
