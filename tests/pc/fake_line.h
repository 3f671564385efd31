#pragma once
// A scripted Line for the machine's tests: the test pushes received bytes
// (with line errors), decides whether the line takes a byte, sets the modem
// inputs and reads back everything the UART did. Thread-safe; the installed
// wake-up is called whenever a byte is pushed or the line is lost.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/line.h"

namespace testing_pc {

struct FakeLineState {
    mutable std::mutex mutex;
    std::deque<pc::RxByte> rx;
    std::vector<std::uint8_t> tx;
    bool writable = true;
    std::vector<pc::LineSettings> configured;
    std::vector<pc::ModemOut> modem_out;
    std::optional<pc::ModemIn> modem_in;  // nullopt: no modem lines
    // When set, answers modem() instead of modem_in.
    std::function<std::optional<pc::ModemIn>()> modem_script;
    pc::LineLost lost;
    // How long send_held() takes (a slow device), and the calls made.
    std::chrono::milliseconds send_held_time{0};
    int send_held_calls = 0;
    std::mutex wake_mutex;  // held while the wake-up runs
    std::function<void()> wake;

    void call_wake() {
        std::lock_guard lock(wake_mutex);
        if (wake) wake();
    }
    void push(std::uint8_t value, std::uint8_t errors = 0) {
        {
            std::lock_guard lock(mutex);
            rx.push_back({value, errors});
        }
        call_wake();
    }
    void lose(pc::LineLoss kind, std::string reason) {
        {
            std::lock_guard lock(mutex);
            lost = {kind, std::move(reason)};
            writable = false;
        }
        call_wake();
    }
    bool wake_installed() {
        std::lock_guard lock(wake_mutex);
        return static_cast<bool>(wake);
    }
    void push(const std::vector<std::uint8_t>& bytes) {
        for (auto b : bytes) push(b);
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex);
        return rx.size();
    }
    std::vector<std::uint8_t> sent() const {
        std::lock_guard lock(mutex);
        return tx;
    }
    void set_writable(bool on) {
        std::lock_guard lock(mutex);
        writable = on;
    }
    void set_modem_in(std::optional<pc::ModemIn> in) {
        std::lock_guard lock(mutex);
        modem_in = in;
    }
    std::vector<pc::ModemOut> modem_log() const {
        std::lock_guard lock(mutex);
        return modem_out;
    }
    std::vector<pc::LineSettings> settings_log() const {
        std::lock_guard lock(mutex);
        return configured;
    }
};

class FakeLine : public pc::Line {
public:
    explicit FakeLine(std::shared_ptr<FakeLineState> state) : s_(std::move(state)) {}

    void configure(const pc::LineSettings& settings) override {
        std::lock_guard lock(s_->mutex);
        s_->configured.push_back(settings);
    }
    bool can_write() override {
        std::lock_guard lock(s_->mutex);
        return s_->writable;
    }
    bool write(std::uint8_t byte) override {
        std::lock_guard lock(s_->mutex);
        if (!s_->writable) return false;
        s_->tx.push_back(byte);
        return true;
    }
    std::optional<pc::RxByte> read() override {
        std::lock_guard lock(s_->mutex);
        if (s_->rx.empty()) return std::nullopt;
        const auto byte = s_->rx.front();
        s_->rx.pop_front();
        return byte;
    }
    bool wait_readable(std::chrono::milliseconds) override {
        std::lock_guard lock(s_->mutex);
        return !s_->rx.empty();
    }
    void set_modem(const pc::ModemOut& out) override {
        std::lock_guard lock(s_->mutex);
        s_->modem_out.push_back(out);
    }
    std::optional<pc::ModemIn> modem() override {
        std::function<std::optional<pc::ModemIn>()> script;
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->modem_script) return s_->modem_in;
            script = s_->modem_script;
        }
        return script();
    }
    void send_held() override {
        std::chrono::milliseconds time;
        {
            std::lock_guard lock(s_->mutex);
            ++s_->send_held_calls;
            time = s_->send_held_time;
        }
        std::this_thread::sleep_for(time);
    }
    void set_wake(std::function<void()> wake) override {
        std::lock_guard lock(s_->wake_mutex);
        s_->wake = std::move(wake);
    }
    pc::LineLost lost() const override {
        std::lock_guard lock(s_->mutex);
        return s_->lost;
    }
    std::string name() const override { return "fake line"; }

private:
    std::shared_ptr<FakeLineState> s_;
};

// A fake line and the state the test keeps.
inline std::pair<std::unique_ptr<pc::Line>, std::shared_ptr<FakeLineState>> make_fake_line() {
    auto state = std::make_shared<FakeLineState>();
    return {std::make_unique<FakeLine>(state), state};
}

inline bool operator==(const pc::ModemOut& a, const pc::ModemOut& b) {
    return a.dtr == b.dtr && a.rts == b.rts;
}

}  // namespace testing_pc
