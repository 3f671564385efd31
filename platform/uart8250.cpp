/*
 * Emulates the serial chip's registers on top of a Line. Register writes become line settings,
 * modem outputs and sent bytes, while pump() and poll() bring received bytes, modem inputs and
 * transmitter readiness back. Events are kept in lsr_, msr_ and thr_interrupt_; interrupt_id()
 * derives the cause from them and update_irq() the output level, so a path that changes them has
 * to end in update_irq(). In loopback, data and modem signals turn back inside the chip.
 */
#include "uart8250.h"

namespace pc {

using namespace uart;

Uart8250::Uart8250(std::unique_ptr<Line> line, Hooks hooks)
    : line_(std::move(line)), hooks_(std::move(hooks)) {
    sample_modem();
    msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);  // no change seen yet
}

std::uint8_t Uart8250::word_mask() const {
    // Word-length bits of 2 mean 7 data bits: (1 << 7) - 1 = 0x7F.
    return static_cast<std::uint8_t>((1u << (5 + (lcr_ & kLcrWordLength))) - 1);
}

bool Uart8250::thr_empty() {
    if (mcr_ & kMcrLoop) return true;
    return line_->can_write();
}

// The order of the tests is the priority: with both enabled, a receive error hides waiting data
// until the LSR is read.
std::uint8_t Uart8250::interrupt_id() const {
    if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) return kIirLineStatus;
    if ((ier_ & kIerRxData) && (lsr_ & kLsrDataReady)) return kIirRxData;
    if ((ier_ & kIerThrEmpty) && thr_interrupt_) return kIirThrEmpty;
    if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
    return kIirNone;
}

void Uart8250::update_irq() {
    // OUT2 gates the interrupt onto the bus.
    const bool level = (mcr_ & kMcrOut2) && interrupt_id() != kIirNone;
    // The hook hears only changes of level, so a second cause arriving while the output is high
    // makes no new edge.
    if (level == irq_) return;
    irq_ = level;
    if (hooks_.irq) hooks_.irq(level);
}

std::uint8_t Uart8250::read(unsigned offset) {
    std::uint8_t value = 0xFF;
    switch (offset) {
    case kRbr:
        if (lcr_ & kLcrDlab) return dll_;
        value = rbr_;
        // Data-ready is cleared before the hook runs, so the hook sees the register free. Reading
        // again with nothing new returns the old byte and calls no hook.
        if (lsr_ & kLsrDataReady) {
            lsr_ &= static_cast<std::uint8_t>(~kLsrDataReady);
            if (hooks_.rx_emptied) hooks_.rx_emptied();
        }
        break;
    case kIer:
        return (lcr_ & kLcrDlab) ? dlm_ : ier_;
    case kIir:
        value = interrupt_id();
        // Reading the IIR withdraws the THR-empty cause only when it is the one reported; hidden
        // behind a higher cause, it stays pending.
        if (value == kIirThrEmpty) thr_interrupt_ = false;
        break;
    case kLcr:
        return lcr_;
    case kMcr:
        return mcr_;
    case kLsr:
        value = lsr_;
        if (thr_empty()) value |= kLsrThrEmpty | kLsrTxEmpty;
        // Errors are reported once and then cleared, which also ends the line-status interrupt.
        // Data-ready stays until the byte itself is read.
        lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
        break;
    case kMsr:
        sample_modem();
        value = msr_;
        msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
        break;
    case kScratch:
        return scratch_;
    default:
        return 0xFF;
    }
    update_irq();
    return value;
}

