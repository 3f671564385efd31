// sim-trevok: a simulated S-family register on a serial device or a pty.
//
//   sim-trevok DEVICE [MEMORYFILE]   serve a serial device or pty path
//   sim-trevok --pty [MEMORYFILE]    create a pty, print its slave path, serve it
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "line/line_fd.h"
#include "line/line_termios.h"
#include "trevok_sim.h"

namespace {

int usage() {
    std::fputs("usage: sim-trevok DEVICE [MEMORYFILE]\n"
               "       sim-trevok --pty [MEMORYFILE]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return usage();
    const std::string target = argv[1];
    sim::TrevokRegister::Options options;
    if (argc == 3) options.memory_file = argv[2];

    // Signals are taken by sigwait() below, not by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<pc::Line> line;
    int slave_fd = -1;
    if (target == "--pty") {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            std::perror("sim-trevok: cannot create a pty");
            return 1;
        }
        const char* slave = ptsname(master);
        if (!slave) {
            std::perror("sim-trevok: cannot name the pty");
            return 1;
        }
        // Kept open so that the master does not see a hang-up between runs.
        slave_fd = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::printf("%s\n", slave);
        std::fflush(stdout);
        line = pc::make_fd_line(master, slave);
    } else {
        std::string reason;
        line = pc::open_serial_device(target, reason);
        if (!line) {
            std::fprintf(stderr, "sim-trevok: cannot open %s: %s\n", target.c_str(), reason.c_str());
            return 1;
        }
    }

    sim::TrevokRegister reg(std::move(line), options);
    reg.start();
    int sig = 0;
    sigwait(&signals, &sig);
    reg.stop();
    if (slave_fd >= 0) close(slave_fd);
    return 0;
}
