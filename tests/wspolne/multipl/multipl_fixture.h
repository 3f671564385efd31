#pragma once
// A manual machine with the serial line open at 0x3F8, and a JJS switch on
// the fake line: every DTR pulse (low, then high again) steps its channel
// unless it is stuck; the modem-status inputs carry the channel, and every
// reading of them is timed on the machine's virtual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_line.h"
#include "machine.h"
#include "multipl.h"
#include "rmcom.h"

namespace testing_pc {

struct JjsScript {
    int start = 0;
    bool stepping = true;
};

class MultiplTest : public ::testing::Test {
protected:
    MultiplTest() {
        auto [line, state] = make_fake_line();
        fake = state;
        machine.attach_uart(0x3F8, 4, std::move(line));
        vOpenPort(4, 0x3F8);
        vInitPort(12, 0x03, 0, 0);
    }
    ~MultiplTest() override { vClosePort(); }

    // From here on the line answers as a JJS switch.
    void jjs(JjsScript script) {
        log_start_ = fake->modem_log().size();
        fake->modem_script = [this, script]() -> std::optional<pc::ModemIn> {
            readings.push_back(machine.now() - start_time_);
            const int channel = (script.start + (script.stepping ? pulses() : 0)) % 16;
            return pc::ModemIn{bool(channel & 1), bool(channel & 2), bool(channel & 4), bool(channel & 8)};
        };
        pc::inportb(0x3FE);  // the switch was there before: no change pending
        start_time_ = machine.now();
        readings.clear();
        machine.log_ports(true);
        machine.clear_port_log();
    }
    // Readings of the modem-status register since jjs().
    int msr_reads() {
        int n = 0;
        for (const auto& a : machine.port_log()) n += !a.write && a.port == 0x3FE;
        return n;
    }
    // The modem-control outputs set since jjs().
    std::vector<pc::ModemOut> outputs() const {
        const auto log = fake->modem_log();
        return {log.begin() + static_cast<std::ptrdiff_t>(log_start_), log.end()};
    }
    // DTR low-to-high returns since jjs().
    int pulses() const {
        const auto out = outputs();
        int n = 0;
        for (std::size_t i = 1; i < out.size(); ++i) n += !out[i - 1].dtr && out[i].dtr;
        return n;
    }
    std::chrono::nanoseconds elapsed() const { return machine.now() - start_time_; }

    pc::Machine machine{pc::Machine::Mode::manual};
    pc::Machine::Scope scope{machine};
    std::shared_ptr<FakeLineState> fake;
    std::vector<std::chrono::nanoseconds> readings;

private:
    std::size_t log_start_ = 0;
    std::chrono::nanoseconds start_time_{0};
};

}  // namespace testing_pc
