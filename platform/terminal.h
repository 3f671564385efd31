#pragma once
// The process's controlling terminal, shared by the keyboard and the view
// of row 24 (platform only).
#include <mutex>
#include <termios.h>

namespace pc::detail {

class Terminal {
public:
    // The one terminal of the process, opened on first use.
    static Terminal& instance();

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    // A controlling terminal that this process has in the foreground (a
    // run started in the background reads no keys and draws nothing, so
    // it is never stopped by the terminal).
    bool present() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // non-blocking

    // Keys one at a time without echo (signals still come from ^C);
    // the modes found are put back by restore(), at exit and on signals,
    // and the keys typed but not read are discarded then.
    void enter_key_mode();
    void restore();

    // Writes what the terminal takes within a short time; never blocks for
    // long on a stopped terminal.
    void write_all(const char* data, std::size_t size);

private:
    Terminal();
    int fd_ = -1;
    std::mutex mutex_;
    bool key_mode_ = false;
    termios saved_{};
    int restore_id_ = 0;
};

}  // namespace pc::detail
