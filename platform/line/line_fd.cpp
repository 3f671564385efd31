#include "line_fd.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "fd_watcher.h"

namespace pc {

namespace {

constexpr char kHungUp[] = "the far end hung up";
// Bytes read from the descriptor in one call.
constexpr std::size_t kReadChunk = 256;
// How long a write waits for room in a full descriptor.
constexpr int kFullWaitMs = 1000;
// Bytes kept for one write while sends are held.
constexpr std::size_t kHoldChunk = 512;

// Closed after the watcher's thread has ended.
struct OwnedFd {
    int fd;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// A descriptor that carries bytes and nothing else: settings and modem
// lines are ignored. A descriptor whose other side is gone (a pty master
// after the slave closed: a hang-up, then EIO) neither takes nor delivers a
// byte; with FdHangUp::loses_line it is then lost.
class FdLine final : public Line {
public:
    FdLine(int fd, std::string name, FdHangUp hang_up)
        : owned_{fd}, fd_(fd), name_(std::move(name)), hang_up_(hang_up),
          watcher_(fd, [this](short revents) { return classify(revents); }) {
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        int fdflags = ::fcntl(fd_, F_GETFD);
        if (fdflags >= 0) ::fcntl(fd_, F_SETFD, fdflags | FD_CLOEXEC);
    }
    ~FdLine() override = default;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    void configure(const LineSettings&) override {}

    // No system call: a full descriptor makes write() wait for room.
    bool can_write() override { return !lost_.is_lost(); }

    bool write(std::uint8_t byte) override {
        if (lost_.is_lost()) return false;
        if (hold_) {
            if (held_size_ == held_.size() && !send_held_now()) return false;
            held_[held_size_++] = byte;
            return true;
        }
        return write_all(&byte, 1);
    }

    // A descriptor has no wire to pace: held bytes wait only for send_held(),
    // which the holder calls when its piece is complete.
    void hold_sends(bool on) override {
        if (!on) send_held();
        hold_ = on;
    }
    std::chrono::steady_clock::time_point send_due() const override {
        return held_size_ > 0 ? std::chrono::steady_clock::time_point::min()
                              : std::chrono::steady_clock::time_point::max();
    }
    void send_held() override { send_held_now(); }

    // Read in pieces; what a piece brought is given a byte at a time.
    std::optional<RxByte> read() override {
        send_held_now();
        std::optional<RxByte> got;
        if (rx_pos_ < rx_len_) {
            got = RxByte{rx_[rx_pos_++], 0};
            rx_left_.store(rx_len_ - rx_pos_);
        } else if (!lost_.is_lost() && (read_again_ || watcher_.may_have_bytes())) {
            // (A read that found the descriptor empty is made again only once
            // something has arrived, or the last one filled the piece.)
            read_again_ = false;
            for (;;) {
                // While the bytes move from the kernel to here, neither place
                // may look empty to the watcher.
                rx_left_.store(kReading);
                ssize_t n = ::read(fd_, rx_.data(), rx_.size());
                if (n > 0) {
                    rx_len_ = static_cast<std::size_t>(n);
                    rx_pos_ = 1;
                    rx_left_.store(rx_len_ - 1);
                    read_again_ = rx_len_ == rx_.size();
                    got = RxByte{rx_[0], 0};
                    break;
                }
                rx_left_.store(0);
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || errno == EIO) check_now();  // the other side is gone
                break;
            }
        }
        return got;
    }

    bool has_read_ahead() override { return rx_pos_ < rx_len_; }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        send_held_now();
        if (rx_left_.load() > 0) return true;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (lost_.is_lost()) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) left = std::chrono::milliseconds(0);
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            if (classify(p.revents) == FdWatcher::Seen::readable) {
                watcher_.note_arrival();
                return true;
            }
            break;
        }
        // Nothing will come (or not before the far end returns): wait out
        // the time without spinning.
        auto left = deadline - std::chrono::steady_clock::now();
        if (left > left.zero())
            ::poll(nullptr, 0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        return false;
    }

