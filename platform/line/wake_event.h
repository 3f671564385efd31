#pragma once
// What the machine thread sleeps on between its rounds. set() may come
// from any thread and as often as it likes: it makes a system call only
// while the thread sleeps. A set() that comes before the sleep ends it at
// once. The sleep is a condition variable's; on POSIX the event is also a
// descriptor, so that a line that has one is waited on together with it
// (Line::wait_here), with no thread between the line and the machine.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pc {

class WakeEvent {
public:
    using Clock = std::chrono::steady_clock;

    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void set();
    // Sleeps until set() or `until`, whichever comes first.
    void wait_until(Clock::time_point until);

    // For a waiter that polls descriptor() itself, together with others:
    // begin_sleep() is false when the event is set already (it is then
    // taken: do not sleep); else poll descriptor() for reading, then call
    // end_sleep() with whether it was readable.
    bool begin_sleep();
    void end_sleep(bool readable);
    int descriptor() const { return fd_; }  // -1 where there is none

private:
    enum class Sleep : std::uint8_t { awake, on_condition, on_descriptor };
    bool begin(Sleep how);
    void signal_descriptor();  // per system: the descriptor made readable
    void drain_descriptor();

    std::atomic<bool> pending_{false};
    std::atomic<Sleep> sleeping_{Sleep::awake};
    int fd_ = -1;  // POSIX: an eventfd
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace pc
