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
    // A question whose first answer destroys data ("YN" or "CC"): the second answer is the default, so that
    // Enter, or a key pressed by mistake, keeps the data.
    virtual int askBeforeDestroying(const std::vector<Bytes>& lines, const Bytes& buttons) {
        return message(lines, buttons);
    }
    // A short text the user types in answer to lines (a teacher's code); empty when none is given.
    virtual Bytes askText(const std::vector<Bytes>& lines) {
        (void)lines;
        return {};
    }
};

} // namespace examica
