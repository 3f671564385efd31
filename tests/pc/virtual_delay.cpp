/*
 * Records each wrapped dos::delay() call before looking at the machine's mode, then either
 * advances the manual machine's virtual clock and returns, or hands the call to the real delay.
 */
#include "virtual_delay.h"

#include <chrono>

#include "machine.h"

// The linker sends every call of dos::delay(unsigned) here (--wrap).
extern "C" void __real__ZN3dos5delayEj(unsigned milliseconds);
extern "C" void __wrap__ZN3dos5delayEj(unsigned milliseconds) {
    testing_pc::delays().push_back(milliseconds);
    pc::Machine& machine = pc::current_machine();
    if (machine.mode() == pc::Machine::Mode::manual) {
        machine.advance(std::chrono::milliseconds(milliseconds));
        return;
    }
    __real__ZN3dos5delayEj(milliseconds);
}

namespace testing_pc {
std::vector<unsigned>& delays() {
    // Built on first use and kept for the whole process, so entries add up across tests.
    static std::vector<unsigned> all;
    return all;
}
}  // namespace testing_pc
