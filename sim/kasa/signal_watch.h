#pragma once
// The end of the command by the system's own request: SIGINT, SIGTERM and
// SIGHUP on a POSIX system; Ctrl+C, Ctrl+Break, a closed console window, a
// log-off or a shutdown on Windows (as the signal the same act gives on
// Linux, so that the exit status is the same). A file per OS
// (signal_watch_posix.cpp, signal_watch_win32.cpp); made before any other
// thread starts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace sim::kasa {

class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    const std::atomic<bool>& stop() const { return stop_; }
    // The signal's number (Linux's numbering); 0 when none came.
    int signal() const { return signal_.load(); }
    // Waits until a signal came or `done` holds, looking at `done` every
    // `slice`.
    template <class Done>
    void wait(Done done, std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        while (!stop_.load() && !done()) woken_.wait_for(lock, slice);
    }

private:
    // From the system's side: the first request ends the command.
    void raise(int sig) {
        {
            std::lock_guard lock(mutex_);
            if (!stop_.load()) signal_.store(sig);
            stop_.store(true);
        }
        woken_.notify_all();
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> signal_{0};
    std::mutex mutex_;
    std::condition_variable woken_;
    struct Os;
    std::unique_ptr<Os> os_;
};

}  // namespace sim::kasa
