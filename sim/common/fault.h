#pragma once
// The faults a simulated register can be told to make, in one vocabulary
// for every family: what goes wrong, and on which messages.
#include <optional>
#include <string>

namespace sim {

// Which messages a fault strikes: the `nth` one counted from when the fault
// was set (1-based), and `times` messages from there on; 0 = every one.
struct FaultWindow {
    int nth = 1;
    int times = 1;
    bool covers(int n) const { return n >= nth && (times == 0 || n < nth + times); }
    // Whether message `n` is the window's last (never, for times == 0).
    bool last(int n) const { return times != 0 && n >= nth + times - 1; }
};

// The faults every family knows; a register maps each to what its own
// protocol does (its fault table).
enum class CommonFault {
    silence,       // no answer from message `nth` on (nth 1: from the start)
    nak,           // NAK in answer to the messages of the window
    bad_checksum,  // the nth frame the register sends carries a wrong check
    code,          // the register reports error `code`
    memory_full,   // the article memory takes no more
    drop,          // the line is dropped after `nth` messages
};

struct FaultRequest {
    CommonFault kind = CommonFault::silence;
    FaultWindow window;
    int code = 0;
};

// "silence", "silence-after=N", "nak=N[xT]", "bad-checksum=N", "code=C",
// "memory-full", "drop-after=N"; nullopt with `error` otherwise.
std::optional<FaultRequest> parse_fault(const std::string& text, std::string& error);

}  // namespace sim
