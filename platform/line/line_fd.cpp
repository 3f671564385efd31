#include "line_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pc {

namespace {

// A descriptor that carries bytes and nothing else: settings and modem
// lines are ignored. A descriptor whose other side is gone (a pty master
// after the slave closed: EIO) neither takes nor delivers a byte.
class FdLine final : public Line {
public:
    FdLine(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        int fdflags = ::fcntl(fd_, F_GETFD);
        if (fdflags >= 0) ::fcntl(fd_, F_SETFD, fdflags | FD_CLOEXEC);
    }
    ~FdLine() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    void configure(const LineSettings&) override {}

    bool can_write() override {
        pollfd p{fd_, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, 0);
        } while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLNVAL));
    }

    bool write(std::uint8_t byte) override {
        for (;;) {
            ssize_t n = ::write(fd_, &byte, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    // One byte per call, nothing buffered here, so poll_fd() tells the
    // whole truth.
    std::optional<RxByte> read() override {
        std::uint8_t byte = 0;
        for (;;) {
            ssize_t n = ::read(fd_, &byte, 1);
            if (n == 1) return RxByte{byte, 0};
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;  // nothing waiting, or the other side is gone
        }
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) left = std::chrono::milliseconds(0);
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            if ((p.revents & POLLIN) && !(p.revents & POLLHUP)) return true;
            if (p.revents & POLLHUP) {
                // The other side is gone; what it left is still readable.
                int waiting = 0;
                if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return true;
            }
            // Hang-up without data: nothing will ever come; wait out the time
            // without spinning.
            if (left.count() > 0) {
                ::poll(nullptr, 0, static_cast<int>(left.count()));
            }
            return false;
        }
    }

    void set_modem(const ModemOut&) override {}
    std::optional<ModemIn> modem() override { return std::nullopt; }
    int poll_fd() const override { return fd_; }
    std::string name() const override { return name_; }

private:
    int fd_;
    std::string name_;
};

}  // namespace

std::unique_ptr<Line> make_fd_line(int fd, std::string name) {
    return std::make_unique<FdLine>(fd, std::move(name));
}

}  // namespace pc
