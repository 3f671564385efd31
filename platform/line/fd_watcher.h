#pragma once
// A descriptor watched for backends that have one, in either of two ways:
//
// - The machine thread waits on it itself (wait_here()), together with its
//   own wake-ups, whenever the UART can take a byte: it hears of an arrival
//   or a hang-up with no thread between. This is how a machine waits.
// - A thread of its own calls the wake-up when bytes have come to the
//   descriptor or it has hung up (set_wake()), for a user that has no
//   loop of its own to wait in.
//
// Either way the backend's classify tells what the descriptor's events
// mean, and a read that found the descriptor empty is made again only
// once something has arrived (may_have_bytes()).
//
// The thread is told of each arrival (an edge), not of a descriptor that
// is still readable: the machine, once woken, reads until the backend has
// nothing more, and the thread need not wait for those reads to look at
// the descriptor again. An arrival during the machine's reads wakes it
// once more, which costs a look and nothing else.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include "wake_event.h"
#include "wake_slot.h"

namespace pc {

class FdWatcher {
public:
    // What the descriptor's poll events mean, decided by the backend on the
    // watcher's thread.
    enum class Seen {
        readable,  // read() may have a byte: wake
        lost,      // the line is gone (the backend noted why): wake once, stop watching
        idle,      // nothing to tell (a hang-up that may end): look again a little later
    };
    using Classify = std::function<Seen(short revents)>;

    FdWatcher(int fd, Classify classify);
    ~FdWatcher();  // stops and joins the thread
    FdWatcher(const FdWatcher&) = delete;
    FdWatcher& operator=(const FdWatcher&) = delete;

    // Installs the wake-up; the thread starts with the first one. What is
    // waiting at the descriptor then wakes the new one at once.
    void set_wake(std::function<void()> wake);
    // Whether the thread waits on the descriptor now: a hang-up or an error
    // then ends its wait at once and the backend's classify notes the loss,
    // so that nobody else needs to ask the descriptor.
    bool watching() const { return watching_.load(std::memory_order_acquire); }

    // In place of the thread (never together with a wake-up): waits on the
    // calling thread until `event` is set, at `until`, or, while `reading`,
    // until the descriptor has bytes or is gone, which the backend's
    // classify tells as the thread would. The event must have a descriptor
    // (the machine waits here only then); without one the wait is the
    // event's alone.
    void wait_here(WakeEvent& event, std::chrono::steady_clock::time_point until, bool reading);

    // Arrivals, for the backend's reads. Once the descriptor is watched
    // (by the thread or wait_here()), a read that found it empty need not
    // ask it again until something has arrived, which the watcher notes;
    // the backend notes it too where it saw the descriptor readable itself.
    void note_arrival() const { arrived_.store(true); }
    // Whether a read of the descriptor may find bytes (and so should be
    // made); takes the arrival noted.
    bool may_have_bytes() const { return !watched_.load() || arrived_.exchange(false); }

private:
    void run();
    void report_unwatchable();
    bool pause(std::chrono::milliseconds time);  // false when stopping
    void look_again();  // an event for what the descriptor holds now

    int fd_;
    Classify classify_;
    WakeSlot wake_;
    int stop_read_ = -1;
    int stop_write_ = -1;
    int epoll_ = -1;
    std::mutex start_mutex_;  // set_wake() from two threads starts one thread
    std::atomic<bool> watching_{false};
    std::atomic<bool> watched_{false};
    mutable std::atomic<bool> arrived_{false};
    // wait_here()'s own: the descriptor is gone, or not to be looked at
    // again before this (a hang-up that may end).
    bool gone_ = false;
    std::chrono::steady_clock::time_point idle_until_{};
    std::thread thread_;
};

}  // namespace pc
