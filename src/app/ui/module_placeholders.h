#pragma once

namespace examica {

// A plain window of the right size and title that stands in for a module until it is wired in; Alt+X closes
// it.
void placeholderTester();

} // namespace examica
