// The console's control events on Windows: Ctrl+C and Ctrl+Break as
// SIGINT, a closed console window as SIGHUP, a log-off or a shutdown as
// SIGTERM. Windows ends the process when the handler of a closed window (a
// log-off, a shutdown) returns: the handler holds it until the command has
// stopped its register and saved its memory, or a few seconds passed.
#include "signal_watch.h"

#include <windows.h>

namespace sim::kasa {

namespace {

// Linux's numbers, so that exit statuses are the same there and here.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;
// Windows ends the process about 5 s after a closed window regardless.
constexpr DWORD kHoldForEndMs = 4'500;

std::mutex g_mutex;
SignalWatch* g_watch = nullptr;
HANDLE g_ended = nullptr;  // set once the command has ended

}  // namespace

struct SignalWatch::Os {
    static BOOL WINAPI on_event(DWORD event) {
        int sig = kSigTerm;
        switch (event) {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT: sig = kSigInt; break;
            case CTRL_CLOSE_EVENT: sig = kSigHup; break;
            default: break;
        }
        HANDLE ended = nullptr;
        {
            std::lock_guard lock(g_mutex);
            if (g_watch == nullptr) return FALSE;
            g_watch->raise(sig);
            ended = g_ended;
        }
        if (sig != kSigInt) ::WaitForSingleObject(ended, kHoldForEndMs);
        return TRUE;
    }
};

SignalWatch::SignalWatch() : os_(std::make_unique<Os>()) {
    std::lock_guard lock(g_mutex);
    g_watch = this;
    if (g_ended == nullptr) g_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&Os::on_event, TRUE);
}

SignalWatch::~SignalWatch() {
    std::lock_guard lock(g_mutex);
    g_watch = nullptr;
    ::SetEvent(g_ended);  // never closed: a handler may still hold it
}

}  // namespace sim::kasa
