// The bus, the two 8259s, the vector table, the CPU flag and the timer of
// a manual machine.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "machine.h"

namespace {

using pc::Machine;

// Interrupts seen by the recording handlers, by vector.
std::vector<int> g_seen;
template <int Vector>
void record() { g_seen.push_back(Vector); }
template <int Vector>
void record_and_end() {
    g_seen.push_back(Vector);
    if (Vector >= 0x70) pc::outportb(pc::kPicSlave, pc::kEndOfInterrupt);
    pc::outportb(pc::kPicMaster, pc::kEndOfInterrupt);
}

constexpr std::uint8_t kReadIrr = 0x0A, kReadIsr = 0x0B;

std::uint8_t isr(std::uint16_t pic) {
    pc::outportb(pic, kReadIsr);
    const std::uint8_t value = pc::inportb(pic);
    pc::outportb(pic, kReadIrr);
    return value;
}

class PcTest : public ::testing::Test {
protected:
    void SetUp() override { g_seen.clear(); }
    Machine machine{Machine::Mode::manual};
    Machine::Scope scope{machine};
};

class Latch : public pc::Device {
public:
    std::uint8_t read(std::uint16_t port) override { return static_cast<std::uint8_t>(port); }
    void write(std::uint16_t, std::uint8_t value) override { last = value; }
    int last = -1;
};

TEST_F(PcTest, UnclaimedPortsReadAllOnesAndIgnoreWrites) {
    for (std::uint16_t port : {0x0000, 0x02F8, 0x0300, 0x03F8, 0x0378, 0xFFFF}) {
        SCOPED_TRACE(port);
        pc::outportb(port, 0x12);
        EXPECT_EQ(pc::inportb(port), 0xFF);
    }
}

TEST_F(PcTest, ClaimedPortsReachTheDeviceUntilReleased) {
    Latch low, high;
    machine.claim(0x300, 8, low);
    machine.claim(0x304, 1, high);  // covers part of the earlier claim
    EXPECT_EQ(pc::inportb(0x301), 0x01);
    EXPECT_EQ(pc::inportb(0x307), 0x07);
    pc::outportb(0x304, 0x55);
    EXPECT_EQ(high.last, 0x55);
    EXPECT_EQ(low.last, -1);
    EXPECT_EQ(pc::inportb(0x308), 0xFF);
    machine.release(high);
    pc::outportb(0x304, 0x66);
    EXPECT_EQ(low.last, 0x66);
    machine.release(low);
    EXPECT_EQ(pc::inportb(0x301), 0xFF);
}

TEST_F(PcTest, MaskRegistersStartAsAtTheDosPromptAndReadBack) {
    EXPECT_EQ(pc::inportb(0x21), 0xF8);
    EXPECT_EQ(pc::inportb(0xA1), 0xFF);
    pc::outportb(0x21, 0x5A);
    pc::outportb(0xA1, 0xA5);
    EXPECT_EQ(pc::inportb(0x21), 0x5A);
    EXPECT_EQ(pc::inportb(0xA1), 0xA5);
}

TEST_F(PcTest, DefaultVectorsEndTheInterruptAsTheBiosDoes) {
    pc::outportb(0x21, 0x00);
    pc::outportb(0xA1, 0x00);
    for (int irq = 0; irq < 16; ++irq) {
        SCOPED_TRACE(irq);
        machine.pulse_irq(irq);
        EXPECT_EQ(machine.deliver(), 1);
        EXPECT_EQ(isr(0x20), 0);
        EXPECT_EQ(isr(0xA0), 0);
    }
}

TEST_F(PcTest, HigherPriorityFirstAndNothingLowerWhileInService) {
    pc::setvect(0x0B, record<0x0B>);  // IRQ 3, no end of interrupt
    pc::setvect(0x0C, record<0x0C>);
    pc::setvect(0x09, record<0x09>);
    pc::outportb(0x21, 0xE0);  // IRQ 0-4 enabled
    machine.pulse_irq(4);
    machine.pulse_irq(3);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen, std::vector<int>{0x0B});
    EXPECT_EQ(isr(0x20), 0x08);
    machine.pulse_irq(3);  // the same line again: still in service
    EXPECT_EQ(machine.deliver(), 0);
    machine.pulse_irq(1);  // a higher one gets through
    EXPECT_EQ(machine.deliver(), 1);
    pc::outportb(0x20, 0x20);  // ends IRQ 1, the highest in service
    pc::outportb(0x20, 0x20);  // ends IRQ 3: its second request, then IRQ 4
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ((std::vector<int>{0x0B, 0x09, 0x0B}), g_seen);
    pc::outportb(0x20, 0x20);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen.back(), 0x0C);
}