    void set_modem(const ModemOut&) override {}
    std::optional<ModemIn> modem() override { return std::nullopt; }
    void set_wake(std::function<void()> wake) override { watcher_.set_wake(std::move(wake)); }
    bool can_wait_here() const override { return true; }
    void wait_here(WakeEvent& event, std::chrono::steady_clock::time_point until, bool reading) override {
        watcher_.wait_here(event, until, reading);
    }
    // The descriptor is asked only while nobody waits on it (the machine
    // thread in wait_here(), or the watcher's thread, which waits for a
    // read of what it saw or has not started): while one waits, a loss
    // ends its wait and is noted at once.
    LineLost lost() const override {
        if (!lost_.is_lost() && !watcher_.watching()) check_now();
        return lost_.get();
    }
    std::string name() const override { return name_; }

    bool hung_up() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
    }

private:
    // Writes everything, waiting for room in a full descriptor; false when
    // it cannot (the far end gone, or no room within kFullWaitMs).
    bool write_all(const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, kFullWaitMs) > 0 && (p.revents & POLLOUT)) continue;
                if (p.revents) classify(p.revents);
                return false;
            }
            if (n < 0 && errno == EIO) check_now();
            return false;
        }
        return true;
    }

    // Held bytes that cannot go are dropped, as a lost wire drops them.
    bool send_held_now() {
        if (held_size_ == 0) return true;
        const bool ok = !lost_.is_lost() && write_all(held_.data(), held_size_);
        held_size_ = 0;
        return ok;
    }

    void check_now() const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) classify(p.revents);
    }

    // What the descriptor's events mean; notes the loss.
    FdWatcher::Seen classify(short revents) const {
        if (lost_.is_lost()) return FdWatcher::Seen::lost;
        if (revents & POLLNVAL) {
            lost_.set(LineLoss::failed, std::strerror(EBADF));
            return FdWatcher::Seen::lost;
        }
        if (revents & (POLLHUP | POLLERR)) {
            // What the other side left is still readable.
            int waiting = 0;
            if (rx_left_.load() > 0) return FdWatcher::Seen::readable;
            if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return FdWatcher::Seen::readable;
            if (rx_left_.load() > 0) return FdWatcher::Seen::readable;
            if (hang_up_ == FdHangUp::may_end) return FdWatcher::Seen::idle;
            lost_.set(LineLoss::hung_up, kHungUp);
            return FdWatcher::Seen::lost;
        }
        return (revents & POLLIN) ? FdWatcher::Seen::readable : FdWatcher::Seen::idle;
    }

    OwnedFd owned_;
    int fd_;
    std::string name_;
    FdHangUp hang_up_;
    mutable LostState lost_;  // noted wherever the loss is seen, lost() included
    std::array<std::uint8_t, kReadChunk> rx_{};  // read, not yet given
    std::array<std::uint8_t, kHoldChunk> held_{};  // written while held, not yet sent
    std::size_t held_size_ = 0;
    bool hold_ = false;
    std::size_t rx_pos_ = 0;
    std::size_t rx_len_ = 0;
    // What rx_ still holds, for the watcher's thread (kReading while a read
    // is under way).
    static constexpr std::size_t kReading = ~std::size_t{0};
    std::atomic<std::size_t> rx_left_{0};
    bool read_again_ = true;  // the descriptor may hold more than the last read took
    FdWatcher watcher_;  // last: its thread uses the members above
};

}  // namespace

std::unique_ptr<Line> make_fd_line(int fd, std::string name, FdHangUp hang_up) {
    return std::make_unique<FdLine>(fd, std::move(name), hang_up);
}

bool fd_line_hung_up(Line& line) {
    auto* fd_line = dynamic_cast<FdLine*>(&line);
    return fd_line != nullptr && fd_line->hung_up();
}

}  // namespace pc
