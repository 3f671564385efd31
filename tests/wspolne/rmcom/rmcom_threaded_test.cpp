// The serial line module on a machine with its own thread: the interrupt
// handler fills the ring while the main path sends and receives.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dos.h"
#include "fake_line.h"
#include "machine.h"
#include "rmcom.h"

namespace {

using namespace std::chrono_literals;

TEST(RmcomThreaded, BytesBothWaysAt9600SevenOddOne) {
    pc::Machine machine(pc::Machine::Mode::threaded);
    pc::Machine::Scope scope(machine);
    auto [line, fake] = testing_pc::make_fake_line();
    machine.attach_uart(0x3F8, 4, std::move(line));
    // These globals may still hold what an earlier test in the same process left.
    uHead = 0;
    uTail = 0;
    cLineStatus = 0;
    vOpenPort(4, 0x3F8);
    // 0x02 stands for seven data bits and 0x08 for odd parity, as the settings seen by the line
    // confirm.
    vInitPort(12, 0x02, 0x08, 0);
    EXPECT_EQ(fake->settings_log().back(), (pc::LineSettings{9600, 7, pc::Parity::odd, 1}));

    std::vector<std::uint8_t> incoming(600);
    for (std::size_t i = 0; i < incoming.size(); ++i) incoming[i] = static_cast<std::uint8_t>(i * 31 + 5);
    // Pushes from a second thread in bursts of 50. All 600 bytes fit into the ring of 1024, so a
    // slow reader cannot lose any to a full ring.
    std::thread peer([&] {
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            fake->push(incoming[i]);
            if (i % 50 == 49) std::this_thread::sleep_for(2ms);
        }
    });
    std::vector<std::uint8_t> outgoing;
    std::vector<std::uint8_t> got;
    // Real time: if a byte goes missing the loop still ends, and the comparison below reports it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (got.size() < incoming.size() && std::chrono::steady_clock::now() < deadline) {
        std::uint8_t c;
        if (bGetChar(&c)) {
            got.push_back(c);
            if (got.size() % 2 == 0) {  // answer every other byte
                outgoing.push_back(c);
                EXPECT_EQ(bSendChar(c), 1);
            }
        } else {
            dos::idle();
        }
    }
    // The thread uses fake and incoming by reference, so it must finish before they go and before
    // the line is taken down.
    peer.join();
    vClosePort();
    machine.detach_uart();

    std::vector<std::uint8_t> expected;
    // For example, i = 4 pushes 4 * 31 + 5 = 129, which arrives as 1.
    for (auto b : incoming) expected.push_back(b & 0x7F);  // seven data bits
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fake->sent(), outgoing);
}

}  // namespace
