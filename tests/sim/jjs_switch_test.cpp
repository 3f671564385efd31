// The JJS switch model, driven directly through the driver's end of a pair.
#include <gtest/gtest.h>

#include "jjs_switch.h"

namespace {

// Drives the simulated switch by changing DTR and RTS at the near end of a line pair and reads the
// channel back from the four modem inputs. A step needs DTR to go low and then high again, so each
// test first raises DTR and then pulses it. The channel wraps after 15, while the pulse count runs
// on. The last two tests cover a line of the wrong kind and data bytes sent through the switch.
int reported_channel(pc::Line& line) {
    auto in = line.modem();
    if (!in) return -1;
    // The inputs form a four-bit number with CTS lowest, so channel 5 reads as CTS and RI on. The
    // -1 above can never equal a real channel.
    return (in->cts ? 1 : 0) | (in->dsr ? 2 : 0) | (in->ri ? 4 : 0) | (in->dcd ? 8 : 0);
}

// Expects DTR to be high already. RTS stays low throughout, so pulses add nothing to the count of
// RTS drops.
void pulse_dtr(pc::Line& line) {
    line.set_modem({false, false});
    line.set_modem({true, false});
}

TEST(JjsSwitch, EachDtrPulseStepsTheChannelAndTheInputsReportIt) {
    const struct {
        int start;
        int pulses;
        int channel;
    } cases[] = {{0, 0, 0}, {5, 0, 5}, {0, 3, 3}, {14, 1, 15}, {15, 1, 0}, {9, 16, 9}, {3, 20, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << ", " << c.pulses << " pulses");
        pc::LinePair pair = pc::make_line_pair();
        sim::JjsSwitch sw(std::move(pair.b), {.start_channel = c.start});
        sw.start();
        pair.a->set_modem({true, true});  // DTR and RTS on: no pulse yet
        // The only fall of RTS in the test, hence the single drop expected below.
        pair.a->set_modem({true, false});
        for (int i = 0; i < c.pulses; ++i) pulse_dtr(*pair.a);
        EXPECT_EQ(sw.channel(), c.channel);
        EXPECT_EQ(reported_channel(*pair.a), c.channel);
        EXPECT_EQ(sw.pulses(), c.pulses);
        EXPECT_EQ(sw.rts_drops(), 1);
    }
}

TEST(JjsSwitch, OnlyACompletePulseSteps) {
    pc::LinePair pair = pc::make_line_pair();
    // The switch is not started here, so stepping depends on the modem changes alone.
    sim::JjsSwitch sw(std::move(pair.b), {.start_channel = 2});
    pair.a->set_modem({true, false});   // rising edge from the closed port: no pulse
    pair.a->set_modem({true, true});    // RTS alone: no pulse
    pair.a->set_modem({false, true});   // DTR low: not yet
    EXPECT_EQ(reported_channel(*pair.a), 2);
    // RTS falls in the middle of the pulse and must neither complete nor cancel it.
    pair.a->set_modem({false, false});
    pair.a->set_modem({true, false});   // back high: one step
    EXPECT_EQ(reported_channel(*pair.a), 3);
    EXPECT_EQ(sw.pulses(), 1);
}

TEST(JjsSwitch, ASwitchThatNeverAnswersCountsPulsesButStays) {
    pc::LinePair pair = pc::make_line_pair();
    sim::JjsSwitch sw(std::move(pair.b), {.start_channel = 0, .never_answers = true});
    pair.a->set_modem({true, false});
    for (int i = 0; i < 32; ++i) pulse_dtr(*pair.a);
    EXPECT_EQ(sw.pulses(), 32);
    EXPECT_EQ(reported_channel(*pair.a), 0);
}

TEST(JjsSwitch, NeedsTheFarEndOfAnInProcessLine) {
    // A bare line that did not come from make_line_pair, which the switch's constructor must
    // refuse.
    class Plain final : public pc::Line {
        void configure(const pc::LineSettings&) override {}
        bool can_write() override { return true; }
        bool write(std::uint8_t) override { return true; }
        std::optional<pc::RxByte> read() override { return std::nullopt; }
        bool wait_readable(std::chrono::milliseconds) override { return false; }
        void set_modem(const pc::ModemOut&) override {}
        std::optional<pc::ModemIn> modem() override { return std::nullopt; }
        void set_wake(std::function<void()>) override {}
        pc::LineLost lost() const override { return {}; }
        std::string name() const override { return "plain"; }
    };
    EXPECT_THROW(sim::JjsSwitch(std::make_unique<Plain>()), std::invalid_argument);
}

TEST(JjsSwitch, BytesThroughTheSwitchAreTakenAndDropped) {
    pc::LinePair pair = pc::make_line_pair();
    sim::JjsSwitch sw(std::move(pair.b));
    sw.start();
    for (int i = 0; i < 10000; ++i)
        while (!pair.a->write(0x55)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Nothing may come back, so the switch does not echo what it takes.
    EXPECT_FALSE(pair.a->wait_readable(std::chrono::milliseconds(20)));
}

}  // namespace
