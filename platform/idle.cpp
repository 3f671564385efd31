// The idle call of polling loops: sleep until the machine delivers an
// interrupt (a timer tick, a received byte). The timer interrupt comes
// every 54.9 ms, so a signal's request to end the run is seen by the next
// idle() within a tick; waiting in shorter slices would only cost wake-ups
// (and under Wine, CPU).
#include "dos.h"
#include "dos_internal.h"
#include "machine.h"

namespace {
constexpr std::chrono::milliseconds kIdleLimit{55};  // about one timer tick
}  // namespace

namespace pc::detail {

void wait_for_interrupt(std::chrono::milliseconds limit) { current_machine().wait_for_interrupt(limit); }

}  // namespace pc::detail

namespace dos {

void idle() {
    detail::check_interrupt();
    pc::detail::wait_for_interrupt(kIdleLimit);
}

}  // namespace dos
