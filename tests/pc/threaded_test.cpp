// The machine with its own thread: the timer runs by itself, received
// bytes reach the handler, and a handler never overlaps a section the main
// path runs with interrupts disabled (the handler and the main path share
// plain, non-atomic data here: ThreadSanitizer sees any overlap).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "dos.h"
#include "fake_line.h"
#include "machine.h"

namespace {

using pc::Machine;
using namespace std::chrono_literals;

constexpr std::uint16_t kBase = 0x2F8;
constexpr std::uint16_t RBR = kBase, IER = kBase + 1, IIR = kBase + 2, LCR = kBase + 3,
                        MCR = kBase + 4, LSR = kBase + 5;

std::atomic<int> g_ticks{0};
std::vector<std::uint8_t> g_received;  // handler and disabled sections only

void count_tick() {
    g_ticks.fetch_add(1);
    pc::outportb(pc::kPicMaster, pc::kEndOfInterrupt);
}

void drain_uart() {
    while (!(pc::inportb(IIR) & 0x01))
        while (pc::inportb(LSR) & 0x01) g_received.push_back(pc::inportb(RBR));
    pc::outportb(pc::kPicSlave, pc::kEndOfInterrupt);
    pc::outportb(pc::kPicMaster, pc::kEndOfInterrupt);
}

bool before(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() < deadline;
}

TEST(ThreadedMachine, TimerTicksWithoutAnyoneAsking) {
    Machine machine(Machine::Mode::threaded);
    Machine::Scope scope(machine);
    g_ticks = 0;
    pc::setvect(0x08, count_tick);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (g_ticks.load() < 3 && before(deadline)) dos::idle();
    EXPECT_GE(g_ticks.load(), 3);
}

TEST(ThreadedMachine, ReceivedBytesReachTheHandlerInOrder) {
    Machine machine(Machine::Mode::threaded);
    Machine::Scope scope(machine);
    auto [line, fake] = testing_pc::make_fake_line();
    machine.attach_uart(kBase, 11, std::move(line));
    g_received.clear();
    pc::setvect(0x73, drain_uart);  // IRQ 11
    pc::outportb(LCR, 0x03);
    pc::outportb(MCR, 0x0B);
    pc::outportb(IER, 0x01);
    pc::outportb(0xA1, 0xF7);

    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 400; ++i) sent.push_back(static_cast<std::uint8_t>(i * 7));
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (std::size_t next = 0; got < sent.size() && before(deadline);) {
        if (next < sent.size()) fake->push(sent[next++]);  // drip them in
        pc::disable();
        got = g_received.size();
        pc::enable();
        if (next == sent.size()) dos::idle();
    }
    pc::disable();
    EXPECT_EQ(g_received, sent);
    pc::enable();
    machine.detach_uart();
}

// The machine hands the line its wake-up while the UART is attached and
// takes it back on detach; a lost line is reported with its name.
TEST(ThreadedMachine, TheLinesWakeUpAndLostStateWhileAttached) {
    Machine machine(Machine::Mode::threaded);
    Machine::Scope scope(machine);
    EXPECT_EQ(pc::line_lost().kind, pc::LineLoss::none);  // no UART yet
    auto [line, fake] = testing_pc::make_fake_line();
    machine.attach_uart(kBase, 11, std::move(line));
    EXPECT_TRUE(fake->wake_installed());
    EXPECT_EQ(pc::line_lost().kind, pc::LineLoss::none);
    fake->lose(pc::LineLoss::hung_up, "the far end hung up");
    const pc::LineLost lost = pc::line_lost();
    EXPECT_EQ(lost.kind, pc::LineLoss::hung_up);
    EXPECT_EQ(lost.reason, "the far end hung up");
    EXPECT_EQ(pc::line_name(), "fake line");
    machine.detach_uart();
    EXPECT_FALSE(fake->wake_installed());
    EXPECT_EQ(pc::line_lost().kind, pc::LineLoss::none);
}

// A delay counts from its call: handing the held bytes to a slow device
// before its wait is done within it, not ahead of it.
TEST(ThreadedMachine, ADelayCountsFromItsCallNotFromTheHandOverBeforeItsWait) {
    Machine machine(Machine::Mode::threaded);
    Machine::Scope scope(machine);
    auto [line, fake] = testing_pc::make_fake_line();
    machine.attach_uart(kBase, 11, std::move(line));
    constexpr auto kDelay = 400ms;
    {
        std::lock_guard lock(fake->mutex);
        fake->send_held_time = kDelay;
        fake->send_held_calls = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    dos::delay(static_cast<unsigned>(kDelay.count()));
    const auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(fake->mutex);
        EXPECT_EQ(fake->send_held_calls, 1);
        fake->send_held_time = 0ms;
    }
    EXPECT_GE(took, kDelay);
    EXPECT_LT(took, 2 * kDelay - 100ms);  // not the hand-over and then the whole delay
    machine.detach_uart();
}

int g_shared = 0;  // plain on purpose
void bump_shared() {
    ++g_shared;
    pc::outportb(pc::kPicMaster, pc::kEndOfInterrupt);
}

TEST(ThreadedMachine, HandlersStayOutOfDisabledSections) {
    Machine machine(Machine::Mode::threaded);
    Machine::Scope scope(machine);
    g_shared = 0;
    pc::setvect(0x0D, bump_shared);
    pc::outportb(0x21, 0xD8);
    const auto start = machine.delivered();
    int added = 0;
    for (int i = 0; i < 300; ++i) {
        machine.pulse_irq(5);
        pc::disable();
        const int seen = g_shared;
        g_shared = seen + 1000;
        added += 1000;
        pc::enable();
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (machine.delivered() - start < 10 && before(deadline)) dos::idle();
    pc::outportb(0x21, 0xF8);
    pc::disable();
    const int handled = g_shared - added;
    pc::enable();
    EXPECT_GE(handled, 1);
    EXPECT_LE(handled, 300);
}

}  // namespace
