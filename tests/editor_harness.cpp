// Opens the project editor on a document for trying it by hand on a real display (not run by ctest):
//   editor_harness PROGRAM_FOLDER DOCUMENT_NAME
// The document is PROGRAM_FOLDER/PROJECT/DOCUMENT_NAME.
#include "app/state.h"
#include "authoring/project_list.h"
#include "editor/ui/editor_window.h"
#include "platform/fs.h"

#include <QApplication>
#include <QDir>
#include <QScreen>

using namespace examica;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    setScreen(screen.width(), screen.height());
    setProgramFolder(to1251(QDir(QString::fromLocal8Bit(argv[1])).canonicalPath()));
    const Bytes doc = state().PATHPROJECT + to1251(QString::fromLocal8Bit(argv[2]));
    RTFEDIT(nullptr, doc, TESTTITLE(doc).title);
    return 0;
}
