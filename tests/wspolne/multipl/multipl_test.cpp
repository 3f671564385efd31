// The port switch (10 ms delays) over the machine: the VECT= reader, the
// switch card and plain ports on the bus, and a JJS switch on the line.
#include <gtest/gtest.h>

#include "multipl_fixture.h"
#include "switch_card.h"

namespace {

using namespace std::chrono_literals;
using pc::PortAccess;
using testing_pc::MultiplTest;

// Each row gives the text to read, the value held before the call and the value that must come
// back. The previous value shows through only when no word or digit can be read at the very start.
struct VectCase {
    const char* text;  // what follows "VECT="
    std::uint16_t previous;
    std::uint16_t expected;
};

TEST(ReadVect, WordsAndHexadecimalNumbers) {
    // Words match in either case, and a trailing digit such as the 4 of "jjs4" changes nothing.
    // Anything else is read as hexadecimal up to the first other character: "CO" gives 0x0C, "12G"
    // gives 0x12. "FF1" has to come out equal to kDevJJS, so that number and the word name the
    // same device.
    const VectCase cases[] = {
        {"COM", 0, kDevCOM},     {"com1", 0, kDevCOM},        {"Com2\r\n", 0x300, kDevCOM},
        {"JJS", 0, kDevJJS},     {"jjs4", 0, kDevJJS},        {"MPC", 0, kDevMPC},
        {"mPc", 0, kDevMPC},     {"300", 0, 0x300},           {"3f8", 0, 0x3F8},
        {"370\r\nECR=3", 0, 0x370}, {"FF1", 0, kDevJJS},      {"0x310", 0, 0x310},
        {" JJS", 0, 0},          {" JJS", 0x300, 0x300},      {"", 0x123, 0x123},
        {"XYZ", 0, 0},           {"CO", 5, 0x0C},                {"12G", 0, 0x12},
        {"=300", 7, 7},          {"ABCDEF0123456789ABCDEF", 0, 0xABCD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uReadVect(c.text, c.previous), c.expected);
    }
}

struct DeviceCase {
    const char* name;
    std::uint16_t device;
    std::int16_t channel;
    std::int16_t select;
    std::int16_t result;
    // The full list of port accesses expected, in order; an empty list means the call must leave
    // the bus alone.
    std::vector<PortAccess> accesses;
};

// A card is given the channel counted from zero, so channel 3 writes 0x02 and channel 16 writes
// 0x0F, while a release writes 0x10 and returns 0. At 0x3F8 a connect is refused without any
// access, yet a release still writes its byte.
TEST_F(MultiplTest, SetDeviceTouchesOnlyWhatItsKindNeeds) {
    const DeviceCase cases[] = {
        {"COM connect", kDevCOM, 3, 1, 1, {}},
        {"COM release", kDevCOM, 3, 0, 1, {}},
        {"MPC connect", kDevMPC, 3, 1, 1, {}},
        {"MPC release", kDevMPC, 3, 0, 1, {}},
        {"JJS release", kDevJJS, 3, 0, 1, {}},
        {"none connect", 0, 3, 1, 0, {}},
        {"none release", 0, 3, 0, 0, {}},
        {"card connect", 0x300, 3, 1, 1, {{true, 0x300, 0x02}}},
        {"card release", 0x300, 3, 0, 0, {{true, 0x300, 0x10}}},
        {"card channel 1", 0x370, 1, 1, 1, {{true, 0x370, 0x00}}},
        {"card channel 16", 0x350, 16, 1, 1, {{true, 0x350, 0x0F}}},
        {"3F8 connect", 0x3F8, 3, 1, 0, {}},
        {"3F8 release", 0x3F8, 3, 0, 0, {{true, 0x3F8, 0x10}}},
        {"371 connect", 0x371, 3, 1, 0, {}},
        {"2FF connect", 0x2FF, 3, 1, 0, {}},
    };
    machine.log_ports(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every row, since the comparison below is with the whole log and leftovers of
        // the row before would fail it.
        machine.clear_port_log();
        EXPECT_EQ(bSetDevice(c.channel, c.device, c.select), c.result);
        EXPECT_EQ(machine.port_log(), c.accesses);
    }
    // The release at 3F8 wrote into the UART's transmitter: the line got it.
    EXPECT_EQ(fake->sent(), std::vector<std::uint8_t>{0x10});
}

TEST_F(MultiplTest, SwitchCardGetsTheChannelAndTheRelease) {
    sim::SwitchCard card(machine, 0x300);
    EXPECT_EQ(bSetDevice(3, 0x300, 1), 1);
    EXPECT_EQ(card.channel(), 3);
    // The 0 is the normal result of a release on a card; the byte 0x10 has gone out all the same,
    // as the next check shows.
    EXPECT_EQ(bSetDevice(3, 0x300, 0), 0);
    EXPECT_EQ(card.written(), (std::vector<std::uint8_t>{0x02, 0x10}));
    EXPECT_EQ(card.channel(), std::nullopt);
}

// Times count from the jjs() call on the virtual clock. With 10 ms waits the first reading comes
// at 20 ms and each pulse adds 20 ms, so three steps end at 20 + 3 * 20 = 80 ms.
struct JjsCase {
    const char* name;
    testing_pc::JjsScript script;
    std::int16_t wanted;
    std::int16_t result;
    int readings;
    int pulses;
    std::chrono::milliseconds last_reading;
    std::chrono::milliseconds total;
};

TEST_F(MultiplTest, JjsSwitchIsSteppedUntilItReportsTheChannel) {
    // The search ends after 32 readings, the last at 20 + 31 * 20 = 640 ms; one more pulse follows
    // and brings the total to 650 ms. Channel 16 fails the same way, because four status inputs
    // report only 0 to 15.
    const JjsCase cases[] = {
        {"there from the start", {5, true}, 5, 1, 1, 0, 20ms, 20ms},
        {"three steps away", {2, true}, 5, 1, 4, 3, 80ms, 80ms},
        {"wraps past 15", {14, true}, 1, 1, 4, 3, 80ms, 80ms},
        {"never answers", {0, false}, 5, 0, 32, 32, 640ms, 650ms},
        {"channel 16 is out of reach", {0, true}, 16, 0, 32, 32, 640ms, 650ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come right before the call under test: it sets the time origin and empties the
        // readings and the port log that the checks below count from.
        jjs(c.script);
        EXPECT_EQ(bSetDevice(c.wanted, kDevJJS, 1), c.result);
        const auto out = outputs();
        ASSERT_GE(out.size(), 2u);
        EXPECT_TRUE(out[0].dtr && out[0].rts);    // 3: DTR and RTS on
        EXPECT_TRUE(out[1].dtr && !out[1].rts);   // 1: RTS dropped
        EXPECT_EQ(static_cast<int>(readings.size()), c.readings);
        EXPECT_EQ(msr_reads(), c.readings);
        EXPECT_EQ(pulses(), c.pulses);
        ASSERT_FALSE(readings.empty());
        EXPECT_EQ(readings.back(), c.last_reading);
        EXPECT_EQ(elapsed(), c.total);
        EXPECT_EQ(pc::inportb(0x3FC), 0x09);  // DTR on, RTS off, OUT2 still on
        // The reading of 0x3FC just above was logged too, so the log is emptied before checking
        // that a release touches no port.
        machine.clear_port_log();
        EXPECT_EQ(bSetDevice(c.wanted, kDevJJS, 0), 1);
        EXPECT_TRUE(machine.port_log().empty());
    }
}

TEST_F(MultiplTest, LineStillReceivesAfterAJjsSelection) {
    jjs({5, true});
    ASSERT_EQ(bSetDevice(5, kDevJJS, 1), 1);
    fake->push({0x06, 0x41});
    // Lets the machine deliver both bytes to the interrupt handler, which puts them into the ring
    // that bGetChar empties.
    machine.pump();
    std::uint8_t c = 0;
    std::vector<std::uint8_t> got;
    while (bGetChar(&c)) got.push_back(c);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x06, 0x41}));
}

}  // namespace
