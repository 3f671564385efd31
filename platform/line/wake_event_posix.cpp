// The event as an eventfd: set() writes to it only while the waiter sleeps.
//
// A set() is seen by the round that follows the wait: the waiter marks
// itself asleep before it looks at the event, and a setter marks the event
// before it looks at the waiter, so that one of them always sees the other.
#include "wake_event.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "poll_time.h"

namespace pc {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::set() {
    pending_.store(true);
    if (!sleeping_.load()) return;
    if (fd_ < 0) {
        { std::lock_guard lock(mutex_); }
        cv_.notify_one();
        return;
    }
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

bool WakeEvent::begin_sleep() {
    sleeping_.store(true);
    if (!pending_.exchange(false)) return true;
    sleeping_.store(false);
    return false;
}

void WakeEvent::end_sleep(bool readable) {
    if (readable) {
        std::uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof count);
    }
    // A set() from here on is the next sleep's; one before is this round's.
    pending_.store(false);
    sleeping_.store(false);
}

void WakeEvent::wait_until(Clock::time_point until) {
    if (!begin_sleep()) return;
    if (fd_ < 0) {  // no descriptor to be had (out of them): a condition variable
        {
            std::unique_lock lock(mutex_);
            cv_.wait_until(lock, until, [&] { return pending_.load(); });
        }
        end_sleep(false);
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    const timespec left = poll_timeout(until - Clock::now());
    const int ready = ::ppoll(&p, 1, &left, nullptr);
    end_sleep(ready > 0 && (p.revents & POLLIN) != 0);
}

}  // namespace pc
