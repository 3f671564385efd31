#pragma once
// Lines that wrap the simulated register's line for the simulator command:
// one that sends each byte at the line's speed, one that writes a trace.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "line/line.h"

namespace sim {

// Bits on the wire for one character: start, data, parity, stop.
int bits_per_character(const pc::LineSettings& settings);
// The time one character takes on the line.
std::chrono::nanoseconds character_time(const pc::LineSettings& settings);

// The line's settings as the driver programmed them (a pty's termios, the
// settings a network client sent); nullopt while unknown.
using SettingsSource = std::function<std::optional<pc::LineSettings>()>;

// Each byte written leaves one character time after the previous one has
// left (or after now, when the line was idle), as from a UART.
std::unique_ptr<pc::Line> make_paced_line(std::unique_ptr<pc::Line> line, SettingsSource settings);

// One trace line per message: milliseconds since `start`, the direction,
// the bytes in hexadecimal and as printable text. A message ends when the
// direction turns or the line has been quiet for kTraceGap.
class Trace {
public:
    static constexpr std::chrono::milliseconds kTraceGap{20};
    static constexpr std::size_t kPiece = 512;  // bytes on one trace line at most
    // Writes to `out` (not owned; stderr or a file the caller keeps open).
    Trace(std::FILE* out, std::chrono::steady_clock::time_point start);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    ~Trace();

    void byte(bool from_driver, std::uint8_t value);
    void idle();   // closes a message that has been quiet long enough
    void flush();  // closes the message being gathered

private:
    void flush_locked();

    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::string bytes_;
    bool from_driver_ = false;
    std::chrono::steady_clock::time_point first_{}, last_{};
};

std::unique_ptr<pc::Line> make_traced_line(std::unique_ptr<pc::Line> line, std::shared_ptr<Trace> trace);

// The turnarounds the register sees, for benchmarks: one line per turn,
// "<sent> <received>", the time (nanoseconds on the monotonic clock, as the
// driver's delay notes) the register's last byte went to the device, and
// the time the first byte after it came from the device.
class TurnLog {
public:
    // Writes to `out` (not owned), through its buffer.
    explicit TurnLog(std::FILE* out) : out_(out) {}
    TurnLog(const TurnLog&) = delete;
    TurnLog& operator=(const TurnLog&) = delete;

    void sent();      // bytes went to the device just now
    void received();  // a byte came from the device just now
    void flush();

private:
    std::FILE* out_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

std::unique_ptr<pc::Line> make_timed_line(std::unique_ptr<pc::Line> line, std::shared_ptr<TurnLog> log);

}  // namespace sim
