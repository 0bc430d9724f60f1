// Subcommands of the shell: the settings file.
#include "cli/cli.h"

#include "app/state.h"
#include "entry/first_start.h"
#include "platform/fs.h"
#include "platform/shared_folder.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace examica::cli {
namespace {

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Settings count their choices from 1 and the list from 0: with three names, 2 gives the second
// one, while 0 and 4 give the out-of-range text. The test comes first because the pointer
// arithmetic has no check of its own.
QString choice(int value, std::initializer_list<const char*> names) {
    if (value >= 1 && value <= int(names.size()))
        return u(*(names.begin() + (value - 1)));
    return u("значение вне допустимого");
}

// Only 1 and 0 are answers; a 2 in the file is reported as out of range rather than read as yes.
QString yesNo(int value) {
    return value == 1 ? u("да") : value == 0 ? u("нет") : u("значение вне допустимого");
}

// Writes the settings file through SAVEINI. Anything already at that path stops the command with
// Refused unless --force is given; a folder that cannot be opened or a failed write gives Failed.
int runInit(const QStringList& args) {
    const Options o = parseOptions(args, {});
    if (!openProgramFolderForTool())
        return Failed;
    requireAccess(state().PATHAPP, true);
    const Bytes& file = state().FILEINI;
    if (fs::somethingAt(file) && !o.flag(QStringLiteral("force"))) {
        errUtf8(u("Файл настройки уже существует: ") + fs::resolve(file) + u(" (перезапись: --force)"));
        return Refused;
    }
    QString error;
    if (!SAVEINI(0, &error)) {
        errUtf8(u("Не удалось записать файл настройки: ") + error);
        return Failed;
    }
    outUtf8(u("Записан файл настройки: ") + fs::resolve(file));
    return Ok;
}

// Prints each setting as NAME=value with its meaning after a dash. The raw number is printed even
// when it is out of range, so a damaged value can be seen next to the note about it.
int runSettings(const QStringList&) {
    if (!openProgramFolderForTool())
        return Failed;
    if (!loadSettingsForTool())
        return Refused;
    const SettingsRecord& r = settings();
    const auto line = [](const char* name, const QString& value, const QString& meaning) {
        outUtf8(QString::fromLatin1(name) + QLatin1Char('=') + value + u(" — ") + meaning);
    };
    // Only whether a password is set is printed, not its content.
    line("AINISTART[1]", r.AINISTART[1].empty() ? u("not set") : u("set"), u("пароль доступа"));
    line("AINISTART[2]", from1251(r.AINISTART[2]), u("когда пароль установлен или снят"));
    line("AINITEST[1]", QString::number(r.AINITEST[1]),
         u("порядок вопросов: ") +
             choice(r.AINITEST[1], {"По номерам в тесте", "Перемешать с показом номеров по порядку",
                                    "Перемешать с показом номеров по тесту"}));
    line("AINITEST[2]", QString::number(r.AINITEST[2]),
         u("индикация отвеченных вопросов: ") + choice(r.AINITEST[2], {"Без индикации", "Отвеченный вопрос",
                                                                       "Разбивать правильно - неправильно"}));
    line("AINITEST[3]", QString::number(r.AINITEST[3]), u("резерв"));
    line("AINITEST[4]", QString::number(r.AINITEST[4]), u("ограничение времени: ") + yesNo(r.AINITEST[4]));
    // Zero is a special case here: it is not a count of attempts but forbids choosing another
    // question before answering.
    line("AINITEST[5]", QString::number(r.AINITEST[5]),
         u("попыток на вопрос") +
             (r.AINITEST[5] == 0 ? u(" (0: выбор другого вопроса до ответа запрещён)") : QString()));
    line("AINITEST[6]", QString::number(r.AINITEST[6]),
         u("автоматический выбор следующего вопроса: ") + yesNo(r.AINITEST[6]));
    line("AINITEST[7]", QString::number(r.AINITEST[7]), u("подсказки разрешены: ") + yesNo(r.AINITEST[7]));
    // Zero means no protocol; any other number is put into the template's file name, so 3 is shown
    // as prtr3.rtf.
    line("AINIPROT[1]", QString::number(r.AINIPROT[1]),
         r.AINIPROT[1] == 0 ? u("номер шаблона протокола: протокол не формируется")
                            : u("номер шаблона протокола: prtr%1.rtf").arg(r.AINIPROT[1]));
    line("AINIPROT[2]", QString::number(r.AINIPROT[2]),
         u("показать протокол тестируемому: ") + yesNo(r.AINIPROT[2]));
    line("AINIPROT[3]", QString::number(r.AINIPROT[3]),
         u("протокол только для чтения: ") + yesNo(r.AINIPROT[3]));
    return Ok;
}

// The administrator's set-up of a school's shared program folder (the package's install step runs it on
// /var/lib/examica): a new folder is made as a user's first start makes one, an existing one keeps its files.
// Only the teachers' group (and the exam service, a member of it) may read it; learners take their tests
// through the service.
int runShare(const QStringList& args) {
    const Options o = parseOptions(args, {QStringLiteral("teachers")});
    if (o.positional.size() != 1 || !o.has(QStringLiteral("teachers"))) {
        errUtf8(QStringLiteral("usage: examica-cli share FOLDER --teachers GROUP"));
        return UsageError;
    }
    const group* g = ::getgrnam(o.value(QStringLiteral("teachers")).toLocal8Bit().constData());
    if (!g) {
        errUtf8(u("Нет группы ") + o.value(QStringLiteral("teachers")));
        return Refused;
    }
    // getgrnam() returns a pointer to static storage that a later group lookup may overwrite, so
    // the id is copied out at once.
    const gid_t teachers = g->gr_gid;
    if (::geteuid() != 0) {
        errUtf8(u("Настроить общую папку может только администратор (root)"));
        return Refused;
    }
    // Made absolute once, so that the checks, the creation and the messages all speak of the same
    // path.
    const QString folder = QFileInfo(o.positional.first()).absoluteFilePath();
    // Hidden and system entries count as content, so a folder holding just a dot file is not
    // empty; "." and ".." are left out, or no folder would ever be. A link or a plain file passes
    // this test and the creation below, and goes on to shareFolder().
    const QFileInfo info(folder);
    // only a program folder (or an empty one) is laid out: a mistyped name must not regroup other files
    if (info.isDir() && !info.isSymLink() && !QFileInfo(folder + QStringLiteral("/exmc.ini")).exists() &&
        !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        errUtf8(folder + u(": не папка программы (нет exmc.ini) и не пустая папка"));
        return Refused;
    }
    // exists() follows links and is false for a link whose target is missing, so isSymLink() is
    // asked as well: nothing is created through such a link.
    if (!info.exists() && !info.isSymLink()) {
        // nobody sees the new folder before its groups and permissions are set
        ::umask(077);
        // With the mask 077 a folder asked for as 0777 comes out as 0700 and a file asked for as
        // 0666 as 0600. The mask belongs to the whole process and stays in force through
        // shareFolder().
        QString error;
        if (!fillNewProgramFolder(folder, installedDataFolder(), &error)) {
            errUtf8(folder + u(": ") + error);
            return Failed;
        }
    }
    // Runs for a new folder and an existing one alike. Skipped entries are listed before the
    // result is tested, so they are seen on failure too; by themselves they do not make the
    // command fail.
    const fs::ShareResult r = fs::shareFolder(folder, teachers);
    for (const QString& skipped : r.skipped)
        errUtf8(u("Оставлено как есть (ссылка, файл с несколькими именами или не обычный файл): ") + skipped);
    if (!r.ok) {
        errUtf8(u("Общая папка не настроена: ") + r.error);
        return Failed;
    }
    outUtf8(u("Общая папка ") + folder + u(": преподаватели и служба экзаменов — группа ") +
            o.value(QStringLiteral("teachers")) + u("; учащиеся проходят тесты через службу"));
    return Ok;
}

const Register share{{"share", "share FOLDER --teachers GROUP",
                      "(root) make FOLDER, or lay it out, as a school's program folder that only GROUP (the "
                      "teachers and the exam service) may read",
                      runShare}};
const Register init{
    {"init", "init [--force]", "write the default settings file exmc.ini into the program folder", runInit}};
const Register settingsCmd{
    {"settings", "settings", "print the settings record as the program reads it", runSettings}};

} // namespace
} // namespace examica::cli
