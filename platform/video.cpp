// Text video memory, the BIOS equipment word, and row 24 shown on the
// controlling terminal.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>

#include "cp852.h"
#include "pc.h"
#include "restore.h"
#include "terminal.h"

namespace {

constexpr std::size_t kColumns = 80;
constexpr std::size_t kRows = 25;
constexpr std::size_t kCellBytes = 2;  // character, attribute
constexpr std::size_t kPageBytes = kColumns * kRows * kCellBytes;
constexpr std::size_t kShownRow = 24;  // counted from 1
constexpr std::size_t kShownRowOffset = (kShownRow - 1) * kColumns * kCellBytes;

constexpr std::uint16_t kVideoModeBits = 0x0030;
constexpr std::uint16_t kMonochromeMode = 0x0030;  // 80x25 monochrome adapter
constexpr std::uint16_t kColourMode = 0x0020;      // 80x25 colour adapter
constexpr std::uint16_t kDefaultEquipment = kColourMode;

// At most about 30 redraws a second.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(33);
constexpr const char* kEraseToEnd = "\x1b[K";

using Page = std::array<std::atomic<std::uint8_t>, kPageBytes>;
Page g_mono{};
Page g_colour{};
std::atomic<std::uint16_t> g_equipment{kDefaultEquipment};

Page* page_of(std::uint16_t segment) {
    if (segment == pc::kMonoSegment) return &g_mono;
    if (segment == pc::kColourSegment) return &g_colour;
    return nullptr;
}

// Row 24 of the page the adapter shows, as code page 852 text without its
// trailing blanks; control bytes (which a terminal would act on) as blanks.
std::string shown_row() {
    const bool mono = (g_equipment.load() & kVideoModeBits) == kMonochromeMode;
    const Page& page = mono ? g_mono : g_colour;
    std::string row(kColumns, ' ');
    for (std::size_t col = 0; col < kColumns; ++col) {
        const std::uint8_t c = page[kShownRowOffset + col * kCellBytes].load();
        row[col] = (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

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

std::atomic<bool> g_view_started{false};

}  // namespace

namespace pc {

std::uint8_t peekb(std::uint16_t segment, std::uint16_t offset) {
    const Page* page = page_of(segment);
    if (page == nullptr || offset >= kPageBytes) return 0;
    return (*page)[offset].load();
}

void pokeb(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    Page* page = page_of(segment);
    if (page == nullptr || offset >= kPageBytes) return;
    (*page)[offset].store(value);
    if (!g_view_started.exchange(true)) row_view().start();
}

std::uint16_t biosequip() { return g_equipment.load(); }

void set_equipment_word(std::uint16_t word) { g_equipment.store(word); }

}  // namespace pc
