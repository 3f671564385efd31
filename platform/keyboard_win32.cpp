// The keyboard: the console's key events, one key at a time, no echo.
#include <windows.h>

#include <deque>
#include <mutex>
#include <string>

#include "console_win32.h"
#include "cp852.h"
#include "dos.h"
#include "dos_internal.h"
#include "signals_win32.h"

namespace {

constexpr int kExtendedKey = 0;  // what getch() gives for a cursor or function key
constexpr int kUnmappedKey = '?';  // a character without a code page 852 byte
constexpr DWORD kEventChunk = 64;

// Keys that make no character of their own.
bool is_modifier(WORD key) {
    switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL: case VK_APPS:
        return true;
    default:
        return false;
    }
}

// The code page 852 byte of a pressed key (Esc is 27, Enter 13), 0 for a
// key without a character, -1 for an event that is no key.
int key_of(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT) return -1;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown || is_modifier(key.wVirtualKeyCode)) return -1;
    const char32_t c = static_cast<char16_t>(key.uChar.UnicodeChar);
    if (c == 0) return kExtendedKey;
    const int byte = cp852::from_unicode(c);
    return byte < 0 ? kUnmappedKey : byte;
}

class Keys {
public:
    explicit Keys(pc::detail::Console& console) : console_(console) {}

    bool waiting() {
        std::lock_guard lock(mutex_);
        fill();
        return !pending_.empty();
    }

    // The next key; waits for one. 0 when the console has gone away (no
    // key will ever come, as without a console).
    int next() {
        std::unique_lock lock(mutex_);
        for (;;) {
            fill();
            if (!pending_.empty()) break;
            if (gone_) return 0;
            lock.unlock();
            wait_for_input();
            lock.lock();
        }
        const int key = pending_.front();
        pending_.pop_front();
        return key;
    }

private:
    // Takes every event waiting in the console, keeps the keys (a held key
    // repeats as often as the console says).
    void fill() {
        for (;;) {
            DWORD count = 0;
            if (!::GetNumberOfConsoleInputEvents(console_.input(), &count)) {
                gone_ = true;
                return;
            }
            if (count == 0) return;
            INPUT_RECORD records[kEventChunk];
            DWORD got = 0;
            if (!::ReadConsoleInputW(console_.input(), records, kEventChunk, &got) || got == 0) return;
            for (DWORD i = 0; i < got; ++i) {
                const int key = key_of(records[i]);
                if (key < 0) continue;
                const WORD repeat = records[i].Event.KeyEvent.wRepeatCount;
                for (WORD r = 0; r < (repeat == 0 ? 1 : repeat); ++r) pending_.push_back(key);
            }
        }
    }

    // Until the console has an event or the run is asked to end.
    void wait_for_input() {
        const HANDLE handles[2] = {console_.input(), dos::detail::interrupt_wake_event()};
        const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1) dos::detail::check_interrupt();
        if (r == WAIT_FAILED) {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
    }

    pc::detail::Console& console_;
    std::mutex mutex_;
    std::deque<int> pending_;
    bool gone_ = false;  // the console's input handle failed
};

Keys& keys() {
    static Keys k(pc::detail::Console::instance());
    return k;
}

}  // namespace

namespace dos {

void claim_keyboard() {
    pc::detail::Console& console = pc::detail::Console::instance();
    if (console.present()) console.enter_key_mode();
}

void show_text(const char* cp852_text) {
    pc::detail::Console& console = pc::detail::Console::instance();
    if (!console.present() || cp852_text == nullptr) return;
    std::u16string line;
    for (const char* p = cp852_text; *p != 0; ++p) {
        if (*p == '\n') {
            console.draw_line(line);
            console.new_line();
            line.clear();
        } else {
            line += static_cast<char16_t>(cp852::to_unicode(static_cast<std::uint8_t>(*p)));
        }
    }
    if (!line.empty()) console.draw_line(line);
}

int kbhit() {
    detail::check_interrupt();
    pc::detail::Console& console = pc::detail::Console::instance();
    if (!console.present()) return 0;
    console.enter_key_mode();
    return keys().waiting() ? 1 : 0;
}

int getch() {
    detail::check_interrupt();
    pc::detail::before_wait();
    pc::detail::Console& console = pc::detail::Console::instance();
    if (!console.present()) return 0;
    console.enter_key_mode();
    const int key = keys().next();
    detail::check_interrupt();
    return key;
}

}  // namespace dos
