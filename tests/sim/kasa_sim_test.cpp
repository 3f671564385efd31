// The kasa-sim command as a user runs it: its help, its memory file kept
// between two runs, its trace, and --pace sending at the line's speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the kasa-sim executable as a child process and checks it only from outside. Command forks
// it and reads its standard output through a pipe; Port opens the pty whose path is the first line
// of that output. The pty tests share one order: start the command, read the path, open the port,
// exchange bytes, send a signal, collect the exit status. Expected frames are built with
// sim::zentar_frame, so the tests hold no checksums of their own.
constexpr char ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, ETB = 0x17;

// kasa-sim running with its standard output on a pipe.
class Command {
public:
    explicit Command(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> store = {KASA_SIM_EXE};
        store.insert(store.end(), args.begin(), args.end());
        // The pointers go into the strings of store, so store must be complete before this loop;
        // an insertion afterwards could move the strings. execv needs the closing null.
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        // The child leaves through _exit, so it does not run the test program's exit handlers or
        // flush its copied buffers. 127 means that execv failed, and matches neither the 0 nor the
        // 2 the tests expect.
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has just closed its own write end. While it stayed open, read() would see no
        // end of file after the command ended, and output(false) would last until its deadline.
        out_ = out[0];
    }
    ~Command() {
        // A negative status_ means wait() has not reaped the child, as when a failed ASSERT leaves
        // the test early. A reaped child is not signalled, since its pid may belong to another
        // process by then.
        if (status_ < 0 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Its output up to the first line end (the pty's path), or all of it.
    std::string output(bool first_line_only) {
        std::string text;
        const auto until = Clock::now() + 5s;
        while (Clock::now() < until) {
            // The line end is left out, and whatever was read after it is dropped with the local
            // buffer, so a later call does not return it.
            if (first_line_only && text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
            pollfd p{out_, POLLIN, 0};
            // Polling in slices of 100 ms lets the loop look at its deadline even when the command
            // prints nothing.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    // Exit status (128 + signal when one ended it), -1 after 10 s.
    int wait() {
        // 1000 tries with 10 ms between them make the 10 s. Once the status is known the loop is
        // skipped, so a second call returns the same value.
        for (int i = 0; i < 1000 && status_ < 0; ++i) {
            int st = 0;
            // WNOHANG gives 0 while the child still runs. A command ended by SIGTERM, signal 15,
            // yields 128 + 15 = 143.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    // Call it before wait() has collected the status; after that the pid is no longer the child's.
    void signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

// The driver's end of the command's pty, raw, at `speed`.
class Port {
public:
    Port(const std::string& path, speed_t speed) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        // Raw mode lets control bytes through as data. In the usual terminal mode 0x03 and 0x04
        // would act as interrupt and end of file, and echo would mix into the answers.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Port() { ::close(fd_); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // A failed ASSERT returns from send() only; the calling test goes on.
    void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Exactly `n` bytes, or what came within 5 s.
    std::string take(std::size_t n) {
        std::string got;
        const auto until = Clock::now() + 5s;
        while (got.size() < n && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            // Never asks for more than is still missing, so bytes beyond `n` stay in the pty for
            // the next take().
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

private:
    int fd_;
};

// Works for 0 too, where a string made from a C literal would be empty.
std::string c(char ch) { return std::string(1, ch); }

// A read of the article memory up to its first frame: what the register sends.
std::string first_article_frame(Port& port, std::size_t size) {
    // The driver asks for the line, names the memory it wants in a frame without data, and gives
    // the line up with EOT. The register then asks with its own ENQ and sends its frame once that
    // is acknowledged.
    port.send(c(ENQ));
    EXPECT_EQ(port.take(1), c(ACK));
    port.send(sim::zentar_frame('D', "", ETX));
    EXPECT_EQ(port.take(1), c(ACK));
    port.send(c(EOT));
    EXPECT_EQ(port.take(1), c(ENQ));
    port.send(c(ACK));
    return port.take(size);
}

TEST(KasaSim, HelpNamesTheFamiliesAndFaults) {
    Command help({"--help"});
    // Read to the end before waiting: a command blocked on a full pipe would not exit.
    const std::string text = help.output(false);
    EXPECT_EQ(help.wait(), 0);
    for (const char* word : {"--family", "trevok", "sulvan", "prokea", "zentar", "--pty", "--device", "--memory",
                             "--pace", "--trace", "--capacity", "silence-after=N", "nak=N", "bad-checksum=N", "code=C",
                             "memory-full", "drop-after=N"})
        EXPECT_NE(text.find(word), std::string::npos) << word;

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {}, {"--family", "nonesuch"}, {"--family", "zentar", "--fault", "nak=x"},
             {"--family", "prokea", "--fault", "memory-full"}, {"--family", "zentar", "--bogus"},
             {"--family", "trevok", "--capacity", "0"}, {"--family", "sulvan", "--capacity", "-5"},
             {"--family", "trevok", "--capacity", "12x"}, {"--family", "trevok", "--capacity"}}) {
        Command bad(wrong);
        EXPECT_EQ(bad.wait(), 2) << (wrong.empty() ? "no arguments" : wrong.back());
    }
}

TEST(KasaSim, MemoryKeptBetweenTwoRunsAndTraced) {
    e2e::TempDir dir;
    const std::string memory = dir.file("zentar.mem");
    const std::string trace = dir.file("trace.txt");
    // An article as a load sends it: flag, code, name, VAT, price.
    std::string article = c(0);
    // The length is given because the zero bytes would otherwise end the literal.
    article += std::string("\x05\x90\x00\x00\x00\x00\x01", 7);
    article += "SOK JABLKOWY  ";
    article += c(0x22);
    article += std::string("\x00\x00\x12\x50", 4);
    {
        Command first({"--family", "zentar", "--pty", "--memory", memory, "--trace", trace});
        const std::string pty = first.output(true);
        ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
        Port port(pty, B9600);
        port.send(c(ENQ));
        EXPECT_EQ(port.take(1), c(ACK));
        port.send(sim::zentar_frame('C', "", ETX));
        EXPECT_EQ(port.take(1), c(ACK));
        port.send(sim::zentar_frame('C', article, ETB));
        EXPECT_EQ(port.take(1), c(ACK));
        port.send(c(EOT));
        // EOT gets no answer to wait for, so the command is given a moment to handle it before the
        // signal.
        std::this_thread::sleep_for(200ms);
        first.signal(SIGTERM);
        EXPECT_NE(first.wait(), -1);
    }
    ASSERT_TRUE(dir.exists("zentar.mem"));
    EXPECT_FALSE(dir.exists("zentar.mem.new"));
    const std::string traced = dir.read("trace.txt");
    EXPECT_NE(traced.find("host> 05  |.|"), std::string::npos) << traced;
    EXPECT_NE(traced.find("<reg  06  |.|"), std::string::npos) << traced;

    Command second({"--family", "zentar", "--pty", "--memory", memory, "--no-trace"});
    const std::string pty = second.output(true);
    Port port(pty, B9600);
    // The flag is sent in a load but does not come back in a read: 27 bytes went out, 26 are
    // expected.
    const std::string expected = sim::zentar_frame('D', article.substr(1), ETB);
    EXPECT_EQ(first_article_frame(port, expected.size()), expected);
    second.signal(SIGINT);
    EXPECT_NE(second.wait(), -1);
}

// The prokea register speaks first; each run that opens the pty after the
// last one closed it is greeted again.
TEST(KasaSim, ARegisterThatSpeaksFirstGreetsEveryRun) {
    Command sim({"--family", "prokea", "--pty", "--no-trace"});
    const std::string pty = sim.output(true);
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        std::this_thread::sleep_for(100ms);  // the register sees the last run's hang-up
        // Closed at the end of each round, which is the hang-up the next greeting depends on.
        Port port(pty, B9600);
        std::string hello;
        while (hello.find(EOT) == std::string::npos) {
            const std::string b = port.take(1);
            if (b.empty()) break;
            hello += b;
        }
        EXPECT_EQ(hello.substr(0, 1), c(ETX)) << hello;
        EXPECT_EQ(hello.back(), EOT) << hello;
    }
    sim.signal(SIGTERM);
    EXPECT_NE(sim.wait(), -1);
}

TEST(KasaSim, PaceSendsAtTheSpeedTheDriverSet) {
    Command sim({"--family", "zentar", "--pty", "--pace", "--no-trace"});
    const std::string pty = sim.output(true);
    ASSERT_FALSE(pty.empty());
    Port port(pty, B1200);  // 8N1: ten bits, 8.3 ms a character
    port.send(c(ENQ));
    ASSERT_EQ(port.take(1), c(ACK));
    port.send(sim::zentar_frame('D', "", ETX));
    ASSERT_EQ(port.take(1), c(ACK));
    port.send(c(EOT));
    ASSERT_EQ(port.take(1), c(ENQ));
    // The empty memory's closing frame: 26 data bytes and 6 of framing.
    const std::string frame = sim::zentar_frame('D', std::string(26, '\0'), ETX);
    // Started before the ACK that releases the frame, so the whole transmission falls inside the
    // measured time.
    const auto start = Clock::now();
    port.send(c(ACK));
    EXPECT_EQ(port.take(frame.size()), frame);
    const auto took = Clock::now() - start;
    // 32 bytes of ten bits at 1200 baud take about 266 ms, and nine tenths of that, about 240 ms,
    // must pass. There is no tight upper bound, so a slow machine does not fail the test.
    const auto line_time = std::chrono::microseconds(frame.size() * 10 * 1'000'000 / 1200);
    EXPECT_GE(took, line_time * 9 / 10) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                        << " ms for " << frame.size() << " bytes";
    sim.signal(SIGTERM);
    EXPECT_NE(sim.wait(), -1);
}

}  // namespace
