// The 8250/16450 model on a manual machine, through its ports, with a
// fake line behind it.
#include <gtest/gtest.h>

#include "fake_line.h"
#include "machine.h"
#include "uart8250.h"

namespace {

using pc::Machine;
using testing_pc::FakeLineState;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;
// Several names share an offset: the direction of the access tells RBR from THR, and the divisor
// latch bit (LCR 0x80) puts DLL and DLM in place of RBR/THR and IER.
constexpr std::uint16_t RBR = kBase, THR = kBase, DLL = kBase, IER = kBase + 1, DLM = kBase + 1,
                        IIR = kBase + 2, LCR = kBase + 3, MCR = kBase + 4, LSR = kBase + 5,
                        MSR = kBase + 6, SCR = kBase + 7;

// Puts one UART on a manual machine. The line itself moves into the machine, while the test keeps
// its shared state and uses that to push bytes, set inputs and read what was sent.
class UartTest : public ::testing::Test {
protected:
    UartTest() {
        auto [line, state] = testing_pc::make_fake_line();
        fake = state;
        machine.attach_uart(kBase, kIrq, std::move(line));
    }
    // Whether the UART has raised its request on the controller.
    bool requested() {
        // Bit 4 is 0x10. The bit stays latched until the request is acknowledged, so it can
        // outlast the cause inside the UART.
        const bool r = pc::inportb(0x20) & (1 << kIrq);  // IRR
        return r;
    }
    Machine machine{Machine::Mode::manual};
    // Declared after machine, so it is built after it and gone before it.
    Machine::Scope scope{machine};
    std::shared_ptr<FakeLineState> fake;
};

struct SettingsCase {
    std::uint16_t divisor;
    std::uint8_t lcr;
    pc::LineSettings expected;
};

TEST_F(UartTest, DivisorAndLineControlBecomeTheLineSettings) {
    // The rate is 115200 / divisor: 12 gives 9600, 384 gives 300. In lcr, bits 0-1 are the word
    // length less 5, bit 2 the second stop bit, bit 3 parity on, bit 4 even, bit 5 stick. So 0x2B
    // is 8 bits with stick and not even, which is mark; 0x38 is 5 bits with stick and even, which
    // is space.
    const SettingsCase cases[] = {
        {12, 0x0A, {9600, 7, pc::Parity::odd, 1}},
        {12, 0x1A, {9600, 7, pc::Parity::even, 1}},
        {6, 0x0A, {19200, 7, pc::Parity::odd, 1}},
        {12, 0x03, {9600, 8, pc::Parity::none, 1}},
        {12, 0x1B, {9600, 8, pc::Parity::even, 1}},
        {384, 0x07, {300, 8, pc::Parity::none, 2}},
        {1, 0x2B, {115200, 8, pc::Parity::mark, 1}},
        {96, 0x38, {1200, 5, pc::Parity::space, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.divisor << " lcr " << int(c.lcr));
        // The latch bit has to be set first, or the next two writes would go to IER and the
        // transmitter.
        pc::outportb(LCR, 0x80);
        // 384 is 0x180: 0x01 goes to DLM and 0x80 to DLL.
        pc::outportb(DLM, static_cast<std::uint8_t>(c.divisor >> 8));
        pc::outportb(DLL, static_cast<std::uint8_t>(c.divisor));
        EXPECT_EQ(pc::inportb(DLL), c.divisor & 0xFF);
        EXPECT_EQ(pc::inportb(DLM), c.divisor >> 8);
        // The lcr values in the table have bit 7 clear, so this write also closes the latch. Only
        // the last log entry is compared, as the steps before may have logged settings of their
        // own.
        pc::outportb(LCR, c.lcr);
        EXPECT_EQ(pc::inportb(LCR), c.lcr);
        ASSERT_FALSE(fake->settings_log().empty());
        EXPECT_EQ(fake->settings_log().back(), c.expected);
    }
    // The same settings again are not applied a second time.
    const auto count = fake->settings_log().size();
    // 0x38 is the lcr of the last case, and its divisor 96 is still in the latch.
    pc::outportb(LCR, 0x38);
    EXPECT_EQ(fake->settings_log().size(), count);
}

TEST_F(UartTest, DlabSwitchesOffsetsZeroAndOne) {
    pc::outportb(IER, 0x05);
    pc::outportb(LCR, 0x83);
    pc::outportb(DLL, 0x0C);
    pc::outportb(DLM, 0x00);
    EXPECT_EQ(pc::inportb(DLL), 0x0C);
    EXPECT_TRUE(fake->sent().empty());  // the latch is no transmitter
    pc::outportb(LCR, 0x03);
    // The 0x00 written to the same offset went to DLM, so IER keeps its value.
    EXPECT_EQ(pc::inportb(IER), 0x05);
    pc::outportb(SCR, 0x5A);
    EXPECT_EQ(pc::inportb(SCR), 0x5A);
}

TEST_F(UartTest, ReceivedBytesAreMaskedToTheWordLength) {
    // 0xC5 is 1100 0101: 5 and 6 bits both leave 0x05, 7 bits leave 0x45, 8 bits leave it whole.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0x00, 0x1F}, {0x01, 0x3F}, {0x02, 0x7F}, {0x03, 0xFF}};
    for (auto [lcr, mask] : cases) {
        SCOPED_TRACE(int(lcr));
        pc::outportb(LCR, lcr);
        fake->push(0xC5);
        machine.pump();
        EXPECT_EQ(pc::inportb(LSR) & 0x01, 0x01);
        EXPECT_EQ(pc::inportb(RBR), 0xC5 & mask);
        EXPECT_EQ(pc::inportb(LSR) & 0x01, 0x00);
    }
}

TEST_F(UartTest, TheReceiverTakesAByteOnlyWhenItsBufferIsEmpty) {
    pc::outportb(LCR, 0x03);
    fake->push({'a', 'b'});
    EXPECT_EQ(machine.pump(), 1);
    // The buffer still holds 'a', so this pump moves nothing; reading RBR is what makes room for
    // 'b'.
    EXPECT_EQ(machine.pump(), 0);
    EXPECT_EQ(fake->waiting(), 1u);
    EXPECT_EQ(pc::inportb(RBR), 'a');
    EXPECT_EQ(machine.pump(), 1);
    EXPECT_EQ(pc::inportb(RBR), 'b');
    EXPECT_EQ(pc::inportb(LSR) & 0x1E, 0);  // no overrun: the line kept the byte
}

TEST_F(UartTest, LineErrorsShowInLsrUntilItIsRead) {
    const std::uint8_t errors[] = {pc::kRxOverrun, pc::kRxParity, pc::kRxFraming, pc::kRxBreak | pc::kRxFraming};
    pc::outportb(LCR, 0x03);
    for (auto e : errors) {
        SCOPED_TRACE(int(e));
        fake->push(0x41, e);
        machine.pump();
        // Error bits sit in LSR at the values of the kRx constants, next to data ready (0x01) and
        // transmitter empty (0x60). The read clears the errors but not data ready, which waits for
        // RBR.
        EXPECT_EQ(pc::inportb(LSR), 0x01 | e | 0x60);
        EXPECT_EQ(pc::inportb(LSR), 0x01 | 0x60);
        EXPECT_EQ(pc::inportb(RBR), 0x41);
    }
}

TEST_F(UartTest, TransmitterIsEmptyOnlyWhileTheLineCanTakeAByte) {
    EXPECT_EQ(pc::inportb(LSR) & 0x60, 0x60);
    pc::outportb(THR, 'x');
    fake->set_writable(false);
    EXPECT_EQ(pc::inportb(LSR) & 0x60, 0x00);
    fake->set_writable(true);
    EXPECT_EQ(pc::inportb(LSR) & 0x60, 0x60);
    pc::outportb(THR, 'y');
    EXPECT_EQ(fake->sent(), (std::vector<std::uint8_t>{'x', 'y'}));
}

TEST_F(UartTest, IirReportsCausesInPriorityOrder) {
    // OUT2 and all four enables are on. Each cause is then cleared by its own read: LSR for 0x06,
    // RBR for 0x04, IIR itself for 0x02, MSR for 0x00; 0x01 means nothing is pending.
    pc::outportb(MCR, 0x08);
    pc::outportb(IER, 0x0F);
    EXPECT_EQ(pc::inportb(IIR), 0x02);  // THR empty, cleared by this read
    EXPECT_EQ(pc::inportb(IIR), 0x01);
    fake->set_modem_in(pc::ModemIn{true, false, false, false});
    fake->push(0x55, pc::kRxParity);
    machine.pump();
    pc::outportb(THR, 'z');  // THR empty again
    EXPECT_EQ(pc::inportb(IIR), 0x06);
    pc::inportb(LSR);
    EXPECT_EQ(pc::inportb(IIR), 0x04);
    pc::inportb(RBR);
    EXPECT_EQ(pc::inportb(IIR), 0x02);
    EXPECT_EQ(pc::inportb(IIR), 0x00);  // the CTS change
    EXPECT_EQ(pc::inportb(MSR), 0x11);
    EXPECT_EQ(pc::inportb(IIR), 0x01);
}

TEST_F(UartTest, Out2GatesTheInterruptOntoTheBus) {
    pc::outportb(IER, 0x01);
    fake->push('q');
    machine.pump();
    EXPECT_EQ(pc::inportb(IIR), 0x04);
    EXPECT_FALSE(requested());
    // The cause is already pending, so raising OUT2 alone brings the request to the controller.
    pc::outportb(MCR, 0x08);
    EXPECT_TRUE(requested());
    pc::inportb(RBR);
    pc::outportb(MCR, 0x00);
    fake->push('r');
    machine.pump();
    EXPECT_EQ(pc::inportb(0x20) & (1 << kIrq), 1 << kIrq);  // still the first request, not acknowledged
}

TEST_F(UartTest, ModemControlReachesTheLine) {
    const std::pair<std::uint8_t, pc::ModemOut> cases[] = {
        {0x0B, {true, true}}, {0x01, {true, false}}, {0x02, {false, true}}, {0x00, {false, false}}};
    for (auto [mcr, out] : cases) {
        SCOPED_TRACE(int(mcr));
        pc::outportb(MCR, mcr);
        EXPECT_EQ(pc::inportb(MCR), mcr);
        ASSERT_FALSE(fake->modem_log().empty());
        // ModemOut belongs to namespace pc, so a plain == would not find the operator in
        // testing_pc.
        EXPECT_TRUE(testing_pc::operator==(fake->modem_log().back(), out));
    }
}

TEST_F(UartTest, ModemStatusCarriesInputsAndDeltas) {
    EXPECT_EQ(pc::inportb(MSR), 0x00);  // a line without modem lines
    fake->set_modem_in(pc::ModemIn{true, true, true, true});
    // 0xF0 for the four inputs plus deltas for CTS (0x01), DSR (0x02) and DCD (0x08). Reading MSR
    // clears the deltas, hence 0xF0 next.
    EXPECT_EQ(pc::inportb(MSR), 0xFB);  // RI rising is no delta
    EXPECT_EQ(pc::inportb(MSR), 0xF0);
    fake->set_modem_in(pc::ModemIn{true, false, false, true});
    // CTS and DCD stay up (0x90); DSR falling adds 0x02 and RI falling adds 0x04.
    EXPECT_EQ(pc::inportb(MSR), 0x96);  // DSR change, RI trailing edge
    EXPECT_EQ(pc::inportb(MSR), 0x90);
}

TEST_F(UartTest, ModemStatusChangeRaisesTheInterrupt) {
    pc::outportb(MCR, 0x08);
    pc::outportb(IER, 0x08);
    EXPECT_FALSE(requested());
    fake->set_modem_in(pc::ModemIn{false, false, false, true});
    machine.pump();  // samples the inputs
    EXPECT_TRUE(requested());
    EXPECT_EQ(pc::inportb(IIR), 0x00);
    EXPECT_EQ(pc::inportb(MSR), 0x88);
    EXPECT_EQ(pc::inportb(IIR), 0x01);
}

TEST_F(UartTest, LoopbackTurnsOutputsIntoInputsAndBytesBack) {
    pc::outportb(LCR, 0x03);
    // 0x10 is loopback, the low four bits are DTR, RTS, OUT1 and OUT2. They come back as DSR, CTS,
    // RI and DCD, so all four inputs read high while the real line sees its outputs dropped.
    pc::outportb(MCR, 0x1F);
    EXPECT_EQ(pc::inportb(MSR) & 0xF0, 0xF0);
    EXPECT_TRUE(testing_pc::operator==(fake->modem_log().back(), pc::ModemOut{false, false}));
    pc::outportb(THR, 0x42);
    EXPECT_TRUE(fake->sent().empty());
    // No pump is needed: the byte goes straight from THR to the receive buffer.
    EXPECT_EQ(pc::inportb(LSR) & 0x01, 0x01);
    EXPECT_EQ(pc::inportb(RBR), 0x42);
}

TEST_F(UartTest, DetachedUartLeavesItsPortsUnclaimed) {
    machine.detach_uart();
    EXPECT_EQ(pc::inportb(LSR), 0xFF);
    EXPECT_EQ(pc::inportb(IIR), 0xFF);
}

}  // namespace
