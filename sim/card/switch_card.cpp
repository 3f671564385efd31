/*
 * Keeps the history of bytes written to one I/O port and answers from its last entry, both for a
 * port read and for the selected channel.
 */
#include "switch_card.h"

namespace sim {

namespace {
constexpr std::uint8_t kChannelBits = 0x0F;
}

SwitchCard::SwitchCard(pc::Machine& machine, std::uint16_t port) : machine_(machine) {
    machine_.claim(port, 1, *this);
}

SwitchCard::~SwitchCard() { machine_.release(*this); }

std::vector<std::uint8_t> SwitchCard::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::optional<int> SwitchCard::channel() const {
    std::lock_guard lock(mutex_);
    // The byte 0x03 gives channel 4; a last byte with the release bit gives none.
    if (written_.empty() || (written_.back() & kRelease)) return std::nullopt;
    return (written_.back() & kChannelBits) + 1;
}

std::uint8_t SwitchCard::read(std::uint16_t) {
    std::lock_guard lock(mutex_);
    return written_.empty() ? 0xFF : written_.back();
}

void SwitchCard::write(std::uint16_t, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    written_.push_back(value);
}

}  // namespace sim
