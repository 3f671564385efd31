// sim-zentar: the simulated Entry-01 register on a serial device or a pty.
//   sim-zentar DEVICE [MEMORYFILE]   serve a device or a pty path
//   sim-zentar --pty [MEMORYFILE]    create a pty, print its slave path, serve it
// It runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "line/line_fd.h"
#include "line/line_termios.h"
#include "zentar_sim.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sim-zentar DEVICE [MEMORYFILE]\n       sim-zentar --pty [MEMORYFILE]\n");
    return 2;
}

// A pty whose slave end is kept open and raw, so that the master sees no
// hang-up and no echo before the driver opens the slave.
std::unique_ptr<pc::Line> open_pty(std::string& slave_path, int& slave_fd) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "sim-zentar: cannot create a pty: %s\n", std::strerror(errno));
        if (master >= 0) close(master);
        return nullptr;
    }
    const char* name = ptsname(master);
    if (!name) {
        std::fprintf(stderr, "sim-zentar: no slave name for the pty: %s\n", std::strerror(errno));
        close(master);
        return nullptr;
    }
    slave_path = name;
    slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd >= 0) {
        termios t{};
        if (tcgetattr(slave_fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave_fd, TCSANOW, &t);
        }
    }
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return pc::make_fd_line(master, slave_path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    const std::string target = argv[1];
    const std::string memory = argc == 3 ? argv[2] : "";

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the peer's thread inherits the mask

    std::unique_ptr<pc::Line> line;
    int slave_fd = -1;
    if (target == "--pty") {
        std::string slave;
        line = open_pty(slave, slave_fd);
        if (!line) return 1;
        std::printf("%s\n", slave.c_str());
        std::fflush(stdout);
    } else {
        std::string reason;
        line = pc::open_serial_device(target, reason);
        if (!line) {
            std::fprintf(stderr, "sim-zentar: cannot open %s: %s\n", target.c_str(), reason.c_str());
            return 1;
        }
    }

    sim::ZentarRegister reg(std::move(line), memory);
    reg.start();
    int sig = 0;
    sigwait(&signals, &sig);
    reg.stop();
    if (slave_fd >= 0) close(slave_fd);
    return 0;
}