void Uart8250::write(unsigned offset, std::uint8_t value) {
    switch (offset) {
    case kThr:
        if (lcr_ & kLcrDlab) {
            dll_ = value;
            return;
        }
        thr_interrupt_ = false;
        if (mcr_ & kMcrLoop) {
            receive(RxByte{value, 0});
        } else {
            line_->write(value);  // a line that cannot take it drops it, as an overwritten THR
        }
        // If there is still room after this byte, the interrupt is raised here, since poll() would
        // see no change from full to empty.
        thr_was_empty_ = thr_empty();
        thr_interrupt_ = thr_was_empty_;
        break;
    case kIer:
        if (lcr_ & kLcrDlab) {
            dlm_ = value;
            return;
        }
        // Enabling the THR empty interrupt while THR is empty raises it.
        if ((value & kIerThrEmpty) && !(ier_ & kIerThrEmpty) && thr_empty())
            thr_interrupt_ = true;
        ier_ = value & 0x0F;
        break;
    case kLcr:
        lcr_ = value;
        // While DLAB is set the divisor may be half written, so the settings wait for an LCR write
        // that leaves it clear.
        if (!(lcr_ & kLcrDlab)) apply_settings();
        break;
    case kMcr: {
        const std::uint8_t before = mcr_;
        mcr_ = value & 0x1F;
        send_modem();
        // The first test catches both entering and leaving loopback, when the source of the inputs
        // switches; the second follows output changes within it.
        if ((before ^ mcr_) & kMcrLoop || (mcr_ & kMcrLoop)) sample_modem();
        break;
    }
    case kScratch:
        scratch_ = value;
        return;
    default:
        return;  // IIR (FIFO control on later parts), LSR and MSR are read-only
    }
    update_irq();
}

void Uart8250::apply_settings() {
    // DLM 0 and DLL 12 make divisor 12, which gives 9600 baud from a 1.8432 MHz clock (1843200 /
    // 16 / 12).
    const unsigned divisor = (static_cast<unsigned>(dlm_) << 8) | dll_;
    if (divisor == 0) return;  // not programmed
    LineSettings s;
    s.baud = kClockHz / 16 / divisor;
    s.data_bits = static_cast<std::uint8_t>(5 + (lcr_ & kLcrWordLength));
    s.stop_bits = (lcr_ & kLcrTwoStop) ? 2 : 1;
    if (!(lcr_ & kLcrParity)) s.parity = Parity::none;
    else if (lcr_ & kLcrStick) s.parity = (lcr_ & kLcrEven) ? Parity::space : Parity::mark;
    else s.parity = (lcr_ & kLcrEven) ? Parity::even : Parity::odd;
    // An LCR write that changes nothing does not configure the line again.
    if (applied_ && *applied_ == s) return;
    applied_ = s;
    line_->configure(s);
}

void Uart8250::send_modem() {
    // In loopback the outputs are held inactive on the connector.
    const bool loop = mcr_ & kMcrLoop;
    line_->set_modem(ModemOut{!loop && (mcr_ & kMcrDtr), !loop && (mcr_ & kMcrRts)});
}

void Uart8250::sample_modem() {
    std::uint8_t now = 0;
    if (mcr_ & kMcrLoop) {
        if (mcr_ & kMcrRts) now |= kMsrCts;
        if (mcr_ & kMcrDtr) now |= kMsrDsr;
        if (mcr_ & kMcrOut1) now |= kMsrRi;
        if (mcr_ & kMcrOut2) now |= kMsrDcd;
    } else if (const auto in = line_->modem()) {
        if (in->cts) now |= kMsrCts;
        if (in->dsr) now |= kMsrDsr;
        if (in->ri) now |= kMsrRi;
        if (in->dcd) now |= kMsrDcd;
    }
    const std::uint8_t was = msr_ & 0xF0;
    const std::uint8_t changed = was ^ now;
    // Deltas pile up over several samples until the MSR is read. Ring counts only when it ends,
    // the other inputs on either edge.
    std::uint8_t deltas = msr_ & kMsrDeltas;
    if (changed & kMsrCts) deltas |= kMsrDeltaCts;
    if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
    if ((was & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrRiTrailing;
    if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
    msr_ = static_cast<std::uint8_t>(now | deltas);
}

void Uart8250::receive(const RxByte& byte) {
    if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;  // the unread byte is lost
    rbr_ = byte.value & word_mask();
    lsr_ |= kLsrDataReady | (byte.errors & kLsrErrors);
}

// Takes at most one byte, and only when receiver_empty() agrees, so further input waits in the
// line. Returns true only if a byte was taken.
bool Uart8250::pump() {
    if (mcr_ & kMcrLoop) return false;  // the line is disconnected in loopback
    if (!receiver_empty()) return false;
    const auto byte = line_->read();
    if (!byte) return false;
    receive(*byte);
    update_irq();
    return true;
}

void Uart8250::poll() {
    sample_modem();
    const bool empty = thr_empty();
    // Raised only on the change to empty; raising it at each poll would bring back an interrupt
    // the driver had already cleared by reading the IIR.
    if (empty && !thr_was_empty_) thr_interrupt_ = true;
    thr_was_empty_ = empty;
    update_irq();
}

}  // namespace pc
