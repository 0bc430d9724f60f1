#include "authoring/project_files.h"

#include "app/state.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QDir>

namespace examica {
namespace {

void refuseName(Prompter& prompter, const Bytes& name) {
    prompter.message(projectNameProblem(name), "OK");
}

} // namespace

std::vector<Bytes> projectNameProblem(const Bytes& name) {
    // The project list reads names trimmed: " SP .RTF" would be listed as another file, faulty and impossible
    // to delete. The dialogs trim what is typed; a name that still has blanks around it is refused.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (!name.empty() && (blank(name.front()) || blank(name.back())))
        return {cp("Недопустимое имя файла проекта:"), name,
                cp("Имя не может начинаться или кончаться пробелом")};
    // A name beginning with a dot makes a hidden file, which the project list never shows.
    if (!name.empty() && name[0] == '.')
        return {cp("Недопустимое имя файла проекта:"), name, cp("Имя не может начинаться с точки")};
    const int limit = fs::maxNameLength(state().PATHPROJECT);
    if (fs::diskNameLength(name + ".RTF") > limit)
        return {cp("Слишком длинное имя файла проекта:"), name,
                cp("Файловая система допускает не более ") + std::to_string(limit) +
                    cp(" байт в имени файла (русская буква занимает два)")};
    if (!fs::isSafeFileName(name + ".RTF") || name.find("..") != Bytes::npos)
        return {cp("Недопустимое имя файла проекта:"), name,
                cp("Имя не может содержать символы / \\ : * ? \" < > |, \"..\" и управляющие символы")};
    return {};
}

bool isAcceptableProjectName(const Bytes& name) {
    return projectNameProblem(name).empty();
}

Bytes SAVENEW(const Bytes& fileName, const Bytes& title, int questions, int minutes, const Bytes& separator,
              Prompter& prompter) {
    const Bytes name = trimMark(fileName);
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

bool DELTEMA(const ProjectEntry& entry, Prompter& prompter, bool* confirmed) {
    if (confirmed)
        *confirmed = false;
    if (prompter.askBeforeDestroying({cp("Удаление проекта ") + baseNameOf(entry.path)}, "CC") != 1)
        return false;
    if (confirmed)
        *confirmed = true;
    if (isPlaceholder(entry))
        return false;
    const Bytes media = mediaFolderOf(entry.path);
    if (fs::isRealDir(media)) {
        for (const Bytes& f : fs::listFiles(media))
            fs::removeFile(media + f);
        QDir().rmdir(fs::resolve(media)); // left in place when something is still in it
    } else if (fs::dirExists(media)) {
        fs::removeFile(media); // a link standing for the media folder goes itself, never what it leads to
    }
    // the editor's unsaved copy belongs to the project: left behind, it would be offered to a later project
    // of the same name
    fs::removeFile(recoveryPathOf(entry.path));
    return fs::removeFile(entry.path);
}

Bytes SAVECOPY(const Bytes& sourcePath, const Bytes& typed, Prompter& prompter) {
    const Bytes typedName = trimMark(typed); // as the list will read it
    if (typedName.empty()) {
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
    // media only from a real folder into a real folder: a link at either name leads out of the projects
    const Bytes media = mediaFolderOf(sourcePath);
    if (fs::isRealDir(media) && fs::isRealDir(newBase))
        for (const Bytes& f : fs::listFiles(media))
            fs::copyFile(media + f, fs::join(newBase, f));
    return newPath;
}

} // namespace examica
