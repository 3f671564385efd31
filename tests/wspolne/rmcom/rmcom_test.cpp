// The serial line module (standard build) on a manual machine with a fake
// line: vectors and masks, the port sequence, the ring, line errors and
// the send time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "fake_line.h"
#include "machine.h"
#include "rmcom.h"
#include "virtual_delay.h"

// Declared here so that handler_overtaken_by_close can call it directly, without going through the
// vector.
void vIRQHandler();  // the module's interrupt entry

namespace {

using pc::Machine;
using pc::PortAccess;
using testing_pc::FakeLineState;

constexpr std::uint8_t kReadIsr = 0x0B, kReadIrr = 0x0A;

// Reads the controller's in-service register; a bit still set there means an interrupt that was
// never ended. The second command switches the port back to the request register, so later reads
// are not affected.
std::uint8_t isr(std::uint16_t pic) {
    pc::outportb(pic, kReadIsr);
    const std::uint8_t value = pc::inportb(pic);
    pc::outportb(pic, kReadIrr);
    return value;
}

class RmcomTest : public ::testing::Test {
protected:
    // The ring indexes and the line status are globals of the module and outlive a test, so each
    // test starts by clearing them.
    RmcomTest() {
        attach(0x3F8, 4);
        uHead = 0;
        uTail = 0;
        cLineStatus = 0;
        testing_pc::delays().clear();
    }
    // Runs before the members are destroyed, so the close still finds the machine and its scope.
    // After a test that closed the line itself this is a second close.
    ~RmcomTest() override { vClosePort(); }

    // Also points fake at the new line, so a test that attaches again pushes to and inspects the
    // latest UART only.
    void attach(std::uint16_t base, int irq) {
        auto [line, state] = testing_pc::make_fake_line();
        fake = state;
        machine.attach_uart(base, irq, std::move(line));
    }
    // Divisor 12 gives 115200 / 12 = 9600 baud, and 0x03 selects eight data bits without parity.
    void open(std::int16_t line = 4, std::uint16_t base = 0x3F8) {
        vOpenPort(line, base);
        vInitPort(12, 0x03, 0, 0);
    }
    // Pumps after every byte, so each one gets its own interrupt; the test that counts the ends of
    // interrupt relies on this.
    void receive(const std::vector<std::uint8_t>& bytes) {
        for (auto b : bytes) {
            fake->push(b);
            machine.pump();
        }
    }
    // Stops at the first 0 from bGetChar, which means either an empty ring or a pending line
    // error. With an error pending it would return nothing, so tests take that failure first.
    std::vector<std::uint8_t> read_all() {
        std::vector<std::uint8_t> got;
        std::uint8_t c;
        while (bGetChar(&c)) got.push_back(c);
        return got;
    }
    static std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
        std::vector<std::uint8_t> v(n);
        // Steps of 13 run through all 256 values before one repeats, so a lost or swapped byte
        // shows up in a comparison.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i * 13);
        return v;
    }

    // The machine has to be declared before the scope that refers to it; destruction then goes the
    // other way round.
    Machine machine{Machine::Mode::manual};
    Machine::Scope scope{machine};
    std::shared_ptr<FakeLineState> fake;
};

struct LineCase {
    std::int16_t line;
    std::uint16_t base;
    int vector;
    std::uint16_t mask_port;
    std::uint8_t bit;
};

