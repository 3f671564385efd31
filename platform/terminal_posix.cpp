/*
 * Opens the controlling terminal once, switches it to single-key input on request and puts the
 * saved modes back. Without a usable terminal fd_ stays -1 and the operations do nothing. Entering
 * key mode registers restore() as an exit hook, and restore() withdraws that hook again, so either
 * path may come first.
 */
#include "terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "restore.h"

namespace pc::detail {

namespace {
constexpr const char* kTerminalPath = "/dev/tty";
constexpr int kWriteWaitMs = 200;
}  // namespace

Terminal& Terminal::instance() {
    static Terminal terminal;
    return terminal;
}

Terminal::Terminal() {
    const int fd = ::open(kTerminalPath, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    if (!isatty(fd) || tcgetpgrp(fd) != getpgrp()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

Terminal::~Terminal() {
    // The modes must go back while the descriptor is still open.
    restore();
    if (fd_ >= 0) ::close(fd_);
}

void Terminal::enter_key_mode() {
    if (fd_ < 0) return;
    std::lock_guard lock(mutex_);
    if (key_mode_) return;
    termios modes{};
    if (tcgetattr(fd_, &modes) != 0) return;
    // Saved before any change, and only when not already in key mode, so a second call cannot
    // overwrite the original modes with the key modes.
    saved_ = modes;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter is 13
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &modes) != 0) return;
    key_mode_ = true;
    restore_id_ = pc::add_restore([this] { restore(); });
}

void Terminal::restore() {
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!key_mode_) return;
        // Keys typed but never read belong to the run, not to the shell
        // that gets the terminal back.
        tcflush(fd_, TCIFLUSH);
        tcsetattr(fd_, TCSANOW, &saved_);
        key_mode_ = false;
        id = restore_id_;
        restore_id_ = 0;
    }
    // Called after mutex_ is released, so this path does not hold both locks. When the registry
    // itself runs the hook, the id is already gone and this does nothing.
    pc::remove_restore(id);
}

void Terminal::write_all(const char* data, std::size_t size) {
    if (fd_ < 0) return;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            // The wait applies to each stall, not to the whole write: any progress gives the next
            // stall a fresh 200 ms.
            if (::poll(&p, 1, kWriteWaitMs) > 0) continue;
        }
        return;  // a stopped or vanished terminal: drop the rest
    }
}

}  // namespace pc::detail
