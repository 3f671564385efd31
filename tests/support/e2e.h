#pragma once
// End-to-end runs: a driver as a child process in a temporary directory,
// its register on a pty (the test serves the master end), its terminal
// either none or a pty of its own.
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
// unless release_slave() is called.
struct RegisterPty {
    std::unique_ptr<pc::Line> line;  // master end
    std::string slave_path;
    int slave_fd = -1;
    ~RegisterPty();
    void release_slave();
};
RegisterPty open_register_pty();

struct Options {
    std::string dir;                 // working directory of the child
    std::vector<std::string> args;   // without argv[0]
    bool terminal = false;           // a pty as controlling terminal
    std::vector<std::string> env;    // extra NAME=value entries
};

// A running driver.
class Child {
public:
    Child(const std::string& exe, const Options& options);
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Type on the child's terminal (terminal = true).
    void send_keys(const std::string& keys);
    // Wait for the end: exit status, or -1 when `limit` passed (the child
    // is then killed). Terminal output is collected meanwhile.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int sig);
    // Everything the child wrote to its terminal, raw.
    const std::string& terminal_output() const { return terminal_output_; }
    pid_t pid() const { return pid_; }

private:
    void drain_terminal(int timeout_ms);
    pid_t pid_ = -1;
    int term_master_ = -1;
    int status_ = -1;
    bool done_ = false;
    std::string terminal_output_;
};

// Run to the end: exit status (-1 on time-out).
int run(const std::string& exe, const Options& options,
        std::chrono::milliseconds limit = std::chrono::seconds(60));

// Bytes as hex ("02 41 03") for failure messages.
std::string hex(const std::string& bytes);

}  // namespace e2e
