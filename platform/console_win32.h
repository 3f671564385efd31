#pragma once
// The process's console, shared by the keyboard and the view of row 24
// (platform only). Without a console (a service, a host that started the
// driver detached or with CREATE_NO_WINDOW) present() is false: no key is
// ever waiting and nothing is drawn.
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace pc::detail {

class Console {
public:
    static Console& instance();

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();

    bool present() const { return input_ != INVALID_HANDLE_VALUE; }
    HANDLE input() const { return input_; }

    // Keys one at a time without echo and without line editing (Ctrl+C
    // still reaches the control handler); the modes found are put back by
    // restore(), at exit and on the end-of-run path, and keys not read by
    // then are discarded.
    void enter_key_mode();
    void restore();

    // Replaces the text of the cursor's line with `text` (at most the
    // window's width less one column, so that nothing wraps) and leaves the
    // cursor after it.
    void draw_line(const std::u16string& text);
    // Moves the cursor to the start of the next line.
    void new_line();

private:
    Console();
    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    std::mutex mutex_;
    bool key_mode_ = false;
    DWORD saved_mode_ = 0;
    int restore_id_ = 0;
};

}  // namespace pc::detail
