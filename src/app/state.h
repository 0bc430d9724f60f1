#pragma once

#include "platform/codepage.h"

#include <QString>
#include <vector>

namespace examica {

// Program name and version: title of every message box and of the launcher.
inline constexpr char CNAMEAPP[] = "Examica v2.8";

struct Rgb {
    int r = 0, g = 0, b = 0;
    constexpr int packed() const { return r + 256 * g + 65536 * b; }
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// Background colour of all dialogs and message boxes.
inline constexpr Rgb WINCLR{190, 220, 210};

inline constexpr char kDefaultArchiveKey[] = "EXQKEY";
inline constexpr char kDefaultWeb[] = "www.examica.example";

// The process-wide state created at start-up and alive until the program ends.
struct AppState {
    Bytes CWWW;
    Bytes CPASSW;   // the archive key: never printed, logged or shown
    Bytes CJOURNAL; // journal= of examica.conf: the PostgreSQL connection of the results journal, or empty
    int NSCRWIDTH = 800;
    int NSCRHEIGHT = 600;
    double KW = 1.0;
    double KH = 1.0;
    int FONT9 = 9, FONT10 = 10, FONT11 = 11, FONT12 = 12, FONT14 = 14, FONT28 = 28;
    Bytes PATHAPP;
    Bytes PATHTHEME;
    Bytes PATHUSER;
    Bytes PATHPROJECT;
    Bytes PATHMEDIA;
    Bytes FILEINI;
    int ISTART = 0;
    int ISTART1 = 0;
};

AppState& state();

// The program folder by the rule of chooseProgramFolder() (app/program_folder.h).
QString programFolder();

// Screen size, KW/KH and the scaled font sizes (n x KW, halves away from zero).
void setScreen(int width, int height);
int scaledFont(int points);

// Reads examica.conf from the program folder into CPASSW, CWWW and CJOURNAL; false with a message when the
// archive key is malformed. The key itself never appears in the message.
bool loadConfiguration(const Bytes& pathApp, QString* error);

// PATHAPP and the paths derived from it; PATHMEDIA becomes empty.
void setProgramFolder(const Bytes& pathApp);

// The start mode of a first command-line argument: T/t 1, G/g 2, J/j 3 (the results journal), anything else
// 0.
int startModeOf(const Bytes& argument);

// Exit codes of the start-up stops.
enum ExitCode {
    ExitOk = 0,
    ExitConfig = 2,
    ExitSecondCopy = 3,
    ExitNoSettings = 4,
    ExitBadSettings = 5,
    ExitNoAccess = 6
};

} // namespace examica
