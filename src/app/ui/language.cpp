/*
 * Makes Russian the default locale and installs Qt's own translations once, marking the translator
 * by its object name so that a later call finds it.
 */
#include "app/ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace examica {

bool loadQtTranslations(QCoreApplication* app) {
    if (!app)
        return false;
    if (app->findChild<QTranslator*>(QStringLiteral("QtTranslations"), Qt::FindDirectChildrenOnly))
        return true;
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    auto* translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("QtTranslations"));
    if (!translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without this the next call would find the empty translator by name and report success.
        // The Russian default locale stays set.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace examica
