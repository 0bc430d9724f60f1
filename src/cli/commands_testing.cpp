// Subcommands of the testing side: the test list, taking a test from an answer sheet, checking a package.
#include "cli/cli.h"

#include "app/startup.h"
#include "app/state.h"
#include "authoring/markup.h"
#include "entry/first_start.h"
#include "exam/client.h"
#include "exam/route.h"
#include "platform/fs.h"
#include "settings/settings_store.h"
#include "testing/run.h"
#include "text/primitives.h"

#include <QFile>
#include <QFileInfo>
#include <map>

namespace examica::cli {
namespace {

// The tool's answers to the test's questions: every message is printed, a Stop is confirmed.
class TakePrompter : public Prompter {
  public:
    int message(const std::vector<Bytes>& lines, const Bytes& buttons) override {
        for (const Bytes& l : lines)
            err(l);
        return buttons == "YN" ? 1 : 2;
    }
    // A teacher's one-time code for an attempt that began elsewhere (take --code).
    Bytes askText(const std::vector<Bytes>& lines) override {
        for (const Bytes& l : lines)
            err(l);
        return code;
    }
    Bytes code;
};

// FILE as the test list shows it (any letter case), or a path to a package.
bool chooseTest(const QString& file, TestRun& run, int* chosen) {
    run.TESTER();
    const QString want = file.trimmed().toUpper();
    for (size_t i = 0; i < run.list.size(); ++i)
        if (from1251(run.list.AFILETEMA[i].packageFile).toUpper() == want) {
            *chosen = int(i) + 1;
            return true;
        }
    if (QFileInfo(file).isFile()) {
        run.list = testListOf(fs::fromDisk(QFileInfo(file).absoluteFilePath()));
        *chosen = 1;
        return true;
    }
    err(cp("Файл темы не найден !"));
    return false;
}

bool readAnswerSheet(const QString& source, std::map<int, Bytes>* answers) {
    QByteArray sheet;
    if (!readInputFile(source, kMaxAnswerSheetBytes, &sheet))
        return false;
    const QStringList lines = QString::fromUtf8(sheet).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int n = colon > 0 ? line.left(colon).trimmed().toInt(&ok) : 0;
        if (!ok || n < 1) {
            errUtf8(QStringLiteral("examica-cli: not an answer line \"n: answer\": ") + line);
            return false;
        }
        QString answer = raw.mid(raw.indexOf(QLatin1Char(':')) + 1);
        if (answer.startsWith(QLatin1Char(' ')))
            answer.remove(0, 1);
        answer.remove(QLatin1Char('\r'));
        (*answers)[n] = to1251(answer);
    }
    return true;
}

AnswerInput inputFor(const QuestionRecord& q, const Bytes& answer) {
    AnswerInput in;
    if (answerKindOf(q.answerKey.str()) == AnswerKind::Choice) {
        const Bytes mask = ALLTRIM(answer);
        for (size_t i = 0; i < 6 && i < mask.size(); ++i)
            in.pressed[i] = mask[i] == '1';
    } else {
        in.typed = answer;
    }
    return in;
}

// Answers the questions in list order, once each, then ends the test as the all-answered path or a Stop.
void answerInListOrder(TestRun& run, const std::function<const Bytes*(const QuestionRecord&)>& answerOf) {
    for (int row = 0; row < int(run.AUSER.size()) && run.LTEMA; ++row) {
        const Bytes* answer = answerOf(run.AUSER[size_t(row)]);
        if (!answer || run.AUSER[size_t(row)].attempts > 0)
            continue;
        run.selectRow(row);
        if (!run.CLICKBIL())
            continue;
        run.OTREADY(inputFor(run.AUSER[size_t(row)], *answer));
    }
    if (run.LTEMA)
        run.ENDTEMA(0);
}

// A learner of an installed school folder: the program folder is the service's, so the test list and the
// test come from it.
bool throughService() {
    prepareProgramFolder();
    if (exam::throughService(programFolder()))
        return true;
    // one who reaches neither the folder nor the service is told the group that reaches the service
    setServiceSocket(exam::serviceSocket());
    return false;
}

bool connectService(exam::Client& client) {
    QString error;
    if (client.connectTo(exam::serviceSocket(), &error))
        return true;
    if (!client.refusal().empty())
        for (const Bytes& l : client.refusal())
            err(l);
    else
        errUtf8(QStringLiteral("examica-cli: the exam service: ") + error);
    return false;
}

int runTestsThroughService() {
    TakePrompter prompter;
    exam::Client client(prompter);
    if (!connectService(client))
        return Failed;
    const TestList& list = client.list();
    for (size_t i = 0; i < list.size(); ++i)
        out(list.AFILETEMA[i].packageFile + "\t" + list.AFILETEMA[i].mainEntry + "\t" + list.AVIBTEMA[i]);
    return Ok;
}

// take through the service: the same steps as the window's, the package chosen from the service's list
// only (a path is the service's business, not the learner's).
int runTakeThroughService(const QString& file, const QString& name, const std::map<int, Bytes>& answers,
                          const QString& code) {
    TakePrompter prompter;
    prompter.code = to1251(code);
    exam::Client client(prompter);
    if (!connectService(client))
        return Failed;
    const TestList& list = client.list();
    int chosen = 0;
    for (size_t i = 0; i < list.size() && !chosen; ++i)
        if (from1251(list.AFILETEMA[i].packageFile).toUpper() == file.trimmed().toUpper())
            chosen = int(i) + 1;
    if (!chosen) {
        err(cp("Файл темы не найден !"));
        return Refused;
    }
    bool started = false;
    if (!client.call({"start", exam::field(to1251(name.toUpper())), exam::field(chosen)}, &started) ||
        !started)
        return client.broken() ? Failed : Refused;
    auto gone = [&client] {
        err(cp("Связь со службой тестирования прервана !"));
        return Failed;
    };
    const std::vector<int> numbers = client.view().numbers;
    for (size_t row = 0; row < numbers.size() && client.view().testing; ++row) {
        const auto it = answers.find(numbers[row]);
        if (it == answers.end())
            continue;
        const Bytes attempt = client.view().attempt;
        bool opened = false;
        if (!client.call({"select", exam::field(attempt), exam::field(qint64(row))}) ||
            !client.call({"open", exam::field(attempt)}, &opened))
            return gone();
        if (!opened)
            continue;
        const TestDisplay& d = client.view().display;
        Bytes typed, mask = "000000";
        if (d.txtDVPresent) {
            typed = it->second;
            if (d.answerKind == AnswerKind::Number) {
                const size_t dot = d.numberMask.find('.');
                const int k = dot == Bytes::npos ? 0 : int(d.numberMask.size() - dot - 1);
                if (!numberBoxHolds(typed, k)) {
                    err(cp("Вопрос № ") + std::to_string(numbers[row]) + cp(": ответ \"") + typed +
                        cp("\" не помещается в поле числа (до 8 цифр") +
                        (k > 0 ? cp(", после точки не более ") + std::to_string(k)
                               : cp(", без дробной части")) +
                        ")");
                    client.call({"stop", exam::field(attempt)});
                    return Refused;
                }
            }
        } else {
            const Bytes given = ALLTRIM(it->second);
            for (size_t i = 0; i < 6 && i < given.size(); ++i)
                mask[i] = given[i] == '1' ? '1' : '0';
        }
        if (!client.call({"answer", exam::field(attempt), exam::field(typed), exam::field(mask)}))
            return gone();
    }
    if (client.view().testing && !client.call({"stop", exam::field(client.view().attempt)}))
        return gone();
    const exam::View& v = client.view();
    out(cp("Правильно: ") + std::to_string(v.right));
    out(cp("Неправильно: ") + std::to_string(v.wrong));
    out(cp("Без ответа: ") + std::to_string(v.questions - v.right - v.wrong));
    if (v.protocolPath.empty())
        out(cp("Протокол: не записан"));
    else
        outUtf8(QString::fromUtf8("Протокол: ") + fs::resolve(v.protocolPath));
    return v.protocolAsked && v.protocolPath.empty() ? Failed : Ok;
}

int runTests(const QStringList&) {
    if (throughService())
        return runTestsThroughService();
    if (!openProgramFolderForTool())
        return Failed;
    const TestList list = READZAG();
    for (size_t i = 0; i < list.size(); ++i)
        out(list.AFILETEMA[i].packageFile + "\t" + list.AFILETEMA[i].mainEntry + "\t" + list.AVIBTEMA[i]);
    return Ok;
}

int runTake(const QStringList& args) {
    const Options o =
        parseOptions(args, {QStringLiteral("name"), QStringLiteral("answers"), QStringLiteral("code")});
    if (o.positional.size() != 1 || !o.has(QStringLiteral("name")) || !o.has(QStringLiteral("answers"))) {
        errUtf8(QStringLiteral("usage: examica-cli take FILE --name NAME --answers ANSWERS [--code CODE]"));
        return UsageError;
    }
    if (throughService()) {
        std::map<int, Bytes> answers;
        if (!readAnswerSheet(o.value(QStringLiteral("answers")), &answers))
            return UsageError;
        return runTakeThroughService(o.positional.first(), o.value(QStringLiteral("name")), answers,
                                     o.value(QStringLiteral("code")));
    }
    if (!openProgramFolderForTool() || !loadSettingsForTool())
        return Refused;
    std::map<int, Bytes> answers;
    if (!readAnswerSheet(o.value(QStringLiteral("answers")), &answers))
        return UsageError;
    TakePrompter prompter;
    prompter.code = to1251(o.value(QStringLiteral("code")));
    TestRun run(prompter, clockSeededRandom());
    int chosen = 0;
    if (!chooseTest(o.positional.first(), run, &chosen))
        return Refused;
    // The name box turns what is typed to upper case.
    if (!run.STARTTEMA(to1251(o.value(QStringLiteral("name")).toUpper()), chosen))
        return Refused;
    // The window's number box takes no more digits than its mask: an answer it could not hold is refused
    // before anything is answered, rather than cut into another number.
    for (const QuestionRecord& q : run.AUSER) {
        const auto it = answers.find(q.numberInPackage);
        const Bytes key = q.answerKey.str();
        if (it == answers.end() || answerKindOf(key) != AnswerKind::Number)
            continue;
        const int k = fractionDigitsOf(key);
        if (!numberBoxHolds(it->second, k)) {
            err(cp("Вопрос № ") + std::to_string(q.numberInPackage) + cp(": ответ \"") + it->second +
                cp("\" не помещается в поле числа (до 8 цифр") +
                (k > 0 ? cp(", после точки не более ") + std::to_string(k) : cp(", без дробной части")) +
                ")");
            run.abandon();
            return Refused;
        }
    }
    answerInListOrder(run, [&](const QuestionRecord& q) -> const Bytes* {
        auto it = answers.find(q.numberInPackage);
        return it == answers.end() ? nullptr : &it->second;
    });
    out(cp("Правильно: ") + std::to_string(run.NQWR));
    out(cp("Неправильно: ") + std::to_string(run.NQWN));
    out(cp("Без ответа: ") + std::to_string(run.NQW - run.NQWR - run.NQWN));
    if (run.protocolPath.empty())
        out(cp("Протокол: не записан"));
    else
        outUtf8(QString::fromUtf8("Протокол: ") + fs::resolve(run.protocolPath));
    // a protocol the settings ask for and that could not be written is a failure, not a quiet omission
    return settings().AINIPROT[1] > 0 && run.protocolPath.empty() ? Failed : Ok;
}

int runSelfcheck(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (o.positional.size() != 1) {
        errUtf8(QStringLiteral("usage: examica-cli selfcheck FILE"));
        return UsageError;
    }
    if (!openProgramFolderForTool())
        return Failed;
    // A teacher's check: the settings on disk do not matter and no protocol is written.
    settings() = defaultSettings(timestampNow());
    settings().AINIPROT[1] = 0;
    TakePrompter prompter;
    TestRun run(prompter, clockSeededRandom());
    run.setRecorder(nullptr); // a teacher's check is no attempt of a learner
    int chosen = 0;
    if (!chooseTest(o.positional.first(), run, &chosen))
        return Refused;
    if (!run.STARTTEMA("SELFCHECK", chosen))
        return Refused;
    // Each key is made when its question is answered: the records share the package's text, and copies of
    // every key at once could be far larger than the package.
    Bytes key;
    answerInListOrder(run, [&](const QuestionRecord& q) {
        // typed as the learner reads the key: the letter, never its escape
        key = typedFormOf(q.answerKey.str());
        if (answerKindOf(key) != AnswerKind::Choice)
            key.erase(0, 1);
        return &key;
    });
    bool allRight = true;
    for (const QuestionRecord& q : run.AUSER)
        if (q.status != 2) {
            allRight = false;
            out(cp("Вопрос № ") + std::to_string(q.numberInPackage) + cp(": ключ ") + q.answerKey.str() +
                cp(" не принимается как верный ответ"));
        }
    out(cp("Вопросов: ") + std::to_string(run.NQW) + cp(", верно: ") + std::to_string(run.NQWR));
    return allRight && run.NQW > 0 ? Ok : Refused;
}

const Register tests{
    {"tests", "tests", "list the test packages of THEME/: file, main entry, title", runTests}};
const Register take{{"take", "take FILE --name NAME --answers ANSWERS [--code CODE]",
                     "take a test without a window: ANSWERS (a file, or - for standard input) holds lines "
                     "\"n: answer\"; prints the counts and the protocol path; CODE is a teacher's one-time "
                     "code for continuing an attempt begun elsewhere",
                     runTake}};
const Register selfcheck{{"selfcheck", "selfcheck FILE",
                          "answer every question of a package with its own key; fails unless all are right",
                          runSelfcheck}};

} // namespace
} // namespace examica::cli
