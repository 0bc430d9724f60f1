#include "settings/settings_store.h"

#include "app/state.h"
#include "platform/fs.h"
#include "text/primitives.h"

#include <QDateTime>

#include <climits>

namespace examica {
namespace {

constexpr char kNoPassword[] = "exmc";

Bytes recordText(const SettingsRecord& r) {
    Bytes t = (r.AINISTART[1].empty() ? Bytes(kNoPassword) : r.AINISTART[1]) + "," + r.AINISTART[2] + "*";
    for (int i = 1; i <= 7; ++i)
        t += ALLTRIM(STR(r.AINITEST[i])) + (i < 7 ? "," : "*");
    for (int i = 1; i <= 3; ++i)
        t += ALLTRIM(STR(r.AINIPROT[i])) + (i < 3 ? "," : "");
    return t;
}

bool writeRecord(const SettingsRecord& r, QString* error) {
    const Bytes& file = state().FILEINI;
    const Bytes plain = settingsPlainText(r);
    // The file is replaced, not written in place: the new one is made read-only by this process before it
    // takes the name, so the attribute of the old one (which only its maker could clear) does not matter, and
    // in a shared folder any teacher saves the settings, whoever saved them last.
    return fs::writeFileSafely(file, CHARXOR(plain, state().CPASSW), error, fs::Finish::ReadOnly);
}

} // namespace

namespace {
thread_local SettingsRecord* t_own = nullptr;
}

SettingsRecord& settings() {
    static SettingsRecord r;
    return t_own ? *t_own : r;
}

void useThreadSettings(SettingsRecord* own) {
    t_own = own;
}

SettingsRecord defaultSettings(const Bytes& timestamp) {
    SettingsRecord r;
    r.AINISTART[2] = timestamp;
    r.AINITEST = {0, 1, 1, 1, 0, 1, 0, 0};
    r.AINIPROT = {0, 1, 0, 0};
    return r;
}

Bytes timestampNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy  hh:mm:ss")).toStdString();
}

Bytes settingsPlainText(const SettingsRecord& record) {
    const Bytes rec = recordText(record);
    return rec + "-" + ALLTRIM(STR(double(CHECKSUM(rec)), 13, 2));
}

bool READINI() {
    // Only a plain file can hold the settings: a folder, a pipe or a device at the name is a damaged file
    // (and a pipe would never finish reading).
    if (!fs::fileExists(state().FILEINI))
        return false;
    const Bytes p = CHARXOR(MEMOREAD(state().FILEINI), state().CPASSW);
    const Bytes record = TOKEN(p, "-", 1);
    const double stored = VAL(TOKEN(p, "-", 2));
    if (stored != double(CHECKSUM(record)))
        return false;
    SettingsRecord r = settings();
    const Bytes s1 = TOKEN(record, "*", 1), s2 = TOKEN(record, "*", 2), s3 = TOKEN(record, "*", 3);
    r.AINISTART[1] = TOKEN(s1, ",", 1);
    if (r.AINISTART[1] == kNoPassword)
        r.AINISTART[1].clear();
    r.AINISTART[2] = TOKEN(s1, ",", 2);
    // A value that no whole number of the record can hold makes the file damaged (converting it would be
    // undefined).
    bool fits = true;
    auto number = [&](const Bytes& text) {
        const double v = VAL(text);
        if (!(v >= double(INT_MIN) && v <= double(INT_MAX))) {
            fits = false;
            return 0;
        }
        return int(v);
    };
    for (int i = 1; i <= 7; ++i)
        r.AINITEST[i] = number(TOKEN(s2, ",", i));
    for (int i = 1; i <= 3; ++i)
        r.AINIPROT[i] = number(TOKEN(s3, ",", i));
    if (!fits)
        return false;
    settings() = r;
    return true;
}

bool SAVEINI(int mode, QString* error) {
    if (mode == 0)
        return writeRecord(defaultSettings(timestampNow()), error);
    return writeRecord(settings(), error);
}

bool passwordHasForbiddenCharacters(const Bytes& password) {
    return password.find_first_of(",*-") != Bytes::npos;
}

ParamApply applyParamForm(const ParamForm& form, const Bytes& timestamp) {
    SettingsRecord next = settings();
    const Bytes n = ALLTRIM(form.txtP1);
    const Bytes& stored = next.AINISTART[1];
    if (n.empty()) {
        next.AINISTART[1].clear();
        next.AINISTART[2] = timestamp;
    } else if (!stored.empty() && n.find(stored) != Bytes::npos) {
        // the stored password typed with extra characters counts as unchanged
    } else {
        if (form.txtP2.find(n) == Bytes::npos)
            return ParamApply::NotConfirmed;
        if (passwordHasForbiddenCharacters(n))
            return ParamApply::ForbiddenCharacters;
        next.AINISTART[1] = n.substr(0, 255);
        next.AINISTART[2] = timestamp;
    }
    next.AINITEST[1] = form.rgMix;
    next.AINITEST[2] = form.rgInd;
    next.AINITEST[3] = 1;
    next.AINITEST[4] = form.LblTimer ? 1 : 0;
    next.AINITEST[5] = form.SpRep;
    next.AINITEST[6] = form.LblAuto ? 1 : 0;
    next.AINITEST[7] = form.LblHint ? 1 : 0;
    next.AINIPROT[1] = form.SpPrt;
    next.AINIPROT[2] = form.LblProtC ? 1 : 0;
    next.AINIPROT[3] = form.LblProtR ? 1 : 0;
    settings() = next;
    return ParamApply::Applied;
}

} // namespace examica
