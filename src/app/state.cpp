/*
 * Holds the one AppState of the process and fills it in separate steps: screen scale, program
 * folder paths and the values of examica.conf. Each step writes straight into the object that
 * state() returns, so a reader sees defaults for a step not yet run. Font sizes derive from the
 * width factor alone. The configuration text is brought to code page 1251 bytes before it is split
 * into key=value lines.
 */
#include "app/state.h"

#include "app/program_folder.h"

#include "platform/fs.h"
#include "text/primitives.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace examica {

AppState& state() {
    static AppState s;
    return s;
}

QString programFolder() {
    return chooseProgramFolder(FolderRuleInput::fromEnvironment()).folder;
}

// Reads KW from the shared state, so it answers for the last setScreen(). At width 1024 KW is
// 1.28, and 9 points give 11.52, plus 0.5 and floored: 12.
int scaledFont(int points) {
    return int(std::floor(points * state().KW + 0.5));
}

void setScreen(int width, int height) {
    AppState& s = state();
    s.NSCRWIDTH = width;
    s.NSCRHEIGHT = height;
    // KW must be stored before the fonts below, since scaledFont() reads it from the state and not
    // from the arguments.
    s.KW = width / 800.0;
    s.KH = height / 600.0;
    s.FONT9 = scaledFont(9);
    s.FONT10 = scaledFont(10);
    s.FONT11 = scaledFont(11);
    s.FONT12 = scaledFont(12);
    s.FONT14 = scaledFont(14);
    s.FONT28 = scaledFont(28);
}

namespace {

// The configuration file is UTF-8 text (a byte-order mark is allowed); a file that is not valid UTF-8 is taken
// as code page 1251, as older copies wrote it.
Bytes configurationText(const Bytes& raw) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
    if (utf8.hasError())
        return raw;
    return to1251(text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text);
}

} // namespace

bool loadConfiguration(const Bytes& pathApp, QString* error) {
    AppState& s = state();
    // Defaults go in first, so a missing file or key leaves them in force and a repeated load
    // keeps nothing of the previous one.
    s.CPASSW = kDefaultArchiveKey;
    s.CWWW = kDefaultWeb;
    s.CJOURNAL.clear();
    const Bytes conf = fs::join(pathApp, "examica.conf");
    if (!fs::fileExists(conf))
        return true;
    const Bytes text = configurationText(fs::readFile(conf));
    for (int i = 1, n = NUMTOKEN(text, "\r\n"); i <= n; ++i) {
        const Bytes line = TOKEN(text, "\r\n", i);
        const auto eq = line.find('=');
        // The test for '=' also proves the line is not empty, which makes line[0] valid.
        if (eq == Bytes::npos || line[0] == '#')
            continue;
        Bytes key = ALLTRIM(line.substr(0, eq));
        while (!key.empty() && key.back() == '\t')
            key.pop_back();
        Bytes value = ALLTRIM(line.substr(eq + 1));
        while (!value.empty() && (value.back() == '\t'))
            value.pop_back();
        if (key == "archive_key") {
            // Exactly six bytes from A to Z: "ABCDEF" passes, "ABCDE" and "abcdef" do not. A
            // refusal ends the reading at once: CPASSW keeps its value, while web and journal
            // lines above have already taken effect.
            const bool valid = value.size() == 6 && std::all_of(value.begin(), value.end(),
                                                                [](char c) { return c >= 'A' && c <= 'Z'; });
            if (!valid) {
                if (error)
                    *error = QString::fromUtf8("Ключ архива в файле examica.conf должен состоять из шести "
                                               "заглавных латинских букв !");
                return false;
            }
            s.CPASSW = value;
        } else if (key == "web") {
            s.CWWW = value;
        } else if (key == "journal") {
            s.CJOURNAL = value;
        }
    }
    return true;
}

void setProgramFolder(const Bytes& pathApp) {
    AppState& s = state();
    s.PATHAPP = pathApp;
    const Bytes base = (!pathApp.empty() && pathApp.back() == fs::kSep) ? pathApp : pathApp + fs::kSep;
    s.PATHTHEME = base + "THEME" + fs::kSep;
    s.PATHUSER = base + "STD" + fs::kSep;
    s.PATHPROJECT = base + "PROJECT" + fs::kSep;
    s.PATHMEDIA.clear();
    s.FILEINI = base + "exmc.ini";
    fs::setResolveRoot(pathApp);
}

int startModeOf(const Bytes& argument) {
    if (argument.empty())
        return 0;
    // Only the first character counts, so "test" starts mode 1 just as "T" does.
    switch (argument[0]) {
    case 'T':
    case 't':
        return 1;
    case 'G':
    case 'g':
        return 2;
    case 'J':
    case 'j':
        return 3;
    default:
        return 0;
    }
}

} // namespace examica
