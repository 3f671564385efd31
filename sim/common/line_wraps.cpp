/*
 * Puts layers around a pc::Line that pace, trace or time its traffic. Each layer owns the line
 * below it and passes on the calls it does not change, so layers can be stacked in any number. The
 * tracing and timing layers report to a Trace or a TurnLog held by shared pointer, each with its
 * own mutex. Bytes written count as the register's, bytes read as the host's.
 */
#include "line_wraps.h"

#include <functional>
#include <thread>

namespace sim {

// The leading 1 is the start bit: 8 data bits, no parity and 1 stop bit make 10.
int bits_per_character(const pc::LineSettings& s) {
    return 1 + s.data_bits + (s.parity == pc::Parity::none ? 0 : 1) + s.stop_bits;
}

std::chrono::nanoseconds character_time(const pc::LineSettings& s) {
    // Guards the division below. At 9600 baud and 10 bits a character takes 1041666 ns.
    if (s.baud == 0) return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(1'000'000'000LL * bits_per_character(s) / s.baud);
}

namespace {

// Passes every call to the wrapped line; the wrappers below override what
// they change. The one place that follows the line interface.
class ForwardingLine : public pc::Line {
public:
    explicit ForwardingLine(std::unique_ptr<pc::Line> line) : line_(std::move(line)) {}
    void configure(const pc::LineSettings& s) override { line_->configure(s); }
    bool can_write() override { return line_->can_write(); }
    bool write(std::uint8_t byte) override { return line_->write(byte); }
    std::optional<pc::RxByte> read() override { return line_->read(); }
    bool wait_readable(std::chrono::milliseconds timeout) override { return line_->wait_readable(timeout); }
    void set_modem(const pc::ModemOut& out) override { line_->set_modem(out); }
    std::optional<pc::ModemIn> modem() override { return line_->modem(); }
    void set_wake(std::function<void()> wake) override { line_->set_wake(std::move(wake)); }
    pc::LineLost lost() const override { return line_->lost(); }
    std::string name() const override { return line_->name(); }
    void hold_sends(bool on) override { line_->hold_sends(on); }
    std::chrono::steady_clock::time_point send_due() const override { return line_->send_due(); }
    void send_held() override { line_->send_held(); }

protected:
    pc::Line& inner() { return *line_; }

private:
    std::unique_ptr<pc::Line> line_;
};

// Delays each byte by its time on the wire, blocking the caller meanwhile.
class PacedLine final : public ForwardingLine {
public:
    PacedLine(std::unique_ptr<pc::Line> line, SettingsSource settings)
        : ForwardingLine(std::move(line)), settings_(std::move(settings)) {}

    bool write(std::uint8_t byte) override {
        const auto now = std::chrono::steady_clock::now();
        // Asked anew for each byte, so changed settings count from the next one. Without a source
        // or settings the byte goes out at once.
        const auto s = settings_ ? settings_() : std::nullopt;
        if (s) {
            // The byte reaches the far end once its last stop bit is out.
            const auto start = std::max(now, free_);
            // Two bytes written back to back at 9600 baud and 10 bits are done about 1.04 and 2.08
            // ms after the start. After a pause the present time is the later one, so idle time is
            // not saved up for a burst.
            const auto done = start + character_time(*s);
            std::this_thread::sleep_until(done);
            free_ = done;
        }
        return inner().write(byte);
    }

private:
    SettingsSource settings_;
    std::chrono::steady_clock::time_point free_{};
};

class TracedLine final : public ForwardingLine {
public:
    TracedLine(std::unique_ptr<pc::Line> line, std::shared_ptr<Trace> trace)
        : ForwardingLine(std::move(line)), trace_(std::move(trace)) {}
    ~TracedLine() override { trace_->flush(); }
    TracedLine(const TracedLine&) = delete;
    TracedLine& operator=(const TracedLine&) = delete;

    bool write(std::uint8_t byte) override {
        const bool sent = inner().write(byte);
        // A byte the line refused is not traced, so a retry does not show up twice.
        if (sent) trace_->byte(false, byte);
        return sent;
    }
    std::optional<pc::RxByte> read() override {
        auto rx = inner().read();
        // An empty read is the chance to notice that a message has ended; without it the last one
        // would wait for the next byte or the final flush.
        if (rx) trace_->byte(true, rx->value);
        else trace_->idle();
        return rx;
    }

private:
    std::shared_ptr<Trace> trace_;
};

class TimedLine final : public ForwardingLine {
public:
    TimedLine(std::unique_ptr<pc::Line> line, std::shared_ptr<TurnLog> log)
        : ForwardingLine(std::move(line)), log_(std::move(log)) {}
    ~TimedLine() override { log_->flush(); }
    TimedLine(const TimedLine&) = delete;
    TimedLine& operator=(const TimedLine&) = delete;

    // Held bytes reach the device when the hold ends (or the line sends
    // them earlier); others at once.
    bool write(std::uint8_t byte) override {
        const bool sent = inner().write(byte);
        if (sent && !holding_) log_->sent();
        // Remembers that at least one byte was accepted during the hold; note_held turns that into
        // a single time stamp.
        held_ = held_ || (sent && holding_);
        return sent;
    }
    void hold_sends(bool on) override {
        inner().hold_sends(on);
        // The inner line hears of the end of the hold first, so the stamp is taken after its call
        // returns.
        holding_ = on;
        if (!on) note_held();
    }
    void send_held() override {
        inner().send_held();
        note_held();
    }
    std::optional<pc::RxByte> read() override {
        auto rx = inner().read();
        if (rx) log_->received();
        return rx;
    }

private:
    void note_held() {
        // Nothing is stamped when no byte was held, which leaves the time of the last real send
        // alone.
        if (held_) log_->sent();
        held_ = false;
    }

    std::shared_ptr<TurnLog> log_;
    bool holding_ = false;
    bool held_ = false;
};

}  // namespace

// Each send overwrites the time before, so the last byte of a message is the one that counts.
void TurnLog::sent() {
    std::lock_guard lock(mutex_);
    last_sent_ = std::chrono::steady_clock::now();
}

void TurnLog::received() {
    // Read before the lock, so a wait for the mutex does not lengthen the measured turn.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (!last_sent_ || out_ == nullptr) return;
    using std::chrono::nanoseconds;
    std::fprintf(out_, "%lld %lld\n",
                 static_cast<long long>(std::chrono::duration_cast<nanoseconds>(last_sent_->time_since_epoch()).count()),
                 static_cast<long long>(std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count()));
    // Only the first byte received after a send writes a pair of times; the rest of that answer
    // finds no send time and is passed over.
    last_sent_.reset();
}

void TurnLog::flush() {
    std::lock_guard lock(mutex_);
    if (out_) std::fflush(out_);
}

std::unique_ptr<pc::Line> make_timed_line(std::unique_ptr<pc::Line> line, std::shared_ptr<TurnLog> log) {
    return std::make_unique<TimedLine>(std::move(line), std::move(log));
}

std::unique_ptr<pc::Line> make_paced_line(std::unique_ptr<pc::Line> line, SettingsSource settings) {
    return std::make_unique<PacedLine>(std::move(line), std::move(settings));
}

std::unique_ptr<pc::Line> make_traced_line(std::unique_ptr<pc::Line> line, std::shared_ptr<Trace> trace) {
    return std::make_unique<TracedLine>(std::move(line), std::move(trace));
}

Trace::Trace(std::FILE* out, std::chrono::steady_clock::time_point start) : out_(out), start_(start) {}

Trace::~Trace() { flush(); }

void Trace::byte(bool from_driver, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A message is a run of bytes in one direction with gaps shorter than kTraceGap. The old one
    // must go out before the new byte is stored, as direction and start time are kept once per
    // message.
    if (!bytes_.empty() && (from_driver != from_driver_ || now - last_ >= kTraceGap)) flush_locked();
    if (bytes_.empty()) {
        from_driver_ = from_driver;
        first_ = now;
    }
    bytes_.push_back(static_cast<char>(value));
    last_ = now;
    // A message never grows without bound: a long one goes out in pieces.
    if (bytes_.size() >= kPiece) flush_locked();
}

void Trace::idle() {
    std::lock_guard lock(mutex_);
    if (!bytes_.empty() && std::chrono::steady_clock::now() - last_ >= kTraceGap) flush_locked();
}

void Trace::flush() {
    std::lock_guard lock(mutex_);
    flush_locked();
}

// The caller must hold the mutex. byte() and idle() come here and not to flush(), which would lock
// it a second time.
void Trace::flush_locked() {
    if (bytes_.empty() || out_ == nullptr) {
        // Without an output file the bytes are dropped, so the buffer does not keep growing.
        bytes_.clear();
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first_ - start_).count();
    std::string hex, text;
    // Room for a space, two hex digits and the terminator.
    char buf[4];
    for (char c : bytes_) {
        const auto b = static_cast<unsigned char>(c);
        std::snprintf(buf, sizeof buf, "%s%02X", hex.empty() ? "" : " ", b);
        hex += buf;
        // The bytes 41 03 print as "41 03" and |A.|, since anything outside printable ASCII
        // becomes a dot.
        text += b >= 0x20 && b < 0x7F ? c : '.';
    }
    std::fprintf(out_, "%8lld ms %s %s  |%s|\n", static_cast<long long>(ms), from_driver_ ? "host>" : "<reg ",
                 hex.c_str(), text.c_str());
    std::fflush(out_);
    bytes_.clear();
}

}  // namespace sim
