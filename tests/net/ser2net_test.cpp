// The four drivers through a real serial server: ser2net serves a pty whose
// other end a simulated register holds, the driver reaches it with
// PORT=rfc2217: or PORT=tcp:. Skipped where ser2net is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <pty.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <termios.h>
#include <thread>
#include <tuple>

#include "e2e.h"
#include "line/line_fd.h"
#include "line/line_tcp.h"
#include "peer.h"
#include "prokea_register.h"
#include "ser2net.h"
#include "sulvan_register.h"
#include "tcp_server.h"
#include "trevok_register.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;
using Maker = std::unique_ptr<sim::Peer> (*)(std::unique_ptr<pc::Line> line, const std::string& memory);

// What ser2net puts on the device by itself, unlike every driver's settings.
constexpr char kServerSettings[] = "1200n82";

// Line settings as a pty keeps them: the speed and the stop bits (it
// forces 8 data bits and no parity on every change).
struct PtySettings {
    speed_t speed;
    bool two_stop;
    bool operator<(const PtySettings& o) const { return std::tie(speed, two_stop) < std::tie(o.speed, o.two_stop); }
    bool operator==(const PtySettings&) const = default;
};

struct Driver {
    const char* name;
    const char* exe;
    const char* memory;  // the simulated register's memory file
    Maker make;
    PtySettings settings;  // what the driver programs, as the pty shows it
};

const Driver kDrivers[] = {
    {"trevok", TREVOK_EXE, "trevok-sim.dat",
     [](std::unique_ptr<pc::Line> line, const std::string& memory) -> std::unique_ptr<sim::Peer> {
         sim::TrevokRegister::Options options;
         options.memory_file = memory;
         return std::make_unique<sim::TrevokRegister>(std::move(line), options);
     },
     {B9600, false}},
    {"sulvan", SULVAN_EXE, "sulvan-sim.dat",
     [](std::unique_ptr<pc::Line> line, const std::string& memory) -> std::unique_ptr<sim::Peer> {
         return std::make_unique<sim::SulvanRegister>(std::move(line), memory);
     },
     {B9600, false}},
    {"prokea", PROKEA_EXE, "prokea-sim.dat",
     [](std::unique_ptr<pc::Line> line, const std::string& memory) -> std::unique_ptr<sim::Peer> {
         // The register speaks first; behind a server that may hold the
         // device between clients it says its first words again when idle.
         auto reg = std::make_unique<sim::ProkeaRegister>(std::move(line), memory);
         reg->set_idle_hello(2s);
         return reg;
     },
     {B9600, false}},
    {"zentar", ZENTAR_EXE, "zentar-sim.dat",
     [](std::unique_ptr<pc::Line> line, const std::string& memory) -> std::unique_ptr<sim::Peer> {
         return std::make_unique<sim::ZentarRegister>(std::move(line), memory);
     },
     {B9600, false}},
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The driver's demo folder in `dir`, its PORT= line naming `port`.
void copy_example(const Driver& d, const e2e::TempDir& dir, const std::string& port) {
    const std::string from = std::string(EXAMPLES_DIR) + "/" + d.name;
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string name = entry.path().filename();
        if (name == "drv.ini") dir.write(name, replaced(slurp(entry.path()), "PORT=sim", "PORT=" + port));
        else if (name != "demo.jobs") dir.write(name, slurp(entry.path()));
    }
}

std::vector<std::vector<std::string>> demo_jobs(const Driver& d) {
    std::vector<std::vector<std::string>> jobs;
    std::istringstream in(slurp(std::string(EXAMPLES_DIR) + "/" + d.name + "/demo.jobs"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        if (!args.empty()) jobs.push_back(args);
    }
    return jobs;
}

// Run a job; what the driver said on standard error goes to driver.err.
int run_job(const Driver& d, const e2e::TempDir& dir, const std::vector<std::string>& job,
            std::chrono::milliseconds limit = 90s) {
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"-c", "exec \"$0\" \"$@\" 2>driver.err", d.exe};
    o.args.insert(o.args.end(), job.begin(), job.end());
    return e2e::run("/bin/sh", o, limit);
}

// Every result file of a job.
std::string results(const e2e::TempDir& dir, int status) {
    std::string out = "exit " + std::to_string(status) + "\n";
    for (const char* name : {"status.dat", "error.dat", "name.dat", "COM.DAT"})
        out += std::string("--- ") + name + (dir.exists(name) ? "\n" + dir.read(name) : " none") + "\n";
    return out;
}

