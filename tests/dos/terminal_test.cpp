// The keyboard, the signal path and the view of row 24, seen from outside:
// the helper program runs with a pty as its controlling terminal, or with
// no terminal at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the helper program in a child process and watches it from outside. The constructor sets up
// a pty or a pipe and forks; wait_for() and wait_exit() both draw what the helper writes through
// collect() into output_, which only grows. One object stands for one run, and its exit status is
// fetched once and kept.
class HelperRun {
public:
    // With a pty as the controlling terminal, or (terminal = false) in a
    // session of its own without one, standard output on a pipe.
    HelperRun(const char* mode, bool terminal) {
        // The pty or pipe must exist before the fork, since the child takes over its descriptors
        // or opens the slave by its path.
        if (terminal) open_pty();
        else open_pipe();
        pid_ = ::fork();
        if (pid_ == 0) start_child(mode, terminal);
        // An empty slave_path_ marks the pipe case. While the parent held a write end too, the
        // pipe would not report its end after the helper's exit.
        if (slave_path_.empty() && out_write_ >= 0) {
            ::close(out_write_);
            out_write_ = -1;
        }
    }
    ~HelperRun() {
        // A failed assertion can leave the helper running, so it is killed and waited for. After
        // done_ the pid has been released and may belong to another process.
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_read_, out_write_})
            if (fd >= 0) ::close(fd);
    }

    // The terminal's modes now; the helper may be changing them meanwhile.
    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // The modes the terminal had before the helper was started.
    const termios& initial_modes() const { return initial_; }
    int master() const { return master_; }

    void type(const std::string& keys) {
        // Bytes written to the master side reach the helper as typed keys.
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void signal(int sig) { ::kill(pid_, sig); }
    // Closes the terminal's master side: the helper's terminal hangs up.
    void hang_up() {
        ::close(master_);
        // Keeps the destructor from closing the descriptor twice. collect() then falls back to
        // out_read_, which is -1 with a pty; poll() ignores a negative descriptor and just waits
        // out its timeout, so wait_exit() keeps its pace.
        master_ = -1;
    }

    // Output until `text` has appeared or `limit` passed.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Searches everything collected so far, so a text that came earlier matches at once; a
        // second appearance of the same text cannot be waited for.
        while (output_.find(text) == std::string::npos) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= 0ms) return false;
            collect(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        }
        return true;
    }

    // The exit status, or -1 when it has not ended within `limit`.
    int wait_exit(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            // Asks without blocking, so that the loop can go on emptying the pty or pipe; a helper
            // stuck on a full one would never exit.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                // Death by a signal is kept apart from an exit status: a helper killed by SIGTERM
                // gives 1015, one that caught it and exited with 128 + 15 gives 143.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                break;
            }
            collect(10);
        }
        // Picks up output written just before the exit.
        collect(50);
        return done_ ? status_ : -1;
    }

    const std::string& output() const { return output_; }

private:
    void open_pty() {
        // O_NOCTTY keeps the pty from becoming the test program's own controlling terminal.
        // O_CLOEXEC keeps the master out of the helper, which would otherwise hold it open so that
        // hang_up() had no effect.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_path_ = ::ptsname(master_);
        // Kept open here: the modes can be read after the helper has ended.
        slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    }
    void open_pipe() {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        out_read_ = fds[0];
        out_write_ = fds[1];
    }

    // setsid() leaves the child without a controlling terminal, and only such a session leader can
    // take one with TIOCSCTTY. The copies made by dup2() do not inherit close-on-exec, so
    // descriptors 0 to 2 survive execl() while the originals go. A failed setup shows up in
    // wait_exit() as status 120 or 127.
    [[noreturn]] void start_child(const char* mode, bool terminal) {
        ::setsid();
        if (terminal) {
            const int tty = ::open(slave_path_.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(120);
            for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out_write_, 1);
            ::dup2(out_write_, 2);
        }
        ::execl(TERMINAL_HELPER, TERMINAL_HELPER, mode, static_cast<char*>(nullptr));
        ::_exit(127);
    }

    // Does one read of at most 512 bytes; callers loop for more.
    void collect(int timeout_ms) {
        const int fd = master_ >= 0 ? master_ : out_read_;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // At the end of the pipe poll() returns at once every time, so the sleep takes over the
        // waiting and the callers' loops do not spin.
        if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
        else if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    }

    std::string slave_path_;
    termios initial_{};
    int master_ = -1, slave_ = -1, out_read_ = -1, out_write_ = -1;
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
    std::string output_;
};

// VMIN and VTIME are compared as well because they govern reads once ICANON is off.
void expect_same_modes(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
}

