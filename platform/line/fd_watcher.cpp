#include "fd_watcher.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pc {

namespace {
// A descriptor that woke the thread twice in a row for reads that found no
// whole byte (half of an error mark) is looked at again this soon.
constexpr std::chrono::milliseconds kRecheck{1};
// A hang-up that may end (a pty master waiting for its slave to be opened).
constexpr std::chrono::milliseconds kIdleRecheck{10};
}  // namespace

FdWatcher::FdWatcher(int fd, Classify classify) : fd_(fd), classify_(std::move(classify)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop_read_ = fds[0];
        stop_write_ = fds[1];
    }
}

FdWatcher::~FdWatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    read_cv_.notify_all();
    if (stop_write_ >= 0) {
        const char byte = 1;
        (void)!::write(stop_write_, &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (stop_read_ >= 0) ::close(stop_read_);
    if (stop_write_ >= 0) ::close(stop_write_);
}

void FdWatcher::set_wake(std::function<void()> wake) {
    const bool start = static_cast<bool>(wake);
    wake_.set(std::move(wake));
    {
        std::lock_guard lock(mutex_);
        ++installs_;
        if (start && !thread_.joinable() && stop_read_ >= 0) thread_ = std::thread([this] { run(); });
    }
    read_cv_.notify_all();
}

void FdWatcher::note_read(bool got_byte) {
    {
        std::lock_guard lock(mutex_);
        ++reads_;
        got_byte_ = got_byte_ || got_byte;
    }
    read_cv_.notify_all();
}

bool FdWatcher::pause(std::chrono::milliseconds time) {
    pollfd p{stop_read_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(time.count()));
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

void FdWatcher::run() {
    bool empty_before = false;
    for (;;) {
        std::uint64_t reads, installs;
        {
            // Taken before the poll: a read between the poll and the wait
            // below then counts, and the descriptor is looked at again.
            std::lock_guard lock(mutex_);
            reads = reads_;
            installs = installs_;
            got_byte_ = false;
        }
        pollfd fds[2] = {{stop_read_, POLLIN, 0}, {fd_, POLLIN, 0}};
        watching_.store(true, std::memory_order_release);
        const int r = ::poll(fds, 2, -1);
        watching_.store(false, std::memory_order_release);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        switch (classify_(fds[1].revents)) {
        case Seen::lost:
            wake_.call();
            pause(std::chrono::milliseconds(-1));  // until stopped
            return;
        case Seen::idle:
            if (!pause(kIdleRecheck)) return;
            continue;
        case Seen::readable:
            break;
        }
        wake_.call();
        std::unique_lock lock(mutex_);
        read_cv_.wait(lock, [&] { return stopping_ || reads_ != reads || installs_ != installs; });
        if (stopping_) return;
        // Reads since the poll that found nothing at all: the descriptor
        // said readable without a whole byte (half of an error mark).
        const bool empty = reads_ != reads && !got_byte_;
        lock.unlock();
        // The descriptor is looked at again at once (a byte that comes now
        // is seen now), and only after a second such wake in a row a little
        // later, so that it never spins. A wake whose reads gave bytes is
        // no such wake, whatever empty reads followed them.
        if (empty && empty_before && !pause(kRecheck)) return;
        empty_before = empty;
    }
}

}  // namespace pc
