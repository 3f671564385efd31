#include "line_termios.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "fd_watcher.h"
#include "parmrk.h"
#include "restore.h"

namespace pc {

namespace {

// can_write() is false while more than this many bytes wait in the kernel
// for the wire: a device that stopped sending (stuck flow control) then
// looks like a transmitter that never empties.
constexpr int kMaxQueuedOut = 256;
// Bytes read from the device in one call.
constexpr std::size_t kReadChunk = 256;
// Held bytes go to the device this long before the wire would run out of
// bytes to send, and bytes are held only while the wire has more than this
// still to send: less than a character at 9600 baud, so that a frame goes
// to the device as its first byte and then the rest together, and several
// times what the machine thread takes to wake for them.
constexpr std::chrono::microseconds kHoldMargin{500};
// Held bytes a full device refused are tried again after this.
constexpr std::chrono::milliseconds kFullRetry{1};
using Clock = std::chrono::steady_clock;
// How long closing waits for queued bytes to leave: 256 bytes at 2400 baud.
constexpr std::chrono::milliseconds kCloseDrainStep{10};
constexpr int kCloseDrainSteps = 110;

struct Speed {
    std::uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The standard rate nearest to `baud` (the UART's divisor can name rates
// that termios has no constant for).
speed_t speed_code(std::uint32_t baud) {
    const Speed* best = &kSpeeds[0];
    for (const Speed& s : kSpeeds) {
        auto d = [&](const Speed& x) { return x.baud > baud ? x.baud - baud : baud - x.baud; };
        if (d(s) < d(*best)) best = &s;
    }
    return best->code;
}

tcflag_t size_flag(std::uint8_t bits) {
    switch (bits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

bool gone_errno(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EBADF; }

constexpr char kHungUp[] = "the far end hung up";
constexpr char kDeviceError[] = "the device reported an error";

// Closed after the watcher's thread has ended.
struct OwnedFd {
    int fd;
    ~OwnedFd() { ::close(fd); }
};

class TermiosLine final : public Line {
public:
    TermiosLine(int fd, std::string path, const termios& original)
        : owned_{fd}, fd_(fd), path_(std::move(path)), original_(original),
          watcher_(fd, [this](short revents) { return classify(revents); }) {
        int bits = 0;
        has_modem_ = ::ioctl(fd_, TIOCMGET, &bits) == 0;
        serial_icounter_struct ic{};
        has_counters_ = ::ioctl(fd_, TIOCGICOUNT, &ic) == 0;
        if (has_counters_) counters_ = ic;
        // Restore the device even if the process ends without closing it.
        int fd_copy = fd_;
        termios saved = original_;
        restore_id_ = add_restore([fd_copy, saved] { ::tcsetattr(fd_copy, TCSANOW, &saved); });
        configure(LineSettings{});
    }

    ~TermiosLine() override {
        watcher_.set_wake({});
        send_held();
        remove_restore(restore_id_);
        // Let the last bytes reach the wire, but never wait on a device that
        // stopped sending (close() itself would wait up to 30 s for it).
        // (Never flush a pty: that would discard what the far end has not
        // read yet.)
        int queued = 0;
        for (int i = 0; i < kCloseDrainSteps && !lost_.is_lost(); ++i) {
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) break;
            std::this_thread::sleep_for(kCloseDrainStep);
        }
        if (queued > 0) ::tcflush(fd_, TCOFLUSH);
        ::tcsetattr(fd_, TCSANOW, &original_);
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
    }
    TermiosLine(const TermiosLine&) = delete;
    TermiosLine& operator=(const TermiosLine&) = delete;

    void configure(const LineSettings& s) override {
        send_held();
        parity_on_ = s.parity != Parity::none;
        const unsigned bits = 1u + s.data_bits + (parity_on_ ? 1u : 0u) + s.stop_bits;
        char_time_ = std::chrono::nanoseconds(std::chrono::seconds(bits)) / (s.baud > 0 ? s.baud : 1);
        termios t{};
        // Every field set: nothing of the previous program's settings stays.
        // INPCK whatever the parity: the tty layer marks framing errors only
        // with it (an 8N1 line would otherwise pass them as good bytes).
        t.c_iflag = PARMRK | INPCK;
        t.c_oflag = 0;
        t.c_cflag = CREAD | CLOCAL | size_flag(s.data_bits) | (s.stop_bits == 2 ? CSTOPB : 0);
        switch (s.parity) {
            case Parity::none: break;
            case Parity::odd: t.c_cflag |= PARENB | PARODD; break;
            case Parity::even: t.c_cflag |= PARENB; break;
            case Parity::mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
            case Parity::space: t.c_cflag |= PARENB | CMSPAR; break;
        }
        t.c_lflag = 0;
        t.c_line = original_.c_line;
        for (auto& c : t.c_cc) c = _POSIX_VDISABLE;
        // With O_NONBLOCK and VMIN 1 an empty device gives EAGAIN, so that
        // end of file (0) means the device hung up.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        speed_t code = speed_code(s.baud);
        ::cfsetispeed(&t, code);
        ::cfsetospeed(&t, code);
        // A pty ignores what it cannot do (speed, parity); not an error.
        ::tcsetattr(fd_, TCSANOW, &t);
    }

    // The kernel's output queue holds at most what it held when last asked
    // plus what was written since: the kernel is asked again only when
    // that bound passes the limit, for only then could the answer change.
    bool can_write() override {
        if (lost_.is_lost()) return false;
        if (queued_bound_ + static_cast<int>(held_size_) <= kMaxQueuedOut) return true;
        send_held();
        if (held_size_ > 0) return false;  // the device takes nothing now
        pollfd p{fd_, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            classify(p.revents);
            return false;
        }
        if (!(p.revents & POLLOUT)) return false;
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return false;
        queued_bound_ = queued;
        return queued <= kMaxQueuedOut;
    }

    // A byte the device cannot take at once (its buffer full although the
    // queue looked short) is held and goes out first thing later.
    bool write(std::uint8_t byte) override {
        if (lost_.is_lost()) return false;
        const auto now = Clock::now();
        if (held_size_ > 0 || (hold_ && wire_free_ - now > kHoldMargin)) return hold(byte);
        for (;;) {
            ssize_t n = ::write(fd_, &byte, 1);
            if (n == 1) {
                sent(1, now);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                device_full(now);
                return hold(byte);
            }
            if (n < 0 && gone_errno(errno)) note_gone(errno);
            return false;
        }
    }

    void hold_sends(bool on) override {
        if (!on) send_held();
        hold_ = on;
    }

    Clock::time_point send_due() const override {
        return held_size_ > 0 ? std::max(wire_free_ - kHoldMargin, retry_at_) : Clock::time_point::max();
    }

    // A device that cannot take them all keeps the rest held; a lost one
    // drops them, as the wire would.
    void send_held() override {
        std::size_t done = 0;
        while (done < held_size_ && !lost_.is_lost()) {
            const ssize_t n = ::write(fd_, held_.data() + done, held_size_ - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                sent(static_cast<std::size_t>(n), Clock::now());
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                device_full(Clock::now());
                break;
            }
            if (n < 0 && gone_errno(errno)) note_gone(errno);
            done = held_size_;
        }
        if (lost_.is_lost()) done = held_size_;
        std::memmove(held_.data(), held_.data() + done, held_size_ - done);
        held_size_ -= done;
    }

    std::optional<RxByte> read() override {
        std::optional<RxByte> rx;
        // An error mark arrives from the kernel as one piece.
        while (!rx && !lost_.is_lost()) {
            auto b = read_raw();
            if (!b) break;
            if (auto got = marks_.feed(*b))
                rx = with_overrun(RxByte{got->value, got->marked ? error_bits(got->value) : std::uint8_t{0}});
        }
        return rx;
    }

    bool has_read_ahead() override { return rx_pos_ < rx_len_; }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        send_held();
        if (rx_left_.load() > 0) return true;
        if (!lost_.is_lost()) {
            pollfd p{fd_, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, static_cast<int>(timeout.count()));
            } while (r < 0 && errno == EINTR);
            if (r <= 0) return false;
            if (classify(p.revents) == FdWatcher::Seen::readable) {
                watcher_.note_arrival();
                return true;
            }
        }
        // Nothing will come: wait out the time without spinning.
        std::this_thread::sleep_for(timeout);
        return false;
    }

    void set_modem(const ModemOut& out) override {
        if (!has_modem_ || lost_.is_lost()) return;
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return;
        bits = (bits & ~(TIOCM_DTR | TIOCM_RTS)) | (out.dtr ? TIOCM_DTR : 0) | (out.rts ? TIOCM_RTS : 0);
        ::ioctl(fd_, TIOCMSET, &bits);
    }

    std::optional<ModemIn> modem() override {
        if (!has_modem_) return std::nullopt;
        if (lost_.is_lost()) return ModemIn{};
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
            if (gone_errno(errno)) note_gone(errno);
            return ModemIn{};
        }
        return ModemIn{.cts = (bits & TIOCM_CTS) != 0,
                       .dsr = (bits & TIOCM_DSR) != 0,
                       .ri = (bits & TIOCM_RI) != 0,
                       .dcd = (bits & TIOCM_CD) != 0};
    }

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
    std::string name() const override { return path_; }

private:
    bool hold(std::uint8_t byte) {
        if (held_size_ == held_.size()) send_held();
        if (held_size_ == held_.size()) return false;
        held_[held_size_++] = byte;
        return true;
    }

