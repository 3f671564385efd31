#pragma once
// A descriptor watched on a thread of its own, for backends that have one:
// the thread calls the wake-up when the descriptor may be read or has hung
// up, so that the machine never polls a descriptor itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
        readable,  // read() may have a byte: wake, then wait for a read
        lost,      // the line is gone (the backend noted why): wake once, stop watching
        idle,      // nothing to tell (a hang-up that may end): look again a little later
    };
    using Classify = std::function<Seen(short revents)>;

    FdWatcher(int fd, Classify classify);
    ~FdWatcher();  // stops and joins the thread
    FdWatcher(const FdWatcher&) = delete;
    FdWatcher& operator=(const FdWatcher&) = delete;

    // Installs the wake-up; the thread starts with the first one.
    void set_wake(std::function<void()> wake);
    // The backend's read() tells whether it gave a byte: the thread looks at
    // the descriptor again at once after a byte, within a millisecond after
    // a read that found nothing whole.
    void note_read(bool got_byte);
    // Whether the thread waits on the descriptor now: a hang-up or an error
    // then ends its wait at once and the backend's classify notes the loss,
    // so that nobody else needs to ask the descriptor.
    bool watching() const { return watching_.load(std::memory_order_acquire); }

private:
    void run();
    bool pause(std::chrono::milliseconds time);  // false when stopping

    int fd_;
    Classify classify_;
    WakeSlot wake_;
    int stop_read_ = -1;
    int stop_write_ = -1;
    std::mutex mutex_;
    std::condition_variable read_cv_;
    std::uint64_t reads_ = 0;     // guarded by mutex_
    std::uint64_t installs_ = 0;  // guarded by mutex_
    bool got_byte_ = false;       // guarded by mutex_: a read since the last poll gave a byte
    bool stopping_ = false;
    std::atomic<bool> watching_{false};
    std::thread thread_;
};

}  // namespace pc
