#pragma once
// A register's line the test can cut in the middle of a run: the pty master
// under a simulated register, closed by the test (the driver's slave then
// hangs up, as when a USB adapter is pulled), and a driver run that is cut
// once status.dat shows enough acknowledged records.
//
//     e2e::SeverableLine* cut = nullptr;
//     auto reg = std::make_unique<SomeRegister>(e2e::severable(std::move(pty.line), 20ms, &cut), ...);
//     reg->start();
//     e2e::CutRun run = e2e::run_and_cut(DRIVER_EXE, dir, {"U"}, *cut, 2);
//     EXPECT_LT(run.after_cut, 2s);
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "line/line.h"

namespace e2e {

// The register's end: every byte the register writes is held back `pace`
// (so that a load lasts long enough to be cut in its middle); sever()
// closes the master for good.
class SeverableLine final : public pc::Line {
public:
    SeverableLine(std::unique_ptr<pc::Line> inner, std::chrono::milliseconds pace)
        : inner_(std::move(inner)), pace_(pace) {}

    void sever() {
        std::lock_guard lock(mutex_);
        inner_.reset();
    }

    void configure(const pc::LineSettings& s) override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->configure(s);
    }
    bool can_write() override {
        std::lock_guard lock(mutex_);
        return inner_ && inner_->can_write();
    }
    bool write(std::uint8_t byte) override {
        std::this_thread::sleep_for(pace_);
        std::lock_guard lock(mutex_);
        return inner_ && inner_->write(byte);
    }
    std::optional<pc::RxByte> read() override {
        std::lock_guard lock(mutex_);
        return inner_ ? inner_->read() : std::nullopt;
    }
    bool wait_readable(std::chrono::milliseconds timeout) override {
        // Short slices, so that sever() never waits for a long wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (inner_ && inner_->wait_readable(std::chrono::milliseconds(0))) return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void set_modem(const pc::ModemOut& out) override {
        std::lock_guard lock(mutex_);
        if (inner_) inner_->set_modem(out);
    }
    std::optional<pc::ModemIn> modem() override {
        std::lock_guard lock(mutex_);
        return inner_ ? inner_->modem() : std::nullopt;
    }
    void set_wake(std::function<void()>) override {}
    pc::LineLost lost() const override {
        std::lock_guard lock(mutex_);
        return inner_ ? inner_->lost() : pc::LineLost{pc::LineLoss::closed, "severed by the test"};
    }
    std::string name() const override { return "severable register line"; }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<pc::Line> inner_;
    std::chrono::milliseconds pace_;
};

inline std::unique_ptr<pc::Line> severable(std::unique_ptr<pc::Line> inner, std::chrono::milliseconds pace,
                                           SeverableLine** handle) {
    auto line = std::make_unique<SeverableLine>(std::move(inner), pace);
    *handle = line.get();
    return line;
}

// Whether the process has ended (a zombie not yet waited for counts).
inline bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

struct CutRun {
    bool cut = false;                       // the line was cut before the run ended
    int status = -1;                        // exit status (-1: still running after the limit)
    std::chrono::milliseconds after_cut{};  // from the cut to the end of the run
    std::string status_at_cut;              // status.dat when the line was cut
    std::string error_output;               // everything on standard error
};

// Runs `exe` in `dir` (standard error into a file of the directory) and
// cuts `line` as soon as status.dat holds `records` lines.
inline CutRun run_and_cut(const std::string& exe, const TempDir& dir, std::vector<std::string> args,
                          SeverableLine& line, std::size_t records) {
    constexpr char kErrFile[] = "stderr.txt";
    Options o;
    o.dir = dir.path();
    o.args = {"-c", std::string("exec \"$0\" \"$@\" 2>") + kErrFile, exe};
    o.args.insert(o.args.end(), args.begin(), args.end());
    Child child("/bin/sh", o);
    CutRun run;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto count_lines = [](const std::string& text) {
        std::size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    };
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string status = dir.read("status.dat");
        if (count_lines(status) >= records) {
            line.sever();
            run.cut = true;
            run.status_at_cut = status;
            break;
        }
        if (ended(child.pid())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto cut_at = std::chrono::steady_clock::now();
    run.status = child.wait(std::chrono::seconds(30));
    run.after_cut = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut_at);
    run.error_output = dir.read(kErrFile);
    return run;
}

}  // namespace e2e
