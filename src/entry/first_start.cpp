#include "entry/first_start.h"

#include "app/program_folder.h"
#include "app/prompter.h"
#include "app/state.h"
#include "authoring/compiler.h"
#include "authoring/markup.h"
#include "authoring/project_list.h"
#include "platform/fs.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

namespace examica {
namespace {

// A new folder holds no package yet, so the compiler has nothing to ask; should it ask, the answer is no.
class SilentPrompter : public Prompter {
  public:
    int message(const std::vector<Bytes>&, const Bytes&) override { return 2; }
};

bool copyInto(const QString& from, const QString& toDir) {
    return QFile::copy(from, QDir(toDir).filePath(QFileInfo(from).fileName()));
}

} // namespace

QString installedDataFolder() {
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(EXAMICA_DATA_FROM_BIN)));
}

bool fillNewProgramFolder(const QString& folder, const QString& dataDir, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo target(folder);
    if (target.exists() || target.isSymLink())
        return fail(QStringLiteral("the folder exists already"));
    if (!QDir().mkpath(target.absolutePath()))
        return fail(QStringLiteral("cannot make ") + target.absolutePath());
    QTemporaryDir work(QDir(target.absolutePath()).filePath(QStringLiteral(".examica-new-XXXXXX")));
    if (!work.isValid())
        return fail(work.errorString());
    // as an ordinary new folder would be, not private like a temporary one
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(work.path()).constData(), 0777 & ~mask);

    const Bytes pathApp = to1251(work.path());
    QString why;
    if (!loadConfiguration(pathApp, &why))
        return fail(why);
    setProgramFolder(pathApp);
    if (!SAVEINI(0, &why))
        return fail(why);
    for (const Bytes& dir : {state().PATHTHEME, state().PATHUSER, state().PATHPROJECT})
        fs::makeDir(dir);

    const QDir data(dataDir);
    if (!dataDir.isEmpty() && data.exists()) {
        for (const QString& name : data.entryList({QStringLiteral("prtr*.rtf")}, QDir::Files, QDir::Name))
            copyInto(data.filePath(name), work.path());
        const QString demo = data.filePath(QStringLiteral("demo/DEMO.RTF"));
        if (QFileInfo(demo).isFile()) {
            const QString project = QDir(work.path()).filePath(QStringLiteral("PROJECT"));
            const QString media = QDir(project).filePath(QStringLiteral("DEMO"));
            copyInto(demo, project);
            QDir().mkdir(media);
            const QDir demoMedia(data.filePath(QStringLiteral("demo/DEMO")));
            for (const QString& name : demoMedia.entryList(QDir::Files, QDir::Name))
                copyInto(demoMedia.filePath(name), media);
            // A demo that does not compile still leaves a usable folder; the teacher sees why in the project
            // tree.
            SilentPrompter prompter;
            for (const ProjectEntry& e : STARTGEN())
                if (!isPlaceholder(e) && baseNameOf(e.path) == "DEMO")
                    APPLP(e, prompter);
            // its protocol names the temporary folder; the teacher's first compilation writes a fresh one
            QFile::remove(QDir(project).filePath(QStringLiteral("exmc.log")));
        }
    }

    if (!QDir().rename(work.path(), folder))
        return fail(QStringLiteral("cannot rename the new folder into ") + folder);
    work.setAutoRemove(false);
    return true;
}

void prepareProgramFolder() {
    const FolderChoice choice = chooseProgramFolder(FolderRuleInput::fromEnvironment());
    if (choice.kind == FolderChoice::Machine) {
        // The folder is shared through its groups: the file-system layer gives what the program makes there
        // its modes, and whatever else is made there (the journal's database) is for the group to read and
        // write, whatever the user's umask.
        const mode_t mask = ::umask(0);
        ::umask(mask & ~mode_t(S_IRGRP | S_IWGRP));
    } else if (choice.firstStart) {
        QString error;
        if (!fillNewProgramFolder(choice.folder, installedDataFolder(), &error))
            std::fprintf(stderr, "examica: %s: %s\n", choice.folder.toUtf8().constData(),
                         error.toUtf8().constData());
    }
}

} // namespace examica