    // The device's buffer is full: ask it again before saying it can take
    // more, and try the held bytes again a little later.
    void device_full(Clock::time_point now) {
        queued_bound_ = kMaxQueuedOut + 1;
        retry_at_ = now + kFullRetry;
    }

    // The bytes written reach the wire one character time after another.
    void sent(std::size_t count, Clock::time_point now) {
        wire_free_ = std::max(wire_free_, now) + char_time_ * static_cast<long>(count);
        queued_bound_ += static_cast<int>(count);
    }

    // The next byte from the device, read in pieces of up to kReadChunk.
    std::optional<std::uint8_t> read_raw() {
        if (rx_pos_ < rx_len_) {
            rx_left_.store(rx_len_ - rx_pos_ - 1);
            return rx_[rx_pos_++];
        }
        // A read that found the device empty is made again only once
        // something has arrived (or the last one filled the piece).
        if (!read_again_ && !watcher_.may_have_bytes()) return std::nullopt;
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
                note_overrun();
                // The far end speaks: in the half-duplex dialogues on these
                // lines it has had what was sent to it, so the wire is taken
                // to be idle (a wrong guess only sends the next bytes
                // singly, never later).
                if (held_size_ == 0) wire_free_ = std::min(wire_free_, Clock::now());
                return rx_[0];
            }
            rx_left_.store(0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                // End of file: the device hung up (a pty whose master closed).
                lost_.set(LineLoss::hung_up, kHungUp);
            } else if (errno == EAGAIN) {
                // Hung up and nothing left to read, whatever the count of
                // waiting bytes still says.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) lost_.set(LineLoss::hung_up, kHungUp);
            } else if (gone_errno(errno)) {
                // A pulled adapter or a pty whose master closed: EIO or ENXIO.
                note_gone(errno);
            }
            return std::nullopt;
        }
    }

