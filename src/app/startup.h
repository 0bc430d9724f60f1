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

} // namespace examica
