// The idle call of polling loops: sleep until the machine delivers an
// interrupt (a timer tick, a received byte), in slices short enough to see
// a signal's request to end the run.
#include <algorithm>

#include "dos.h"
#include "dos_internal.h"
#include "machine.h"

namespace {
constexpr std::chrono::milliseconds kIdleLimit{55};  // about one timer tick
constexpr std::chrono::milliseconds kSignalSlice{10};
}  // namespace

namespace pc::detail {

void wait_for_interrupt(std::chrono::milliseconds limit) {
    Machine& machine = current_machine();
    if (machine.mode() == Machine::Mode::manual) {
        machine.wait_for_interrupt(limit);
        return;
    }
    const auto start = machine.delivered();
    while (limit.count() > 0) {
        const auto slice = std::min(limit, kSignalSlice);
        machine.wait_for_interrupt(slice);
        if (machine.delivered() != start || dos::interrupt_requested()) return;
        limit -= slice;
    }
}

}  // namespace pc::detail

namespace dos {

void idle() {
    detail::check_interrupt();
    pc::detail::wait_for_interrupt(kIdleLimit);
}

}  // namespace dos
