#pragma once

namespace examica {

// Plain windows of the right size and title that stand in for a module until it is wired in; Alt+X closes
// them.
void placeholderTester();
void placeholderGener();

} // namespace examica
