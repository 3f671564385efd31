// sim-sulvan: the simulated O-family register on a serial device or a pty.
//
//   sim-sulvan DEVICE [MEMORYFILE]   serve a serial device or pty slave path
//   sim-sulvan --pty [MEMORYFILE]    create a pty, print its slave path, serve it
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "line/line_fd.h"
#include "line/line_termios.h"
#include "sulvan_register.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sim-sulvan DEVICE [MEMORYFILE]\n       sim-sulvan --pty [MEMORYFILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    const std::string target = argv[1];
    const std::string memory = argc == 3 ? argv[2] : "";

    std::unique_ptr<pc::Line> line;
    int slave_fd = -1;
    if (target == "--pty") {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            std::fprintf(stderr, "sim-sulvan: cannot create a pty: %s\n", std::strerror(errno));
            return 1;
        }
        const char* slave = ptsname(master);
        if (!slave) {
            std::fprintf(stderr, "sim-sulvan: cannot name the pty: %s\n", std::strerror(errno));
            return 1;
        }
        // Keep the slave open so that the master sees no hang-up between clients.
        slave_fd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::printf("%s\n", slave);
        std::fflush(stdout);
        line = pc::make_fd_line(master, slave);
    } else {
        std::string reason;
        line = pc::open_serial_device(target, reason);
        if (!line) {
            std::fprintf(stderr, "sim-sulvan: cannot open %s: %s\n", target.c_str(), reason.c_str());
            return 1;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the register's thread starts

    sim::SulvanRegister reg(std::move(line), memory);
    reg.start();
    int sig = 0;
    sigwait(&set, &sig);
    reg.stop();
    if (slave_fd >= 0) close(slave_fd);
    return 0;
}
