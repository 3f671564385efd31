// The simulated peer's thread and the line that owns it.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "line/line_pair.h"
#include "peer.h"

namespace {

using namespace std::chrono_literals;

// Checks that a peer's serve() runs beside the test and ends when its owner stops it. Echo is
// reached through the line make_sim_line returns, Sleeper is started directly, and both must leave
// a blocking call promptly. The counters are atomic because serve() changes them while the test
// reads them.
std::atomic<int> g_served{0};
std::atomic<int> g_ended{0};

// Answers every byte with the byte + 1; notes a silence of 100 ms with '?'.
class Echo final : public sim::Peer {
public:
    using Peer::Peer;
    // Stopping has to happen in the derived destructor: later, serve() would be running on an
    // object whose derived part is gone.
    ~Echo() override { stop(); }

protected:
    void serve() override {
        ++g_served;
        // The loop below has no exit of its own, so serve() ends only by an exception; unwinding
        // destroys count and records it.
        struct Count {
            ~Count() { ++g_ended; }
        } count;
        for (;;) {
            auto b = get(100ms);
            if (b)
                put(static_cast<std::uint8_t>(*b + 1));
            else
                put("?");
        }
    }
};

std::optional<std::uint8_t> receive(pc::Line& line) {
    if (!line.wait_readable(5s)) return std::nullopt;
    auto rx = line.read();
    return rx ? std::optional<std::uint8_t>(rx->value) : std::nullopt;
}

TEST(SimLine, ThePeerServesTheFarEndUntilTheLineIsDestroyed) {
    g_served = 0;
    g_ended = 0;
    std::unique_ptr<pc::Line> far_seen;
    auto line = sim::make_sim_line([](std::unique_ptr<pc::Line> far_end) {
        return std::make_unique<Echo>(std::move(far_end));
    });
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name(), "simulated register");
    // 0xFE is the last byte whose answer, 0xFF, does not wrap to 0; b + 1 is an int and would not
    // wrap.
    for (std::uint8_t b : {0x10, 0x41, 0xFE}) {
        ASSERT_TRUE(line->write(b));
        EXPECT_EQ(receive(*line), b + 1);
    }
    EXPECT_EQ(receive(*line), '?');  // silence, seen within get()'s time-out
    EXPECT_EQ(g_served.load(), 1);
    auto start = std::chrono::steady_clock::now();
    line.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(g_ended.load(), 1);  // serve() left through Stopped
}

class Sleeper final : public sim::Peer {
public:
    using Peer::Peer;
    ~Sleeper() override { stop(); }
    std::atomic<bool> started{false};

protected:
    void serve() override {
        started = true;
        // Far longer than the 2 s the test allows, so a stop() that waited it out would fail.
        pause(60s);
    }
};

TEST(Peer, StopEndsAPauseAtOnceAndIsIdempotent) {
    pc::LinePair pair = pc::make_line_pair();
    Sleeper peer(std::move(pair.b));
    peer.start();
    peer.start();  // already running: nothing more
    while (!peer.started) std::this_thread::sleep_for(1ms);
    auto start = std::chrono::steady_clock::now();
    peer.stop();
    peer.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SimLine, AFactoryWithoutAPeerGivesNoLine) {
    EXPECT_FALSE(sim::make_sim_line([](std::unique_ptr<pc::Line>) { return std::unique_ptr<sim::Peer>(); }));
}

}  // namespace
