#include "authoring/compiler.h"

#include "media/sound_check.h"

#include "app/state.h"
#include "archive/archive.h"
#include "authoring/markup.h"
#include "platform/fs.h"
#include "text/primitives.h"

namespace examica {
namespace {

const Bytes kCrLf = "\r\n";

// Media checks of one mark: the file must be in the media folder and carry an accepted ending.
enum class Media { None, Ok, Missing, Unsupported };

// The files of the media folder as the package will hold them: a media folder that is a link, and links
// leading out of the folder, contribute nothing.
struct MediaFolder {
    Bytes path;
    std::vector<Bytes> files;
};

MediaFolder mediaFilesOf(const Bytes& mediaFolder) {
    return {mediaFolder, fs::isRealDir(mediaFolder) ? fs::listFiles(mediaFolder) : std::vector<Bytes>()};
}

// Whether the name is one of the media files: the exact name, or one that differs in the case of Latin
// letters, as the name is resolved on disk.
bool isMediaFile(const Bytes& name, const std::vector<Bytes>& mediaFiles) {
    const Bytes want = UPPER(name);
    for (const Bytes& f : mediaFiles)
        if (f == name || UPPER(f) == want)
            return true;
    return false;
}

Media checkMedia(const Bytes& name, const MediaFolder& media, const char* codes) {
    if (name.empty())
        return Media::None;
    // Only a file that goes into the package counts: a name that is not a bare file name, or a file that
    // leads out of the media folder, is missing.
    if (!fs::isSafeFileName(name) || !isMediaFile(name, media.files))
        return Media::Missing;
    // A file the test could not load whole is no picture or sound of a package.
    if (!hasEndingIn(name, codes) || fs::fileSize(media.path + name) > kMaxMediaBytes)
        return Media::Unsupported;
    // A sound is checked by our own reader here, so that no learner meets one that no decoder should see.
    if (std::string_view(codes) == CEXT2) {
        bool ok = false;
        const Bytes bytes = fs::readFile(media.path + name, &ok);
        if (!ok ||
            !checkSound(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())), from1251(name)).ok)
            return Media::Unsupported;
    }
    return Media::Ok;
}

void checkQuestion(const QuestionIndex& index, ReadingMode mode, int n, const MediaFolder& mediaFiles,
                   std::vector<Bytes>& problems) {
    const Bytes prefix = cp("Вопрос № ") + std::to_string(n) + " ";
    auto report = [&](const char* message, const Bytes& name = Bytes()) {
        problems.push_back(prefix + cp(message) + (name.empty() ? Bytes() : " " + name));
    };
    const QuestionBlock block = index.block(n);
    if (!block.hasOpening) {
        report("Отсутствует вопрос");
        return;
    }
    if (!block.hasClosing) {
        report("Отсутствует окончание вопроса");
        return;
    }
    // the values as the author typed them, whatever formatting the editor put around their letters
    auto value = [mode](const Bytes& field) {
        return mode == ReadingMode::Rich ? trimMark(fieldText(field)) : field;
    };
    const Bytes answer = value(answerLine(block.text, mode));
    const char kind = answer.empty() ? '\0' : answer[0];
    if (kind == 'S' || kind == 'N' || kind == 'D') {
        const Bytes rest = answer.substr(1);
        if (rest.empty())
            report("Отсутствует иноформация об ответе");
        if (kind == 'N' && VAL(rest) == 0)
            report("N-тип не соответствует ответу");
        if (kind == 'D' && !isValidDate(rest))
            report("D-тип не соответствует ответу");
    } else if (answer.find_first_not_of("01") != Bytes::npos) {
        report("Неверный формат ответа");
    } else if (answer.find('1') == Bytes::npos) {
        report("Отсутствует правильный ответ");
    }

    const Bytes pict = value(EXTRTAG("PICT", block.text));
    bool picture = false;
    switch (checkMedia(pict, mediaFiles, CEXT1)) {
    case Media::None:
        break;
    case Media::Ok:
        picture = true;
        break;
    case Media::Missing:
        report("Отсутствует файл изображения", pict);
        break;
    case Media::Unsupported:
        report("Формат изображения не поддерживается", pict);
        break;
    }
    const Bytes wave = value(EXTRTAG("WAVE", block.text));
    switch (checkMedia(wave, mediaFiles, CEXT2)) {
    case Media::None:
    case Media::Ok:
        break;
    case Media::Missing:
        report("Отсутствует файл звука", wave);
        break;
    case Media::Unsupported:
        report("Формат звука не поддерживается", wave);
        break;
    }
    if (EXTRTAG("TEXT", block.text).size() < 30 && !picture)
        report("Отсутствует содержание вопроса");
}

} // namespace

std::vector<Bytes> checkQuestions(const Bytes& document, int questions, const Bytes& mediaFolder) {
    std::vector<Bytes> problems;
    const QuestionIndex index(document);
    const ReadingMode mode = readingModeOf(document);
    const MediaFolder media = mediaFilesOf(mediaFolder);
    for (int n = 1; n <= questions; ++n)
        checkQuestion(index, mode, n, media, problems);
    return problems;
}

Bytes generationProtocolPath() {
    return state().PATHPROJECT + "exmc.log";
}

