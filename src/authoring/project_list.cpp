/*
 * Turns the projects folder into the sorted list behind the project tree and maps between tree
 * positions and entries. STARTGEN groups the file names, reads the headers through TESTTITLE,
 * sorts, and numbers the nodes last, because each position is a running sum over the entries
 * before it. A folder without documents gives one placeholder entry, so the built list is never
 * empty.
 */
#include "authoring/project_list.h"

#include "app/state.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <algorithm>
#include <map>

namespace examica {

Bytes emptyProjectPath() {
    return cp("Пусто");
}

bool isPlaceholder(const ProjectEntry& entry) {
    return entry.path == emptyProjectPath();
}

ProjectEntry TESTTITLE(const Bytes& path) {
    ProjectEntry e;
    e.path = path;
    // A header whose closing mark lies beyond these 1024 bytes counts as not found.
    const Header h = readHeader(CLEARBNK(fs::readHead(path, 1024)));
    // The counts stay 0, so a faulty entry takes up just its own node in the tree.
    auto faulty = [&](const char* why) {
        e.title = "TITLE";
        e.error = cp(why);
        return e;
    };
    if (!h.found)
        return faulty("Ошибка заголовка файла");
    if (h.tokens != 4)
        return faulty("Неверное число параметров в заголовке файла");
    if (h.questions == 0)
        return faulty("Количество вопросов в заголовке файла =0");
    // Zero minutes is accepted; only the question count has to be at least 1.
    if (h.questions < 0 || h.minutes < 0)
        return faulty("Ошибка заголовка файла"); // no whole number within 0..999
    e.title = h.title;
    e.questions = h.questions;
    e.minutes = h.minutes;
    return e;
}

ProjectList STARTGEN() {
    ProjectList list;
    const Bytes& folder = state().PATHPROJECT;
    // Names that differ only in the case of Latin letters all stand for one project: it is listed once,
    // as a fault that names every clashing file, since which of them would be compiled is a matter of chance.
    std::vector<std::pair<Bytes, std::vector<Bytes>>> names;
    // Maps the upper-cased name to its index in names, so a later spelling joins the group of the
    // first.
    std::map<Bytes, size_t> seen;
    for (const Bytes& file : fs::listFiles(folder)) {
        const Bytes name = UPPER(ALLTRIM(file));
        const Bytes kind = name.size() >= 3 ? name.substr(name.size() - 3) : Bytes();
        if (kind != "RTF" && kind != "TXT")
            continue;
        const auto [at, added] = seen.emplace(name, names.size());
        if (added)
            names.push_back({name, {file}});
        else
            names[at->second].second.push_back(file);
    }
    for (const auto& [name, files] : names) {
        if (files.size() == 1) {
            // The path carries the upper-cased name rather than the spelling found in the folder.
            list.push_back(TESTTITLE(folder + name));
            continue;
        }
        ProjectEntry e;
        e.path = folder + name;
        e.title = "TITLE";
        e.error = cp("Имена файлов совпадают без учёта регистра:");
        for (const Bytes& f : files)
            e.error += " " + f;
        list.push_back(e);
    }
    ASORTA(list, ProjectField::Path);
    if (list.empty()) {
        ProjectEntry placeholder;
        placeholder.path = emptyProjectPath();
        list.push_back(placeholder);
    }
    assignTreePositions(list);
    return list;
}

namespace {

// Three-way result, so that ASORTA can tell equal from greater and go on to the second field.
int compareField(const ProjectEntry& a, const ProjectEntry& b, ProjectField f) {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (f) {
    case ProjectField::Title:
        return cmp(a.title, b.title);
    case ProjectField::Questions:
        return cmp(a.questions, b.questions);
    case ProjectField::Minutes:
        return cmp(a.minutes, b.minutes);
    case ProjectField::Path:
        return cmp(a.path, b.path);
    case ProjectField::TreePosition:
        return cmp(a.treePosition, b.treePosition);
    case ProjectField::Error:
        return cmp(a.error, b.error);
    }
    return 0;
}

} // namespace

void ASORTA(ProjectList& list, ProjectField field, ProjectField second) {
    // std::string compares as unsigned char, which is byte for byte
    std::stable_sort(list.begin(), list.end(), [&](const ProjectEntry& a, const ProjectEntry& b) {
        const int c = compareField(a, b, field);
        return c != 0 ? c < 0 : compareField(a, b, second) < 0;
    });
}

void assignTreePositions(ProjectList& list) {
    int position = 1;
    for (ProjectEntry& e : list) {
        // With 3 and 2 questions the first node gets 1 and its items 2 to 4, the second node gets
        // 5 and its items 6 and 7.
        e.treePosition = position;
        position += e.questions + 1;
    }
}

int entryForTreeValue(const ProjectList& list, int value) {
    if (list.empty())
        return 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].treePosition == value)
            return int(i) + 1;
    // Needs positions ascending in list order. The zero-based index of the first node past the
    // value is the 1-based number of the entry before it: with nodes at 1 and 5, value 3 stops at
    // i = 1 and gives entry 1. The max covers values below the first node.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].treePosition > value)
            return std::max(1, int(i));
    return int(list.size());
}

// Adds up the question counts itself instead of reading treePosition, so the result follows the
// list's current order; real positions start at 1, which leaves 0 free for "not found".
int treeValueForPath(const ProjectList& list, const Bytes& path) {
    int sum = 0;
    const Bytes want = ALLTRIM(path);
    for (const ProjectEntry& e : list) {
        if (ALLTRIM(e.path) == want)
            return sum + 1;
        sum += e.questions + 1;
    }
    return 0;
}

Bytes questionItemText(int n) {
    return STR(double(n), 3);
}

Bytes nodeText(const ProjectEntry& entry) {
    return isPlaceholder(entry) ? entry.path : fileNameOf(entry.path);
}

} // namespace examica
