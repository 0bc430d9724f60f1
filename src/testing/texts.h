#pragma once

#include "app/state.h"

namespace examica {

// The prompt shown while no question is open, and the welcome text, at the scaled font sizes.
Bytes CTITV(int font14);
Bytes CTITMAIN(int font14, int font12);

// Text colour of a question label by the indication mode (read when the window opens) and the row's status.
Rgb BFRCOLOR(int indicationMode, int status);

} // namespace examica
