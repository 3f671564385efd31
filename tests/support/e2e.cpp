/*
 * Runs a driver program as a child process and gives a test what surrounds it: a temporary
 * directory, a pty standing in for the register's line and, on request, a controlling terminal.
 * Child builds its arguments and environment, forks, and in the new process sets up session,
 * descriptors and directory before execve(). Afterwards wait() alternates between asking for the
 * exit status and draining the terminal, so a child that writes a lot is not stuck on a full pty.
 * Descriptors use -1 for "not held", which the cleanup code relies on.
 */
#include "e2e.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "line/line_fd.h"

extern char** environ;

namespace e2e {

namespace {

// The reason comes from errno, so this suits only calls that report their failure there.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Raw mode on a pty slave, so nothing is echoed or translated before the
// driver puts its own settings on it.
void make_raw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    // A read returns as soon as one byte is there and has no timer of its own.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
}

constexpr unsigned short kTermRows = 25;
constexpr unsigned short kTermCols = 80;

}  // namespace

// ---- TempDir ----

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() replaces the X characters in place, hence the
    // writable, NUL-terminated copy below.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kasy-e2e-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) fail("mkdtemp " + tmpl);
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one test covers both opening
    // and writing.
    if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::string TempDir::read(const std::string& name) const {
    // Binary mode keeps CR LF as it stands for byte-exact comparisons. A missing file and an empty
    // one give the same result; exists() tells them apart.
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(file(name), ec);
}

// ---- RegisterPty ----

RegisterPty::RegisterPty(RegisterPty&& other) noexcept
    : line(std::move(other.line)),
      master_fd(other.master_fd),
      slave_path(std::move(other.slave_path)),
      slave_fd(other.slave_fd) {
    // Without this both objects would close the same slave descriptor. The copied master_fd needs
    // no such reset, because it is not closed through this struct.
    other.slave_fd = -1;
}

RegisterPty& RegisterPty::operator=(RegisterPty&& other) noexcept {
    if (this != &other) {
        // The slave held so far must be closed before its number is overwritten, or it would leak;
        // the test above keeps a self-move from closing its own.
        release_slave();
        line = std::move(other.line);
        master_fd = other.master_fd;
        slave_path = std::move(other.slave_path);
        slave_fd = other.slave_fd;
        other.slave_fd = -1;
    }
    return *this;
}

RegisterPty::~RegisterPty() { release_slave(); }

void RegisterPty::release_slave() {
    if (slave_fd >= 0) {
        ::close(slave_fd);
        // Makes a second call, or the destructor after an explicit release, do nothing.
        slave_fd = -1;
    }
}

RegisterPty open_register_pty() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) fail("openpty");
    set_cloexec(master);
    set_cloexec(slave);
    make_raw(slave);
    RegisterPty pty;
    pty.slave_path = name;
    pty.slave_fd = slave;
    pty.master_fd = master;
    pty.line = pc::make_fd_line(master, "register pty " + pty.slave_path, pc::FdHangUp::may_end);
    return pty;
}

// ---- Child ----

