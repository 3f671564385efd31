// kasa-sim serving a TCP port: a driver reaches it with PORT=rfc2217: or
// PORT=tcp:, one run after another; wrong arguments are refused.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"
#include "tcp_server.h"

namespace {

using namespace std::chrono_literals;

// kasa-sim with its standard output and error on a pipe.
class KasaSim {
public:
    // Starts the simulator as a child with both output streams on one pipe. The parent closes its
    // copy of the write end, so that a read can meet the end of the pipe once the child is gone;
    // with that copy open, output() would wait out its full time.
    explicit KasaSim(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        args.insert(args.begin(), KASA_SIM_EXE);
        std::vector<char*> argv;
        // The pointers go into the strings of args, so they are taken only after the insert above,
        // which may move them.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~KasaSim() {
        // A status already collected means the pid was reaped and may belong to another process,
        // so only an uncollected child is killed.
        if (status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // What it printed, up to the first line end when `line` (at most 5 s).
    std::string output(bool line) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            // Looked at before polling, so a line that came with an earlier read is returned at
            // once. Text after it stays in text_ for a later call.
            if (line && text_.find('\n') != std::string::npos) return text_.substr(0, text_.find('\n'));
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // At the end of the pipe the loop stops and everything gathered is returned, even if a
            // line was asked for and no line end came.
            if (n <= 0) break;
            text_.append(buf, static_cast<std::size_t>(n));
        }
        return text_;
    }
    // Polls for up to about 10 s (1000 rounds of 10 ms) and gives -1 if the child still runs. The
    // status is kept, so a second call returns it without waiting. Death by a signal is 128 plus
    // its number: SIGTERM, 15, gives 143.
    int wait() {
        for (int i = 0; i < 1000 && status_ < 0; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string text_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trevok's demo folder with PORT= naming `port`.
void trevok_folder(const e2e::TempDir& dir, const std::string& port) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(EXAMPLES_DIR) + "/trevok")) {
        const std::string name = entry.path().filename();
        std::string text = slurp(entry.path());
        // The 8 is the length of "PORT=sim". If the text is absent, find() gives npos and
        // replace() throws, so a changed demo file fails the test.
        if (name == "drv.ini") text.replace(text.find("PORT=sim"), 8, "PORT=" + port);
        dir.write(name, text);
    }
}

int trevok(const e2e::TempDir& dir, std::vector<std::string> args) {
    e2e::Options o;
    o.dir = dir.path();
    o.args = std::move(args);
    return e2e::run(TREVOK_EXE, o, 90s);
}

// A load and then a read of what was loaded, each run a client of its own;
// the register's memory saved at the end.
TEST(KasaSimOnAPort, ServesALoadAndAReadOneClientAfterTheOther) {
    const struct {
        const char* option;
        const char* scheme;
        const char* listen;
    } cases[] = {
        {"--rfc2217", "rfc2217", "127.0.0.1"},
        {"--tcp", "tcp", "127.0.0.1"},
        {"--rfc2217", "rfc2217", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " on " + c.listen);
        if (std::string(c.listen) == "::1" && !net_test::have_ipv6_loopback()) continue;
        e2e::TempDir dir;
        // Port 0 lets the system pick a free port; the simulator's first line of output then tells
        // which, and goes into PORT= as it stands.
        KasaSim sim({"--family", "trevok", c.option, "0", "--listen", c.listen, "--memory", dir.file("register.dat"),
                     "--no-trace"});
        const std::string where = sim.output(true);
        ASSERT_FALSE(where.empty()) << sim.output(false);
        // rfind() from position 0 tests for a prefix. A colon in the listen address marks IPv6,
        // which is expected in brackets.
        EXPECT_EQ(where.rfind(std::string(c.listen).find(':') != std::string::npos ? "[::1]:" : "127.0.0.1:", 0), 0u)
            << where;
        trevok_folder(dir, std::string(c.scheme) + ":" + where);
        EXPECT_EQ(trevok(dir, {"U", "1"}), 0) << dir.read("error.dat");
        EXPECT_NE(dir.read("status.dat").find("<OPERACJA OK>"), std::string::npos);
        EXPECT_EQ(trevok(dir, {"U", "0"}), 0) << dir.read("error.dat");
        EXPECT_EQ(dir.read("COM.DAT").rfind("0000000000101", 0), 0u) << "the read did not bring back the load";
        sim.signal(SIGTERM);
        // The wait also has to come before register.dat is read, so that the process has finished
        // with the file.
        EXPECT_EQ(sim.wait(), 128 + SIGTERM);
        EXPECT_NE(dir.read("register.dat").find("PLU 000101"), std::string::npos) << dir.read("register.dat");
    }
}

TEST(KasaSimOnAPort, WrongArgumentsAreRefused) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--family", "trevok", "--tcp", "x"}, 2, "--tcp needs a port number"},
        {{"--family", "trevok", "--rfc2217", "70000"}, 2, "--rfc2217 needs a port number"},
        {{"--family", "trevok", "--pty", "--tcp", "0"}, 2, "one place to serve"},
        {{"--family", "trevok", "--listen", "0.0.0.0"}, 2, "--listen goes with --tcp or --rfc2217"},
        {{"--family", "trevok", "--tcp", "0", "--listen", "192.0.2.1"}, 1, "cannot listen on 192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        KasaSim sim(c.args);
        // With the process ended, output() below reads up to the end of the pipe instead of
        // waiting for its deadline.
        EXPECT_EQ(sim.wait(), c.status);
        EXPECT_NE(sim.output(false).find(c.said), std::string::npos) << sim.output(false);
    }
}

}  // namespace
