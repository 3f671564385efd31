// Row 24 shown on the terminal's current line, redrawn only when it
// changed; how a line is drawn is the OS's (row_output()).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "restore.h"
#include "video_internal.h"

namespace {

// At most about 30 redraws a second.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(33);

// The view of row 24: a thread that redraws the current line whenever the
// row changed.
class RowView {
public:
    explicit RowView(pc::detail::RowOutput& output) : output_(output) {}
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;
    ~RowView() { finish(); }

    void start() {
        if (!output_.present()) return;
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
        if (drawn_) output_.new_line();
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

    void draw_if_changed() {
        std::lock_guard lock(draw_mutex_);
        const std::string row = pc::detail::shown_row();
        if (row == last_) return;
        last_ = row;
        output_.draw(row);
        drawn_ = true;
    }

    pc::detail::RowOutput& output_;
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
    static RowView view(pc::detail::row_output());
    return view;
}

}  // namespace

namespace pc::detail {

void start_row_view() { row_view().start(); }

}  // namespace pc::detail
