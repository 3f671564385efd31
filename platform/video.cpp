// Text video memory and the BIOS equipment word; the view of row 24 on
// the process's terminal or console is video_view_*.cpp.
#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "pc.h"
#include "video_internal.h"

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

using Page = std::array<std::atomic<std::uint8_t>, kPageBytes>;
Page g_mono{};
Page g_colour{};
std::atomic<std::uint16_t> g_equipment{kDefaultEquipment};

Page* page_of(std::uint16_t segment) {
    if (segment == pc::kMonoSegment) return &g_mono;
    if (segment == pc::kColourSegment) return &g_colour;
    return nullptr;
}

}  // namespace

namespace pc::detail {

std::string shown_row() {
    const bool mono = (g_equipment.load() & kVideoModeBits) == kMonochromeMode;
    const Page& page = mono ? g_mono : g_colour;
    std::string row(kColumns, ' ');
    for (std::size_t col = 0; col < kColumns; ++col) {
        const std::uint8_t c = page[kShownRowOffset + col * kCellBytes].load(std::memory_order_relaxed);
        row[col] = (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

}  // namespace pc::detail

namespace {

std::atomic<bool> g_view_started{false};

}  // namespace

namespace pc {

std::uint8_t peekb(std::uint16_t segment, std::uint16_t offset) {
    const Page* page = page_of(segment);
    if (page == nullptr || offset >= kPageBytes) return 0;
    return (*page)[offset].load(std::memory_order_relaxed);
}

void pokeb(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    Page* page = page_of(segment);
    if (page == nullptr || offset >= kPageBytes) return;
    // Each cell on its own: the view reads the row every little while and
    // redraws it when it differs, so the stores need no order among them.
    (*page)[offset].store(value, std::memory_order_relaxed);
    if (!g_view_started.load(std::memory_order_relaxed) && !g_view_started.exchange(true))
        pc::detail::start_row_view();
}

std::uint16_t biosequip() { return g_equipment.load(); }

void set_equipment_word(std::uint16_t word) { g_equipment.store(word); }

}  // namespace pc