Bytes packagePathOf(const Bytes& projectPath) {
    return state().PATHTHEME + baseNameOf(projectPath) + ".EXQ";
}

bool hasEndingIn(const Bytes& name, const char* codes) {
    if (name.size() < 3)
        return false;
    const Bytes ending = UPPER(name.substr(name.size() - 3));
    const Bytes list = codes;
    for (int i = 1, n = NUMTOKEN(list, " "); i <= n; ++i)
        if (TOKEN(list, " ", i) == ending)
            return true;
    return false;
}

bool isValidDate(const Bytes& text) {
    return dateFromText(text).isValid();
}

CompileResult APPLP(const ProjectEntry& entry, Prompter& prompter, const QDateTime& now) {
    CompileResult r;
    if (isPlaceholder(entry)) {
        r.outcome = CompileResult::FaultyHeader; // the empty folder's placeholder names no document
        return r;
    }
    if (entry.isFaulty()) {
        prompter.message({cp("Ошибка заголовка. Проверка невозможна.")}, "OK");
        r.outcome = CompileResult::FaultyHeader;
        return r;
    }
    // A document larger than a test reads from a package is refused before it is read.
    if (fs::fileSize(entry.path) > kMaxMainEntryBytes) {
        prompter.message({cp("Файл проекта слишком велик"), fileNameOf(entry.path)}, "OK");
        r.outcome = CompileResult::DocumentUnreadable;
        return r;
    }
    bool readOk = false;
    const Bytes raw = fs::readFile(entry.path, &readOk);
    if (!readOk) {
        prompter.message({cp("Не удалось прочитать файл проекта"), fileNameOf(entry.path)}, "OK");
        r.outcome = CompileResult::DocumentUnreadable;
        return r;
    }
    const Bytes doc = RTF2TXT(CLEARBNK(raw));
    if (doc.size() > size_t(kMaxMainEntryBytes)) {
        prompter.message({cp("Файл проекта слишком велик"), fileNameOf(entry.path)}, "OK");
        r.outcome = CompileResult::DocumentUnreadable;
        return r;
    }
    QString error;
    if (doc != raw && !fs::writeFileSafely(entry.path, doc, &error)) {
        prompter.message({cp("Не удалось записать файл проекта"), fileNameOf(entry.path), to1251(error),
                          cp("Генерация  ПРЕРВАНА")},
                         "OK");
        r.outcome = CompileResult::DocumentUnwritable;
        return r;
    }

    const Bytes mediaFolder = mediaFolderOf(entry.path);
    const MediaFolder mediaFiles = mediaFilesOf(mediaFolder);
    std::vector<Bytes> files;
    for (const Bytes& f : mediaFiles.files)
        if (fs::fileSize(mediaFolder + f) <= kMaxMediaBytes) // larger ones no test could read
            files.push_back(mediaFolder + f);
    files.push_back(entry.path);

    r.packagePath = packagePathOf(entry.path);
    if (fs::fileExists(r.packagePath) &&
        prompter.message({cp("Генерация была проведена ранее")}, "CC") != 1) {
        r.outcome = CompileResult::Cancelled;
        return r;
    }

    const Bytes protocolPath = generationProtocolPath();
    Bytes& p = r.protocol;
    auto line = [&](const Bytes& l) { p += l + kCrLf; };
    line(cp("П Р О Т О К О Л  ( ") + protocolPath + " )");
    line(Bytes(CNAMEAPP) + " " + state().CWWW);
    line(cp("Тема:  ") + entry.title);
    line(cp("Файл:  ") + fileNameOf(entry.path));
    line(cp("Дата:  ") + now.toString(QStringLiteral("dd.MM.yyyy")).toStdString() + cp(" года"));
    line(cp("Время: ") + now.toString(QStringLiteral("hh:mm:ss")).toStdString());
    line(Bytes(44, '_'));
    line("");

    r.problems = checkQuestions(doc, entry.questions, mediaFolder);
    for (const Bytes& problem : r.problems)
        line(problem);

    if (r.problems.empty()) {
        SETZIPCOMMENT(entry.title + ":" + kindOf(entry.path));
        const bool written = ZIPFILE(r.packagePath, files, 4, true, state().CPASSW);
        line(cp("Тест  УСПЕШНО"));
        if (written) {
            line(cp("Генерация  ПРОИЗВЕДЕНА"));
            line(cp("Файл теста: ") + r.packagePath);
            r.outcome = CompileResult::Succeeded;
        } else {
            line(cp("Генерация  ПРЕРВАНА"));
            line(cp("Не удалось записать файл теста: ") + r.packagePath);
            r.outcome = CompileResult::PackageUnwritable;
        }
    } else {
        line(cp("Тест  ОШИБКА"));
        line(cp("Генерация  ПРЕРВАНА"));
        r.outcome = CompileResult::ChecksFailed;
    }
    r.protocolWritten = fs::writeFileSafely(protocolPath, p, &error);
    if (r.outcome == CompileResult::PackageUnwritable)
        prompter.message({cp("Не удалось записать файл теста"), fileNameOf(r.packagePath)}, "OK");
    if (!r.protocolWritten)
        prompter.message({cp("Не удалось записать протокол генерации"), protocolPath, to1251(error)}, "OK");
    return r;
}

} // namespace examica
