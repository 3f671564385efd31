// sim-prokea: a simulated ADAX-FASY register on a serial device or a pty.
//   sim-prokea DEVICE [MEMORYFILE]
//   sim-prokea --pty [MEMORYFILE]   (prints the pty's slave path)
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "line/line_fd.h"
#include "line/line_termios.h"
#include "prokea_register.h"

namespace {

int usage() {
    std::fputs("usage: sim-prokea DEVICE [MEMORYFILE]\n"
               "       sim-prokea --pty [MEMORYFILE]\n", stderr);
    return 2;
}

std::unique_ptr<pc::Line> open_pty(std::string& slave) {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        std::fprintf(stderr, "sim-prokea: cannot create a pty: %s\n", std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    slave = ::ptsname(fd);
    // Open and close the slave once: from then on the master reports a
    // hang-up until a driver opens it, and the register waits for that.
    const int s = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) ::close(s);
    return pc::make_fd_line(fd, slave);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    const std::string memory = argc == 3 ? argv[2] : "";

    // The signals that end the register are taken by sigwait below; block
    // them before any thread starts so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<pc::Line> line;
    if (std::strcmp(argv[1], "--pty") == 0) {
        std::string slave;
        line = open_pty(slave);
        if (!line) return 1;
        std::printf("%s\n", slave.c_str());
        std::fflush(stdout);
    } else {
        std::string reason;
        line = pc::open_serial_device(argv[1], reason);
        if (!line) {
            std::fprintf(stderr, "sim-prokea: cannot open %s: %s\n", argv[1], reason.c_str());
            return 1;
        }
    }
    sim::ProkeaRegister reg(std::move(line), memory);
    reg.set_idle_hello(std::chrono::seconds(2));
    reg.start();
    int sig = 0;
    sigwait(&stop_signals, &sig);
    reg.stop();
    return 0;
}
