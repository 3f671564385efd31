#pragma once
// A JJS port switch on the far end of an in-process pair: every DTR pulse
// (high, low, high again) steps it to the next channel (0-15, wrapping), and
// it reports its channel on the PC's four modem-status inputs: CTS bit 0,
// DSR bit 1, RI bit 2, DCD bit 3 of the channel (MSR >> 4 on the 8250).
#include <atomic>
#include <cstdint>
#include <memory>
#include "line/line_pair.h"
#include "peer.h"

namespace sim {

struct JjsOptions {
    int start_channel = 0;       // 0-15
    bool never_answers = false;  // ignores the pulses: start_channel for ever
};

class JjsSwitch final : public Peer {
public:
    // `line` must be an end of pc::make_line_pair() (it needs ModemControl);
    // throws std::invalid_argument otherwise. Reports start_channel at once.
    explicit JjsSwitch(std::unique_ptr<pc::Line> line, JjsOptions options = {});
    ~JjsSwitch() override;

    int channel() const { return channel_.load(); }
    int pulses() const { return pulses_.load(); }     // complete DTR pulses seen
    int rts_drops() const { return rts_drops_.load(); }
    // The four status bits as the 8250's MSR carries them (bits 4-7).
    static std::uint8_t msr_nibble(int channel) { return static_cast<std::uint8_t>((channel & 0x0F) << 4); }

protected:
    void serve() override;  // bytes through the switch go to no register: dropped

private:
    void on_modem(const pc::ModemOut& out);
    void report();

    pc::ModemControl* control_;
    const bool never_answers_;
    std::atomic<int> channel_;
    std::atomic<int> pulses_{0};
    std::atomic<int> rts_drops_{0};
    // Touched only inside the hook (the driver's thread, one call at a time).
    pc::ModemOut last_{};
    bool dtr_went_low_ = false;
};

}  // namespace sim
