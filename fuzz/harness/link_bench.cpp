/*
 * Plays the register's side of a link from a byte script, and can record such a script from
 * another line. prepare() loads the script, line() hands the driver a fake line, and from then on
 * the machine's idle hook drives the exchange: a wait may put one reply on the line, then moves
 * time on one tick. Recorder works the other way, noting what a wrapped line receives and encoding
 * it in the form ReplyScript reads.
 */
#include "link_bench.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "dos.h"
#include "fake_line.h"
#include "line/parmrk.h"
#include "machine.h"

namespace fuzz {

namespace {
constexpr std::uint8_t kLongLength = 0xF0;  // from here on a length takes two bytes
constexpr std::size_t kLongest = 0x0FFF;
constexpr std::time_t kEpoch = 1'700'000'000;  // the bench's clock starts here
}  // namespace

// Decodes one length and copies that many bytes: 0x05 means 5, and 0xF1 0x02 means 0x102, or 258.
// A length beyond the end is cut to what is left, so a lone 0xF1 at the end gives an empty reply
// and still returns true.
bool ReplyScript::next(std::vector<std::uint8_t>& reply) {
    reply.clear();
    if (p_ >= end_) return false;
    std::size_t length = *p_++;
    if (length >= kLongLength) {
        length = (length & 0x0F) << 8;
        if (p_ < end_) length |= *p_++;
    }
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    if (length > left) length = left;
    reply.assign(p_, p_ + length);
    p_ += length;
    return true;
}

std::vector<std::uint8_t> encode_replies(const std::vector<std::vector<std::uint8_t>>& replies) {
    std::vector<std::uint8_t> out;
    for (const auto& reply : replies) {
        // The second half of the condition lets an empty reply in, to be written as a single 0
        // length; the break below is needed because at then stays 0. A reply of 5000 bytes is
        // split into 4095 (FF FF) and 905 (F3 89).
        for (std::size_t at = 0; at < reply.size() || (at == 0 && reply.empty());) {
            const std::size_t n = std::min(reply.size() - at, kLongest);
            if (n < kLongLength) {
                out.push_back(static_cast<std::uint8_t>(n));
            } else {
                out.push_back(static_cast<std::uint8_t>(kLongLength | (n >> 8)));
                out.push_back(static_cast<std::uint8_t>(n & 0xFF));
            }
            out.insert(out.end(), reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + n));
            at += n;
            if (n == 0) break;
        }
    }
    return out;
}

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kasy-fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory in " + pattern);
    dir_ = pattern + "/";
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void Scratch::write(const std::string& name, const std::string& bytes) const {
    write(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void Scratch::write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Scratch::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string source_file(const std::string& relative) {
    const std::string path = std::string(KASY_SOURCE_DIR) + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------- bench

namespace {
// The time source is a plain function without an argument, so the machine it asks has to be
// reachable from here.
pc::Machine* g_clock_machine = nullptr;
std::time_t bench_time() {
    using namespace std::chrono;
    return kEpoch + static_cast<std::time_t>(duration_cast<seconds>(g_clock_machine->now()).count());
}
}  // namespace

struct LinkBench::Impl {
    pc::Machine machine{pc::Machine::Mode::manual};
    // Declared after machine because it is built on it and has to be destroyed before it.
    pc::Machine::Scope scope{machine};
    std::shared_ptr<testing_pc::FakeLineState> line;
    ReplyScript script{nullptr, 0};
    std::size_t sent_at_reply = 0;
    bool replied = false;  // the first reply goes at the first wait
    bool line_errors = false;

    std::size_t sent() const {
        if (!line) return 0;
        std::lock_guard lock(line->mutex);
        return line->tx.size();
    }
    // The driver waits: the next reply if it has sent something since the
    // last (the first at once: some registers speak first), then one tick.
    void idle() {
        // Nothing new is served while waiting() is not 0, nor before line() has made a line; time
        // moves on either way.
        if (line && line->waiting() == 0) {
            const std::size_t now_sent = sent();
            std::vector<std::uint8_t> reply;
            // next() stands last so that a reply leaves the script only when its turn has come. If
            // the last reply went at 3 bytes sent, the next needs at least 4. An empty reply uses
            // up its turn too: the driver hears nothing until it sends again.
            if ((!replied || now_sent > sent_at_reply) && script.next(reply)) {
                sent_at_reply = now_sent;
                replied = true;
                push(reply);
            }
        }
        machine.pump();
        machine.tick();
    }
    void push(const std::vector<std::uint8_t>& reply) {
        if (!line_errors) {
            line->push(reply);
            return;
        }
        // Marked as a tty marks them: 0xFF 0x00 c is c with a framing error
        // (a break when c is 0), 0xFF 0xFF a plain 0xFF.
        pc::ParmrkDecoder decoder;
        // feed() gives nothing while a mark is incomplete. The decoder lives for this one reply,
        // so a mark cannot run over into the next.
        for (std::uint8_t byte : reply)
            if (const auto step = decoder.feed(byte))
                line->push(step->value, step->marked ? pc::marked_error_bits(step->value, false, std::nullopt) : 0);
    }
};

LinkBench::LinkBench() : impl_(std::make_unique<Impl>()) {
    g_clock_machine = &impl_->machine;
    dos::set_time_source(bench_time);
    // The hook holds a bare pointer to Impl, which stays at one place on the heap for the bench's
    // life.
    impl_->machine.set_idle_hook([impl = impl_.get()] { impl->idle(); });
}

LinkBench::~LinkBench() {
    // The time source goes first, since bench_time() follows the machine pointer cleared next.
    dos::set_time_source(nullptr);
    g_clock_machine = nullptr;
}

// The script keeps only pointers into data, so the bytes must outlive the run. Dropping the line
// makes sent() return 0 until line() is called.
void LinkBench::prepare(const std::uint8_t* data, std::size_t size, bool line_errors) {
    impl_->script = ReplyScript(data, size);
    impl_->sent_at_reply = 0;
    impl_->replied = false;
    impl_->line_errors = line_errors;
    impl_->line.reset();
}

std::unique_ptr<pc::Line> LinkBench::line() {
    auto [line, state] = testing_pc::make_fake_line();
    impl_->line = state;
    return std::move(line);
}

std::size_t LinkBench::sent() const { return impl_->sent(); }

void show(const Scratch& dir, const char* const* names) {
    static const bool on = std::getenv("KASY_FUZZ_SHOW") != nullptr;
    if (!on) return;
    for (; *names; ++names) std::fprintf(stderr, "-- %s\n%s\n", *names, dir.read(*names).c_str());
}

// ---------------------------------------------------------------- recorder

const char* record_dir() {
    const char* dir = std::getenv("KASY_FUZZ_RECORD");
    return dir && *dir ? dir : nullptr;
}

struct Recorder::State {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> replies;
    bool sent_since = true;
};

namespace {

class RecordingLine : public pc::Line {
public:
    RecordingLine(std::unique_ptr<pc::Line> inner, std::shared_ptr<Recorder::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    void configure(const pc::LineSettings& settings) override { inner_->configure(settings); }
    bool can_write() override { return inner_->can_write(); }
    bool write(std::uint8_t byte) override {
        const bool ok = inner_->write(byte);
        if (ok) {
            std::lock_guard lock(state_->mutex);
            state_->sent_since = true;
        }
        return ok;
    }
    std::optional<pc::RxByte> read() override {
        auto byte = inner_->read();
        if (byte) {
            std::lock_guard lock(state_->mutex);
            // The first byte after a write opens a new reply and later ones join it: write, read
            // 06 02, write, read 15 gives {06 02} and {15}.
            if (state_->sent_since || state_->replies.empty()) state_->replies.emplace_back();
            state_->sent_since = false;
            state_->replies.back().push_back(byte->value);
        }
        return byte;
    }
    bool wait_readable(std::chrono::milliseconds timeout) override { return inner_->wait_readable(timeout); }
    void set_modem(const pc::ModemOut& out) override { inner_->set_modem(out); }
    std::optional<pc::ModemIn> modem() override { return inner_->modem(); }
    void set_wake(std::function<void()> wake) override { inner_->set_wake(std::move(wake)); }
    pc::LineLost lost() const override { return inner_->lost(); }
    std::string name() const override { return inner_->name(); }

private:
    std::unique_ptr<pc::Line> inner_;
    std::shared_ptr<Recorder::State> state_;
};

}  // namespace

std::unique_ptr<pc::Line> Recorder::wrap(std::unique_ptr<pc::Line> inner) {
    // Each wrap gets a new State, so take() sees only the replies of the latest line.
    state_ = std::make_shared<State>();
    return std::make_unique<RecordingLine>(std::move(inner), state_);
}

// Job 3 with the replies {06 02} and {15} gives 03 02 06 02 01 15. Before any wrap() the seed is
// the job byte alone. Setting sent_since makes the next byte received open a new reply.
std::vector<std::uint8_t> Recorder::take(std::uint8_t job) {
    std::vector<std::uint8_t> seed{job};
    if (!state_) return seed;
    std::lock_guard lock(state_->mutex);
    const auto body = encode_replies(state_->replies);
    seed.insert(seed.end(), body.begin(), body.end());
    state_->replies.clear();
    state_->sent_since = true;
    return seed;
}

// record_dir() must not be null here. The replies are taken, so a second save without new traffic
// writes the job byte alone.
void Recorder::save(const std::string& name, std::uint8_t job) {
    const auto seed = take(job);
    const std::string path = std::string(record_dir()) + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    std::fprintf(stderr, "recorded %s: %zu bytes\n", path.c_str(), seed.size());
}

}  // namespace fuzz
