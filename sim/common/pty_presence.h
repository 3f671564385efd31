#pragma once
// Whether a program has the slave end of a pty open, seen from the master:
// while none has, the master reports a hang-up.
#include <functional>

namespace sim {

// A check on `master` (not owned; it must outlive the check's use).
std::function<bool()> pty_presence(int master);

}  // namespace sim
