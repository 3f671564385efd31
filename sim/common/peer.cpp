#include "peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "line/line_pair.h"

namespace sim {

namespace {
// How often a waiting peer looks at its stop flag.
constexpr std::chrono::milliseconds kStopCheck{5};

// A register's own pause, a line (its start on the monotonic clock and its
// length, in nanoseconds) added to the file KASY_SIM_PAUSE_LOG names; without
// it nothing is kept. A register pauses so once a session: the file is
// opened for each line.
void note_own_pause(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration length) {
    const char* path = std::getenv("KASY_SIM_PAUSE_LOG");
    if (path == nullptr || *path == '\0') return;
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) return;
    using std::chrono::nanoseconds;
    std::fprintf(file, "%lld %lld\n",
                 static_cast<long long>(std::chrono::duration_cast<nanoseconds>(start.time_since_epoch()).count()),
                 static_cast<long long>(std::chrono::duration_cast<nanoseconds>(length).count()));
    std::fclose(file);
}
}  // namespace

Peer::Peer(std::unique_ptr<pc::Line> line) : line_(std::move(line)) {}

Peer::~Peer() { stop(); }

void Peer::start() {
    if (thread_.joinable()) return;
    stop_.store(false);
    finished_.store(false);
    thread_ = std::thread([this] {
        try {
            serve();
        } catch (const Stopped&) {
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simulated peer on %s ended: %s\n", line_->name().c_str(), e.what());
        }
        finish();
        finished_.store(true);
    });
}

void Peer::stop() {
    stop_.store(true);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::optional<std::uint8_t> Peer::get(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (stop_.load()) throw Stopped{};
        if (auto rx = line_->read()) return rx->value;
        if (line_->lost().kind != pc::LineLoss::none) throw Stopped{};  // the client is gone: the session ends
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        line_->wait_readable(std::min(left, kStopCheck));
    }
}

void Peer::put(std::uint8_t byte) {
    // A full line drains at the driver's pace; wait for room, never forever.
    for (int tries = 0; !line_->write(byte); ++tries) {
        if (tries >= 1000) return;  // about a second: the driver is not reading
        pause(std::chrono::milliseconds(1));
    }
}

void Peer::put(std::string_view bytes) {
    // One piece for the system where the line takes it so: the driver wakes
    // once per answer, not once per byte.
    struct Held {
        pc::Line& line;
        explicit Held(pc::Line& l) : line(l) { line.hold_sends(true); }
        ~Held() { line.hold_sends(false); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    } held(*line_);
    for (char c : bytes) put(static_cast<std::uint8_t>(c));
}

void Peer::pause(std::chrono::milliseconds time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        if (stop_.load()) throw Stopped{};
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStopCheck));
    }
}

void Peer::own_pause(std::chrono::milliseconds time) {
    const auto start = std::chrono::steady_clock::now();
    pause(time);
    note_own_pause(start, std::chrono::steady_clock::now() - start);
}

namespace {

// The driver's end of a pair, owning the peer on the far end.
class SimLine final : public pc::Line {
public:
    SimLine(std::unique_ptr<pc::Line> end, std::unique_ptr<Peer> peer)
        : end_(std::move(end)), peer_(std::move(peer)) {}
    ~SimLine() override {
        if (peer_) peer_->stop();
    }
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    void configure(const pc::LineSettings& s) override { end_->configure(s); }
    bool can_write() override { return end_->can_write(); }
    bool write(std::uint8_t byte) override { return end_->write(byte); }
    std::optional<pc::RxByte> read() override { return end_->read(); }
    bool has_read_ahead() override { return end_->has_read_ahead(); }
    bool wait_readable(std::chrono::milliseconds timeout) override { return end_->wait_readable(timeout); }
    void set_modem(const pc::ModemOut& out) override { end_->set_modem(out); }
    std::optional<pc::ModemIn> modem() override { return end_->modem(); }
    void set_wake(std::function<void()> wake) override { end_->set_wake(std::move(wake)); }
    pc::LineLost lost() const override { return end_->lost(); }
    std::string name() const override { return "simulated register"; }

private:
    std::unique_ptr<pc::Line> end_;
    std::unique_ptr<Peer> peer_;
};

}  // namespace

std::unique_ptr<pc::Line> make_sim_line(const PeerMaker& make_peer) {
    pc::LinePair pair = pc::make_line_pair();
    std::unique_ptr<Peer> peer = make_peer(std::move(pair.b));
    if (!peer) return nullptr;
    peer->start();
    return std::make_unique<SimLine>(std::move(pair.a), std::move(peer));
}

std::optional<std::size_t> capacity_from_environment() {
    const char* text = std::getenv("KASY_SIM_CAPACITY");
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0' || n == 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

}  // namespace sim
