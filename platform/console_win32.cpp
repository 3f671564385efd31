/*
 * Works on the process's console through handles opened by name, so redirected standard streams do
 * not matter. One shared object opens both handles on first use; key mode then changes the input
 * handle's mode until it is put back, while drawing rewrites the cursor's line in place. The mutex
 * guards the key-mode state, since both a registered callback and the destructor may undo it.
 */
#include "console_win32.h"

#include <algorithm>

#include "restore.h"

namespace pc::detail {

namespace {
constexpr const char* kInputName = "CONIN$";
constexpr const char* kOutputName = "CONOUT$";
constexpr std::size_t kColumns = 80;

HANDLE open_console(const char* name) {
    const HANDLE h = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    // GetConsoleMode fails on a handle that is not a console, so a handle returned from here
    // accepts the later mode calls.
    if (h != INVALID_HANDLE_VALUE && !::GetConsoleMode(h, &mode)) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}
}  // namespace

Console& Console::instance() {
    static Console console;
    return console;
}

Console::Console() {
    if (::GetConsoleWindow() == nullptr) return;  // detached, or a hidden one of no user's
    input_ = open_console(kInputName);
    output_ = open_console(kOutputName);
    // present() looks only at input_, so an input without an output is given up; otherwise the
    // drawing methods would go on with an invalid handle.
    if (output_ == INVALID_HANDLE_VALUE && input_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(input_);
        input_ = INVALID_HANDLE_VALUE;
    }
}

Console::~Console() {
    restore();
    if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
}

void Console::enter_key_mode() {
    if (!present()) return;
    std::lock_guard lock(mutex_);
    // A second call would save the already changed mode as the one to put back.
    if (key_mode_) return;
    DWORD mode = 0;
    if (!::GetConsoleMode(input_, &mode)) return;
    saved_mode_ = mode;
    mode &= ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT);
    mode |= ENABLE_PROCESSED_INPUT;  // Ctrl+C as a control event
    if (!::SetConsoleMode(input_, mode)) return;
    key_mode_ = true;
    restore_id_ = pc::add_restore([this] { restore(); });
}

void Console::restore() {
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!key_mode_) return;
        ::FlushConsoleInputBuffer(input_);
        ::SetConsoleMode(input_, saved_mode_);
        key_mode_ = false;
        // Taken under the lock, used after its release; a repeated restore() has already returned
        // at key_mode_.
        id = restore_id_;
        restore_id_ = 0;
    }
    pc::remove_restore(id);
}

void Console::draw_line(const std::u16string& text) {
    if (!present()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(output_, &info)) return;
    const auto window = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    // An 80-column window gives 79, a 120-column one is capped at 80.
    const std::size_t width = window > 1 ? std::min(kColumns, window - 1) : kColumns;
    std::u16string line = text.substr(0, width);
    const COORD start{0, info.dwCursorPosition.Y};
    // Blank what an earlier, longer text left, then write the new one.
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(output_, L' ', static_cast<DWORD>(width), start, &done);
    ::SetConsoleCursorPosition(output_, start);
    if (!line.empty())
        ::WriteConsoleW(output_, reinterpret_cast<const wchar_t*>(line.data()), static_cast<DWORD>(line.size()),
                        &done, nullptr);
}

void Console::new_line() {
    if (!present()) return;
    DWORD done = 0;
    ::WriteConsoleW(output_, L"\r\n", 2, &done, nullptr);
}

}  // namespace pc::detail
