// A driver against servers that misbehave: what it writes is what it
// writes when a local line misbehaves the same way, the run ends by itself
// and nothing overflows.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"
#include "tcp_server.h"

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trevok's demo folder with PORT= naming `port`.
void trevok_folder(const e2e::TempDir& dir, const std::string& port) {
    const std::string from = std::string(EXAMPLES_DIR) + "/trevok";
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename();
        std::string text = slurp(entry.path());
        if (name == "drv.ini") {
            text.replace(text.find("PORT=sim"), 8, "PORT=" + port);
            text.replace(text.find("REPEAT=03"), 9, "REPEAT=01");  // one pass: silence ends sooner
        }
        dir.write(name, text);
    }
}

std::string results(const e2e::TempDir& dir, int status) {
    std::string out = "exit " + std::to_string(status) + "\n";
    for (const char* name : {"status.dat", "error.dat", "name.dat", "COM.DAT"})
        out += std::string("--- ") + name + (dir.exists(name) ? "\n" + dir.read(name) : " none") + "\n";
    return out;
}

// How the far end misbehaves, on a descriptor (a pty master or a socket).
enum class Fault {
    silent,         // takes everything, answers nothing
    half_a_frame,   // answers the first message with the start of a frame, then goes away
    endless_option, // (telnet only) answers with a subnegotiation that never ends
};

// Serves `fd` on a thread until the far end is gone or `stop`.
class FarEnd {
public:
    // `opening`: what comes within this time of the start is a telnet
    // client's opening, not a message of the driver.
    FarEnd(int fd, Fault fault, std::chrono::milliseconds opening = 0ms)
        : fd_(fd), opening_(std::chrono::steady_clock::now() + opening), thread_([this, fault] { serve(fault); }) {}
    ~FarEnd() {
        stop_ = true;
        thread_.join();
        close_fd();
    }

private:
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    enum class Got { nothing, bytes, gone };
    Got take_some(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return Got::nothing;
        char buf[256];
        return ::read(fd_, buf, sizeof buf) > 0 ? Got::bytes : Got::gone;  // gone: the driver closed its end
    }
    void put(const std::string& bytes) { [[maybe_unused]] auto n = ::write(fd_, bytes.data(), bytes.size()); }
    void serve(Fault fault) {
        bool answered = false;
        std::size_t flooded = 0;
        while (!stop_) {
            const Got what = take_some(20ms);
            if (what == Got::gone) return;
            const bool got = what == Got::bytes && std::chrono::steady_clock::now() > opening_;
            if (fault == Fault::half_a_frame && got && !answered) {
                std::this_thread::sleep_for(30ms);  // the rest of the message
                put("\x02" "0/9");                  // STX, sequence, the start of a body
                answered = true;
                std::this_thread::sleep_for(50ms);
                close_fd();
                return;
            }
            if (fault == Fault::endless_option && got && !answered) {
                put("\xff\xfa\x2c\x6b");  // IAC SB COM-PORT NOTIFY-MODEMSTATE ...
                answered = true;
            }
            if (fault == Fault::endless_option && answered && flooded < (8u << 20)) {
                put(std::string(4096, '\x55'));
                flooded += 4096;
            }
        }
    }
    int fd_;
    const std::chrono::steady_clock::time_point opening_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct LocalPty {
    int master = -1;
    std::string slave;
    LocalPty() {
        int s = -1;
        char name[256] = {};
        if (::openpty(&master, &s, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        termios tio{};
        ::tcgetattr(s, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(s, TCSANOW, &tio);
        ::close(s);
        slave = name;
    }
};

int run_trevok(const e2e::TempDir& dir, std::chrono::milliseconds* took) {
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    const auto start = std::chrono::steady_clock::now();
    const int status = e2e::run(TREVOK_EXE, o, 120s);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return status;
}

struct Case {
    const char* name;
    Fault fault;
    const char* scheme;
};
const Case kCases[] = {
    {"silent_raw", Fault::silent, "tcp"},
    {"silent_telnet", Fault::silent, "rfc2217"},
    {"closes_mid_frame_raw", Fault::half_a_frame, "tcp"},
    {"closes_mid_frame_telnet", Fault::half_a_frame, "rfc2217"},
};

class BadServerCase : public ::testing::TestWithParam<Case> {};

// The same fault on a local pty and on a network server give the same
// result files; the run ends by itself.
TEST_P(BadServerCase, ADriverWritesWhatALocalLineWithTheSameFaultGives) {
    const Case& c = GetParam();
    std::chrono::milliseconds took{};
    e2e::TempDir local;
    std::string expected;
    {
        LocalPty pty;
        trevok_folder(local, pty.slave);
        FarEnd far(pty.master, c.fault);
        expected = results(local, run_trevok(local, &took));
    }

    net_test::Server server;
    e2e::TempDir net;
    trevok_folder(net, std::string(c.scheme) + ":127.0.0.1:" + std::to_string(server.port()));
    std::unique_ptr<FarEnd> far;
    std::thread acceptor([&] {
        net_test::Conn conn = server.accept(10s);
        if (conn.valid()) far = std::make_unique<FarEnd>(::dup(conn.fd()), c.fault, 400ms);
    });
    const int status = run_trevok(net, &took);
    acceptor.join();
    far.reset();
    EXPECT_NE(status, -1) << "the run did not end";
    EXPECT_EQ(results(net, status), expected);
    EXPECT_LT(took, 90s);
}

INSTANTIATE_TEST_SUITE_P(, BadServerCase, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A telnet server that floods one endless subnegotiation: nothing of it
// reaches the driver, which ends as against a silent server.
TEST(BadServer, AnEndlessSubnegotiationIsSilence) {
    net_test::Server silent_server;
    e2e::TempDir silent;
    trevok_folder(silent, "rfc2217:127.0.0.1:" + std::to_string(silent_server.port()));
    std::chrono::milliseconds took{};
    std::unique_ptr<FarEnd> far;
    std::thread a([&] {
        net_test::Conn conn = silent_server.accept(10s);
        if (conn.valid()) far = std::make_unique<FarEnd>(::dup(conn.fd()), Fault::silent);
    });
    const std::string expected = results(silent, run_trevok(silent, &took));
    a.join();
    far.reset();

    net_test::Server server;
    e2e::TempDir net;
    trevok_folder(net, "rfc2217:127.0.0.1:" + std::to_string(server.port()));
    std::thread b([&] {
        net_test::Conn conn = server.accept(10s);
        if (conn.valid()) far = std::make_unique<FarEnd>(::dup(conn.fd()), Fault::endless_option);
    });
    const int status = run_trevok(net, &took);
    b.join();
    far.reset();
    EXPECT_NE(status, -1);
    EXPECT_EQ(results(net, status), expected);
}

}  // namespace
