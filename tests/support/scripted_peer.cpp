/*
 * Plays a scripted register on a thread of its own. play() walks through the steps, send() writes
 * to the line, and take() moves arriving bytes into the record that the test reads through sent()
 * and arrival(). The mutex guards that record and the failure text, and the atomic stop_ ends the
 * loops.
 */
#include "scripted_peer.h"

#include "line/line_fd.h"

namespace e2e {

using namespace std::chrono_literals;

// owned_ is declared before line_ and so is set first; line_ binds to what it holds.
ScriptedPeer::ScriptedPeer(std::unique_ptr<pc::Line> line, std::vector<PeerStep> steps, PeerOptions options)
    : owned_(std::move(line)), line_(*owned_), steps_(std::move(steps)), options_(std::move(options)) {}

ScriptedPeer::ScriptedPeer(pc::Line& line, std::vector<PeerStep> steps, PeerOptions options)
    : line_(line), steps_(std::move(steps)), options_(std::move(options)) {}

ScriptedPeer::~ScriptedPeer() { stop(); }

void ScriptedPeer::start() { thread_ = std::thread([this] { play(); }); }

void ScriptedPeer::stop() {
    if (!thread_.joinable()) return;
    // The linger comes before stop_ is set, so the thread is still recording meanwhile.
    if (options_.linger > 0ms) std::this_thread::sleep_for(options_.linger);
    stop_ = true;
    thread_.join();
}

std::string ScriptedPeer::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::string ScriptedPeer::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

ScriptedPeer::Clock::time_point ScriptedPeer::arrival(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return arrivals_.at(n);
}

void ScriptedPeer::take(std::chrono::milliseconds wait) {
    if (wait > 0ms && !line_.wait_readable(wait)) return;
    while (auto b = line_.read()) {
        // Byte and time are added under one lock, so arrival(n) fits sent()[n].
        std::lock_guard lock(mutex_);
        sent_ += static_cast<char>(b->value);
        arrivals_.push_back(Clock::now());
    }
}

bool ScriptedPeer::hung_up() const {
    return pc::fd_line_hung_up(line_);
}

void ScriptedPeer::send(const std::string& bytes) {
    for (char c : bytes) {
        const auto until = Clock::now() + 2s;
        while (!line_.write(static_cast<std::uint8_t>(c)) && !stop_ && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
}

void ScriptedPeer::play() {
    if (options_.wait_for_open) {
        while (hung_up() && !stop_) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(options_.settle);
    }
    std::size_t at = 0;  // bytes of sent_ the script has consumed
    for (std::size_t i = 0; i < steps_.size() && !stop_; ++i) {
        const PeerStep& s = steps_[i];
        if (s.kind == PeerStep::Kind::send) {
            send(s.bytes);
        } else if (s.kind == PeerStep::Kind::pause) {
            std::this_thread::sleep_for(s.time);
        } else {
            // stop() also ends this wait, and bytes still missing then count as a failure.
            const auto until = Clock::now() + (s.time > 0ms ? s.time : options_.step_limit);
            while (sent().size() < at + s.bytes.size() && !stop_ && Clock::now() < until) take(10ms);
            // Surplus bytes stay for the next expect: with "ABC" received and "AB" expected, at
            // moves from 0 to 2 and "C" is left.
            const std::string got = sent().substr(std::min(at, sent().size()), s.bytes.size());
            if (got != s.bytes) {
                std::lock_guard lock(mutex_);
                failure_ = "step " + std::to_string(i) + " (byte " + std::to_string(at) + "): expected " +
                           options_.show(s.bytes) + ", got " + options_.show(got);
                break;
            }
            at += s.bytes.size();
        }
    }
    // Go on recording whatever else the driver sends, and what is left.
    while (!stop_) take(10ms);
    // Picks up what arrived between the loop's last look and stop().
    take(0ms);
}

}  // namespace e2e
