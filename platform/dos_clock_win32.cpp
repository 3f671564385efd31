// The calendar clock, the date and delays.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "dos.h"
#include "dos_internal.h"
#include "signals_win32.h"

namespace {

std::atomic<dos::TimeSource> g_time_source{nullptr};

// Milliseconds to wait, rounded up so that a wait is never short.
DWORD wait_timeout(std::chrono::steady_clock::duration left) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(left + microseconds(999)).count();
    return ms > 0 ? static_cast<DWORD>(ms) : 0;
}

}  // namespace

namespace dos {

std::time_t time() {
    const TimeSource source = g_time_source.load();
    return source != nullptr ? source() : std::time(nullptr);
}

void set_time_source(TimeSource source) { g_time_source.store(source); }

Date getdate() {
    const std::time_t now = time();
    std::tm local{};
    localtime_s(&local, &now);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void delay(unsigned milliseconds) {
    detail::check_interrupt();
    // The delay counts from the call, as the protocol's times do: handing
    // the held bytes and the trace over before the wait is done within it,
    // not ahead of it.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    detail::note_delay(milliseconds);
    pc::detail::before_wait();
    const HANDLE wake = detail::interrupt_wake_event();
    for (auto now = clock::now(); now < deadline; now = clock::now()) {
        // Until a request to end the run is thrown, it cuts the wait short.
        if (::WaitForSingleObject(wake, wait_timeout(deadline - now)) != WAIT_TIMEOUT) break;
    }
    detail::check_interrupt();
}

}  // namespace dos
