#pragma once

class QCoreApplication;

namespace examica {

// Qt's own dialogs and menus (the colour and file dialogs, the context menus of text boxes) speak Russian as
// the rest of the program: Qt's Russian translations (Debian package qt6-translations-l10n) are loaded from
// Qt's translations folder. False when they are not installed; the texts stay English then.
bool loadQtTranslations(QCoreApplication* app);

} // namespace examica
