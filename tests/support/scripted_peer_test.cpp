/*
 * Tests ScriptedPeer from the driver's side of a pty: put() writes to the slave and get() collects
 * answers from it while the peer's thread plays its steps on the master. Both sides run at once,
 * so a test waits for an answer, or sleeps long enough for the peer to react, before it looks at
 * the peer's record.
 */
#include "scripted_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using e2e::PeerStep;
using Clock = std::chrono::steady_clock;

// The driver's side: bytes on the slave end.
void put(int fd, const std::string& bytes) {
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}
// Up to `count` bytes arriving within `limit`.
std::string get(int fd, std::size_t count, std::chrono::milliseconds limit = 3s) {
    std::string out;
    const auto until = Clock::now() + limit;
    while (out.size() < count && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Short polls let the loop check its limit often; a timeout just goes round again.
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[64];
        // Never reads past count, so further bytes stay in the line for the next get().
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(ScriptedPeer, PlaysTheDialogueAndRecordsWhatFollowsIt) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    const int fd = pty.slave_fd;
    e2e::ScriptedPeer peer(std::move(pty.line), {PeerStep::expect("AB"), PeerStep::send("xy"),
                                                 PeerStep::expect("C"), PeerStep::send("z")});
    peer.start();
    put(fd, "AB");
    EXPECT_EQ(get(fd, 2), "xy");
    put(fd, "C");
    EXPECT_EQ(get(fd, 1), "z");
    put(fd, "DE");
    // "DE" belongs to no step; the sleep gives the peer time to record it after the script has
    // ended.
    std::this_thread::sleep_for(50ms);
    peer.stop();
    EXPECT_EQ(peer.failure(), "");
    EXPECT_EQ(peer.sent(), "ABCDE");
    EXPECT_LE(peer.arrival(0), peer.arrival(4));
    EXPECT_THROW(peer.arrival(5), std::out_of_range);
}

// A step that does not get its bytes ends the script: nothing after it is
// sent, and the failure names the step and shows both sides.
TEST(ScriptedPeer, StopsAtTheFirstStepNotFollowed) {
    struct Case {
        const char* name;
        std::string written;
        std::string failure;
    };
    // The "1" is consumed by step 0 and "k" is step 1, so both cases fail at step 2, byte 1. "1AX"
    // fails as soon as its two bytes are there, "1A" only when the 300 ms are over.
    const std::vector<Case> cases = {
        {"wrong byte", "1AX", "step 2 (byte 1): expected 41 42, got 41 58"},
        {"too few within the limit", "1A", "step 2 (byte 1): expected 41 42, got 41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::RegisterPty pty = e2e::open_register_pty();
        const int fd = pty.slave_fd;
        e2e::ScriptedPeer peer(std::move(pty.line),
                               {PeerStep::expect("1"), PeerStep::send("k"), PeerStep::expect("AB"),
                                PeerStep::send("never")},
                               {.step_limit = 300ms});
        peer.start();
        put(fd, c.written);
        EXPECT_EQ(get(fd, 1), "k");
        // Waiting 800 ms outlasts the 300 ms limit, so the failure is set by now and a "never"
        // sent by mistake would have arrived.
        EXPECT_EQ(get(fd, 1, 800ms), "");
        EXPECT_EQ(peer.failure(), c.failure);
        peer.stop();
        EXPECT_EQ(peer.sent(), c.written);
    }
}

TEST(ScriptedPeer, AStepsOwnLimitOverridesTheDefault) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    e2e::ScriptedPeer peer(std::move(pty.line), {PeerStep::expect("A", 200ms)}, {.step_limit = 60s});
    peer.start();
    // Longer than the step's 200 ms and far shorter than the default of 60 s, so a failure seen
    // now can only come from the step's own limit.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(peer.failure(), "step 0 (byte 0): expected 41, got ");
    peer.stop();
}

TEST(ScriptedPeer, PausesAndShowsBytesItsOwnWay) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    const int fd = pty.slave_fd;
    e2e::ScriptedPeer peer(std::move(pty.line),
                           {PeerStep::expect("1"), PeerStep::pause(300ms), PeerStep::send("x"), PeerStep::expect("2")},
                           {.show = [](const std::string& b) { return "[" + b + "]"; }});
    peer.start();
    // Taken before the "1" is written, so the time measured contains the whole pause.
    const auto sent = Clock::now();
    put(fd, "1");
    EXPECT_EQ(get(fd, 1), "x");
    EXPECT_GE(Clock::now() - sent, 300ms);
    put(fd, "3");
    std::this_thread::sleep_for(100ms);
    // The pause counts as a step, which makes the last expect number 3.
    EXPECT_EQ(peer.failure(), "step 3 (byte 1): expected [2], got [3]");
}

// With wait_for_open the peer says nothing before the driver opened its end.
TEST(ScriptedPeer, WaitsForTheDriverToOpenTheLine) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    const std::string path = pty.slave_path;
    pty.release_slave();
    e2e::ScriptedPeer peer(*pty.line, {PeerStep::send("hi")}, {.wait_for_open = true, .settle = 100ms});
    peer.start();
    std::this_thread::sleep_for(300ms);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // "hi" has no line end, and a canonical terminal would hold it back from the reader. The
    // peer's settle time leaves 100 ms to switch to raw.
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    EXPECT_EQ(get(fd, 2), "hi");
    peer.stop();
    ::close(fd);
}

}  // namespace
