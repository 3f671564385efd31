// The port switch of the tick-timer build: every wait lasts until the next
// timer tick.
#include <gtest/gtest.h>

#include "multipl_fixture.h"

namespace {

using testing_pc::MultiplTest;

TEST_F(MultiplTest, JjsWaitsAreTimerTicks) {
    struct Case {
        const char* name;
        testing_pc::JjsScript script;
        std::int16_t result;
        int readings;
        int waits;  // each ends on the next tick
    };
    const Case cases[] = {
        {"there from the start", {5, true}, 1, 1, 2},
        {"never answers", {0, false}, 0, 32, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.tick();  // start on a tick boundary
        jjs(c.script);
        EXPECT_EQ(bSetDevice(5, kDevJJS, 1), c.result);
        EXPECT_EQ(msr_reads(), c.readings);
        EXPECT_EQ(elapsed(), c.waits * pc::kTickPeriod);
        EXPECT_EQ(pc::inportb(0x3FC), 0x09);  // DTR on, RTS off, OUT2 on
    }
}

}  // namespace
