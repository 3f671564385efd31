#pragma once
// A scripted register: a thread on the master end of an e2e::RegisterPty
// that plays steps in order (expect exact bytes from the driver within a
// limit, send bytes, stay silent for a while) and records every byte the
// driver sent, with its arrival time.
//
//     e2e::RegisterPty pty = e2e::open_register_pty();
//     e2e::ScriptedPeer peer(std::move(pty.line), {e2e::PeerStep::expect("\x05"),
//                                                  e2e::PeerStep::send("\x06")});
//     peer.start();
//     ... run the driver to its end ...
//     peer.stop();
//     EXPECT_EQ(peer.failure(), "");
//     EXPECT_EQ(e2e::hex(peer.sent()), e2e::hex("\x05"));
//
// A step that does not get its bytes ends the script (failure() says
// where); the peer goes on recording until stop().
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "line/line.h"

namespace e2e {

struct PeerStep {
    enum class Kind { expect, send, pause };
    Kind kind = Kind::expect;
    std::string bytes{};
    // expect: how long the bytes may take (zero: the peer's step_limit);
    // pause: how long the peer stays silent.
    std::chrono::milliseconds time{0};

    static PeerStep expect(std::string bytes, std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
        return {Kind::expect, std::move(bytes), limit};
    }
    static PeerStep send(std::string bytes) { return {Kind::send, std::move(bytes), {}}; }
    static PeerStep pause(std::chrono::milliseconds time) { return {Kind::pause, {}, time}; }
};

struct PeerOptions {
    // The limit of an expect step that names none.
    std::chrono::milliseconds step_limit = std::chrono::seconds(10);
    // Before the first step: wait until the driver has opened the slave
    // (the test must have called release_slave(), or the master never sees
    // the hang-up end), then `settle` more for it to set the line up.
    bool wait_for_open = false;
    std::chrono::milliseconds settle{0};
    // stop() first gives the line this long for the last bytes to arrive.
    std::chrono::milliseconds linger{0};
    // How failure() shows bytes.
    std::function<std::string(const std::string&)> show = hex;
};

class ScriptedPeer {
public:
    using Clock = std::chrono::steady_clock;

    // The peer owns the line, or borrows one that outlives it.
    ScriptedPeer(std::unique_ptr<pc::Line> line, std::vector<PeerStep> steps, PeerOptions options = {});
    ScriptedPeer(pc::Line& line, std::vector<PeerStep> steps, PeerOptions options = {});
    ~ScriptedPeer();  // stops
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    void start();
    // Ends the thread after a last look at the line; called again, nothing.
    void stop();

    // Everything the driver sent so far.
    std::string sent() const;
    // Where the script stopped following the driver ("" when it played to
    // the end, or is still playing).
    std::string failure() const;
    // When the n-th byte (from 0) of sent() arrived.
    Clock::time_point arrival(std::size_t n) const;

private:
    void take(std::chrono::milliseconds wait);
    bool hung_up() const;
    void send(const std::string& bytes);
    void play();

    std::unique_ptr<pc::Line> owned_;
    pc::Line& line_;
    std::vector<PeerStep> steps_;
    PeerOptions options_;
    mutable std::mutex mutex_;
    std::string sent_;
    std::vector<Clock::time_point> arrivals_;
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace e2e
