#pragma once
// A serial line as the UART model (and a simulated peer) sees it: settings,
// bytes both ways, line errors, modem lines. Backends: termios devices and
// ptys (line_termios.h), a plain descriptor such as a pty master
// (line_fd.h), and the in-process pair (line_pair.h); open_line.h opens a
// line by its name.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "wake_event.h"

namespace pc {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

struct LineSettings {
    std::uint32_t baud = 9600;  // 1 843 200 / 16 / divisor
    std::uint8_t data_bits = 8;  // 5-8
    Parity parity = Parity::none;
    std::uint8_t stop_bits = 1;  // 1 or 2
    bool operator==(const LineSettings&) const = default;
};

// Line-status error bits carried with a received byte (8250 LSR layout).
enum : std::uint8_t {
    kRxOverrun = 0x02,
    kRxParity  = 0x04,
    kRxFraming = 0x08,
    kRxBreak   = 0x10,
};

struct RxByte {
    std::uint8_t value = 0;
    std::uint8_t errors = 0;  // kRx* bits
};

struct ModemOut {
    bool dtr = false;
    bool rts = false;
};

struct ModemIn {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
};

// Why a line is gone; `none` while it works.
enum class LineLoss : std::uint8_t { none, vanished, hung_up, closed, refused, failed };
struct LineLost {
    LineLoss kind = LineLoss::none;
    std::string reason;  // the system's words ("the far end hung up", "Input/output error")
};

class Line {
public:
    virtual ~Line() = default;
    // Apply settings; what a backend cannot apply (a pty's parity) is ignored.
    virtual void configure(const LineSettings& settings) = 0;
    // Whether the line can take one byte now.
    virtual bool can_write() = 0;
    // Send one byte; false when the line cannot take it.
    virtual bool write(std::uint8_t byte) = 0;
    // The next received byte, if one is waiting (never blocks).
    virtual std::optional<RxByte> read() = 0;
    // Whether read() has a byte in hand already, taken from the system
    // with earlier ones (no system call is made to tell). False where the
    // backend does not know.
    virtual bool has_read_ahead() { return false; }
    // Block until a byte is waiting or the time is up; true when one is.
    virtual bool wait_readable(std::chrono::milliseconds timeout) = 0;
    // Modem-control outputs; ignored where the line has none.
    virtual void set_modem(const ModemOut& out) = 0;
    // Modem-status inputs; nullopt where the line has none.
    virtual std::optional<ModemIn> modem() = 0;
    // A wake-up the machine installs before it waits: the backend calls it
    // (from any thread, cheaply, possibly often) whenever read() may have a
    // byte or the line may have been lost. An empty function uninstalls it;
    // once set_wake() returns, the backend no longer calls the old one.
    virtual void set_wake(std::function<void()> wake) = 0;
    // A line whose arrivals the machine thread can wait for itself (a
    // descriptor, on POSIX): it then waits in wait_here() between its
    // rounds, with no thread between the line and it, and installs no
    // wake-up. wait_here() returns when `event` is set, at `until`, or,
    // while `reading` (the UART can take a byte), when read() may have a
    // byte or the line may have been lost.
    virtual bool can_wait_here() const { return false; }
    virtual void wait_here(WakeEvent& event, std::chrono::steady_clock::time_point until, bool reading) {
        (void)reading;
        event.wait_until(until);
    }
    // The lost state: kind none while the line works; once lost it stays
    // lost (thread-safe). A lost line takes no byte and gives none.
    virtual LineLost lost() const = 0;
    // What the line is, for messages ("/dev/ttyUSB0", "simulated register").
    virtual std::string name() const = 0;

    // Sends written together. After hold_sends(true) a backend may keep
    // bytes that write() took, to hand them to the system in one piece, as
    // long as the wire has earlier bytes to send meanwhile; the caller then
    // calls send_held() by send_due() at the latest and before it waits for
    // anything. Without it (the default) every byte goes out in write().
    virtual void hold_sends(bool) {}
    virtual std::chrono::steady_clock::time_point send_due() const {
        return std::chrono::steady_clock::time_point::max();
    }
    virtual void send_held() {}
};

}  // namespace pc
