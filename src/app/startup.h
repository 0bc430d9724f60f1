#pragma once

#include "app/state.h"

#include <vector>

namespace examica {

// Start-up from the settings file on: the file must exist, the folders are made, the file is read, the start
// mode is set. On a stop, message holds the lines to show and exitCode the process status.
struct StartupStop {
    bool stopped = false;
    std::vector<Bytes> message;
    int exitCode = 0;
};
StartupStop openProgramFolder(const Bytes& argument);

// When this user may not read (with write, also change) a folder or file of the program folder: the lines
// that say so, naming it and the group to ask the administrator for; empty when the access is there or the
// entry does not exist. A file behind a folder that cannot be entered is refused as that folder.
std::vector<Bytes> accessRefusal(const Bytes& path, bool write = false);
// The exam service's socket, set by a program whose learners may take their tests through it: a user refused
// the program folder itself then is told the group that may connect to the socket (the learners'), not the
// folder's own group (the teachers').
void setServiceSocket(const QString& socketPath);
// The same for what every user of the program needs: the program folder, the settings file, the configuration
// file, the tests folder.
std::vector<Bytes> startupAccessRefusal();

} // namespace examica
