#include "testing/protocol.h"

#include "app/state.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "text/primitives.h"

namespace examica {
namespace {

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

namespace {

// Where the repeated passage lies: the first "!!" and the last one that does not overlap it. With one usable
// marker (also the "!!" inside "!!!") last equals first and the passage is empty.
struct PassageMarkers {
    size_t first = Bytes::npos;
    size_t last = Bytes::npos;
};

PassageMarkers passageMarkers(const Bytes& text) {
    PassageMarkers m;
    m.first = text.find("!!");
    if (m.first == Bytes::npos)
        return m;
    m.last = text.rfind("!!");
    if (m.last < m.first + 2)
        m.last = m.first;
    return m;
}

// A value as RTF text: its bytes stay, but backslashes and braces can no longer open a group or a control
// word.
Bytes rtfEscaped(const Bytes& value) {
    Bytes out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '{' || c == '}')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

using Placeholders = std::vector<std::pair<Bytes, Bytes>>; // placeholder, escaped value

// Replaces the placeholders of the template text in one pass, so that a value never becomes template text:
// a name holding "ДАТА_" or "!!" stays as typed. At each position the first placeholder of the table wins.
Bytes fillPlaceholders(const Bytes& text, const Placeholders& table) {
    Bytes out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        bool replaced = false;
        for (const auto& [placeholder, value] : table) {
            if (!placeholder.empty() && text.compare(pos, placeholder.size(), placeholder) == 0) {
                out += value;
                pos += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.push_back(text[pos++]);
    }
    return out;
}

} // namespace

Bytes SUBDETAL(const Bytes& text) {
    const PassageMarkers m = passageMarkers(text);
    if (m.first == Bytes::npos)
        return "\\par";
    const Bytes passage = m.last > m.first ? text.substr(m.first + 2, m.last - m.first - 2) : Bytes();
    return passage + "\\par";
}

Bytes DELDETAL(const Bytes& text) {
    const PassageMarkers m = passageMarkers(text);
    if (m.first == Bytes::npos)
        return text;
    return text.substr(0, m.first) + text.substr(m.last);
}

Bytes fillProtocol(const Bytes& normalisedTemplate, const ProtocolData& data) {
    const SettingsRecord& s = settings();
    int right_ = 0, wrong = 0, skipped = 0;
    for (const QuestionRecord& r : data.records)
        (r.status == 2 ? right_ : r.status == 1 ? wrong : skipped)++;

    const Placeholders header = {
        {cp("ФИО_"), rtfEscaped(ALLTRIM(data.name))},
        {cp("ДАТА_"), data.date.toString(QStringLiteral("dd.MM.yyyy")).toStdString()},
        {cp("ТЕМА_"), rtfEscaped(data.title)},
        {cp("К_ВОПР"), right(data.questions, 3)},
        {cp("В_ТЕСТ"), right(data.minutes, 3)},
        {cp("В_НАЧ"), rtfEscaped(data.TIME1.substr(0, 5))},
        {cp("В_КОН"), rtfEscaped(data.TIME2.substr(0, 5))},
        {cp("К_ПР"), right(right_, 10)},
        {cp("К_НПР"), right(wrong, 10)},
        {cp("К_БО"), right(skipped, 10)},
        {cp("МИКС_"), cp(choice(s.AINITEST[1], {"По номерам в тесте", "Перемешано с нумерацией по порядку",
                                                "Перемешано с нумерацией по тесту"}))},
        {cp("ИНДИК_"), cp(choice(s.AINITEST[2], {"Без индикации", "Отвеченный вопрос",
                                                 "C разбивкой правильно - неправильно"}))},
        {cp("ТАЙМЕР_"), cp(s.AINITEST[4] == 1 ? "Включено" : "Отключено")},
        {cp("ПОПЫТ_"), right(s.AINITEST[5], 2)},
        {cp("ПОДСК_"), cp(s.AINITEST[7] == 1 ? "Включено" : "Отключено")},
    };

    // The passage is found in the template itself, before any value could bring in a marker of its own.
    const Bytes& t = normalisedTemplate;
    const PassageMarkers m = passageMarkers(t);
    if (m.first == Bytes::npos)
        return fillPlaceholders(t, header);
    const Bytes passage = SUBDETAL(t);
    const Bytes before = fillPlaceholders(t.substr(0, m.first), header);
    const Bytes after = fillPlaceholders(t.substr(m.last + 2), header);

    Bytes rows;
    for (size_t j = 0; j < data.records.size(); ++j) {
        const QuestionRecord& r = data.records[j];
        Placeholders table = header;
        table.insert(
            table.end(),
            {
                {cp("Н_ТЕСТ"), right(static_cast<long long>(j + 1), 8)},
                {cp("Н_ТЕМА"), right(r.numberInPackage, 8)},
                {cp("ОТВЕТ_1"), cp(r.status == 0   ? "Пропущен"
                                   : r.status == 1 ? "Неверно "
                                                   : "Верно   ")},
                {cp("К_ПО"), right(r.attempts, 5)},
                {cp("ОТВЕТ_2"), rtfEscaped(padOrCut(r.answer1 + " " + r.answer2 + " " + r.answer3, 20))},
                {cp("В_ВОПР"), right(r.secondsOpen, 4)},
            });
        if (j > 0)
            rows.push_back(' ');
        rows += fillPlaceholders(passage, table);
    }
    // The marker goes, with the paragraph mark after it or, failing that, the one that ends the last row.
    if (startsWithParWord(after, 0))
        return before + rows + after.substr(4);
    if (!data.records.empty())
        rows.resize(rows.size() - 4); // every row ends with "\par"
    return before + rows + after;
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
        // the read-only attribute is set as the file is made (in a shared folder a protocol is always
        // read-only: nobody but its owner could clear the attribute again)
        result = fs::createFileExclusively(
            path, text, &error, settings().AINIPROT[3] == 1 ? fs::Finish::ReadOnly : fs::Finish::Normal);
        if (result != fs::CreateResult::Taken)
            break;
    }
    if (result != fs::CreateResult::Created) {
        prompter.message({cp("Протокол не записан !"), path, to1251(error)}, "OK");
        return {};
    }
    return path;
}

} // namespace examica
