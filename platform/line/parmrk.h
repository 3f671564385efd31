#pragma once
// Line errors as a tty delivers them in-band with PARMRK (and !IGNPAR,
// !ISTRIP): 0xFF 0x00 c is c received with an error (0xFF 0x00 0x00 a
// break), 0xFF 0xFF a received 0xFF, anything else a plain byte.
#include <cstdint>
#include <optional>
#include "line.h"

namespace pc {

class ParmrkDecoder {
public:
    struct Step {
        std::uint8_t value;
        bool marked;  // received with an error (a break when value is 0)
    };
    // Feed one byte from the tty; a received byte when one is complete.
    std::optional<Step> feed(std::uint8_t byte) {
        switch (state_) {
            case State::plain:
                if (byte != kMark) return Step{byte, false};
                state_ = State::after_mark;
                return std::nullopt;
            case State::after_mark:
                if (byte == kMark) {
                    state_ = State::plain;
                    return Step{kMark, false};
                }
                if (byte == 0) {
                    state_ = State::after_mark_zero;
                    return std::nullopt;
                }
                state_ = State::plain;  // never made by the kernel: keep the byte
                return Step{byte, false};
            case State::after_mark_zero:
                state_ = State::plain;
                return Step{byte, true};
        }
        return std::nullopt;
    }

private:
    static constexpr std::uint8_t kMark = 0xFF;
    enum class State { plain, after_mark, after_mark_zero };
    State state_ = State::plain;
};

// The LSR bits of a marked byte. The kernel marks parity and framing
// errors alike; where the device keeps error counters, which of them moved
// since the last look tells which it was. Without counters: a 0 is a
// break, otherwise a parity error when parity is checked, else framing.
struct ErrorCounts {
    bool frame = false;
    bool parity = false;
    bool brk = false;
};
inline std::uint8_t marked_error_bits(std::uint8_t value, bool parity_on,
                                      const std::optional<ErrorCounts>& moved) {
    std::uint8_t bits = 0;
    if (moved) {
        if (moved->frame) bits |= kRxFraming;
        if (moved->parity) bits |= kRxParity;
        if (moved->brk) bits |= kRxBreak;
    }
    if (bits == 0) bits = value == 0 ? kRxBreak : (parity_on ? kRxParity : kRxFraming);
    return bits;
}

}  // namespace pc