TEST_F(PcTest, MaskedRequestWaitsForItsUnmasking) {
    pc::setvect(0x0D, record_and_end<0x0D>);
    machine.pulse_irq(5);  // masked at start
    EXPECT_EQ(machine.deliver(), 0);
    EXPECT_EQ(pc::inportb(0x20) & 0x20, 0x20);  // IRR reads by default
    pc::outportb(0x21, 0xF8 & ~0x20);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(pc::inportb(0x20) & 0x20, 0);
}

TEST_F(PcTest, SlaveLinesCascadeThroughMasterLineTwo) {
    pc::setvect(0x72, record<0x72>);  // IRQ 10, no end of interrupt
    pc::setvect(0x0C, record_and_end<0x0C>);
    pc::outportb(0x21, 0xE8);
    pc::outportb(0xA1, 0xFB);
    machine.pulse_irq(10);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen, std::vector<int>{0x72});
    EXPECT_EQ(isr(0x20), 0x04);
    EXPECT_EQ(isr(0xA0), 0x04);
    machine.pulse_irq(4);
    pc::outportb(0xA0, 0x20);  // the slave alone: master line 2 still in service
    EXPECT_EQ(machine.deliver(), 0);
    pc::outportb(0x20, 0x20);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen.back(), 0x0C);
    // A masked cascade line keeps every slave request back.
    pc::outportb(0x21, 0xEC);
    machine.pulse_irq(10);
    EXPECT_EQ(machine.deliver(), 0);
}

TEST_F(PcTest, RequestsAreLatchedOnRisingEdges) {
    pc::setvect(0x0B, record_and_end<0x0B>);
    pc::outportb(0x21, 0xF0);
    machine.set_irq(3, true);
    machine.set_irq(3, true);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(machine.deliver(), 0);  // still high: no new edge
    machine.set_irq(3, false);
    machine.set_irq(3, true);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(PcTest, NothingIsDeliveredWhileTheFlagIsClear) {
    pc::setvect(0x0B, record_and_end<0x0B>);
    pc::outportb(0x21, 0xF0);
    pc::disable();
    pc::disable();  // twice is still one section
    EXPECT_FALSE(machine.interrupts_enabled());
    machine.pulse_irq(3);
    EXPECT_EQ(machine.deliver(), 0);
    machine.tick();
    EXPECT_TRUE(g_seen.empty());
    pc::enable();
    EXPECT_EQ(machine.deliver(), 2);  // the tick went to the BIOS handler
    EXPECT_EQ(g_seen, std::vector<int>{0x0B});
}

TEST_F(PcTest, ChainedHandlerRunsWithTheInterruptStillInService) {
    static pc::Handler previous;
    static std::uint8_t isr_seen;
    previous = pc::getvect(0x0C);
    pc::setvect(0x0C, [] {
        isr_seen = isr(0x20);
        pc::chain_intr(previous);  // the BIOS handler ends it
    });
    pc::outportb(0x21, 0xE8);
    machine.pulse_irq(4);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(isr_seen, 0x10);
    EXPECT_EQ(isr(0x20), 0);
}

TEST_F(PcTest, InitialisationWordsMoveTheVectors) {
    pc::setvect(0x21, record_and_end<0x21>);
    pc::outportb(0x20, 0x11);  // ICW1: cascade, ICW4 follows
    pc::outportb(0x21, 0x20);  // ICW2: vectors 0x20-0x27
    pc::outportb(0x21, 0x04);  // ICW3
    pc::outportb(0x21, 0x01);  // ICW4
    EXPECT_EQ(pc::inportb(0x21), 0x00);  // mask cleared by ICW1
    pc::outportb(0x21, 0xFD);  // then OCW1
    EXPECT_EQ(pc::inportb(0x21), 0xFD);
    machine.pulse_irq(1);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_EQ(g_seen, std::vector<int>{0x21});
}

TEST_F(PcTest, TimerTicksAtItsRateOnVirtualTime) {
    pc::setvect(0x08, record_and_end<0x08>);
    machine.advance(std::chrono::milliseconds(54));
    EXPECT_TRUE(g_seen.empty());
    machine.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(g_seen.size(), 1u);
    machine.advance(std::chrono::seconds(10) - std::chrono::milliseconds(55));
    EXPECT_EQ(g_seen.size(), 182u);  // 18.2065 Hz
    machine.tick(3);
    EXPECT_EQ(g_seen.size(), 185u);
    EXPECT_EQ(machine.now(), 185 * pc::kTickPeriod);
}

}  // namespace