TEST(Keyboard, KeysFromTheTerminalWithoutEchoAndModesRestoredAtExit) {
    HelperRun run("keys", true);
    const termios before = run.initial_modes();
    // If echo were off from the start, the checks below would prove nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);
    // The helper calls kbhit() before it prints this, so the modes read next are those of key
    // mode.
    ASSERT_TRUE(run.wait_for("ready")) << run.output();

    const termios during = run.modes();
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_lflag & ICANON);

    run.type("x");
    ASSERT_TRUE(run.wait_for("key 120")) << run.output();
    run.type("\x1b");
    ASSERT_TRUE(run.wait_for("key 27")) << run.output();
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    // The helper reports the key as "key 120", so an x in the output can only be an echo.
    EXPECT_EQ(run.output().find('x'), std::string::npos) << "echoed: " << run.output();
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, CursorKeyIsNotEsc) {
    HelperRun run("keys", true);
    ASSERT_TRUE(run.wait_for("ready")) << run.output();
    // The sequence starts with the Esc byte 27, but getch() must take it as one key and give 0, on
    // which the helper also stops.
    run.type("\x1b[A");  // up arrow
    ASSERT_TRUE(run.wait_for("key 0")) << run.output();
    EXPECT_EQ(run.output().find("key 27"), std::string::npos) << run.output();
    EXPECT_EQ(run.wait_exit(), 0);
}

TEST(Keyboard, AHungUpTerminalEndsEveryWaitForAKey) {
    HelperRun run("hang-up", true);
    ASSERT_TRUE(run.wait_for("ready")) << run.output();
    run.hang_up();
    // The helper waits for a key three times and exits only when all three waits have ended.
    EXPECT_EQ(run.wait_exit(5s), 0);
}

TEST(Keyboard, WithoutTerminalNoKeyAndGetchReturnsAtOnce) {
    HelperRun run("no-terminal", false);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    // The CR comes from the text mode of the helper's output, as a pipe adds none.
    EXPECT_EQ(run.output(), "kbhit 0 getch 0\r\n");
}

struct SignalCase {
    const char* mode;
    bool terminal;
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.mode; }
};

class EndBySignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndBySignal, WaitThrowsInterruptedAndTerminalIsRestored) {
    const SignalCase& c = GetParam();
    HelperRun run(c.mode, c.terminal);
    // Without a terminal there are no modes to read or compare.
    const termios before = c.terminal ? run.initial_modes() : termios{};
    ASSERT_TRUE(run.wait_for("ready")) << run.output();
    std::this_thread::sleep_for(100ms);  // well inside the wait
    run.signal(SIGTERM);
    // Well before the 10 s the helper would wait without the signal.
    EXPECT_EQ(run.wait_exit(5s), 128 + SIGTERM) << run.output();
    EXPECT_NE(run.output().find("interrupted 15"), std::string::npos) << run.output();
    if (c.terminal) expect_same_modes(before, run.modes());
}

// getch() without a terminal returns at once and leaves no wait to interrupt, so that pair is not
// among the cases.
INSTANTIATE_TEST_SUITE_P(Waits, EndBySignal,
                         testing::Values(SignalCase{"getch-signal", true},
                                         SignalCase{"delay-signal", true},
                                         SignalCase{"delay-signal", false}),
                         [](const auto& test) {
                             std::string name = test.param.mode;
                             // Test names may not contain a hyphen; "getch-signal" becomes
                             // "getchsignalTerminal".
                             std::erase(name, '-');
                             return name + (test.param.terminal ? "Terminal" : "NoTerminal");
                         });

// A run that never reaches a wait after the signal (busy), or that hangs in
// its closing steps until a second signal (stuck), still ends, with the
// terminal restored.
TEST(ForcedEnd, StillEndsAndRestoresTheTerminal) {
    for (const char* mode : {"busy", "stuck"}) {
        SCOPED_TRACE(mode);
        HelperRun run(mode, true);
        const termios before = run.initial_modes();
        ASSERT_TRUE(run.wait_for("ready")) << run.output();
        run.signal(SIGTERM);
        if (std::string(mode) == "stuck") {
            // The second signal waits until the helper has shown that it caught the first. Two
            // SIGTERMs sent together could merge into one, since pending standard signals are not
            // queued.
            ASSERT_TRUE(run.wait_for("closing")) << run.output();
            run.signal(SIGTERM);
        }
        EXPECT_EQ(run.wait_exit(), 128 + SIGTERM) << run.output();
        // The helper prints this only when it has run through its whole loop undisturbed.
        EXPECT_EQ(run.output().find("not ended"), std::string::npos);
        expect_same_modes(before, run.modes());
    }
}

TEST(RowView, ShowsRow24AsUtf8OncePerChangeAndEndsTheLine) {
    HelperRun run("view", true);
    EXPECT_EQ(run.wait_exit(), 0) << run.output();
    const std::string& out = run.output();
    const std::string first = "Proszę czekać lub nacisnąć <ESC>";
    const std::string last = "UWAGA! Były błędy podczas transmisji!";
    const auto at = out.find(first);
    ASSERT_NE(at, std::string::npos) << out;
    // The helper writes the same text ten times, 30 ms apart, so a view that drew on every write
    // would show it again.
    EXPECT_EQ(out.find(first, at + 1), std::string::npos) << "redrawn without a change: " << out;
    const auto end = out.find(last);
    // The helper returns right after writing this text, so the row must be drawn once more as the
    // program ends.
    ASSERT_NE(end, std::string::npos) << "final state not drawn: " << out;
    std::string tail = out.substr(end + last.size());
    std::erase(tail, '\r');  // the pty's own output processing may add one
    // ESC [K clears the rest of the line. The row is padded with blanks to 80 columns, and none of
    // them may be sent.
    EXPECT_EQ(tail, "\x1b[K\n");
}

}  // namespace