    void check_now() const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) classify(p.revents);
    }

    // An error that means the device is gone: a hang-up when the descriptor
    // says so, else the system's words for the error.
    void note_gone(int e) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            const FdWatcher::Seen seen = classify(p.revents);
            if (seen == FdWatcher::Seen::lost) return;
            if (seen == FdWatcher::Seen::readable) return;  // what is left is read first
        }
        lost_.set(LineLoss::vanished, std::strerror(e));
    }

    // What the descriptor's events mean; notes the loss. A hung-up device
    // still gives what it received before; it is lost once that is read.
    FdWatcher::Seen classify(short revents) const {
        if (lost_.is_lost()) return FdWatcher::Seen::lost;
        if (revents & POLLNVAL) {
            lost_.set(LineLoss::failed, std::strerror(EBADF));
            return FdWatcher::Seen::lost;
        }
        if (revents & (POLLHUP | POLLERR)) {
            int waiting = 0;
            if (rx_left_.load() > 0) return FdWatcher::Seen::readable;
            if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return FdWatcher::Seen::readable;
            if (rx_left_.load() > 0) return FdWatcher::Seen::readable;
            if (revents & POLLHUP) lost_.set(LineLoss::hung_up, kHungUp);
            else lost_.set(LineLoss::failed, kDeviceError);
            return FdWatcher::Seen::lost;
        }
        return (revents & POLLIN) ? FdWatcher::Seen::readable : FdWatcher::Seen::idle;
    }

    // The kernel marks parity and framing errors the same way; the error
    // counters (where the driver keeps them) tell which one it was.
    std::uint8_t error_bits(std::uint8_t value) {
        std::optional<ErrorCounts> moved;
        serial_icounter_struct ic{};
        if (has_counters_ && ::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            moved = ErrorCounts{ic.frame != counters_.frame, ic.parity != counters_.parity, ic.brk != counters_.brk};
            counters_.frame = ic.frame;
            counters_.parity = ic.parity;
            counters_.brk = ic.brk;
        }
        return marked_error_bits(value, parity_on_, moved);
    }

    // Bytes lost in the device or the kernel before the piece just read:
    // the next byte given carries the overrun.
    void note_overrun() {
        if (!has_counters_) return;
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return;
        if (ic.overrun != counters_.overrun || ic.buf_overrun != counters_.buf_overrun) overrun_ = true;
        counters_.overrun = ic.overrun;
        counters_.buf_overrun = ic.buf_overrun;
    }

    RxByte with_overrun(RxByte rx) {
        if (overrun_) rx.errors |= kRxOverrun;
        overrun_ = false;
        return rx;
    }

    OwnedFd owned_;
    int fd_;
    std::string path_;
    termios original_;
    int restore_id_ = -1;
    bool has_modem_ = false;
    bool has_counters_ = false;
    serial_icounter_struct counters_{};
    bool parity_on_ = false;
    mutable LostState lost_;  // noted wherever the loss is seen, lost() included
    ParmrkDecoder marks_;
    std::array<std::uint8_t, kReadChunk> rx_{};  // read from the device, not yet given
    std::size_t rx_pos_ = 0;
    std::size_t rx_len_ = 0;
    // What rx_ still holds, for the watcher's thread (kReading while a read
    // is under way).
    static constexpr std::size_t kReading = ~std::size_t{0};
    std::atomic<std::size_t> rx_left_{0};
    bool read_again_ = true;  // the device may hold more than the last read took
    bool overrun_ = false;
    // Sending: what the kernel may hold at most, the bytes held back, and
    // when the wire will have sent everything handed to the kernel.
    int queued_bound_ = kMaxQueuedOut + 1;  // unknown: ask first
    std::array<std::uint8_t, kMaxQueuedOut> held_{};
    std::size_t held_size_ = 0;
    bool hold_ = false;
    std::chrono::nanoseconds char_time_{std::chrono::seconds(10) / 9600};
    Clock::time_point wire_free_{};
    Clock::time_point retry_at_{};
    FdWatcher watcher_;  // last: its thread uses the members above
};

std::string describe(int e) {
    switch (e) {
        case EBUSY:
        case EWOULDBLOCK: return "in use by another program";
        case ENOTTY: return "not a serial device";
        default: return std::strerror(e);
    }
}

}  // namespace

std::unique_ptr<Line> open_serial_device(const std::string& path, std::string& reason) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = describe(errno);
        return nullptr;
    }
    auto fail = [&](int e) {
        reason = describe(e);
        ::close(fd);
        return nullptr;
    };
    if (!::isatty(fd)) return fail(ENOTTY);
    // TIOCEXCL keeps other programs from opening the device, but not root;
    // the lock is what another copy of the driver honours in any case.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    termios original{};
    if (::tcgetattr(fd, &original) != 0) return fail(errno);
    ::ioctl(fd, TIOCEXCL);
    return std::make_unique<TermiosLine>(fd, path, original);
}

}  // namespace pc