Child::Child(const std::string& exe, const Options& options) {
    // Everything the child needs is built before fork(): after it only
    // async-signal-safe calls are made.
    std::vector<std::string> arg_store;
    arg_store.push_back(exe);
    arg_store.insert(arg_store.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once arg_store is complete: adding a string later could move the
    // others and leave argv dangling. The same holds for env_store and envp.
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // An entry in options.env replaces the inherited one of the same name: with "TMPDIR=/x"
        // given, the test's own TMPDIR entry is skipped, and the new one is appended after the
        // loop.
        bool overridden = false;
        for (const auto& extra : options.env)
            if (extra.substr(0, extra.find('=')) == key) overridden = true;
        if (!overridden) env_store.push_back(entry);
    }
    env_store.insert(env_store.end(), options.env.begin(), options.env.end());
    if (options.terminal) env_store.push_back("TERM=xterm");
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string dir = options.dir.empty() ? std::string(".") : options.dir;

    int term_slave = -1;
    if (options.terminal) {
        winsize ws{};
        ws.ws_row = kTermRows;
        ws.ws_col = kTermCols;
        if (::openpty(&term_master_, &term_slave, nullptr, nullptr, &ws) != 0) fail("openpty");
        set_cloexec(term_master_);
        ::tcgetattr(term_slave, &term_before_);
    }

    pid_ = ::fork();
    if (pid_ < 0) {
        if (term_slave >= 0) ::close(term_slave);
        fail("fork");
    }
    if (pid_ == 0) {
        // Child: a session of its own, so it has no controlling terminal
        // unless it gets the pty.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals and the signal mask survive execve(), so both are put back to their
        // defaults for the driver.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM})
            ::signal(sig, SIG_DFL);
        ::setsid();
        // TIOCSCTTY works only for a session leader that has no controlling terminal yet, so
        // setsid() has to come first.
        if (term_slave >= 0) {
            ::ioctl(term_slave, TIOCSCTTY, 0);
            ::dup2(term_slave, 0);
            ::dup2(term_slave, 1);
            ::dup2(term_slave, 2);
        } else {
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
        }
        ::close_range(3, ~0U, 0);
        // The directory changes before execve(), so a relative exe path is looked up from
        // options.dir, not from the test's directory. Failures leave through _exit(), which skips
        // the exit handlers and stream buffers copied from the test process.
        if (::chdir(dir.c_str()) != 0) {
            const char msg[] = "e2e: cannot enter the child's directory\n";
            (void)!::write(2, msg, sizeof msg - 1);
            ::_exit(127);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        const char msg[] = "e2e: cannot execute the program\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    // Unless the test asked to hold it, the parent's slave copy must go: while it is open, the
    // master gets no EIO when the child's side closes.
    if (term_slave >= 0) {
        if (options.hold_terminal) {
            set_cloexec(term_slave);
            term_hold_ = term_slave;
        } else {
            ::close(term_slave);
        }
    }
}

int Child::terminal_unread() const {
    int pending = -1;
    // The result is -1 both when the terminal is not held and when the query fails, so 0 always
    // means an empty queue.
    if (term_hold_ >= 0 && ::ioctl(term_hold_, FIONREAD, &pending) != 0) pending = -1;
    return pending;
}

termios Child::terminal_modes() const {
    termios now{};
    if (term_hold_ >= 0) ::tcgetattr(term_hold_, &now);
    return now;
}

Child::~Child() {
    // Once done_ is set the child has been reaped and its number may belong to another process, so
    // nothing is killed. The negative number reaches the child's whole process group; the plain
    // one covers a child that has not reached setsid() yet.
    if (!done_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (term_master_ >= 0) ::close(term_master_);
    if (term_hold_ >= 0) ::close(term_hold_);
}

void Child::send_keys(const std::string& keys) {
    if (term_master_ < 0) return;
    std::size_t done = 0;
    // A write may take only part of the keys, so the rest is offered again; on an error what
    // remains is dropped silently.
    while (done < keys.size()) {
        ssize_t n = ::write(term_master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Child::drain_terminal(int timeout_ms) {
    if (term_master_ < 0) {
        // Without a terminal this sleep paces the loop in wait(), which would otherwise spin.
        if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return;
    }
    pollfd p{term_master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(term_master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // EIO: the child's side is closed. Stop polling a dead pty.
            if (n == 0 || errno == EIO) {
                ::close(term_master_);
                term_master_ = -1;
            }
            return;
        }
        terminal_output_.append(buf, static_cast<std::size_t>(n));
        // Reading goes on only while more is ready, since another read() on an empty pty would
        // block past the timeout.
        pollfd q{term_master_, POLLIN, 0};
        if (::poll(&q, 1, 0) <= 0) return;
    }
}

int Child::wait(std::chrono::milliseconds limit) {
    if (done_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        // The status is asked for before the deadline is checked, so a child that has already
        // ended is reported properly even with a limit of zero. A child ended by SIGKILL, signal
        // 9, gives 128 + 9 = 137.
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            done_ = true;
            if (WIFEXITED(st))
                status_ = WEXITSTATUS(st);
            else if (WIFSIGNALED(st))
                status_ = 128 + WTERMSIG(st);
            // What the child wrote just before it ended.
            for (int i = 0; i < 50 && term_master_ >= 0; ++i) {
                // The first pass waits up to 20 ms, later ones not at all, and a pass that brings
                // nothing ends the loop. The bound of 50 matters when a surviving process keeps
                // writing to the terminal.
                std::size_t before = terminal_output_.size();
                drain_terminal(i == 0 ? 20 : 0);
                if (terminal_output_.size() == before) break;
            }
            return status_;
        }
        if (r < 0 && errno != EINTR) {
            done_ = true;
            status_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            // Reaps the killed child, so that no zombie is left and the destructor has nothing to
            // do.
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            done_ = true;
            status_ = -1;
            return status_;
        }
        drain_terminal(10);
    }
}

void Child::signal(int sig) {
    // After wait() has reaped the child its number may be reused, so the signal is then dropped.
    if (!done_ && pid_ > 0) ::kill(pid_, sig);
}

int run(const std::string& exe, const Options& options, std::chrono::milliseconds limit) {
    Child child(exe, options);
    return child.wait(limit);
}

termios line_settings(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return t;
}

bool same_line_settings(const termios& a, const termios& b) {
    // The control characters in c_cc, VMIN and VTIME among them, are not compared.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte such as 0xB3 would be negative and index outside digits; as
        // unsigned it splits into 11 and 3, giving "B3".
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace e2e
