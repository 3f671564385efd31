#pragma once
// The end-of-run path of the DOS services on Windows (platform only).
//
// Ctrl+C, Ctrl+Break, closing the console window, logging off and shutting
// down reach the console control handler. The first one sets the request
// (as the signal the same act gives on Linux: SIGINT for Ctrl+C and
// Ctrl+Break, SIGHUP for a closed window, SIGTERM for a log-off or a
// shutdown) and sets the wake event, so that a wait in delay(), idle() or
// getch() ends at once; check_interrupt() then throws dos::Interrupted
// (once). A second one, or a first that no wait picks up within two
// seconds, runs the restore hooks and ends the process with 128 + signal.
#include <windows.h>

namespace dos::detail {

// A manual-reset event that is set while a request to end the run waits to
// be thrown as Interrupted, and clear before and after (the closing steps
// of a run wait normally). Never closed; never reset by the caller.
HANDLE interrupt_wake_event();

}  // namespace dos::detail
