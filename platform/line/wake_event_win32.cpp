// The event as a condition variable: set() signals it only while the
// waiter sleeps.
#include "wake_event.h"

namespace pc {

WakeEvent::WakeEvent() = default;
WakeEvent::~WakeEvent() = default;

void WakeEvent::set() {
    pending_.store(true);
    if (!sleeping_.load()) return;
    { std::lock_guard lock(mutex_); }
    cv_.notify_one();
}

bool WakeEvent::begin_sleep() {
    sleeping_.store(true);
    if (!pending_.exchange(false)) return true;
    sleeping_.store(false);
    return false;
}

void WakeEvent::end_sleep(bool) {
    pending_.store(false);
    sleeping_.store(false);
}

void WakeEvent::wait_until(Clock::time_point until) {
    if (!begin_sleep()) return;
    {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, until, [&] { return pending_.load(); });
    }
    end_sleep(false);
}

}  // namespace pc
