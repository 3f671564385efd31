// Line errors as a tty marks them in-band: what the UART's LSR gets.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "line/parmrk.h"

namespace {

// Feeds raw tty input to a decoder byte by byte and prints what comes out as hex, with "!" before
// a byte that was marked as received in error. The decoder keeps its state between bytes and
// yields nothing while a sequence is incomplete, so one instance must see the whole input. A
// separate table checks which line status bits such a marked byte then gets.
std::string decode(const std::vector<std::uint8_t>& in) {
    pc::ParmrkDecoder d;
    std::string out;
    for (std::uint8_t b : in)
        if (auto s = d.feed(b)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, s->marked ? "!%02X " : "%02X ", s->value);
            out += buf;
        }
    return out;
}

TEST(ParmrkDecoder, SeparatesMarkedBytesFromData) {
    // In FF 00 FF FF FF the first three bytes are one marked 0xFF and the last two a doubled,
    // plain 0xFF, hence "!FF FF ".
    const struct {
        const char* name;
        std::vector<std::uint8_t> in;
        std::string out;
    } cases[] = {
        {"plain", {0x02, 0x41, 0x00, 0x7F}, "02 41 00 7F "},
        {"a data 0xFF comes doubled", {0x41, 0xFF, 0xFF, 0x42}, "41 FF 42 "},
        {"a byte with an error", {0x41, 0xFF, 0x00, 0x35, 0x42}, "41 !35 42 "},
        {"a break", {0xFF, 0x00, 0x00, 0x06}, "!00 06 "},
        {"an error on a 0xFF", {0xFF, 0x00, 0xFF, 0xFF, 0xFF}, "!FF FF "},
        {"marks back to back", {0xFF, 0x00, 0x01, 0xFF, 0x00, 0x02}, "!01 !02 "},
        {"0xFF before another byte (the kernel never sends it): the byte", {0xFF, 0x41}, "41 "},
        {"an unfinished mark waits", {0x41, 0xFF, 0x00}, "41 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.in), c.out);
    }
}

TEST(ParmrkDecoder, MarkedBytesBecomeTheRightLineStatusBits) {
    using E = pc::ErrorCounts;
    const struct {
        const char* name;
        std::uint8_t value;
        bool parity_on;
        // Framing, parity and break, in that order. A counter that moved decides, even against
        // parity_on. With nullopt, or with counters that did not move, the value and parity_on
        // decide: 0x00 is a break, 0x35 a parity error with parity on and a framing error without.
        std::optional<E> moved;
        std::uint8_t bits;
    } cases[] = {
        {"counters: framing", 0x35, true, E{true, false, false}, pc::kRxFraming},
        {"counters: parity", 0x35, false, E{false, true, false}, pc::kRxParity},
        {"counters: break", 0x00, true, E{false, false, true}, pc::kRxBreak},
        {"counters: break with framing", 0x00, false, E{true, false, true}, pc::kRxBreak | pc::kRxFraming},
        {"counters unchanged: guessed", 0x35, true, E{}, pc::kRxParity},
        {"no counters, parity checked", 0x35, true, std::nullopt, pc::kRxParity},
        {"no counters, no parity", 0x35, false, std::nullopt, pc::kRxFraming},
        {"no counters, a zero", 0x00, true, std::nullopt, pc::kRxBreak},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::marked_error_bits(c.value, c.parity_on, c.moved), c.bits);
    }
}

}  // namespace
