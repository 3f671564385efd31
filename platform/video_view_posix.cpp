// Row 24 shown on the controlling terminal's current line (code page 852
// turned into UTF-8), redrawn only when it changed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>

#include "cp852.h"
#include "restore.h"
#include "terminal.h"
#include "video_internal.h"

namespace {

constexpr std::size_t kColumns = 80;
// At most about 30 redraws a second.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(33);
constexpr const char* kEraseToEnd = "\x1b[K";

using pc::detail::shown_row;

// The view of row 24: a thread that redraws the terminal's current line
// whenever the row changed.
class RowView {
public:
    explicit RowView(pc::detail::Terminal& terminal) : terminal_(terminal) {}
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;
    ~RowView() { finish(); }

    void start() {
        if (!terminal_.present()) return;
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || finished_) return;
        thread_ = std::thread([this] { run(); });
        restore_id_ = pc::add_restore([this] { finish(); });
    }

    // Draws the final state of the row and leaves the cursor at the start
    // of the next line, where the view found it.
    void finish() {
        std::lock_guard finish_lock(finish_mutex_);
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
            else thread_.join();
        }
        draw_if_changed();
        if (drawn_) terminal_.write_all("\r\n", 2);
        pc::remove_restore(restore_id_);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            draw_if_changed();
            lock.lock();
            wake_.wait_for(lock, kRedrawPeriod, [this] { return stop_; });
        }
    }

    std::size_t width() const {
        winsize ws{};
        if (::ioctl(terminal_.fd(), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
            return std::min<std::size_t>(kColumns, ws.ws_col - 1);  // never wrap
        return kColumns;
    }

    void draw_if_changed() {
        std::lock_guard lock(draw_mutex_);
        std::string row = shown_row();
        if (row == last_) return;
        last_ = row;
        if (row.size() > width()) row.resize(width());
        const std::string line = "\r" + cp852::to_utf8(row) + kEraseToEnd;
        terminal_.write_all(line.data(), line.size());
        drawn_ = true;
    }

    pc::detail::Terminal& terminal_;
    std::mutex mutex_;         // stop_, finished_, thread_
    std::mutex finish_mutex_;  // one finish at a time
    std::mutex draw_mutex_;    // last_, drawn_
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    bool finished_ = false;
    bool drawn_ = false;
    std::string last_;
    int restore_id_ = 0;
};

RowView& row_view() {
    static RowView view(pc::detail::Terminal::instance());
    return view;
}

}  // namespace

namespace pc::detail {

void start_row_view() { row_view().start(); }

}  // namespace pc::detail
