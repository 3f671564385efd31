#pragma once
#include <termios.h>
// End-to-end runs: a driver as a child process in a temporary directory,
// its register on a pty (the test serves the master end), its terminal
// either none or a pty of its own.
//
// A typical test (link e2e_support, and a simulated register from sim/):
//
//     e2e::TempDir dir;
//     e2e::RegisterPty pty = e2e::open_register_pty();
//     dir.write("drv.ini", "ADDR=3F8\nIRQ=4\nPORT=" + pty.slave_path + "\n");
//     SomeRegister reg(std::move(pty.line));   // serves the master end
//     reg.start();
//     int status = e2e::run(TREVOK_EXE, {.dir = dir.path(), .args = {"T", "1", ""}});
//     EXPECT_EQ(status, 0);
//     EXPECT_EQ(dir.read("status.dat"), "...");
//
// Everything throws std::runtime_error when the system refuses (no pty, no
// fork); nothing here waits without a limit.
#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>
#include "line/line.h"

namespace e2e {

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // "" when missing
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

// A pty for the register: the test's end as a Line (the master), the
// driver's end by path (PORT=<slave_path>). The slave is kept open by the
// test too (so the master sees no hang-up before the driver opens it)
// unless release_slave() is called. The slave starts in raw mode (nothing
// echoed before the driver sets it up). The master line is bytes only:
// settings and modem lines are ignored; after the driver closed the slave
// (and release_slave() was called) it takes and delivers nothing.
struct RegisterPty {
    std::unique_ptr<pc::Line> line;  // master end
    int master_fd = -1;              // the master's descriptor, owned by `line`
    std::string slave_path;
    int slave_fd = -1;
    RegisterPty() = default;
    RegisterPty(RegisterPty&& other) noexcept;
    RegisterPty& operator=(RegisterPty&& other) noexcept;
    ~RegisterPty();
    void release_slave();
};
RegisterPty open_register_pty();

struct Options {
    std::string dir{};                // working directory of the child
    std::vector<std::string> args{};  // without argv[0]
    bool terminal = false;            // a pty as controlling terminal
    bool hold_terminal = false;       // the test keeps the terminal open, as a shell does
    std::vector<std::string> env{};   // extra NAME=value entries
};

// A running driver, started by the constructor (fork + exec of `exe` in
// options.dir, options.env added to the test's environment). It runs in a
// session of its own: without a terminal it has no controlling terminal
// and standard input is /dev/null (standard output and error are the
// test's); with terminal = true a fresh 80x25 pty is its controlling
// terminal and its standard input, output and error, and everything it
// writes there is collected while wait() runs.
class Child {
public:
    Child(const std::string& exe, const Options& options);
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Type on the child's terminal (terminal = true).
    void send_keys(const std::string& keys);
    // Wait for the end: exit status (128 + signal number when a signal
    // ended it), or -1 when `limit` passed (the child is then killed).
    // Terminal output is collected meanwhile. Called again, returns the
    // same status.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int sig);  // to the child itself (not its session)
    // Everything the child wrote to its terminal, raw.
    const std::string& terminal_output() const { return terminal_output_; }
    // With hold_terminal: the bytes typed but not read, left in the
    // terminal's input queue, and its modes as they are now and as they
    // were before the child started.
    int terminal_unread() const;
    termios terminal_modes() const;
    const termios& terminal_modes_before() const { return term_before_; }
    pid_t pid() const { return pid_; }

private:
    void drain_terminal(int timeout_ms);
    pid_t pid_ = -1;
    int term_master_ = -1;
    int term_hold_ = -1;
    termios term_before_{};
    int status_ = -1;
    bool done_ = false;
    std::string terminal_output_;
};

// Run to the end: exit status (-1 on time-out).
int run(const std::string& exe, const Options& options,
        std::chrono::milliseconds limit = std::chrono::seconds(60));

// Bytes as hex ("02 41 03") for failure messages.
std::string hex(const std::string& bytes);

// A line's or a terminal's settings as tcgetattr() gives them (zeros when
// it fails), and whether two agree in their modes and speeds.
termios line_settings(int fd);
bool same_line_settings(const termios& a, const termios& b);

}  // namespace e2e
