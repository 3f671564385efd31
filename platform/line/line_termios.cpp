#include "line_termios.h"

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
        parity_on_ = s.parity != Parity::none;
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

    bool can_write() override {
        if (lost_.is_lost()) return false;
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
        if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > kMaxQueuedOut) return false;
        return true;
    }

    bool write(std::uint8_t byte) override {
        if (lost_.is_lost()) return false;
        for (;;) {
            ssize_t n = ::write(fd_, &byte, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && gone_errno(errno)) note_gone(errno);
            return false;
        }
    }

    std::optional<RxByte> read() override {
        std::optional<RxByte> rx;
        // Bytes are taken one at a time so that the descriptor stays true to
        // what is waiting; an error mark arrives from the kernel as one piece.
        while (!rx && !lost_.is_lost()) {
            auto b = read_raw();
            if (!b) break;
            if (auto got = marks_.feed(*b))
                rx = with_overrun(RxByte{got->value, got->marked ? error_bits(got->value) : std::uint8_t{0}});
        }
        watcher_.note_read(rx.has_value());
        return rx;
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        if (!lost_.is_lost()) {
            pollfd p{fd_, POLLIN, 0};
            int r;
            do {
                r = ::poll(&p, 1, static_cast<int>(timeout.count()));
            } while (r < 0 && errno == EINTR);
            if (r <= 0) return false;
            if (classify(p.revents) == FdWatcher::Seen::readable) return true;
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
    LineLost lost() const override {
        if (!lost_.is_lost()) check_now();
        return lost_.get();
    }
    std::string name() const override { return path_; }

private:
    std::optional<std::uint8_t> read_raw() {
        std::uint8_t b = 0;
        for (;;) {
            ssize_t n = ::read(fd_, &b, 1);
            if (n == 1) return b;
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
            if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return FdWatcher::Seen::readable;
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

    // Bytes lost in the device or the kernel since the last look.
    RxByte with_overrun(RxByte rx) {
        if (!has_counters_) return rx;
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return rx;
        if (ic.overrun != counters_.overrun || ic.buf_overrun != counters_.buf_overrun) rx.errors |= kRxOverrun;
        counters_.overrun = ic.overrun;
        counters_.buf_overrun = ic.buf_overrun;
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
