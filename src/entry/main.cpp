// examica: the windows of the program. Parses the command line and hands over to the launcher.
#include "app/startup.h"
#include "app/state.h"
#include "app/ui/keys.h"
#include "app/ui/language.h"
#include "app/ui/msgbox.h"
#include "authoring/ui/generation_window.h"
#include "editor/ui/editor_window.h"
#include "entry/first_start.h"
#include "entry/ui/launcher.h"
#include "exam/client.h"
#include "exam/route.h"
#include "journal/journal_store.h"
#include "journal/ui/journal_window.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/private_folder.h"
#include "testing/ui/testing_window.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace examica;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("examica"));
    installButtonKeys(&app);
    loadQtTranslations(&app);

    // --self-test: start as usual, answer every message box by printing it, and quit once the launcher is up.
    QStringList args = QApplication::arguments().mid(1);
    const bool selfTest = args.removeAll(QStringLiteral("--self-test")) > 0;
    if (selfTest) {
        msgseam::enableScripting(true);
        msgseam::setUnexpectedHandler([](const msgseam::Shown& shown) {
            std::fprintf(stderr, "message: %s\n", shown.lines.join(QLatin1Char('|')).toUtf8().constData());
        });
    }
    const Bytes argument = args.isEmpty() ? Bytes() : to1251(args.first());

    const QSize screen =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(800, 600);
    setScreen(screen.width(), screen.height());
    const QString title = QString::fromLatin1(CNAMEAPP);
    prepareProgramFolder(); // an installed copy's first start makes the user's own folder
    const Bytes pathApp = fs::fromDisk(programFolder());
    QString error;
    if (!loadConfiguration(pathApp, &error)) {
        MSGMY({error, QString::fromUtf8("Работа прекращена")}, title, qcolor(WINCLR), QStringLiteral("OK"));
        return ExitConfig;
    }
    SingleInstance instance(title);
    if (!instance.isFirst()) {
        MSGMY({title + QString::fromUtf8(" уже запущена\u00A0!")}, title, qcolor(WINCLR),
              QStringLiteral("OK"));
        return ExitSecondCopy;
    }
    privatefolder::clearLeftScratch(); // sounds a crashed copy extracted
    setProgramFolder(pathApp);
    // A learner of a school folder that only the exam service reads: the launcher and the testing module
    // work through the service; the teachers' modules and the settings stay refused.
    const bool throughService = exam::throughService(fs::resolve(pathApp));
    if (throughService) {
        std::vector<Bytes> refusal = startupAccessRefusal();
        if (refusal.empty())
            refusal = {cp("Нет доступа к папке ") + pathApp + " !"};
        QStringList lines;
        for (const Bytes& l : refusal)
            lines << from1251(l);
        const auto refuse = [lines, title] { MSGMY(lines, title, qcolor(WINCLR), QStringLiteral("OK")); };
        modules().GENER = refuse;
        modules().JOURNAL = refuse;
        modules().SETTINGS = refuse;
        state().ISTART = state().ISTART1 = startModeOf(argument);
        // the launcher shows the school's web address, which stands in the folder's examica.conf
        if (const QByteArray web = exam::serviceWebAddress(); !web.isEmpty())
            state().CWWW = Bytes(web.constData(), size_t(web.size()));
    } else {
        // one who reaches neither the folder nor the service is told the group that reaches the service
        setServiceSocket(exam::serviceSocket());
    }
    const StartupStop stop = throughService ? StartupStop() : openProgramFolder(argument);
    if (stop.stopped) {
        QStringList lines;
        for (const Bytes& l : stop.message)
            lines << from1251(l);
        MSGMY(lines, title, qcolor(WINCLR), QStringLiteral("OK"));
        return stop.exitCode;
    }

    // What an earlier run left in the journal's spool goes now, beside the modules, and then on a timer (a
    // learner of the exam service records nothing of its own)
    journal::Config journalConfig;
    QString journalError;
    std::shared_ptr<void> spoolSending;
    if (!throughService && journal::configFor(fs::resolve(state().PATHAPP), from1251(state().CJOURNAL),
                                              &journalConfig, &journalError))
        spoolSending = journal::keepSendingSpool(journalConfig);

    modules().TESTER = [] { TESTER(); };
    if (!throughService) {
        modules().GENER = GENER;
        modules().JOURNAL = [] { journal::JOURNAL(); };
    }
    setEditorOpener(RTFEDIT);
    setJournalOpener([](QWidget* parent) { journal::JOURNAL(parent); });
    Launcher launcher;
    launcher.show();
    if (selfTest)
        QTimer::singleShot(200, &launcher, [&launcher] {
            std::printf("launcher: %s\n", launcher.isVisible() ? "shown" : "hidden");
            std::printf("web: %s\n", utf8From1251(state().CWWW).c_str());
            launcher.close();
        });
    return app.exec();
}
