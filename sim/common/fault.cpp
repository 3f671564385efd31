/*
 * Turns the text form of a fault into a FaultRequest. The text is split at its first equals sign,
 * the name picks a branch, and that branch checks the value and fills in the kind with its window
 * or code. Refusals all leave through one helper that writes the error text and gives nullopt; on
 * success the error string is left as it was.
 */
#include "fault.h"

#include <cstdlib>

namespace sim {
namespace {

// A whole decimal number of at least `least`; nullopt otherwise.
std::optional<int> number(const std::string& text, int least) {
    // Nine digits at most keep atoi within int, and also the sums made later: 999999999 twice is
    // still below the limit of a 32-bit int.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    const int n = std::atoi(text.c_str());
    if (n < least) return std::nullopt;
    return n;
}

}  // namespace

std::optional<FaultRequest> parse_fault(const std::string& text, std::string& error) {
    const auto eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    // Kept apart from the value, so that "silence=" is refused although its value is empty.
    const bool has_value = eq != std::string::npos;
    FaultRequest request;
    auto bad = [&](const char* what) -> std::optional<FaultRequest> {
        error = "fault \"" + text + "\": " + what;
        return std::nullopt;
    };
    if (name == "silence" || name == "memory-full") {
        if (has_value) return bad("takes no value");
        request.kind = name == "silence" ? CommonFault::silence : CommonFault::memory_full;
        request.window = {1, 0};
        return request;
    }
    if (!has_value) return bad("needs a value");
    if (name == "silence-after" || name == "drop-after") {
        const auto n = number(value, 0);
        if (!n) return bad("needs a count of messages");
        request.kind = name == "silence-after" ? CommonFault::silence : CommonFault::drop;
        // The count is of messages still served: silence-after=3 gives a window from message 4 on,
        // without end.
        request.window = {*n + 1, 0};
        return request;
    }
    if (name == "nak" || name == "bad-checksum") {
        const auto x = value.find('x');
        const auto nth = number(value.substr(0, x), 1);
        // nak=2x3 strikes messages 2, 3 and 4, and nak=2 just message 2. In "2x" the part after
        // the x is empty and is refused.
        const auto times = x == std::string::npos ? std::optional<int>(1) : number(value.substr(x + 1), 0);
        if (!nth || !times) return bad("needs N or NxTIMES (TIMES 0: every one from the N-th)");
        request.kind = name == "nak" ? CommonFault::nak : CommonFault::bad_checksum;
        request.window = {*nth, *times};
        return request;
    }
    if (name == "code") {
        const auto code = number(value, 0);
        if (!code) return bad("needs the register's error code, a number");
        request.kind = CommonFault::code;
        request.code = *code;
        return request;
    }
    return bad("unknown (silence, silence-after=N, nak=N[xT], bad-checksum=N[xT], code=C, memory-full, drop-after=N)");
}

}  // namespace sim
