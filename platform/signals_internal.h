#pragma once
// The signal path of the DOS services (platform only).
//
// SIGINT, SIGTERM and SIGHUP are blocked in every thread from the start and
// taken by a thread of their own. The first one sets the request and makes
// the wake descriptor readable, so that a wait in delay() or getch() ends
// at once; check_interrupt() then throws dos::Interrupted (once). A second
// signal, or a first one that no wait picks up within two seconds, runs the
// restore hooks and ends the process with 128 + signal.

namespace dos::detail {

// Starts the signal thread (idempotent).
void start_signal_thread();

// A descriptor that becomes readable when a signal asks the run to end and
// Interrupted has not been thrown yet; -1 once it has (the closing steps of
// a run wait normally). Never read from it.
int interrupt_wake_fd();

}  // namespace dos::detail
