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

// The count of interrupts delivered when this thread's last wait ended: the
// caller has looked at the ring since then, so one delivered after it (even
// before this wait began) ends the wait at once instead of a tick later.
thread_local const Machine* t_machine = nullptr;
thread_local std::uint64_t t_seen = 0;

void wait_for_interrupt(std::chrono::milliseconds limit) {
    Machine& machine = current_machine();
    if (machine.mode() == Machine::Mode::manual) {
        machine.wait_for_interrupt(limit);
        return;
    }
    if (t_machine != &machine) {
        t_machine = &machine;
        t_seen = machine.delivered();
    }
    machine.wait_for_interrupt(limit, t_seen);
    t_seen = machine.delivered();
}

void send_held() {
    if (Machine* machine = existing_machine()) machine->send_held();
}

// The line first: the register waits for its bytes, nobody for the trace's.
void before_wait() {
    send_held();
    dos::detail::flush_output();
}

}  // namespace pc::detail

namespace dos {

void idle() {
    detail::check_interrupt();
    pc::detail::before_wait();
    pc::detail::wait_for_interrupt(kIdleLimit);
}

}  // namespace dos
