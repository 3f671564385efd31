#pragma once
// A descriptor watched on a thread of its own, for backends that have one:
// the thread calls the wake-up when bytes have come to the descriptor or it
// has hung up, so that the machine never polls a descriptor itself.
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
    std::thread thread_;
};

}  // namespace pc
