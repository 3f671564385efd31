// The descriptor watcher behind the termios and descriptor backends: how
// often it wakes the machine when the descriptor says "readable" but the
// backend's read() finds no whole byte (half of an error mark), and when
// the descriptor has hung up.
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

// Readable without a whole byte: the machine, woken, reads and finds
// nothing each time. It is woken again within about a millisecond (not a
// tick later, not never), but not in a busy loop either.
TEST(FdWatcher, AReadThatFindsNothingIsLookedAtAgainSoonWithoutSpinning) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);  // stays: nobody takes it
    pc::FdWatcher watcher(pipe.read_end, [](short revents) {
        return (revents & POLLIN) ? Seen::readable : Seen::idle;
    });
    std::atomic<int> wakes{0};
    std::atomic<bool> reading{true};
    std::thread machine;
    watcher.set_wake([&] { ++wakes; });
    machine = std::thread([&] {
        int seen = 0;
        while (reading) {
            if (wakes.load() != seen) {
                seen = wakes.load();
                watcher.note_read(false);
            }
            std::this_thread::sleep_for(100us);
        }
    });
    std::this_thread::sleep_for(200ms);
    reading = false;
    machine.join();
    watcher.set_wake({});
    // About one wake a millisecond: well over one per 55 ms tick, far
    // below what a loop without the pause would make.
    EXPECT_GE(wakes.load(), 20);
    EXPECT_LE(wakes.load(), 400);
}

// While the machine has not read (its receiver is full), a readable
// descriptor wakes it once, not continually.
TEST(FdWatcher, UntilTheMachineReadsItIsWokenOnce) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write_end, "x", 1), 1);
    pc::FdWatcher watcher(pipe.read_end, [](short revents) {
        return (revents & POLLIN) ? Seen::readable : Seen::idle;
    });
    std::atomic<int> wakes{0};
    watcher.set_wake([&] { ++wakes; });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wakes.load(), 1);
    watcher.note_read(true);  // a byte was taken; the next one is waiting
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(wakes.load(), 2);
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

}  // namespace
