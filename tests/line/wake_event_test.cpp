// The event the machine thread sleeps on: a set() ends the sleep under way
// or the next one, once; without one the sleep lasts its time.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "line/wake_event.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Clock::duration timed_wait(pc::WakeEvent& event, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    event.wait_until(start + limit);
    return Clock::now() - start;
}

TEST(WakeEvent, ASetEndsTheSleepUnderWayOrTheNextOneOnce) {
    pc::WakeEvent event;
    EXPECT_GE(timed_wait(event, 50ms), 45ms);

    // Before the sleep, however often: that sleep ends at once, the next
    // one lasts its time.
    event.set();
    event.set();
    event.set();
    EXPECT_LT(timed_wait(event, 5s), 4s);
    EXPECT_GE(timed_wait(event, 50ms), 45ms);

    // During it, from another thread: it ends then, and the next one lasts
    // its time (nothing of the set is left over to end it).
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        event.set();
    });
    EXPECT_LT(timed_wait(event, 5s), 4s);
    setter.join();
    EXPECT_GE(timed_wait(event, 50ms), 45ms);
}

// A setter that keeps setting while the waiter keeps sleeping: no set is
// lost (each sleep that follows one ends at once).
TEST(WakeEvent, NoSetIsLostToASleepThatBegins) {
    pc::WakeEvent event;
    constexpr int kRounds = 2000;
    std::atomic<int> sets{0};
    std::atomic<int> seen{0};
    std::thread setter([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (seen.load() < i) std::this_thread::yield();
            sets.store(i + 1);
            event.set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The set for round i comes after round i-1 was seen; the sleep
        // must end for it whether it came before the sleep or during it.
        const auto start = Clock::now();
        while (sets.load() <= i && Clock::now() - start < 2s) event.wait_until(Clock::now() + 2s);
        ASSERT_LT(Clock::now() - start, 1s) << "round " << i;
        seen.store(i + 1);
    }
    setter.join();
}

}  // namespace
