#include <windows.h>

#include <atomic>
#include <mutex>

#include "dos.h"
#include "dos_internal.h"
#include "restore.h"
#include "signals_internal.h"
#include "signals_win32.h"

namespace {

// The Linux signal numbers, so that exit statuses are the same there and here.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;
constexpr int kExitBySignal = 128;
// How long a requested end may wait for the main path to reach a wait.
constexpr DWORD kGraceMs = 2000;

struct SignalState {
    std::atomic<int> requested{0};  // the first request, 0 before it
    std::atomic<bool> thrown{false};
    HANDLE wake = nullptr;    // set: a request waits to be thrown
    HANDLE thrown_event = nullptr;  // set once Interrupted is thrown
    std::once_flag started;
};

SignalState& state() {
    static SignalState s;
    return s;
}

int signal_of(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return kSigInt;
    case CTRL_CLOSE_EVENT: return kSigHup;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return kSigTerm;
    default: return 0;
    }
}

[[noreturn]] void end_process(int sig) {
    pc::run_restores();
    ::ExitProcess(static_cast<UINT>(kExitBySignal + sig));
}

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
    const int sig = signal_of(event);
    if (sig == 0) return FALSE;
    SignalState& s = state();
    int none = 0;
    if (!s.requested.compare_exchange_strong(none, sig)) end_process(sig);  // the second one
    ::SetEvent(s.wake);
    if (::WaitForSingleObject(s.thrown_event, kGraceMs) != WAIT_OBJECT_0) end_process(sig);
    // The main path is ending the run. A closed window or a log-off ends the
    // process when this returns: hold it until the run's own exit.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

// Every program that uses the file handles gets the end-of-run path.
const bool kHandlerInstalled = (dos::detail::start_signal_thread(), true);

}  // namespace

namespace dos::detail {

void start_signal_thread() {
    SignalState& s = state();
    std::call_once(s.started, [&s] {
        s.wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        s.thrown_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
    });
}

HANDLE interrupt_wake_event() {
    start_signal_thread();
    return state().wake;
}

void check_interrupt() {
    SignalState& s = state();
    const int sig = s.requested.load();
    if (sig != 0 && !s.thrown.exchange(true)) {
        ::ResetEvent(s.wake);
        ::SetEvent(s.thrown_event);
        throw dos::Interrupted(sig);
    }
}

}  // namespace dos::detail

namespace dos {

bool interrupt_requested() { return state().requested.load() != 0; }

}  // namespace dos
