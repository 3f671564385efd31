// bSetDevice on a JJS switch: the serial line module opened and programmed
// as a run frame does it, the UART's line the far end of which the switch
// model serves.
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#include "jjs_switch.h"
#include "line/line_pair.h"
#include "machine.h"
#include "multipl.h"
#include "rmcom.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kMcr = kBase + 4;
constexpr std::uint16_t kMsr = kBase + 6;

struct SwitchCase {
    const char* name;
    int start;   // the switch's channel before the search
    bool never_answers;
    std::int16_t wanted;
    std::int16_t result;
    int readings;  // status readings of the search
    int pulses;    // DTR pulses the switch saw
};

struct SwitchParam {
    SwitchCase c;
    pc::Machine::Mode mode;
};

class JjsSelect : public testing::TestWithParam<SwitchParam> {};

TEST_P(JjsSelect, StepsTheSwitchToTheRegistersChannel) {
    const SwitchCase& c = GetParam().c;
    pc::Machine machine(GetParam().mode);
    pc::Machine::Scope scope(machine);
    pc::LinePair pair = pc::make_line_pair();
    sim::JjsSwitch sw(std::move(pair.b), {.start_channel = c.start, .never_answers = c.never_answers});
    sw.start();
    pc::attach_uart(kBase, 4, std::move(pair.a));
    vOpenPort(4, kBase);
    vInitPort(12, 0x03, 0x00, 0x00);

    machine.clear_port_log();
    machine.log_ports(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bSetDevice(c.wanted, kDevJJS, 1), c.result);
    auto took = std::chrono::steady_clock::now() - start;
    machine.log_ports(false);
    auto log = machine.port_log();

    EXPECT_EQ(sw.pulses(), c.pulses);
    EXPECT_EQ(sw.rts_drops(), 1);
    if (c.result == 1) {
        EXPECT_EQ(sw.channel(), c.wanted);
    }
    // DTR and RTS on, then RTS off and one 10 ms low, 10 ms high pulse per
    // failed reading: at least 20 ms to the first reading.
    EXPECT_GE(took, std::chrono::milliseconds(20 * c.readings));
    std::vector<std::uint8_t> mcr_writes;
    for (const auto& a : log)
        if (a.write && a.port == kMcr) mcr_writes.push_back(a.value);
    std::vector<std::uint8_t> expected = {0x0B, 0x09};  // OUT2 kept on
    for (int i = 0; i < c.pulses; ++i) {
        expected.push_back(0x08);
        expected.push_back(0x09);
    }
    EXPECT_EQ(mcr_writes, expected);
    if (GetParam().mode == pc::Machine::Mode::manual) {
        // (With the machine's thread the handler reads MSR too, on every
        // modem-status change.)
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const pc::PortAccess& a) { return !a.write && a.port == kMsr; }),
                  c.readings);
    }
    EXPECT_EQ(pc::inportb(kMcr), 0x09);  // DTR on, RTS off, OUT2 on

    // Release: nothing written, the lines stay.
    machine.clear_port_log();
    machine.log_ports(true);
    EXPECT_EQ(bSetDevice(c.wanted, kDevJJS, 0), 1);
    machine.log_ports(false);
    EXPECT_TRUE(machine.port_log().empty());
    EXPECT_EQ(pc::inportb(kMcr), 0x09);

    vClosePort();
    pc::detach_uart();
}

const SwitchCase kCases[] = {
    {"already_there", 5, false, 5, 1, 1, 0},
    {"two_steps", 3, false, 5, 1, 3, 2},
    {"round_the_end", 6, false, 5, 1, 16, 15},
    {"never_answers", 0, true, 5, 0, 32, 32},
    {"channel_16_unreachable", 0, false, 16, 0, 32, 32},
};

std::vector<SwitchParam> params() {
    std::vector<SwitchParam> p;
    for (const auto& c : kCases) p.push_back({c, pc::Machine::Mode::manual});
    // The machine's thread delivering the modem-status interrupts meanwhile.
    for (const auto& c : kCases)
        if (c.result == 1) p.push_back({c, pc::Machine::Mode::threaded});
    p.push_back({kCases[3], pc::Machine::Mode::threaded});
    return p;
}

INSTANTIATE_TEST_SUITE_P(Cases, JjsSelect, testing::ValuesIn(params()),
                         [](const testing::TestParamInfo<SwitchParam>& param_info) {
                             return std::string(param_info.param.c.name) +
                                    (param_info.param.mode == pc::Machine::Mode::manual ? "_manual" : "_threaded");
                         });

}  // namespace
