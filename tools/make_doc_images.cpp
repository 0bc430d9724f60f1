// make_doc_images: the pictures of the guides, grabbed from the real windows over the demo test.
// usage: make_doc_images OUTDIR   (writes the pictures)
//        make_doc_images --list   (names the pictures it makes)
// It lays out a scratch program folder with the demo test compiled and a few attempts taken by examica-cli, opens
// each window as a user would see it (offscreen) and writes QWidget::grab of it as PNG.
#include "app/startup.h"
#include "app/state.h"
#include "app/ui/help_window.h"
#include "app/ui/msgbox.h"
#include "authoring/ui/generation_window.h"
#include "editor/ui/editor_window.h"
#include "entry/ui/launcher.h"
#include "journal/journal_queries.h"
#include "journal/journal_store.h"
#include "journal/ui/journal_window.h"
#include "platform/codepage.h"
#include "settings/ui/settings_dialog.h"
#include "testing/ui/testing_window.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstring>
#include <functional>

#include <cstdio>

using namespace examica;

namespace {

// Prints the picture names, or builds a temporary program folder with the command-line tool and
// then opens the program's windows in this process, saving a grab of each. The order matters: the
// environment and the folder are prepared first, then the configuration is loaded and the folder
// opened, and only then are windows created. The launcher, testing and journal images are kept
// until the end, where they are joined into one picture. Failures to save are gathered in
// g_failed, which decides the final exit code. This list serves only --list; main spells the names
// again where it saves, so both places must agree.
const char* const kPictures[] = {"overview.png", "launcher.png",   "generation.png",         "editor.png",
                                 "settings.png", "testing.png",    "testing-question.png", "journal.png",
                                 "statistics.png", "help.png"};

QString g_out;
bool g_failed = false;

// Needs g_out to be set. A failure is recorded and the run goes on, so the remaining pictures are
// still made; only paths really written are printed to standard output.
void save(const QImage& image, const char* name) {
    const QString path = g_out + QLatin1Char('/') + QLatin1String(name);
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "make_doc_images: %s could not be made\n", name);
        g_failed = true;
        return;
    }
    std::printf("%s\n", path.toUtf8().constData());
}

// Waits a fixed time, 20 rounds of 25 ms or at least half a second, while events keep being
// handled. Whatever arrives later is not in the picture.
QImage grabbed(QWidget* w) {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(25); // pictures come from the media helper when they are ready
    }
    return w->grab().toImage();
}

// True means that the process started and ended by itself within 60 seconds, whatever its exit
// code.
bool run(const QString& cli, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(cli, args);
    p.write(input);
    // Gives the child end of input once the bytes are written, so that reading standard input to
    // its end does not block.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "make_doc_images: examica-cli %s did not finish\n", args.join(u' ').toUtf8().constData());
        return false;
    }
    return true;
}

// The scratch program folder: settings, templates, the demo project compiled, a class's attempts.
bool prepareFolder(const QString& home, const QString& cli) {
    QDir().mkpath(home + QStringLiteral("/PROJECT/DEMO"));
    for (const char* t : {"prtr1.rtf", "prtr2.rtf"})
        QFile::copy(QStringLiteral(EXAMICA_DATA "/") + QLatin1String(t), home + QLatin1Char('/') + QLatin1String(t));
    QFile::copy(QStringLiteral(EXAMICA_DATA "/demo/DEMO.RTF"), home + QStringLiteral("/PROJECT/DEMO.RTF"));
    const QString media = QStringLiteral(EXAMICA_DEMO_MEDIA);
    for (const QString& name : QDir(media).entryList(QDir::Files))
        QFile::copy(media + QLatin1Char('/') + name, home + QStringLiteral("/PROJECT/DEMO/") + name);
    // Set before the first run, because the child processes inherit this environment.
    qputenv("EXAMICA_HOME", QFile::encodeName(home));
    if (!run(cli, {QStringLiteral("init")}) || !run(cli, {QStringLiteral("compile"), QStringLiteral("DEMO")}))
        return false;
    // a small class: each learner answers a different share right
    const char* const learners[] = {"Иванов Иван", "Петрова Анна", "Сидоров Пётр", "Кузнецова Мария",
                                    "Смирнов Олег", "Волкова Дарья"};
    const char* const right[] = {"1: Москва", "2: 3.14", "3: 12.04.1961", "4: 100000",
                                 "5: 101000", "6: 6",    "7: 3"};
    const char* const wrong[] = {"1: Киев", "2: 3.15", "3: 12.04.1962", "4: 010000",
                                 "5: 100000", "6: 5",   "7: 4"};
    for (int l = 0; l < 6; ++l) {
        QByteArray answers;
        for (int q = 0; q < 7; ++q)
            answers += QByteArray((q + l) % 4 == 3 || q > 6 - l / 2 ? wrong[q] : right[q]) + '\n';
        if (!run(cli, {QStringLiteral("take"), QStringLiteral("DEMO.EXQ"), QStringLiteral("--name"),
                       QString::fromUtf8(learners[l]), QStringLiteral("--answers"), QStringLiteral("-")},
                 answers))
            return false;
    }
    return true;
}

// Searches all descendants by object name and gives null when none has both that name and type.
// The names used in main must therefore follow those set in the windows.
template <typename T = QWidget> T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
}

// Grabs the modal window that `open` shows, then closes it.
void grabModal(const std::function<void()>& open, const char* name) {
    // Armed before open is called, because open is expected to block in the modal window's own
    // event loop; the timer fires inside that loop, and closing the window lets open return.
    QTimer::singleShot(300, [name] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            save(grabbed(w), name);
            w->close();
        } else {
            std::fprintf(stderr, "make_doc_images: no window for %s\n", name);
            g_failed = true;
        }
    });
    open();
}

