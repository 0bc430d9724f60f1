#include "testing/protocol.h"

#include "app/state.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

namespace examica {
namespace {

void replaceAll(Bytes& s, const Bytes& from, const Bytes& to) {
    if (from.empty())
        return;
    for (size_t pos = 0; (pos = s.find(from, pos)) != Bytes::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

Bytes right(long long n, int width) {
    return STR(double(n), width);
}

Bytes padOrCut(const Bytes& s, size_t width) {
    Bytes r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

const char* choice(int value, std::initializer_list<const char*> names) {
    return value >= 1 && value <= int(names.size()) ? *(names.begin() + (value - 1)) : "";
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsWithParWord(const Bytes& s, size_t pos) {
    return s.compare(pos, 4, "\\par") == 0 && !(pos + 4 < s.size() && isLetter(s[pos + 4]));
}

} // namespace

Bytes protocolTemplatePath(int number) {
    return fs::join(state().PATHAPP, "prtr" + std::to_string(number) + ".rtf");
}

Bytes protocolFileName(const Bytes& name) {
    Bytes out;
    for (unsigned char c : ALLTRIM(name)) {
        const bool refused = c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '*' ||
                             c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
        out.push_back(refused ? '_' : char(c));
    }
    for (size_t pos; (pos = out.find("..")) != Bytes::npos;)
        out.replace(pos, 2, "_.");
    if (out.empty() || out[0] == '.')
        out.insert(out.begin(), '_');
    return out;
}

Bytes SUBDETAL(const Bytes& text) {
    const size_t first = text.find("!!");
    const size_t last = text.rfind("!!");
    if (first == Bytes::npos)
        return "\\par";
    // With a single marker the passage is empty.
    const Bytes passage = last > first ? text.substr(first + 2, last - first - 2) : Bytes();
    return passage + "\\par";
}

Bytes DELDETAL(const Bytes& text) {
    const size_t first = text.find("!!");
    const size_t last = text.rfind("!!");
    if (first == Bytes::npos)
        return text;
    return text.substr(0, first) + text.substr(last);
}

Bytes fillProtocol(const Bytes& normalisedTemplate, const ProtocolData& data) {
    const SettingsRecord& s = settings();
    int right_ = 0, wrong = 0, skipped = 0;
    for (const QuestionRecord& r : data.records)
        (r.status == 2 ? right_ : r.status == 1 ? wrong : skipped)++;

    Bytes t = normalisedTemplate;
    replaceAll(t, cp("ФИО_"), ALLTRIM(data.name));
    replaceAll(t, cp("ДАТА_"), data.date.toString(QStringLiteral("dd.MM.yyyy")).toStdString());
    replaceAll(t, cp("ТЕМА_"), data.title);
    replaceAll(t, cp("К_ВОПР"), right(data.questions, 3));
    replaceAll(t, cp("В_ТЕСТ"), right(data.minutes, 3));
    replaceAll(t, cp("В_НАЧ"), data.TIME1.substr(0, 5));
    replaceAll(t, cp("В_КОН"), data.TIME2.substr(0, 5));
    replaceAll(t, cp("К_ПР"), right(right_, 10));
    replaceAll(t, cp("К_НПР"), right(wrong, 10));
    replaceAll(t, cp("К_БО"), right(skipped, 10));
    replaceAll(t, cp("МИКС_"),
               cp(choice(s.AINITEST[1], {"По номерам в тесте", "Перемешано с нумерацией по порядку",
                                         "Перемешано с нумерацией по тесту"})));
    replaceAll(t, cp("ИНДИК_"),
               cp(choice(s.AINITEST[2],
                         {"Без индикации", "Отвеченный вопрос", "C разбивкой правильно - неправильно"})));
    replaceAll(t, cp("ТАЙМЕР_"), cp(s.AINITEST[4] == 1 ? "Включено" : "Отключено"));
    replaceAll(t, cp("ПОПЫТ_"), right(s.AINITEST[5], 2));
    replaceAll(t, cp("ПОДСК_"), cp(s.AINITEST[7] == 1 ? "Включено" : "Отключено"));

    if (t.find("!!") == Bytes::npos)
        return t;
    const Bytes passage = SUBDETAL(t);
    t = DELDETAL(t);
    size_t point = t.rfind("!!");
    for (size_t j = 0; j < data.records.size(); ++j) {
        const QuestionRecord& r = data.records[j];
        Bytes row = passage;
        replaceAll(row, cp("Н_ТЕСТ"), right(static_cast<long long>(j + 1), 8));
        replaceAll(row, cp("Н_ТЕМА"), right(r.numberInPackage, 8));
        replaceAll(row, cp("ОТВЕТ_1"),
                   cp(r.status == 0   ? "Пропущен"
                      : r.status == 1 ? "Неверно "
                                      : "Верно   "));
        replaceAll(row, cp("К_ПО"), right(r.attempts, 5));
        replaceAll(row, cp("ОТВЕТ_2"), padOrCut(r.answer1 + " " + r.answer2 + " " + r.answer3, 20));
        replaceAll(row, cp("В_ВОПР"), right(r.secondsOpen, 4));
        if (j > 0)
            row.insert(row.begin(), ' ');
        t.insert(point, row);
        point += row.size();
    }
    // The marker goes, with the paragraph mark after it or, failing that, the one that ends the last row.
    if (startsWithParWord(t, point + 2))
        t.erase(point, 6);
    else if (!data.records.empty() && point >= 4 && t.compare(point - 4, 4, "\\par") == 0)
        t.erase(point - 4, 6);
    else
        t.erase(point, 2);
    return t;
}

namespace {

// The name part cut, a whole character at a time, until "<name>_<k>.rtf" fits the folder's file system.
Bytes fittedFileName(const Bytes& name, const Bytes& suffix, int limit) {
    Bytes part = name;
    while (!part.empty() && fs::diskNameLength(part + suffix) > limit)
        part.pop_back();
    return part.empty() ? "_" + suffix : part + suffix;
}

} // namespace

Bytes PROTOCOL(const Bytes& templatePath, const ProtocolData& data, Prompter& prompter) {
    if (!fs::fileExists(templatePath)) {
        prompter.message({cp("Файл шаблона протокола не найден !")}, "OK");
        return {};
    }
    const Bytes text = fillProtocol(RTF2TXT(CLEARBNK(fs::readFile(templatePath))), data);
    // The first number that nothing at all takes; the file is created exclusively, so that two machines
    // writing into one shared folder never replace each other's protocol.
    const Bytes name = protocolFileName(data.name);
    const int limit = fs::maxNameLength(state().PATHUSER);
    Bytes path;
    QString error;
    fs::CreateResult result = fs::CreateResult::Failed;
    for (int k = 1; k <= kMaxProtocolNumber; ++k) {
        path = state().PATHUSER + fittedFileName(name, "_" + std::to_string(k) + ".rtf", limit);
        result = fs::createFileExclusively(path, text, &error);
        if (result != fs::CreateResult::Taken)
            break;
    }
    if (result != fs::CreateResult::Created) {
        prompter.message({cp("Протокол не записан !"), path, to1251(error)}, "OK");
        return {};
    }
    SETFATTR(path, settings().AINIPROT[3] == 1 ? 1 : 0);
    return path;
}

} // namespace examica
