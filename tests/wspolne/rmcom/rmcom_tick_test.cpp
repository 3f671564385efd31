// The tick-timer build of the serial line module: the timer hook, the tick
// counter and the tick-measured send time-out.
#include <gtest/gtest.h>

#include "fake_line.h"
#include "machine.h"
#include "rmcom.h"

void vTimer();  // the module's timer-interrupt entry

namespace {

using pc::Machine;

// The module keeps its state in globals that outlive a test, so the constructor empties them
// before each one. The destructor body closes the port while machine and scope, destroyed after
// it, still exist. Tests that closed the port themselves therefore close it twice.
class RmcomTickTest : public ::testing::Test {
protected:
    RmcomTickTest() {
        auto [line, state] = testing_pc::make_fake_line();
        fake = state;
        machine.attach_uart(0x3F8, 4, std::move(line));
        uHead = 0;
        uTail = 0;
        cLineStatus = 0;
    }
    ~RmcomTickTest() override { vClosePort(); }
    void open(std::int16_t line = 4) {
        vOpenPort(line, 0x3F8);
        vInitPort(12, 0x03, 0, 0);
    }
    Machine machine{Machine::Mode::manual};
    Machine::Scope scope{machine};
    std::shared_ptr<testing_pc::FakeLineState> fake;
};

// The checks come before the tick, so the loop variable is the number of ticks since vSetTimer: at
// 0 neither wait is over, from 1 to 18 just the short one, from 19 on both.
TEST_F(RmcomTickTest, TimeOutTurnsTrueOnTheFirstAndTheNineteenthTick) {
    open();
    vSetTimer();
    for (int ticks = 0; ticks <= 20; ++ticks) {
        SCOPED_TRACE(ticks);
        EXPECT_EQ(bTimeOut(10), ticks >= 1 ? 1 : 0);
        EXPECT_EQ(bTimeOut(1000), ticks >= 19 ? 1 : 0);
        machine.tick();
    }
    vSetTimer();
    EXPECT_EQ(bTimeOut(10), 0);
}

int g_bios_calls = 0;
pc::Handler g_bios = nullptr;
void counting_bios_tick() {
    ++g_bios_calls;
    g_bios();
}

TEST_F(RmcomTickTest, TimerHookCallsThePreviousHandlerAndIsUndoneOnClose) {
    g_bios = pc::getvect(0x08);
    // Must precede open(): the module then finds the counting handler as the previous one, to be
    // called on each tick and put back on close.
    pc::setvect(0x08, counting_bios_tick);
    g_bios_calls = 0;
    const pc::Handler line_vector = pc::getvect(0x0C);
    open();
    EXPECT_NE(pc::getvect(0x08), &counting_bios_tick);
    const auto before = uTicks.load();
    machine.tick(3);
    EXPECT_EQ(g_bios_calls, 3);
    EXPECT_EQ(uTicks.load(), before + 3);
    // Command 0x0B makes port 0x20 read back the interrupts still in service, and 0x0A below
    // returns it to the pending ones. A tick left without its end-of-interrupt would show as a set
    // bit.
    pc::outportb(0x20, 0x0B);
    EXPECT_EQ(pc::inportb(0x20), 0);  // every tick was ended
    pc::outportb(0x20, 0x0A);
    vClosePort();
    EXPECT_EQ(pc::getvect(0x08), &counting_bios_tick);
    EXPECT_EQ(pc::getvect(0x0C), line_vector);
    EXPECT_EQ(pc::inportb(0x3F9), 0);
    EXPECT_EQ(pc::inportb(0x3FC), 0);
}

// A tick that entered vTimer just before vClosePort restored interrupt 8.
void tick_overtaken_by_close() {
    vClosePort();
    vTimer();
}

TEST_F(RmcomTickTest, ATickOvertakenByTheCloseIsStillEnded) {
    g_bios = pc::getvect(0x08);
    pc::setvect(0x08, counting_bios_tick);
    g_bios_calls = 0;
    open();
    // Put over the module's own hook, so the next tick closes the port first and enters vTimer
    // afterwards. The counting handler must still be reached once, through a hook already undone.
    pc::setvect(0x08, tick_overtaken_by_close);
    machine.tick();
    EXPECT_EQ(g_bios_calls, 1);
    pc::outportb(0x20, 0x0B);
    EXPECT_EQ(pc::inportb(0x20), 0);
    pc::outportb(0x20, 0x0A);
    EXPECT_EQ(pc::getvect(0x08), &counting_bios_tick);
    machine.tick(2);
    EXPECT_EQ(g_bios_calls, 3);  // the timer goes on ticking
}

TEST_F(RmcomTickTest, SendGivesUpAfterNineteenTicks) {
    open();
    fake->set_writable(false);
    const auto start = machine.now();
    EXPECT_EQ(bSendChar('A'), 0);
    EXPECT_EQ(uTicks.load(), 19);
    // The test itself issues no tick, so the manual clock can only have moved inside bSendChar, by
    // exactly the time-out.
    EXPECT_EQ(machine.now() - start, 19 * pc::kTickPeriod);
    EXPECT_TRUE(fake->sent().empty());
    fake->set_writable(true);
    EXPECT_EQ(bSendChar('B'), 1);
    EXPECT_EQ(fake->sent(), std::vector<std::uint8_t>{'B'});
}

TEST_F(RmcomTickTest, WithoutALineOnlyTheTickCounterIsHooked) {
    // The counter keeps running so that waits on it (the port switch) end.
    const pc::Handler timer = pc::getvect(0x08);
    // Logging starts before the port is opened, so a stray access to the UART at 0x3F8 during
    // open, init or close would fail the check at the end.
    machine.log_ports(true);
    vOpenPort(-1, 0x3F8);
    vInitPort(12, 3, 0, 0);
    EXPECT_NE(pc::getvect(0x08), timer);
    vSetTimer();
    machine.tick();
    EXPECT_EQ(bTimeOut(10), 1);
    vClosePort();
    EXPECT_EQ(pc::getvect(0x08), timer);
    for (const auto& a : machine.port_log()) EXPECT_TRUE(a.port == 0x20 || a.port == 0xA0) << a.port;
}

}  // namespace
