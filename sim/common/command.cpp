#include "command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "line/line_fd.h"
#include "line/open_line.h"

namespace sim {
namespace {

int usage(const std::string& name) {
    std::fprintf(stderr, "usage: %s DEVICE [MEMORYFILE]\n       %s --pty [MEMORYFILE]\n", name.c_str(),
                 name.c_str());
    return 2;
}

// A slave end held open by the command itself.
class SlaveHold {
public:
    SlaveHold() = default;
    explicit SlaveHold(int fd) : fd_(fd) {}
    SlaveHold(const SlaveHold&) = delete;
    SlaveHold& operator=(const SlaveHold&) = delete;
    SlaveHold& operator=(SlaveHold&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~SlaveHold() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// A new pty: the master as the register's line, the slave's path printed.
std::unique_ptr<pc::Line> open_pty(const CommandOptions& options, SlaveHold& hold) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "%s: cannot create a pty: %s\n", options.name.c_str(), std::strerror(errno));
        if (master >= 0) ::close(master);
        return nullptr;
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) {
        std::fprintf(stderr, "%s: cannot name the pty: %s\n", options.name.c_str(), std::strerror(errno));
        ::close(master);
        return nullptr;
    }
    const std::string slave = name;
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        if (options.slave == PtySlave::kept_open) {
            termios t{};
            if (::tcgetattr(fd, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(fd, TCSANOW, &t);
            }
            hold = SlaveHold(fd);
        } else {
            ::close(fd);
        }
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    // Each run of a driver opens and closes the slave: a hang-up between
    // runs is no loss.
    return pc::make_fd_line(master, slave, pc::FdHangUp::may_end);
}

}  // namespace

int run_register_command(int argc, char** argv, const CommandOptions& options, const RegisterMaker& make) {
    if (argc < 2 || argc > 3) return usage(options.name);
    const std::string target = argv[1];
    const std::string memory = argc == 3 ? argv[2] : "";

    // The end signals are taken by sigwait() below, the command's only
    // signal waiter; blocked before the register's thread starts, so that it
    // inherits the mask. Returning from here runs the restore hooks (a
    // device's settings) at exit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    SlaveHold hold;
    std::unique_ptr<pc::Line> line;
    if (target == "--pty") {
        line = open_pty(options, hold);
        if (!line) return 1;
    } else {
        std::string reason;
        line = pc::open_line(target, reason);
        if (!line) {
            std::fprintf(stderr, "%s: cannot open %s: %s\n", options.name.c_str(), target.c_str(), reason.c_str());
            return 1;
        }
    }

    const std::unique_ptr<Peer> reg = make(std::move(line), memory);
    reg->start();
    int sig = 0;
    sigwait(&signals, &sig);
    reg->stop();
    return 0;
}

}  // namespace sim
