#include "authoring/project_files.h"

#include "app/state.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QDir>

namespace examica {
namespace {

void refuseName(Prompter& prompter, const Bytes& name) {
    prompter.message({cp("Недопустимое имя файла проекта:"), name,
                      cp("Имя не может содержать символы / \\ : * ? \" < > |, \"..\" и управляющие символы")},
                     "OK");
}

} // namespace

bool isAcceptableProjectName(const Bytes& name) {
    return fs::isSafeFileName(name + ".RTF") && name.find("..") == Bytes::npos;
}

Bytes SAVENEW(const Bytes& fileName, const Bytes& title, int questions, int minutes, const Bytes& separator,
              Prompter& prompter) {
    const Bytes name = ALLTRIM(fileName);
    if (name.empty()) {
        prompter.message({cp("Отсутствует наименованиее файла !")}, "OK");
        return {};
    }
    if (ALLTRIM(title).empty()) {
        prompter.message({cp("Отсутствует наименованиее темы !")}, "OK");
        return {};
    }
    if (!isAcceptableProjectName(name)) {
        refuseName(prompter, name);
        return {};
    }
    const Bytes path = state().PATHPROJECT + name + ".RTF";
    if (fs::fileExists(path)) {
        prompter.message({path + cp(" уже существует !")}, "OK");
        return {};
    }
    QString error;
    if (!fs::writeFileSafely(path, newProjectTemplate(title, questions, minutes, separator.substr(0, 1)),
                             &error)) {
        prompter.message({cp("Не удалось записать файл проекта"), path}, "OK");
        return {};
    }
    return path;
}

bool DELTEMA(const ProjectEntry& entry, Prompter& prompter) {
    if (prompter.message({cp("Удаление проекта ") + baseNameOf(entry.path)}, "CC") != 1)
        return false;
    if (isPlaceholder(entry))
        return false;
    const Bytes media = mediaFolderOf(entry.path);
    if (fs::dirExists(media)) {
        for (const Bytes& f : fs::listFiles(media))
            fs::removeFile(media + f);
        QDir().rmdir(fs::resolve(media)); // left in place when something is still in it
    }
    return fs::removeFile(entry.path);
}

Bytes SAVECOPY(const Bytes& sourcePath, const Bytes& typedName, Prompter& prompter) {
    if (ALLTRIM(typedName).empty()) {
        prompter.message({cp("Отсутствует наименованиее файла !")}, "OK");
        return {};
    }
    if (!isAcceptableProjectName(typedName)) {
        refuseName(prompter, typedName);
        return {};
    }
    const Bytes newBase = state().PATHPROJECT + typedName;
    const Bytes newPath =
        newBase + "." + sourcePath.substr(sourcePath.size() >= 3 ? sourcePath.size() - 3 : 0);
    if (fs::fileExists(newPath)) {
        prompter.message({newPath + cp(" уже существует !")}, "OK");
        return {};
    }
    if (!fs::copyFile(sourcePath, newPath)) {
        prompter.message({cp("Не удалось скопировать файл проекта"), newPath}, "OK");
        return {};
    }
    fs::makeDir(newBase);
    const Bytes media = mediaFolderOf(sourcePath);
    for (const Bytes& f : fs::listFiles(media))
        fs::copyFile(media + f, fs::join(newBase, f));
    return newPath;
}

} // namespace examica
