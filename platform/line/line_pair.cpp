#include "line_pair.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pc {

namespace {

// Bytes in flight towards one end, like a device's receive buffer.
constexpr std::size_t kPairCapacity = 4096;

struct Side {
    std::deque<std::uint8_t> incoming;   // bytes waiting to be read at this end
    ModemOut out;                        // this end's DTR/RTS
    std::optional<ModemIn> in_override;  // set by the peer model through ModemControl
    bool open = true;
    int event_fd = -1;                   // readable while `incoming` is not empty
    // Installed by this end's owner, called when the other end sets its outputs.
    std::mutex hook_mutex;
    std::function<void(const ModemOut&)> hook;
};

struct Shared {
    std::mutex mutex;
    std::condition_variable readable;
    std::array<Side, 2> sides;

    Shared() {
        for (auto& s : sides) s.event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Shared() {
        for (auto& s : sides)
            if (s.event_fd >= 0) ::close(s.event_fd);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};

void signal_event(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void clear_event(int fd) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

class PairEnd final : public Line, public ModemControl {
public:
    PairEnd(std::shared_ptr<Shared> shared, int index, std::string name)
        : shared_(std::move(shared)), me_(index), name_(std::move(name)) {}

    ~PairEnd() override {
        on_peer_modem_out({});
        std::lock_guard lock(shared_->mutex);
        self().open = false;
    }
    PairEnd(const PairEnd&) = delete;
    PairEnd& operator=(const PairEnd&) = delete;

    void configure(const LineSettings&) override {}

    bool can_write() override {
        std::lock_guard lock(shared_->mutex);
        return other().incoming.size() < kPairCapacity;
    }

    bool write(std::uint8_t byte) override {
        std::lock_guard lock(shared_->mutex);
        Side& peer = other();
        if (!peer.open) return true;  // nobody at the far end: the byte is gone
        if (peer.incoming.size() >= kPairCapacity) return false;
        if (peer.incoming.empty()) signal_event(peer.event_fd);
        peer.incoming.push_back(byte);
        shared_->readable.notify_all();
        return true;
    }

    std::optional<RxByte> read() override {
        std::lock_guard lock(shared_->mutex);
        Side& mine = self();
        if (mine.incoming.empty()) return std::nullopt;
        RxByte rx{mine.incoming.front(), 0};
        mine.incoming.pop_front();
        if (mine.incoming.empty()) clear_event(mine.event_fd);
        return rx;
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(shared_->mutex);
        return shared_->readable.wait_for(lock, timeout, [&] { return !self().incoming.empty(); });
    }

    void set_modem(const ModemOut& out) override {
        {
            std::lock_guard lock(shared_->mutex);
            self().out = out;
        }
        Side& peer = other();
        std::lock_guard hook_lock(peer.hook_mutex);
        if (peer.hook) peer.hook(out);
    }

    std::optional<ModemIn> modem() override {
        std::lock_guard lock(shared_->mutex);
        if (self().in_override) return *self().in_override;
        const ModemOut& far = other().out;
        // Null-modem wiring: DTR to DSR and DCD, RTS to CTS.
        return ModemIn{.cts = far.rts, .dsr = far.dtr, .ri = false, .dcd = far.dtr};
    }

    int poll_fd() const override { return shared_->sides[me_].event_fd; }
    std::string name() const override { return name_; }

    // ModemControl, for the model that owns this end.
    void set_peer_modem_in(const ModemIn& in) override {
        std::lock_guard lock(shared_->mutex);
        other().in_override = in;
    }
    ModemOut peer_modem_out() override {
        std::lock_guard lock(shared_->mutex);
        return other().out;
    }
    void on_peer_modem_out(std::function<void(const ModemOut&)> hook) override {
        std::lock_guard hook_lock(self().hook_mutex);
        self().hook = std::move(hook);
    }

private:
    Side& self() { return shared_->sides[me_]; }
    Side& other() { return shared_->sides[1 - me_]; }

    std::shared_ptr<Shared> shared_;
    int me_;
    std::string name_;
};

}  // namespace

LinePair make_line_pair() {
    auto shared = std::make_shared<Shared>();
    LinePair pair;
    pair.a = std::make_unique<PairEnd>(shared, 0, "in-process line");
    pair.b = std::make_unique<PairEnd>(shared, 1, "in-process line (far end)");
    return pair;
}

ModemControl* modem_control(Line& end) { return dynamic_cast<ModemControl*>(&end); }

}  // namespace pc
