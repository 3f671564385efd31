// The end signals, taken by a thread of their own with sigwait(); blocked
// before any other thread starts, so that every thread inherits the mask.
#include "signal_watch.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace sim::kasa {

struct SignalWatch::Os {
    sigset_t set{};
    std::thread thread;
};

SignalWatch::SignalWatch() : os_(std::make_unique<Os>()) {
    sigemptyset(&os_->set);
    sigaddset(&os_->set, SIGINT);
    sigaddset(&os_->set, SIGTERM);
    sigaddset(&os_->set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &os_->set, nullptr);
    os_->thread = std::thread([this] {
        int sig = 0;
        sigwait(&os_->set, &sig);
        raise(sig);
    });
}

SignalWatch::~SignalWatch() {
    // Ending without a signal: wake the waiter with one of its own.
    // The signals stay blocked: the process is ending.
    if (!stop_.load()) pthread_kill(os_->thread.native_handle(), SIGTERM);
    os_->thread.join();
}

}  // namespace sim::kasa
