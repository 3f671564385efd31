// The descriptor watcher behind the termios and descriptor backends: when
// it wakes the machine (each arrival, a new wake-up, a hang-up) and that
// it does not wake it for a descriptor that is only still readable.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include <poll.h>

#include "line/fd_watcher.h"

namespace {

using namespace std::chrono_literals;
using Seen = pc::FdWatcher::Seen;

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

// Each arrival wakes the machine once. A descriptor left readable (the
// machine has not read, or its read found no whole byte: half of an error
// mark) wakes it no more, without any read being reported, until more
// comes; then at once.
TEST(FdWatcher, EachArrivalWakesOnceAndAReadableDescriptorNoMore) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);  // stays: nobody takes it
    pc::FdWatcher watcher(pipe.read_end, [](short revents) {
        return (revents & POLLIN) ? Seen::readable : Seen::idle;
    });
    std::atomic<int> wakes{0};
    watcher.set_wake([&] { ++wakes; });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes.load(), 1);
    ASSERT_EQ(::write(pipe.write_end, "y", 1), 1);
    for (int i = 0; i < 200 && wakes.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wakes.load(), 2);
    watcher.set_wake({});
}

// A wake-up installed anew hears of what is already waiting.
TEST(FdWatcher, ANewWakeHearsOfWhatIsWaiting) {
    Pipe pipe;
    pc::FdWatcher watcher(pipe.read_end, [](short revents) {
        return (revents & POLLIN) ? Seen::readable : Seen::idle;
    });
    std::atomic<int> first{0}, second{0};
    watcher.set_wake([&] { ++first; });
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
    for (int i = 0; i < 200 && first.load() < 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(first.load(), 1);
    watcher.set_wake([&] { ++second; });
    for (int i = 0; i < 200 && second.load() < 1; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    watcher.set_wake({});
}

// Bytes the far end left before it hung up wake the machine; once it has
// read them the hang-up is seen, although no arrival tells of it.
TEST(FdWatcher, AHangUpAfterTheLastBytesIsSeenOnceTheyAreRead) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
    ::close(pipe.write_end);
    pipe.write_end = -1;
    std::atomic<bool> taken{false};
    pc::FdWatcher watcher(pipe.read_end, [&](short revents) {
        if ((revents & POLLHUP) && taken.load()) return Seen::lost;
        return Seen::readable;
    });
    std::atomic<int> wakes{0};
    watcher.set_wake([&] { ++wakes; });
    for (int i = 0; i < 200 && wakes.load() < 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(wakes.load(), 1);
    std::this_thread::sleep_for(20ms);  // not read yet: looked at again, never lost
    char byte = 0;
    ASSERT_EQ(::read(pipe.read_end, &byte, 1), 1);
    const int before = wakes.load();
    taken = true;
    for (int i = 0; i < 200 && wakes.load() == before; ++i) std::this_thread::sleep_for(1ms);
    const int after = wakes.load();
    EXPECT_GT(after, before);
    std::this_thread::sleep_for(50ms);  // lost: no more wakes
    EXPECT_EQ(wakes.load(), after);
    watcher.set_wake({});
}

// A lost descriptor wakes once and is then left alone.
TEST(FdWatcher, ALostDescriptorWakesOnce) {
    Pipe pipe;
    ::close(pipe.write_end);
    pipe.write_end = -1;  // the reading end now reports a hang-up
    std::atomic<int> classified{0};
    pc::FdWatcher watcher(pipe.read_end, [&](short) {
        ++classified;
        return Seen::lost;
    });
    std::atomic<int> wakes{0};
    watcher.set_wake([&] { ++wakes; });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(classified.load(), 1);
}

// ---- the machine thread waiting on the descriptor itself

using Clock = std::chrono::steady_clock;

// How often a caller that waits here in a loop for `span` has the
// descriptor classified, for a descriptor that hangs up in each way.
int looks_in(Seen seen, std::chrono::milliseconds span) {
    Pipe pipe;
    ::close(pipe.write_end);
    pipe.write_end = -1;  // a hang-up, reported at every look
    std::atomic<int> looks{0};
    pc::FdWatcher watcher(pipe.read_end, [&](short) {
        ++looks;
        return seen;
    });
    pc::WakeEvent event;
    const auto until = Clock::now() + span;
    for (int rounds = 0; Clock::now() < until && rounds < 100000; ++rounds) watcher.wait_here(event, until, true);
    return looks.load();
}

// A hang-up that is lost is looked at once; one that may end (a pty
// master waiting for its slave) every little while: neither makes the
// waiter's loop spin on a descriptor that stays hung up.
TEST(FdWatcher, AHungUpDescriptorDoesNotEndEveryWaitHere) {
    EXPECT_EQ(looks_in(Seen::lost, 100ms), 1);
    const int idle = looks_in(Seen::idle, 100ms);
    EXPECT_GE(idle, 2);
    EXPECT_LE(idle, 20);
}

// Reads made after an empty one: none until the waiter has seen an
// arrival, then one.
TEST(FdWatcher, AnArrivalSeenHereLetsTheNextReadBeMade) {
    Pipe pipe;
    pc::FdWatcher watcher(pipe.read_end, [](short revents) {
        return (revents & POLLIN) ? Seen::readable : Seen::idle;
    });
    EXPECT_TRUE(watcher.may_have_bytes());  // not watched yet: every read is made
    pc::WakeEvent event;
    watcher.wait_here(event, Clock::now() + 10ms, true);
    EXPECT_FALSE(watcher.may_have_bytes());
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
    watcher.wait_here(event, Clock::now() + 10ms, false);  // not reading: not looked at
    EXPECT_FALSE(watcher.may_have_bytes());
    const auto start = Clock::now();
    watcher.wait_here(event, Clock::now() + 5s, true);
    EXPECT_LT(Clock::now() - start, 4s);
    EXPECT_TRUE(watcher.may_have_bytes());
    EXPECT_FALSE(watcher.may_have_bytes());  // taken by the read it allowed
}

}  // namespace
