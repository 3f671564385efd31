#pragma once
// Clean-up that must run however the process ends: terminal modes, serial
// device settings. Registered hooks run once, in reverse order, at a normal
// exit, and wherever a program ends otherwise it calls run_restores() (the
// DOS services' signal path does, on SIGINT, SIGTERM and SIGHUP), unless
// removed first (the owner restored things itself). The registry needs no
// signal handling of its own: a program that takes the end signals itself
// (a simulator command) just returns from main().
#include <functional>

namespace pc {
int add_restore(std::function<void()> hook);  // an id for remove_restore
void remove_restore(int id);
void run_restores();  // runs and removes every hook still registered
}  // namespace pc
