// What this machine itself costs a driver on a pty, with no driver in it:
// the time a timed wait lasts beyond what was asked (the prescribed delay),
// and the time a byte takes to cross a pty and come back after such a wait
// (a message and its answer), with a register that only echoes. Every
// driver's run pays one crossing for each change of direction on the line
// and one oversleep for each delay, whatever its own code does.
//
//   pty_floor [DELAY_MS [ROUNDS]]     prints: oversleep_us round_trip_us
//   pty_floor --start                 does nothing: the benchmark times how
//                                     long starting and ending a program takes
//
// Both figures are means, since the benchmark compares sums of time.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {}
    return (p.revents & POLLIN) != 0;
}

// The register: every byte that comes is answered with itself.
[[noreturn]] void echo(int fd) {
    unsigned char byte = 0;
    while (wait_readable(fd) && ::read(fd, &byte, 1) == 1) {
        if (::write(fd, &byte, 1) != 1) break;
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--start") == 0) return 0;
    const long delay_ms = argc > 1 ? std::atol(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (delay_ms < 0 || delay_ms > 1000 || rounds < 1 || rounds > 100000) {
        std::fprintf(stderr, "usage: pty_floor [DELAY_MS 0-1000 [ROUNDS 1-100000]] | --start\n");
        return 2;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pty_floor: a new pty");
        return 1;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || !make_raw(slave)) {
        std::perror("pty_floor: the pty's far end");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("pty_floor: fork");
        return 1;
    }
    if (child == 0) {
        ::close(master);  // so that the echo sees the hang-up at the end
        echo(slave);
    }
    ::close(slave);
    // As the driver's delaying thread: a timed wait ends when it is due.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    double oversleep = 0, round_trip = 0;
    unsigned char byte = 0x55;
    for (int i = 0; i < rounds; ++i) {
        const timespec asked{delay_ms / 1000, (delay_ms % 1000) * 1000000L};
        const auto before = Clock::now();
        ::ppoll(nullptr, 0, &asked, nullptr);
        const auto woke = Clock::now();
        oversleep += micros(woke - before) - static_cast<double>(delay_ms) * 1000.0;
        if (::write(master, &byte, 1) != 1 || !wait_readable(master) || ::read(master, &byte, 1) != 1) {
            std::fprintf(stderr, "pty_floor: the echo stopped\n");
            return 1;
        }
        round_trip += micros(Clock::now() - woke);
    }
    ::close(master);
    ::waitpid(child, nullptr, 0);
    std::printf("%.1f %.1f\n", oversleep / rounds, round_trip / rounds);
    return 0;
}
