#pragma once

class QCoreApplication;

namespace examica {

// Enter and Return press the focused push or tool button in every window of the program, as Space does (Qt
// gives Enter to a dialog's default button only, and to no button outside dialogs). Installed once at
// start-up; further calls change nothing.
void installButtonKeys(QCoreApplication* app);

} // namespace examica
