#pragma once
// A simulated peer on a serial line (a register, a port switch): serve()
// runs on a thread of its own over the peer's end of the line.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include "line/line.h"

namespace sim {

class Peer {
public:
    explicit Peer(std::unique_ptr<pc::Line> line);
    virtual ~Peer();  // derived classes call stop() in their destructors
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void start();  // runs serve() on the peer's thread
    void stop();   // asks serve() to end and joins the thread; idempotent
    // Whether serve() has ended (by itself, by stop(), by dropping the line).
    bool finished() const { return finished_.load(); }

protected:
    // The peer's dialogue. get() throws Stopped once stop() was called;
    // serve() may also return by itself.
    virtual void serve() = 0;

    // Called on the peer's thread once serve() has ended, however it ended:
    // where a register saves what a session left unsaved.
    virtual void finish() {}

    struct Stopped {};
    // Lets go of the line: serve() ends here.
    [[noreturn]] void drop_line() { throw Stopped{}; }
    // The next byte within `timeout`, nullopt on silence.
    std::optional<std::uint8_t> get(std::chrono::milliseconds timeout);
    void put(std::uint8_t byte);
    void put(std::string_view bytes);
    // Sleep that ends early (throwing Stopped) when the peer is stopped.
    void pause(std::chrono::milliseconds time);
    // A pause the register takes of its own accord while the driver waits
    // for it (before it speaks first): noted for the benchmarks, which do
    // not count it as the host's time, when KASY_SIM_PAUSE_LOG names a file.
    void own_pause(std::chrono::milliseconds time);
    bool stopping() const { return stop_.load(); }
    pc::Line& line() { return *line_; }

private:
    std::unique_ptr<pc::Line> line_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The driver's end of an in-process pair whose far end `make_peer` serves
// (PORT=sim). The returned line owns the peer; destroying it stops the peer.
using PeerMaker = std::function<std::unique_ptr<Peer>(std::unique_ptr<pc::Line> far_end)>;
std::unique_ptr<pc::Line> make_sim_line(const PeerMaker& make_peer);

// The articles an embedded register's memory holds when KASY_SIM_CAPACITY
// names a count (benchmarks of long loads); nullopt without it.
std::optional<std::size_t> capacity_from_environment();

}  // namespace sim
