#pragma once

#include "platform/codepage.h"

#include <vector>

namespace examica {

// How the logic asks the user something or tells him something: the windows answer with the message box,
// the command-line tool on the terminal, tests with scripted answers. Button sets "OK", "YN", "CC".
// The result is 1 for the first button (yes, continue) and 2 otherwise, as the message box returns.
class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual int message(const std::vector<Bytes>& lines, const Bytes& buttons) = 0;
};

} // namespace examica
