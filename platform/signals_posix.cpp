#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "dos.h"
#include "dos_internal.h"
#include "restore.h"
#include "signals_internal.h"

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How long a requested end may wait for the main path to reach a wait.
constexpr auto kGraceTime = std::chrono::seconds(2);
constexpr int kExitBySignal = 128;

sigset_t end_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals) sigaddset(&set, sig);
    return set;
}

// A forked child has no signal thread: give it the usual dispositions back
// (a program it executes blocks them again if it is one of ours).
void unblock_in_child() {
    const sigset_t set = end_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
}

// Before any other static initialiser can start a thread, so that every
// thread of the process inherits the mask.
__attribute__((constructor(101))) void block_end_signals() {
    const sigset_t set = end_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, unblock_in_child);
    // A write to a pipe nobody reads (a host that closed standard error)
    // fails like any other write instead of ending the run out of order.
    std::signal(SIGPIPE, SIG_IGN);
    // A write past a file-size limit likewise fails (EFBIG) and takes the
    // write-failure path instead of killing the run with nothing restored.
    std::signal(SIGXFSZ, SIG_IGN);
}

struct SignalState {
    std::atomic<int> requested{0};  // the first signal, 0 before it
    std::atomic<bool> thrown{false};
    int wake_read = -1;
    int wake_write = -1;
    std::once_flag started;
};

SignalState& state() {
    static SignalState s;
    return s;
}

[[noreturn]] void end_process(int sig) {
    pc::run_restores();
    _exit(kExitBySignal + sig);
}

void note_request(SignalState& s, int sig) {
    s.requested.store(sig);
    const char byte = 1;
    while (::write(s.wake_write, &byte, 1) < 0 && errno == EINTR) {
    }
}

timespec to_timespec(std::chrono::steady_clock::duration d) {
    using namespace std::chrono;
    if (d < d.zero()) d = d.zero();
    const auto secs = duration_cast<seconds>(d);
    return {static_cast<std::time_t>(secs.count()),
            static_cast<long>(duration_cast<nanoseconds>(d - secs).count())};
}

void signal_loop() {
    SignalState& s = state();
    const sigset_t set = end_signals();
    int first = 0;
    auto deadline = std::chrono::steady_clock::time_point{};
    for (;;) {
        int sig = 0;
        if (first == 0 || s.thrown.load()) {
            if (sigwait(&set, &sig) != 0) continue;
        } else {
            const timespec left = to_timespec(deadline - std::chrono::steady_clock::now());
            sig = sigtimedwait(&set, nullptr, &left);
            if (sig < 0) {
                if (errno == EAGAIN && !s.thrown.load()) end_process(first);
                continue;
            }
        }
        if (first != 0) end_process(sig);  // the second one
        first = sig;
        deadline = std::chrono::steady_clock::now() + kGraceTime;
        note_request(s, sig);
    }
}

// Every program that uses the file handles gets the signal path.
const bool kSignalThreadStarted = (dos::detail::start_signal_thread(), true);

}  // namespace

namespace dos::detail {

void start_signal_thread() {
    SignalState& s = state();
    std::call_once(s.started, [&s] {
        int fds[2];
        if (::pipe(fds) != 0) return;  // no wake-up; the grace time still ends the run
        for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        s.wake_read = fds[0];
        s.wake_write = fds[1];
        std::thread(signal_loop).detach();
    });
}

int interrupt_wake_fd() {
    start_signal_thread();
    SignalState& s = state();
    return s.thrown.load() ? -1 : s.wake_read;
}

void check_interrupt() {
    SignalState& s = state();
    const int sig = s.requested.load();
    if (sig != 0 && !s.thrown.exchange(true)) throw dos::Interrupted(sig);
}

}  // namespace dos::detail

namespace dos {

bool interrupt_requested() { return state().requested.load() != 0; }

}  // namespace dos
