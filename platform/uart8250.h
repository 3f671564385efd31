#pragma once
// The 8250/16450 UART: its registers, one interrupt output, and a Line
// behind it. The model never opens anything itself; the machine moves
// received bytes in with pump() and samples the modem inputs.
//
// Offsets: 0 RBR/THR (DLL while DLAB), 1 IER (DLM while DLAB), 2 IIR,
// 3 LCR, 4 MCR, 5 LSR, 6 MSR, 7 scratch.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include "line/line.h"

namespace pc {

namespace uart {
constexpr unsigned kRbr = 0, kThr = 0, kDll = 0, kIer = 1, kDlm = 1, kIir = 2, kLcr = 3,
                   kMcr = 4, kLsr = 5, kMsr = 6, kScratch = 7;
constexpr unsigned kPortCount = 8;

constexpr std::uint8_t kIerRxData = 0x01, kIerThrEmpty = 0x02, kIerLineStatus = 0x04,
                       kIerModemStatus = 0x08;

constexpr std::uint8_t kIirNone = 0x01, kIirModemStatus = 0x00, kIirThrEmpty = 0x02,
                       kIirRxData = 0x04, kIirLineStatus = 0x06;

constexpr std::uint8_t kLcrWordLength = 0x03, kLcrTwoStop = 0x04, kLcrParity = 0x08,
                       kLcrEven = 0x10, kLcrStick = 0x20, kLcrBreak = 0x40, kLcrDlab = 0x80;

constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                       kMcrLoop = 0x10;

constexpr std::uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04,
                       kLsrFraming = 0x08, kLsrBreak = 0x10, kLsrThrEmpty = 0x20,
                       kLsrTxEmpty = 0x40;
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

constexpr std::uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrRiTrailing = 0x04,
                       kMsrDeltaDcd = 0x08, kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40,
                       kMsrDcd = 0x80;
constexpr std::uint8_t kMsrDeltas = 0x0F;

constexpr std::uint32_t kClockHz = 1'843'200;
}  // namespace uart

class Uart8250 {
public:
    struct Hooks {
        std::function<void(bool)> irq;     // the interrupt output changed
        std::function<void()> rx_emptied;  // the receiver buffer was read
    };
    Uart8250(std::unique_ptr<Line> line, Hooks hooks);

    std::uint8_t read(unsigned offset);
    void write(unsigned offset, std::uint8_t value);

    // Move one byte from the line into the receiver buffer when it is
    // empty; true when a byte was moved.
    bool pump();
    // Sample the modem inputs and the transmitter (the delta bits and the
    // THR empty interrupt follow the line between register accesses).
    void poll();

    bool receiver_empty() const { return !(lsr_ & uart::kLsrDataReady); }
    // Whether pump() would take a byte from the line now.
    bool takes_bytes() const { return !(mcr_ & uart::kMcrLoop) && receiver_empty(); }
    bool irq() const { return irq_; }
    Line& line() { return *line_; }

private:
    std::uint8_t interrupt_id() const;
    void update_irq();
    void apply_settings();
    void send_modem();
    void sample_modem();
    bool thr_empty();
    void receive(const RxByte& byte);
    std::uint8_t word_mask() const;

    std::unique_ptr<Line> line_;
    Hooks hooks_;
    std::uint8_t rbr_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0;
    std::uint8_t mcr_ = 0;
    std::uint8_t lsr_ = 0;
    std::uint8_t msr_ = 0;
    std::uint8_t scratch_ = 0;
    std::uint8_t dll_ = 0;
    std::uint8_t dlm_ = 0;
    bool thr_interrupt_ = false;  // THR empty reported until IIR read or THR written
    bool thr_was_empty_ = true;
    bool irq_ = false;
    std::optional<LineSettings> applied_;
};

}  // namespace pc
