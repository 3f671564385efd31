/*
 * Models one interrupt controller as bit sets over eight lines: requests, lines in service, masked
 * lines and input levels. set_line() and pulse() latch requests, pending() picks the line to
 * deliver, and acknowledge() moves it into service, where it holds back itself and higher-numbered
 * lines until an end-of-interrupt command clears it. The mask port also takes the initialisation
 * words, so init_step_ decides what a write there means.
 */
#include "pic8259.h"

namespace pc {

namespace {
constexpr unsigned kCommandPort = 0;
constexpr std::uint8_t kIcw1 = 0x10;        // bit 4: initialisation
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;  // no ICW3
constexpr std::uint8_t kOcw3 = 0x08;        // bits 4-3 = 01
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kEoiMask = 0xE0;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kSpecificEoi = 0x60;

std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
}  // namespace

Pic8259::Pic8259(std::uint8_t vector_base, std::uint8_t initial_mask)
    : vector_base_(vector_base), imr_(initial_mask) {}

std::uint8_t Pic8259::read(unsigned offset) const {
    if (offset == kCommandPort) return read_isr_ ? isr_ : irr_;
    return imr_;
}

void Pic8259::write(unsigned offset, std::uint8_t value) {
    if (offset == kCommandPort) {
        if (value & kIcw1) {
            // Initialisation: the mask is cleared, nothing is in service.
            imr_ = 0;
            isr_ = 0;
            irr_ = 0;
            read_isr_ = false;
            expect_icw4_ = value & kIcw1NeedsIcw4;
            single_ = value & kIcw1Single;
            init_step_ = kExpectIcw2;
            return;
        }
        if ((value & 0x18) == kOcw3) {
            // Without the read-register bit the earlier choice stands. 0x0B selects the in-service
            // register, 0x0A the requests.
            if (value & kOcw3ReadRegister) read_isr_ = value & kOcw3ReadIsr;
            return;
        }
        const std::uint8_t eoi = value & kEoiMask;
        if (eoi == kNonSpecificEoi) {
            // The lowest set bit is the highest priority in service, so nested handlers finish
            // innermost first: 0x18 becomes 0x10.
            for (int line = 0; line < 8; ++line) {
                if (isr_ & bit(line)) {
                    isr_ &= static_cast<std::uint8_t>(~bit(line));
                    break;
                }
            }
        } else if (eoi == kSpecificEoi) {
            isr_ &= static_cast<std::uint8_t>(~bit(value & 0x07));
        }
        return;
    }
    // Mask port: ICW2-ICW4 during initialisation, OCW1 (the mask) after.
    switch (init_step_) {
    case kExpectIcw2:
        vector_base_ = value & 0xF8;
        // Words that ICW1 ruled out are skipped: after 0x11 both ICW3 and ICW4 follow, after 0x13
        // only ICW4.
        init_step_ = !single_ ? kExpectIcw3 : expect_icw4_ ? kExpectIcw4 : kInitDone;
        return;
    case kExpectIcw3:  // cascade wiring: fixed on the PC
        init_step_ = expect_icw4_ ? kExpectIcw4 : kInitDone;
        return;
    case kExpectIcw4:  // 8086 mode, normal EOI: the only mode modelled
        init_step_ = kInitDone;
        return;
    default:
        imr_ = value;
    }
}

void Pic8259::set_line(int line, bool level) {
    const std::uint8_t b = bit(line);
    // Only a low-to-high change latches, so the old level must be tested before it is updated. A
    // falling level leaves a latched request in place.
    if (level && !(levels_ & b)) irr_ |= b;
    if (level) levels_ |= b;
    else levels_ &= static_cast<std::uint8_t>(~b);
}

void Pic8259::pulse(int line) { irr_ |= bit(line); }

std::optional<int> Pic8259::pending(std::uint8_t extra_request) const {
    const std::uint8_t requested = static_cast<std::uint8_t>((irr_ | extra_request) & ~imr_);
    for (int line = 0; line < 8; ++line) {
        if (isr_ & bit(line)) return std::nullopt;  // equal or higher in service
        if (requested & bit(line)) return line;
    }
    return std::nullopt;
}

void Pic8259::acknowledge(int line) {
    irr_ &= static_cast<std::uint8_t>(~bit(line));
    isr_ |= bit(line);
}

}  // namespace pc