// The pty's settings, sampled while the driver runs.
class SettingsSeen {
public:
    explicit SettingsSeen(int fd) : fd_(fd), thread_([this] { sample(); }) {}
    ~SettingsSeen() {
        stop_ = true;
        thread_.join();
    }
    std::set<PtySettings> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void sample() {
        while (!stop_) {
            termios tio{};
            if (::tcgetattr(fd_, &tio) == 0) {
                const PtySettings s{::cfgetospeed(&tio), (tio.c_cflag & CSTOPB) != 0};
                std::lock_guard lock(mutex_);
                seen_.insert(s);
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<PtySettings> seen_;
    std::thread thread_;
};

std::string describe(const std::set<PtySettings>& seen) {
    std::string out;
    for (const auto& s : seen)
        out += "[speed code " + std::to_string(s.speed) + (s.two_stop ? ", 2 stop bits] " : ", 1 stop bit] ");
    return out;
}

#define NEED_SER2NET()                                                                        \
    if (net_test::Ser2net::program().empty())                                                 \
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net); tests through a " \
                        "real serial server skipped"

// The device ser2net serves: a pty whose master the register holds. Only
// ser2net opens the slave, so the register sees the hang-up between two
// clients (as a register on a real line sees the host close it).
struct DevicePty {
    std::unique_ptr<pc::Line> line;  // the master, for the register
    std::string slave_path;
    int watch_fd = -1;  // another descriptor of the master: the slave's settings are read through it
    DevicePty() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::close(slave);
        slave_path = name;
        watch_fd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        line = pc::make_fd_line(master, "device pty " + slave_path, pc::FdHangUp::may_end);
    }
    ~DevicePty() { ::close(watch_fd); }
    DevicePty(const DevicePty&) = delete;
    DevicePty& operator=(const DevicePty&) = delete;
};

// A register behind ser2net.
struct Served {
    e2e::TempDir dir;
    DevicePty pty;
    std::unique_ptr<sim::Peer> reg;
    std::unique_ptr<net_test::Ser2net> server;
    // The driver's demo folder in dir (PORT= to be named by use()).
    Served(const Driver& d) {
        copy_example(d, dir, "sim");
        reg = d.make(std::move(pty.line), dir.file(d.memory));
        server = std::make_unique<net_test::Ser2net>(pty.slave_path, dir.path(), kServerSettings);
    }
    void use(const std::string& scheme) const {
        dir.write("drv.ini", replaced(dir.read("drv.ini"), "PORT=sim", "PORT=" + port(scheme)));
    }
    std::string port(const std::string& scheme) const {
        return scheme + ":127.0.0.1:" +
               std::to_string(scheme == "tcp" ? server->raw_port() : server->rfc2217_port());
    }
};

class ThroughSer2net : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

// Every job of the driver's demo (loads and reads) gives through the server
// what it gives with the embedded register, file for file; RFC 2217 puts
// the driver's line settings on the device, raw TCP leaves the server's.
TEST_P(ThroughSer2net, DemoJobsGiveWhatTheEmbeddedRegisterGives) {
    NEED_SER2NET();
    const Driver& d = kDrivers[std::get<0>(GetParam())];
    const std::string scheme = std::get<1>(GetParam());

    e2e::TempDir reference;
    copy_example(d, reference, "sim");
    std::vector<std::string> expected;
    for (const auto& job : demo_jobs(d)) expected.push_back(results(reference, run_job(d, reference, job)));

    Served s(d);
    s.use(scheme);
    s.reg->start();
    SettingsSeen settings(s.pty.watch_fd);
    const auto jobs = demo_jobs(d);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(d.name + std::string(" ") + jobs[i][0] + " through " + s.port(scheme));
        EXPECT_EQ(results(s.dir, run_job(d, s.dir, jobs[i])), expected[i])
            << s.dir.read("driver.err") << s.server->log();
    }
    // The register behind the server saves its memory when it stops (an
    // embedded one at the end of each run): the same memory in the end.
    s.reg->stop();
    EXPECT_EQ(s.dir.read(d.memory), reference.read(d.memory));
    const auto seen = settings.seen();
    const PtySettings server_own{B1200, true};
    if (scheme == "rfc2217") {
        EXPECT_TRUE(seen.count(d.settings)) << "the driver's settings never reached the device: " << describe(seen);
    } else {
        EXPECT_FALSE(seen.count(d.settings)) << describe(seen);
        EXPECT_TRUE(seen.count(server_own)) << describe(seen);
    }
}

INSTANTIATE_TEST_SUITE_P(, ThroughSer2net,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values("rfc2217", "tcp")),
                         [](const auto& row) {
                             return std::string(kDrivers[std::get<0>(row.param)].name) + "_" +
                                    std::get<1>(row.param);
                         });

const Driver& trevok() { return kDrivers[0]; }

// The port switch on the modem lines goes through SET-CONTROL; a pty has
// none, ser2net never answers, and the run goes on without waiting for it.
TEST(Ser2net, AModemLineSwitchDoesNotHoldTheRunUp) {
    NEED_SER2NET();
    e2e::TempDir reference;
    copy_example(trevok(), reference, "sim");
    reference.write("drv.ini", replaced(reference.read("drv.ini"), "VECT=COM", "VECT=JJS"));
    const std::string expected = results(reference, run_job(trevok(), reference, {"U", "1"}));

    Served s(trevok());
    s.use("rfc2217");
    s.dir.write("drv.ini", replaced(s.dir.read("drv.ini"), "VECT=COM", "VECT=JJS"));
    s.reg->start();
    EXPECT_EQ(results(s.dir, run_job(trevok(), s.dir, {"U", "1"}, 60s)), expected)
        << s.dir.read("driver.err");
}

