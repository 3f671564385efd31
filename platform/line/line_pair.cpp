#include "line_pair.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "wake_slot.h"

namespace pc {

namespace {

// Bytes in flight towards one end, like a device's receive buffer.
constexpr std::size_t kPairCapacity = 4096;
constexpr char kFarEndClosed[] = "the far end closed the line";

struct Side {
    std::deque<std::uint8_t> incoming;   // bytes waiting to be read at this end
    ModemOut out;                        // this end's DTR/RTS
    std::optional<ModemIn> in_override;  // set by the peer model through ModemControl
    bool open = true;
    LostState lost;                      // the other end was destroyed
    WakeSlot wake;                       // called when a byte arrives or the line is lost
    // Installed by this end's owner, called when the other end sets its outputs.
    std::mutex hook_mutex;
    std::function<void(const ModemOut&)> hook;
};

struct Shared {
    std::mutex mutex;
    std::condition_variable readable;
    std::array<Side, 2> sides;
};

class PairEnd final : public Line, public ModemControl {
public:
    PairEnd(std::shared_ptr<Shared> shared, int index, std::string name)
        : shared_(std::move(shared)), me_(index), name_(std::move(name)) {}

    ~PairEnd() override {
        on_peer_modem_out({});
        self().wake.set({});
        {
            std::lock_guard lock(shared_->mutex);
            self().open = false;
            shared_->readable.notify_all();
        }
        // The far end sees the line lost (what it has received stays readable).
        if (other().lost.set(LineLoss::closed, kFarEndClosed)) other().wake.call();
    }
    PairEnd(const PairEnd&) = delete;
    PairEnd& operator=(const PairEnd&) = delete;

    void configure(const LineSettings&) override {}

    bool can_write() override {
        std::lock_guard lock(shared_->mutex);
        return other().open && other().incoming.size() < kPairCapacity;
    }

    bool write(std::uint8_t byte) override {
        {
            std::lock_guard lock(shared_->mutex);
            Side& peer = other();
            if (!peer.open) return false;  // nobody at the far end
            if (peer.incoming.size() >= kPairCapacity) return false;
            peer.incoming.push_back(byte);
            shared_->readable.notify_all();
        }
        other().wake.call();
        return true;
    }

    // What the far end sent before it closed is still read.
    std::optional<RxByte> read() override {
        std::lock_guard lock(shared_->mutex);
        Side& mine = self();
        if (mine.incoming.empty()) return std::nullopt;
        RxByte rx{mine.incoming.front(), 0};
        mine.incoming.pop_front();
        return rx;
    }

    bool has_read_ahead() override {
        std::lock_guard lock(shared_->mutex);
        return !self().incoming.empty();
    }

    bool wait_readable(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(shared_->mutex);
        shared_->readable.wait_until(lock, deadline, [&] { return !self().incoming.empty() || !other().open; });
        if (!self().incoming.empty()) return true;
        // The far end closed: nothing will come; wait out the time.
        shared_->readable.wait_until(lock, deadline, [&] { return !self().incoming.empty(); });
        return !self().incoming.empty();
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

    void set_wake(std::function<void()> wake) override { self().wake.set(std::move(wake)); }
    LineLost lost() const override {
        std::lock_guard lock(shared_->mutex);
        // Lost once the far end is gone and everything it sent was read.
        if (!shared_->sides[me_].incoming.empty()) return {};
        return shared_->sides[me_].lost.get();
    }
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
