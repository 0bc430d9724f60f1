#pragma once

#include <QString>

namespace examica {

// What the choice of the program folder looks at; fromEnvironment() fills it from the running process.
struct FolderRuleInput {
    QString examicaHome; // EXAMICA_HOME
    QString programDir;  // folder of the program file
    QString machineDir;  // the per-machine folder of an installed copy
    QString xdgDataHome; // XDG_DATA_HOME
    QString home;        // the user's home folder
    static FolderRuleInput fromEnvironment();
};

inline constexpr char kMachineFolder[] = "/var/lib/examica";

struct FolderChoice {
    enum Kind { Named, Portable, Machine, User };
    QString folder;
    Kind kind = Named;
    bool firstStart = false; // the user's own folder does not exist yet: fill it before use
};

// The program folder: EXAMICA_HOME when set; else the program's own folder when it holds exmc.ini (a portable
// copy); else the per-machine folder when it exists; else XDG_DATA_HOME/examica (~/.local/share/examica).
FolderChoice chooseProgramFolder(const FolderRuleInput& in);

} // namespace examica
