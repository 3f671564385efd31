// The event's sleeps. A set() is seen by the round that follows the wait:
// the sleeper marks itself asleep before it looks at the event, and a
// setter marks the event before it looks at the sleeper, so that one of
// them always sees the other.
#include "wake_event.h"

namespace pc {

void WakeEvent::set() {
    pending_.store(true);
    switch (sleeping_.load()) {
    case Sleep::awake: return;
    case Sleep::on_condition:
        { std::lock_guard lock(mutex_); }
        cv_.notify_one();
        return;
    case Sleep::on_descriptor: signal_descriptor(); return;
    }
}

bool WakeEvent::begin(Sleep how) {
    sleeping_.store(how);
    if (!pending_.exchange(false)) return true;
    sleeping_.store(Sleep::awake);
    return false;
}

bool WakeEvent::begin_sleep() { return begin(Sleep::on_descriptor); }

void WakeEvent::end_sleep(bool readable) {
    if (readable) drain_descriptor();
    // A set() from here on is the next sleep's; one before is this round's.
    pending_.store(false);
    sleeping_.store(Sleep::awake);
}

void WakeEvent::wait_until(Clock::time_point until) {
    if (!begin(Sleep::on_condition)) return;
    {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, until, [&] { return pending_.load(); });
    }
    end_sleep(false);
}

}  // namespace pc
