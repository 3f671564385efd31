#include "fd_watcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "poll_time.h"

namespace pc {

namespace {
// A descriptor that said readable while it had also hung up is looked at
// again this soon: no arrival will tell of the hang-up once the bytes left
// before it have been read.
constexpr std::chrono::milliseconds kRecheck{1};
// A hang-up that may end (a pty master waiting for its slave to be opened).
constexpr std::chrono::milliseconds kIdleRecheck{10};
// The descriptor's events: each arrival, a hang-up and an error (the last
// two are always reported).
constexpr std::uint32_t kArrivals = EPOLLIN | EPOLLET;
constexpr int kEvents = 2;  // the descriptor and the stop pipe
}  // namespace

FdWatcher::FdWatcher(int fd, Classify classify) : fd_(fd), classify_(std::move(classify)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop_read_ = fds[0];
        stop_write_ = fds[1];
    }
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ >= 0 && stop_read_ >= 0) {
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.fd = stop_read_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_read_, &stop);
    }
}

FdWatcher::~FdWatcher() {
    if (stop_write_ >= 0) {
        const char byte = 1;
        (void)!::write(stop_write_, &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (epoll_ >= 0) ::close(epoll_);
    if (stop_read_ >= 0) ::close(stop_read_);
    if (stop_write_ >= 0) ::close(stop_write_);
}

void FdWatcher::set_wake(std::function<void()> wake) {
    const bool start = static_cast<bool>(wake);
    wake_.set(std::move(wake));
    if (!start) return;
    std::lock_guard lock(start_mutex_);
    if (thread_.joinable()) {
        look_again();
        return;
    }
    if (stop_read_ < 0 || epoll_ < 0) return;
    // Added before the thread starts: what is waiting now is an event.
    epoll_event arrivals{};
    arrivals.events = kArrivals;
    arrivals.data.fd = fd_;
    const bool added = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &arrivals) == 0;
    thread_ = std::thread([this, added] { added ? run() : report_unwatchable(); });
}

void FdWatcher::look_again() {
    epoll_event arrivals{};
    arrivals.events = kArrivals;
    arrivals.data.fd = fd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &arrivals);
}

bool FdWatcher::pause(std::chrono::milliseconds time) {
    pollfd p{stop_read_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(time.count()));
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

// A descriptor epoll refused (a closed one): asked once, and what it says
// goes to classify.
void FdWatcher::report_unwatchable() {
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (classify_(p.revents != 0 ? p.revents : static_cast<short>(POLLNVAL)) != Seen::idle) wake_.call();
    pause(std::chrono::milliseconds(-1));  // until stopped
}

void FdWatcher::run() {
    watched_.store(true);
    for (;;) {
        epoll_event events[kEvents];
        watching_.store(true, std::memory_order_release);
        const int n = ::epoll_wait(epoll_, events, kEvents, -1);
        watching_.store(false, std::memory_order_release);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        short revents = 0;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == stop_read_) return;
            revents = static_cast<short>(events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP));
        }
        if (revents == 0) continue;
        switch (classify_(revents)) {
        case Seen::lost:
            wake_.call();
            pause(std::chrono::milliseconds(-1));  // until stopped
            return;
        case Seen::idle:
            if (!pause(kIdleRecheck)) return;
            look_again();
            continue;
        case Seen::readable:
            note_arrival();
            break;
        }
        wake_.call();
        // Bytes the far end left before it hung up: once they are read no
        // arrival tells of the hang-up, so the descriptor is asked again.
        if (revents & (EPOLLHUP | EPOLLERR)) {
            if (!pause(kRecheck)) return;
            look_again();
        }
    }
}

// The descriptor is level-triggered here: it is looked at only while the
// caller can take a byte, so a byte left unread never ends a wait again.
void FdWatcher::wait_here(WakeEvent& event, std::chrono::steady_clock::time_point until, bool reading) {
    using Clock = std::chrono::steady_clock;
    watched_.store(true);
    const auto now = Clock::now();
    const bool look = reading && !gone_;
    const bool with_line = look && now >= idle_until_;
    if (look && !with_line) until = std::min(until, idle_until_);
    if (event.descriptor() < 0) {  // an event without one is not waited on with the line
        event.wait_until(until);
        return;
    }
    if (!event.begin_sleep()) return;
    pollfd fds[kEvents] = {{event.descriptor(), POLLIN, 0}, {fd_, POLLIN, 0}};
    const timespec left = poll_timeout(until - now);
    if (with_line) watching_.store(true, std::memory_order_release);
    const int ready = ::ppoll(fds, with_line ? kEvents : 1, &left, nullptr);
    if (with_line) watching_.store(false, std::memory_order_release);
    event.end_sleep(ready > 0 && (fds[0].revents & POLLIN) != 0);
    if (ready <= 0 || !with_line || fds[1].revents == 0) return;
    switch (classify_(fds[1].revents)) {
    case Seen::readable: note_arrival(); break;
    case Seen::lost: gone_ = true; break;
    case Seen::idle: idle_until_ = Clock::now() + kIdleRecheck; break;
    }
}

}  // namespace pc