TEST_F(RmcomTest, OpenHooksTheLinesVectorAndCloseRestoresEverything) {
    const LineCase cases[] = {
        {4, 0x3F8, 0x0C, 0x21, 0x10},
        {3, 0x2F8, 0x0B, 0x21, 0x08},
        {10, 0x2F8, 0x72, 0xA1, 0x04},
        {15, 0x3E8, 0x77, 0xA1, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        attach(c.base, c.line);
        const pc::Handler before = pc::getvect(c.vector);
        const std::uint8_t master = pc::inportb(0x21), slave = pc::inportb(0xA1);
        const std::uint16_t other = c.mask_port == 0x21 ? 0xA1 : 0x21;
        const std::uint8_t mask = pc::inportb(c.mask_port), other_mask = pc::inportb(other);

        open(c.line, c.base);
        EXPECT_NE(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inportb(c.mask_port), mask & ~c.bit);
        // Opening a line may change one mask bit on its own controller and nothing on the other.
        EXPECT_EQ(pc::inportb(other), other_mask);
        // The line was masked before the open, so there is no earlier handler to share it with.
        EXPECT_EQ(bChainIRQ, 0);
        receive({0x5A});
        EXPECT_EQ(read_all(), std::vector<std::uint8_t>{0x5A});

        vClosePort();
        EXPECT_EQ(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inportb(0x21), master);
        EXPECT_EQ(pc::inportb(0xA1), slave);
        EXPECT_EQ(pc::inportb(c.base + 1), 0);  // IER
        EXPECT_EQ(pc::inportb(c.base + 4), 0);  // MCR
        EXPECT_FALSE(fake->modem_log().back().dtr);
    }
}

// A line above 7 reaches the processor through both controllers, so both must be told. The loop
// checks the pair from each side: every end sent to the master is followed at once by one to the
// slave, and none goes to the slave alone.
TEST_F(RmcomTest, EveryEndOfInterruptGoesToTheLinesControllers) {
    const std::pair<std::int16_t, std::uint16_t> cases[] = {{4, 0x3F8}, {10, 0x2F8}};
    for (auto [line, base] : cases) {
        SCOPED_TRACE(line);
        attach(base, line);
        machine.log_ports(true);
        machine.clear_port_log();
        open(line, base);
        receive({1});
        receive({2});
        vClosePort();
        machine.log_ports(false);
        const auto log = machine.port_log();
        int master_eois = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const bool master_eoi = log[i] == PortAccess{true, 0x20, 0x20};
            const bool slave_eoi = log[i] == PortAccess{true, 0xA0, 0x20};
            if (master_eoi) ++master_eois;
            if (line > 7 && master_eoi) {
                ASSERT_LT(i + 1, log.size());
                EXPECT_EQ(log[i + 1], (PortAccess{true, 0xA0, 0x20})) << "after access " << i;
            }
            if (slave_eoi) {
                EXPECT_GT(line, 7);
                ASSERT_GT(i, 0u);
                EXPECT_EQ(log[i - 1], (PortAccess{true, 0x20, 0x20}));
            }
        }
        EXPECT_EQ(master_eois, 5);  // open, init, two interrupts, close
        EXPECT_EQ(isr(0x20), 0);
        EXPECT_EQ(isr(0xA0), 0);
        // The line is already closed here; what was received before stays readable in the ring.
        EXPECT_EQ(read_all(), (std::vector<std::uint8_t>{1, 2}));
    }
}

int g_previous_calls = 0;
void previous_handler() {  // another program's handler on the same line
    ++g_previous_calls;
    pc::outportb(0x20, 0x20);
}

TEST_F(RmcomTest, AnEnabledLineIsSharedWithThePreviousHandler) {
    pc::setvect(0x0C, previous_handler);
    pc::outportb(0x21, 0xE8);  // line 4 already enabled
    g_previous_calls = 0;
    machine.log_ports(true);
    open();
    EXPECT_EQ(bChainIRQ, 1);
    receive({0x33});
    EXPECT_EQ(g_previous_calls, 1);
    EXPECT_EQ(isr(0x20), 0);  // the previous handler ended it
    EXPECT_EQ(read_all(), std::vector<std::uint8_t>{0x33});
    vClosePort();
    // Logging began after the test's own write to 0x21, so a write found here would be the
    // module's. A shared line must keep its mask through both open and close.
    for (const auto& a : machine.port_log()) EXPECT_FALSE(a.write && a.port == 0x21);
    EXPECT_EQ(pc::inportb(0x21), 0xE8);
    EXPECT_EQ(pc::getvect(0x0C), &previous_handler);
}

// A handler entered just before vClosePort restored the vector, whose body
// runs after it: it still passes the interrupt on, so the line is ended.
void handler_overtaken_by_close() {
    vClosePort();
    vIRQHandler();
}

TEST_F(RmcomTest, AHandlerOvertakenByTheCloseStillPassesControlOn) {
    pc::setvect(0x0C, previous_handler);
    pc::outportb(0x21, 0xE8);
    g_previous_calls = 0;
    open();
    ASSERT_EQ(bChainIRQ, 1);
    // Replaces the module's entry, so the next interrupt first closes the port and only then runs
    // the module's handler body.
    pc::setvect(0x0C, handler_overtaken_by_close);
    machine.pulse_irq(4);
    machine.deliver();
    EXPECT_EQ(g_previous_calls, 1);
    EXPECT_EQ(isr(0x20), 0);
    EXPECT_EQ(pc::getvect(0x0C), &previous_handler);
    // The line goes on working for its owner.
    machine.pulse_irq(4);
    machine.deliver();
    EXPECT_EQ(g_previous_calls, 2);
}

