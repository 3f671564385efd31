// The keyboard: the controlling terminal, one key at a time, no echo.
#include <cerrno>
#include <deque>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "cp852.h"
#include "dos.h"
#include "dos_internal.h"
#include "signals_internal.h"
#include "terminal.h"

namespace {

constexpr int kEsc = 27;
constexpr int kExtendedKey = 0;  // what getch() gives for a cursor or function key
// The bytes of a key's escape sequence arrive together; a lone Esc is
// followed by nothing within this time.
constexpr int kSequenceWaitMs = 10;
constexpr std::size_t kReadChunk = 64;

class Keys {
public:
    explicit Keys(pc::detail::Terminal& terminal) : terminal_(terminal) {}

    bool waiting() {
        std::lock_guard lock(mutex_);
        fill();
        return !pending_.empty();
    }

    // The next key; waits for one. 0 when the terminal has gone away (no
    // key will ever come, as without a terminal).
    int next() {
        std::unique_lock lock(mutex_);
        while (pending_.empty()) {
            if (gone_) return 0;
            lock.unlock();
            wait_for_input(-1);
            lock.lock();
            fill();
        }
        const int key = take();
        if (key != kEsc) return key;
        if (pending_.empty()) {
            lock.unlock();
            wait_for_input(kSequenceWaitMs);
            lock.lock();
            fill();
        }
        if (pending_.empty() || (pending_.front() != '[' && pending_.front() != 'O'))
            return kEsc;
        skip_sequence();
        return kExtendedKey;
    }

private:
    int take() {
        const int key = pending_.front();
        pending_.pop_front();
        return key;
    }

    // ESC [ or ESC O, parameters, then one final byte in 0x40-0x7E.
    void skip_sequence() {
        pending_.pop_front();
        while (!pending_.empty()) {
            const int c = take();
            if (c >= 0x40 && c <= 0x7E) return;
        }
    }

    void fill() {
        unsigned char chunk[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(terminal_.fd(), chunk, sizeof chunk);
            if (n > 0) {
                pending_.insert(pending_.end(), chunk, chunk + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more now. End of file or an error: the terminal
            // hung up (a hung-up terminal also polls readable for ever).
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) gone_ = true;
            return;
        }
    }

    // Until the terminal has input, a signal asks the run to end, or the
    // time passes (-1: no limit).
    void wait_for_input(int timeout_ms) {
        pollfd fds[2] = {{terminal_.fd(), POLLIN, 0},
                         {dos::detail::interrupt_wake_fd(), POLLIN, 0}};
        int ready = -1;
        do {
            ready = ::poll(fds, 2, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (fds[1].revents & POLLIN) dos::detail::check_interrupt();
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            std::lock_guard lock(mutex_);
            gone_ = true;
        }
    }

    pc::detail::Terminal& terminal_;
    std::mutex mutex_;
    std::deque<int> pending_;
    bool gone_ = false;  // hung up: a closed terminal window
};

Keys& keys() {
    static Keys k(pc::detail::Terminal::instance());
    return k;
}

}  // namespace

namespace dos {

void claim_keyboard() {
    pc::detail::Terminal& terminal = pc::detail::Terminal::instance();
    if (terminal.present()) terminal.enter_key_mode();
}

void show_text(const char* cp852_text) {
    pc::detail::Terminal& terminal = pc::detail::Terminal::instance();
    if (!terminal.present() || cp852_text == nullptr) return;
    // Line ends as they stand: key mode leaves the terminal's output
    // processing alone, so it turns each into its own line end.
    const std::string utf8 = cp852::to_utf8(cp852_text);
    terminal.write_all(utf8.data(), utf8.size());
}

int kbhit() {
    detail::check_interrupt();
    pc::detail::Terminal& terminal = pc::detail::Terminal::instance();
    if (!terminal.present()) return 0;
    terminal.enter_key_mode();
    return keys().waiting() ? 1 : 0;
}

int getch() {
    detail::check_interrupt();
    pc::detail::before_wait();
    pc::detail::Terminal& terminal = pc::detail::Terminal::instance();
    if (!terminal.present()) return 0;
    terminal.enter_key_mode();
    const int key = keys().next();
    detail::check_interrupt();
    return key;
}

}  // namespace dos
