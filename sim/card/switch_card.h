#pragma once
// A port-switch card on the PC's bus: one I/O port that selects a channel
// (the byte channel - 1) or releases it (0x10). It records every byte it
// was sent; reading the port gives the last one (0xFF before any).
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>
#include "machine.h"

namespace sim {

class SwitchCard : public pc::Device {
public:
    static constexpr std::uint8_t kRelease = 0x10;

    // Claims `port` on `machine` for the card's lifetime.
    SwitchCard(pc::Machine& machine, std::uint16_t port);
    ~SwitchCard() override;
    SwitchCard(const SwitchCard&) = delete;
    SwitchCard& operator=(const SwitchCard&) = delete;

    std::vector<std::uint8_t> written() const;
    // The channel selected now (1-16), none after a release or before any.
    std::optional<int> channel() const;

    std::uint8_t read(std::uint16_t port) override;
    void write(std::uint16_t port, std::uint8_t value) override;

private:
    pc::Machine& machine_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> written_;
};

}  // namespace sim
