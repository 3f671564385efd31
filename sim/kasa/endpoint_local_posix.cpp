// The endpoints on this machine: a new pty, a serial device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "kasa.h"
#include "line/line_fd.h"
#include "line/line_termios.h"
#include "pty_presence.h"

namespace sim::kasa {
namespace {

struct Speed {
    speed_t code;
    std::uint32_t baud;
};
constexpr Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},     {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

// What the driver programmed on the slave; a pty master reads the slave's
// termios. nullopt for a speed the table lacks (B0: not set).
std::optional<pc::LineSettings> settings_of(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    pc::LineSettings s;
    s.baud = 0;
    for (const Speed& sp : kSpeeds)
        if (sp.code == ::cfgetospeed(&t)) s.baud = sp.baud;
    if (s.baud == 0) return std::nullopt;
    switch (t.c_cflag & CSIZE) {
    case CS5: s.data_bits = 5; break;
    case CS6: s.data_bits = 6; break;
    case CS7: s.data_bits = 7; break;
    default: s.data_bits = 8; break;
    }
    s.parity = !(t.c_cflag & PARENB) ? pc::Parity::none : (t.c_cflag & PARODD) ? pc::Parity::odd : pc::Parity::even;
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A new pty: the master is the register's line, the slave's path is printed
// for the driver's PORT=.
class PtyEndpoint final : public Endpoint {
public:
    PtyEndpoint(int master, std::string slave, int held) : master_(master), slave_(std::move(slave)), held_(held) {}
    ~PtyEndpoint() override {
        if (!served_) ::close(master_);
    }
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    std::unique_ptr<pc::Line> accept(const std::atomic<bool>& stop) override {
        if (served_ || stop.load()) return nullptr;
        served_ = true;
        return pc::make_fd_line(master_, slave_, pc::FdHangUp::may_end);  // served run after run
    }
    SettingsSource settings() override {
        const int fd = master_;
        return [fd] { return settings_of(fd); };
    }
    std::function<bool()> presence() override {
        if (held_.get() >= 0) return [] { return true; };
        return pty_presence(master_);
    }

private:
    int master_;  // owned by the line once accepted
    std::string slave_;
    Fd held_;
    bool served_ = false;
};

std::unique_ptr<Endpoint> open_pty(bool hold_slave, std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot create a pty: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return nullptr;
    }
    const char* name = ::ptsname(master);
    if (name == nullptr) {
        error = std::string("cannot name the pty: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const std::string slave = name;
    int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held >= 0) {
        // Raw, so that the register sees no echo and the driver finds a
        // plain line; held open, or let go once so that the master reports a
        // hang-up until a driver opens it.
        termios t{};
        if (::tcgetattr(held, &t) == 0) {
            ::cfmakeraw(&t);
            ::cfsetspeed(&t, B9600);
            ::tcsetattr(held, TCSANOW, &t);
        }
        if (!hold_slave) {
            ::close(held);
            held = -1;
        }
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    return std::make_unique<PtyEndpoint>(master, slave, held);
}

}  // namespace

const char* const kLocalPlacesHelp =
    "  --pty            serve on a new pty and print its path (the default)\n"
    "  --device PATH    serve on a serial device or an existing pty\n";
const char* const kEndHelp = "It runs until SIGINT or SIGTERM (or the line dropped), then saves the memory.\n";

std::unique_ptr<Endpoint> open_endpoint(const Options& options, std::string& error) {
    if (options.port >= 0) return open_network_endpoint(options, error);
    if (options.pty) return open_pty(find_family(options.family)->hold_pty_slave, error);
    std::string reason;
    auto line = pc::open_serial_device(options.device, reason);
    if (!line) {
        error = "cannot open " + options.device + ": " + reason;
        return nullptr;
    }
    return device_endpoint(std::move(line));
}

}  // namespace sim::kasa