// Puts the launcher at the top left, the journal below it scaled to the launcher's width, and
// testing on the right. Beside a launcher 400 wide, a journal of 800 x 600 is drawn at 400 x 300.
QImage overview(const QImage& launcher, const QImage& testing, const QImage& journal) {
    const int gap = 16;
    const int width = launcher.width() + testing.width() + 3 * gap;
    const int height = std::max(launcher.height() + journal.height() + gap, testing.height()) + 2 * gap;
    QImage out(width, height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the gaps and any uncovered area need this fill.
    out.fill(QColor(236, 236, 236));
    QPainter p(&out);
    p.drawImage(gap, gap, launcher);
    p.drawImage(gap, 2 * gap + launcher.height(),
                journal.scaled(launcher.width(), journal.height() * launcher.width() / std::max(1, journal.width()),
                               Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.drawImage(2 * gap + launcher.width(), gap, testing);
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const char* name : kPictures)
            std::printf("%s\n", name);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_doc_images OUTDIR | --list\n");
        return 64;
    }
    // A platform already chosen by the caller is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(g_out);
    // Removes the folder when main returns. The windows are declared later and so are destroyed
    // before it.
    QTemporaryDir scratch;
    QDir().mkpath(scratch.path() + QStringLiteral("/runtime"));
    // The XDG rules want the runtime directory to be accessible to its owner alone.
    QFile::setPermissions(scratch.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                          QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path() + QStringLiteral("/runtime")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/state")));
    qputenv("EXAMICA_SOUND_OUTPUT", "null");
    if (qEnvironmentVariableIsEmpty("EXAMICA_MEDIA_HELPER"))
        qputenv("EXAMICA_MEDIA_HELPER", EXAMICA_MEDIA_HELPER_BINARY);
    const QString home = scratch.path() + QStringLiteral("/home");
    if (!prepareFolder(home, QStringLiteral(EXAMICA_CLI_BINARY)))
        return 1;

    // Every message box is answered by its default; none should come.
    msgseam::enableScripting(true);
    // An unexpected message is only reported; it does not change the exit code.
    msgseam::setUnexpectedHandler([](const msgseam::Shown& shown) {
        std::fprintf(stderr, "make_doc_images: message: %s\n", shown.lines.join(u'|').toUtf8().constData());
    });
    setScreen(800, 600);
    QString error;
    const Bytes pathApp = to1251(home);
    if (!loadConfiguration(pathApp, &error)) {
        std::fprintf(stderr, "make_doc_images: %s\n", error.toUtf8().constData());
        return 1;
    }
    setProgramFolder(pathApp);
    if (const StartupStop stop = openProgramFolder(Bytes()); stop.stopped) {
        std::fprintf(stderr, "make_doc_images: the program folder could not be opened\n");
        return 1;
    }
    setEditorOpener(RTFEDIT);

    Launcher launcher;
    launcher.show();
    const QImage launcherImage = grabbed(&launcher);
    save(launcherImage, "launcher.png");
    launcher.hide();

    {
        // The window lives in its own block, so it is destroyed before the next one opens.
        WinGen gen;
        gen.show();
        if (auto* tree = gen.findChild<QTreeView*>())
            tree->setCurrentIndex(tree->model()->index(0, 0, tree->model()->index(0, 0)));
        save(grabbed(&gen), "generation.png");
    }
    {
        EditorWindow editor(nullptr, to1251(home + QStringLiteral("/PROJECT/DEMO.RTF")),
                            to1251(QString::fromUtf8("Демонстрационный тест")));
        editor.show();
        save(grabbed(&editor), "editor.png");
    }
    grabModal([] { SETPARAM(); }, "settings.png");

    QImage testingImage;
    {
        WinTest test;
        test.show();
        auto* name = child<QLineEdit>(&test, "txtFIO");
        name->setText(QString::fromUtf8("Иванов Иван"));
        QTest::mouseClick(child(&test, "Start"), Qt::LeftButton);
        testingImage = grabbed(&test);
        save(testingImage, "testing.png");
        if (auto* grid = child<QTreeWidget>(&test, "Grid1"); grid && grid->topLevelItemCount() > 3) {
            // The rectangle is in viewport coordinates, which is why both clicks go to the
            // viewport. Index 3 is the fourth row, hence the check for more than 3.
            const QRect r = grid->visualItemRect(grid->topLevelItem(3));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, r.center());
        }
        save(grabbed(&test), "testing-question.png");
        // Queued before the click, since the question comes up while the click is still being
        // handled.
        msgseam::pushAnswer(1); // "Да" to the question whether to stop
        QTest::mouseClick(child(&test, "Start"), Qt::LeftButton);
    }

    QImage journalImage;
    {
        auto store = journal::openProgramJournal(&error);
        if (!store) {
            std::fprintf(stderr, "make_doc_images: the journal: %s\n", error.toUtf8().constData());
            return 1;
        }
        // The window takes over the store, so the local pointer is empty from here on.
        journal::WinJournal journalWindow(std::move(store));
        journalWindow.show();
        journalWindow.fillTests();
        journalImage = grabbed(&journalWindow);
        save(journalImage, "journal.png");
        // The click does not return until the timer in grabModal has closed the statistics window.
        grabModal([&] { QTest::mouseClick(child(&journalWindow, "cmdStats"), Qt::LeftButton); },
                  "statistics.png");
    }
    {
        HelpWindow help(Guide::Teacher);
        help.show();
        help.showSection(QString::fromUtf8("Разметка проекта"));
        save(grabbed(&help), "help.png");
    }
    save(overview(launcherImage, testingImage, journalImage), "overview.png");
    return g_failed ? 1 : 0;
}