// A UART that reports received data and is then gone from the bus (taken
// off while the handler runs): every later read gives 0xFF.
class VanishingUart : public pc::Device {
public:
    std::uint8_t read(std::uint16_t port) override {
        if (port == 0x3FA && !reported_) {
            reported_ = true;
            return 0x04;  // received data
        }
        // 0xFF has the data-ready bit set, so a handler that loops until that bit clears would
        // never leave. The 0x00 after kGiveUp reads lets such a loop end, and the test then fails
        // on its count.
        if (port == 0x3FD && ++lsr_reads > kGiveUp) return 0x00;  // keeps a broken handler finite
        return 0xFF;
    }
    void write(std::uint16_t, std::uint8_t) override {}
    static constexpr int kGiveUp = 100000;
    int lsr_reads = 0;

private:
    bool reported_ = false;
};

TEST_F(RmcomTest, AUartGoneMidInterruptDoesNotHoldTheHandler) {
    vOpenPort(4, 0x3F8);
    VanishingUart gone;
    // Takes over the eight ports after the open, so the hooked handler finds this device in place
    // of the UART it was opened on.
    machine.claim(0x3F8, 8, gone);
    machine.pulse_irq(4);
    EXPECT_EQ(machine.deliver(), 1);
    EXPECT_LE(gone.lsr_reads, 16);
    EXPECT_EQ(isr(0x20), 0);  // and the interrupt was ended
    // gone is a local and dies before the fixture's destructor calls vClosePort, so it has to
    // leave the bus first.
    machine.release(gone);
}

TEST_F(RmcomTest, InitPortProgramsTheUartInItsOrder) {
    vOpenPort(4, 0x3F8);
    machine.log_ports(true);
    vInitPort(12, 3, 0, 0);
    // Bit 0x80 at 0x3FB turns 0x3F8 and 0x3F9 into the divisor, so 0x03 must clear it before 0x0D
    // can reach the interrupt enable register. The four reads before that clear whatever was
    // pending in the UART.
    const std::vector<PortAccess> expected = {
        {true, 0x3FB, 0x80}, {true, 0x3F9, 0x00}, {true, 0x3F8, 12},  {true, 0x3FB, 0x03},
        {true, 0x3FC, 0x0B}, {false, 0x3FE, 0},   {false, 0x3FD, 0},  {false, 0x3F8, 0},
        {false, 0x3FA, 0},   {true, 0x3F9, 0x0D}, {true, 0x20, 0x20},
    };
    auto log = machine.port_log();
    for (auto& a : log)
        if (!a.write) a.value = 0;  // what the reads gave is not the point
    EXPECT_EQ(log, expected);
    EXPECT_EQ(fake->settings_log().back(), (pc::LineSettings{9600, 8, pc::Parity::none, 1}));
}

// After 1000 bytes in and 600 out, 400 remain; the next 600 run past the last of the 1024 slots
// and go on from slot 0.
TEST_F(RmcomTest, RingKeepsTheOrderAcrossItsEnd) {
    open();
    const auto first = bytes(1000), second = bytes(600, 7);
    receive(first);
    std::vector<std::uint8_t> got;
    std::uint8_t c;
    for (int i = 0; i < 600 && bGetChar(&c); ++i) got.push_back(c);
    receive(second);
    for (auto b : read_all()) got.push_back(b);
    auto expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(bGetChar(&c), 0);
}

TEST_F(RmcomTest, AFullRingDropsTheNewByteAndFailsTheNextReceiveOnce) {
    // Nothing read yet: 1024 fit. After a read: one fewer than the size.
    const std::pair<bool, std::size_t> cases[] = {{false, 1024}, {true, 1023}};
    for (auto [read_first, room] : cases) {
        SCOPED_TRACE(room);
        // Starts each pass with untouched indexes, as the room for 1024 exists only until the
        // first read.
        uHead = 0;
        uTail = 0;
        cLineStatus = 0;
        open();
        if (read_first) {
            receive({0xEE});
            EXPECT_EQ(read_all().size(), 1u);
        }
        const auto sent = bytes(room + 1);
        receive(sent);
        // The same bit as an overrun reported by the UART, so a byte lost in the ring fails the
        // next receive like one lost on the line.
        EXPECT_EQ(cLineStatus.load(), 0x02);
        std::uint8_t c = 0x99;
        EXPECT_EQ(bGetChar(&c), 0);
        // A failed receive must leave the caller's byte as it was.
        EXPECT_EQ(c, 0x99);
        EXPECT_EQ(read_all(), std::vector<std::uint8_t>(sent.begin(), sent.end() - 1));
        receive({0x42});
        EXPECT_EQ(read_all(), std::vector<std::uint8_t>{0x42});
        vClosePort();
    }
}

