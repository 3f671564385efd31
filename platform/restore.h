#pragma once
// Clean-up that must run however the process ends: terminal modes, serial
// device settings. Registered hooks run once, in reverse order, at a normal
// exit and on the signal path (SIGINT, SIGTERM, SIGHUP), unless removed
// first (the owner restored things itself).
#include <functional>

namespace pc {
int add_restore(std::function<void()> hook);  // an id for remove_restore
void remove_restore(int id);
void run_restores();  // runs and removes every hook still registered
}  // namespace pc
