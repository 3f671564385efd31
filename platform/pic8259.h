#pragma once
// One 8259A interrupt controller as the PC programs it: mask register,
// request and in-service registers, fixed priority (line 0 highest),
// edge-triggered requests, non-specific and specific end of interrupt,
// the initialisation words (ICW1-ICW4) and the OCW3 register select.
// No locking: the machine serialises every access.
#include <cstdint>
#include <optional>

namespace pc {

class Pic8259 {
public:
    // `vector_base`: the vector of line 0 until ICW2 sets another.
    explicit Pic8259(std::uint8_t vector_base, std::uint8_t initial_mask);

    // Port offsets 0 (command, IRR/ISR) and 1 (mask, ICW2-4).
    std::uint8_t read(unsigned offset) const;
    void write(unsigned offset, std::uint8_t value);

    // The level of an input line; a rising edge latches a request.
    void set_line(int line, bool level);
    // A short pulse on an input line (the timer): latches a request.
    void pulse(int line);

    // The line that would be acknowledged now, if any: requested,
    // unmasked and not blocked by one of equal or higher priority in
    // service. `extra_request` is ORed into the requests (a cascaded
    // slave's output on the master).
    std::optional<int> pending(std::uint8_t extra_request = 0) const;
    // Acknowledge `line`: it goes from requested to in service.
    void acknowledge(int line);

    std::uint8_t mask() const { return imr_; }
    std::uint8_t requests() const { return irr_; }
    std::uint8_t in_service() const { return isr_; }
    std::uint8_t vector_base() const { return vector_base_; }

private:
    std::uint8_t vector_base_;
    std::uint8_t imr_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t levels_ = 0;
    bool read_isr_ = false;
    enum InitStep { kInitDone, kExpectIcw2, kExpectIcw3, kExpectIcw4 };
    InitStep init_step_ = kInitDone;  // the next ICW the mask port expects
    bool expect_icw4_ = false;
    bool single_ = false;
};

}  // namespace pc