TEST_F(RmcomTest, TheByteAfterIndex1024ComesFromSlotZero) {
    open();
    receive(bytes(1024));
    EXPECT_EQ(read_all().size(), 1024u);
    // The tail rests one past the last slot, and only the next read takes it round to slot 0 and
    // then to 1.
    EXPECT_EQ(uTail.load(), 1024);
    receive({0x7E});
    EXPECT_EQ(uHead.load(), 1);
    EXPECT_EQ(uReadingBuffer[0], 0x7E);
    std::uint8_t c = 0;
    EXPECT_EQ(bGetChar(&c), 1);
    EXPECT_EQ(c, 0x7E);
    EXPECT_EQ(uTail.load(), 1);
}

TEST_F(RmcomTest, ALineErrorFailsTheNextReceiveOnce) {
    const std::uint8_t errors[] = {pc::kRxFraming, pc::kRxParity, pc::kRxOverrun, pc::kRxBreak | pc::kRxFraming};
    open();
    for (auto e : errors) {
        SCOPED_TRACE(int(e));
        fake->push(0x41, e);
        // A good byte after the bad one must not wipe out the pending error, which is checked
        // after both have arrived.
        fake->push(0x42);
        machine.pump();
        EXPECT_EQ(cLineStatus.load(), e);
        std::uint8_t c = 0;
        EXPECT_EQ(bGetChar(&c), 0);
        // The failed call used up only the error; the byte that came with it is still in the ring
        // and is delivered now.
        EXPECT_EQ(bGetChar(&c), 1);
        EXPECT_EQ(c, 0x41);
        EXPECT_EQ(bGetChar(&c), 1);
        EXPECT_EQ(c, 0x42);
    }
}

TEST_F(RmcomTest, SendHandsTheByteToTheLineUnlessAnErrorIsPending) {
    open();
    EXPECT_EQ(bSendChar('A'), 1);
    fake->push(0x00, pc::kRxBreak);
    machine.pump();
    // The refused send clears the error without passing on 'B', so a caller has to send that byte
    // again.
    EXPECT_EQ(bSendChar('B'), 0);
    EXPECT_EQ(bSendChar('C'), 1);
    EXPECT_EQ(fake->sent(), (std::vector<std::uint8_t>{'A', 'C'}));
    EXPECT_TRUE(testing_pc::delays().empty());
}

TEST_F(RmcomTest, SendGivesUpAfterAboutOneSecondOnALineThatNeverEmpties) {
    open();
    fake->set_writable(false);
    const auto start = machine.now();
    EXPECT_EQ(bSendChar('A'), 0);
    // A thousand separate waits of 1 ms, all on the virtual clock. The round brackets matter: in
    // braces this would be a list of the two values 1000 and 1.
    EXPECT_EQ(testing_pc::delays(), std::vector<unsigned>(1000, 1));
    EXPECT_EQ(machine.now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(fake->sent().empty());
}

TEST_F(RmcomTest, ALineNumberOutsideZeroToFifteenTouchesNoHardware) {
    for (std::int16_t line : {-1, 16}) {
        SCOPED_TRACE(line);
        std::array<pc::Handler, 256> vectors;
        // All 256 vectors are kept, so a hook placed at an index worked out from -1 or 16 would be
        // noticed wherever it landed.
        for (int v = 0; v < 256; ++v) vectors[v] = pc::getvect(v);
        machine.log_ports(true);
        machine.clear_port_log();
        vOpenPort(line, 0x3F8);
        // The calls after a refused open must do nothing as well, although a working UART is
        // attached at 0x3F8.
        vInitPort(12, 3, 0, 0);
        EXPECT_EQ(bSendChar('x'), 0);
        std::uint8_t c;
        EXPECT_EQ(bGetChar(&c), 0);
        vClosePort();
        EXPECT_TRUE(machine.port_log().empty());
        for (int v = 0; v < 256; ++v) EXPECT_EQ(pc::getvect(v), vectors[v]) << v;
        EXPECT_TRUE(fake->sent().empty());
    }
}

}  // namespace