// ser2net serves one client at a time: a second driver is told the port
// is busy and makes no exchange.
TEST(Ser2net, ASecondClientIsRefusedAsBusy) {
    NEED_SER2NET();
    Served s(trevok());
    s.reg->start();
    for (const std::string holder : {"rfc2217", "tcp"}) {
        for (const std::string second : {"rfc2217", "tcp"}) {
            SCOPED_TRACE(holder + " holds the port, " + second + " comes second");
            std::string reason;
            auto first = pc::open_network_line(s.port(holder), reason);
            ASSERT_TRUE(first) << reason;
            e2e::TempDir dir;
            copy_example(trevok(), dir, s.port(second));
            EXPECT_NE(run_job(trevok(), dir, {"U", "1"}, 60s), -1);
            const std::string said = dir.read("driver.err");
            EXPECT_NE(said.find(s.port(second)), std::string::npos) << said;
            EXPECT_NE(said.find("busy"), std::string::npos) << said;
            EXPECT_NE(dir.read("error.dat").find("B\x88\xa5" "d otwarcia portu szeregowego"), std::string::npos)
                << dir.read("error.dat");
            EXPECT_FALSE(dir.exists("status.dat") && !dir.read("status.dat").empty());
            first.reset();
            std::this_thread::sleep_for(200ms);  // ser2net frees the device
        }
    }
}

// The last bytes a client writes before it closes reach the device: the
// server is given time to pass them on (without it ser2net now and then
// drops what came right before the close, the closing EOT of a load).
TEST(Ser2net, TheLastBytesBeforeACloseReachTheDevice) {
    NEED_SER2NET();
    e2e::TempDir dir;
    DevicePty pty;
    net_test::Ser2net server(pty.slave_path, dir.path(), kServerSettings);
    for (const std::string scheme : {"tcp", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        std::this_thread::sleep_for(300ms);  // ser2net frees the device the other accepter used
        const std::string port = scheme + ":127.0.0.1:" +
                                 std::to_string(scheme == "tcp" ? server.raw_port() : server.rfc2217_port());
        constexpr int kClients = 40;
        std::string sent;
        std::string came;
        for (int i = 0; i < kClients; ++i) {
            std::string reason;
            auto line = pc::open_network_line(port, reason);
            ASSERT_TRUE(line) << reason;
            const auto byte = static_cast<std::uint8_t>('A' + i % 26);
            ASSERT_TRUE(line->write(byte));
            sent.push_back(static_cast<char>(byte));
            line.reset();
            // What reached the device, before the next client comes.
            const auto until = std::chrono::steady_clock::now() + 300ms;
            while (came.size() < sent.size() && std::chrono::steady_clock::now() < until) {
                if (auto b = pty.line->read()) came.push_back(static_cast<char>(b->value));
                else pty.line->wait_readable(10ms);
            }
        }
        EXPECT_EQ(came, sent);
    }
}

// ser2net stopped in the middle of a load: the run ends by itself, and
// every record the host lists as loaded is in the register's memory.
TEST(Ser2net, StoppedMidLoadTheRunEndsAndAcknowledgedRecordsAreKept) {
    NEED_SER2NET();
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "killed" : "terminated");
        Served s(trevok());
        s.use("rfc2217");
        const std::string one = s.dir.read("COM.DAT").substr(0, 70);  // a PLU record and CR LF
        std::string many;
        std::vector<std::string> codes;
        for (int i = 0; i < 200; ++i) {
            char code[14];
            std::snprintf(code, sizeof code, "0000000%06d", 100 + i);
            codes.push_back(code);
            many += code + one.substr(13);
        }
        s.dir.write("COM.DAT", many);
        auto* reg = static_cast<sim::TrevokRegister*>(s.reg.get());
        reg->start();
        std::thread stopper([&] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (reg->received().size() < 30 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            s.server->stop(hard);
        });
        const auto start = std::chrono::steady_clock::now();
        const int status = run_job(trevok(), s.dir, {"U", "1"}, 90s);
        stopper.join();
        EXPECT_NE(status, -1) << "the run did not end";
        EXPECT_NE(status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        EXPECT_NE(s.dir.read("error.dat"), "");

        std::istringstream listed(s.dir.read("status.dat"));
        std::size_t n = 0;
        const auto memory = reg->memory();
        for (std::string line; std::getline(listed, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '<') continue;
            ASSERT_LT(n, codes.size());
            EXPECT_EQ(line, codes[n]) << "listed out of order";
            EXPECT_TRUE(memory.plu.count(codes[n].substr(7))) << codes[n] << " listed but not in the register";
            ++n;
        }
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, codes.size());
    }
}

}  // namespace
