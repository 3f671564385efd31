// The calendar clock, the date and delays.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "dos.h"
#include "dos_internal.h"
#include "line/poll_time.h"
#include "signals_internal.h"

namespace {

std::atomic<dos::TimeSource> g_time_source{nullptr};

// A timed wait on Linux ends up to the thread's timer slack (50 us by
// default) after it is due, so that the kernel may gather wake-ups; a
// delay, counted in the protocol's time, should end when it is due. Set
// once for each thread that delays.
void tighten_timer_slack() {
#if defined(__linux__)
    constexpr unsigned long kSlackNanoseconds = 1;
    thread_local const bool tightened = ::prctl(PR_SET_TIMERSLACK, kSlackNanoseconds, 0, 0, 0) == 0;
    (void)tightened;
#endif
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
    localtime_r(&now, &local);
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
    tighten_timer_slack();
    for (auto now = clock::now(); now < deadline; now = clock::now()) {
        // Until a signal asks the run to end, it cuts the wait short.
        pollfd wake{detail::interrupt_wake_fd(), POLLIN, 0};
        const timespec left = pc::poll_timeout(deadline - now);
        const int ready = ::ppoll(&wake, 1, &left, nullptr);
        if (ready > 0 && (wake.revents & POLLIN)) break;
        if (ready < 0 && errno != EINTR) break;
    }
    detail::check_interrupt();
}

}  // namespace dos
