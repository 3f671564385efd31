// Row 24 and error.dat: the console routines over the video memory and a
// real error file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "pc.h"

namespace {

// Drives the console routines and reads back what they left in simulated video memory and in a
// real error file. SetUp opens that file as iErrorHandle, selects the colour adapter, installs a
// settable clock and fills row 24 of both pages with a marker. The tests then read cells by
// column: 1 to 19 hold the status block, 20 to 80 the message area. Leftover marker cells prove
// that a routine kept to its own part, and bErrors and the file show which texts were recorded as
// errors.
constexpr std::uint16_t kColourEquipment = 0x0020;
constexpr std::uint16_t kMonoEquipment = 0x0030;
constexpr std::uint8_t kAttr = 7;

// Not reset between tests, so a test that reads the time sets it first.
std::time_t g_now = 0;
std::time_t test_clock() { return g_now; }

// Columns `first`-`last` of row 24 (counted from 1), characters only; the
// test fails where an attribute is not 7.
std::string row24(int first, int last, std::uint16_t seg = pc::kColourSegment) {
    std::string s;
    for (int col = first; col <= last; ++col) {
        // A row is 80 cells of two bytes, character then attribute: column 20 is at 3680 + 38 =
        // 3718.
        const auto off = static_cast<std::uint16_t>(23 * 160 + (col - 1) * 2);
        s += static_cast<char>(pc::peekb(seg, off));
        EXPECT_EQ(pc::peekb(seg, off + 1), kAttr) << "column " << col;
    }
    return s;
}

// A cell that no routine should have written: the fill of SetUp.
bool untouched(int col, std::uint16_t seg = pc::kColourSegment) {
    // Both bytes must still match; a blank written with attribute 7 counts as touched.
    const auto off = static_cast<std::uint16_t>(23 * 160 + (col - 1) * 2);
    return pc::peekb(seg, off) == '#' && pc::peekb(seg, off + 1) == 0x1F;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

class Console : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/console-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The routines write through this global, so a test that swaps it must put it back, or
        // TearDown closes the wrong handle.
        iErrorHandle = static_cast<std::int16_t>(
            dos::open((dir_ + "/error.dat").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
        ASSERT_GE(iErrorHandle, 0);
        bErrors = 0;
        vSetBanner("[ v.5.00 R ", "[ v.5.00 A ");
        pc::set_equipment_word(kColourEquipment);
        dos::set_time_source(test_clock);
        // Row 24 of both pages full of something else.
        for (std::uint16_t seg : {pc::kColourSegment, pc::kMonoSegment})
            for (std::uint16_t off = 23 * 160; off < 24 * 160; ++off)
                pc::pokeb(seg, off, off % 2 ? 0x1F : '#');
    }
    void TearDown() override {
        dos::close(iErrorHandle);
        dos::set_time_source(nullptr);
        pc::set_equipment_word(kColourEquipment);
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string error_dat() const {
        std::ifstream in(dir_ + "/error.dat", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string dir_;
};

// The letters start at column 61, so a cut at the wrong place shows at once.
const std::string k75 =
    "123456789012345678901234567890123456789012345678901234567890ABCDEFGHIJKLMNO";

TEST_F(Console, ErrorLinesAreSixtyColumnsAndCrLf) {
    putstr("", 1);
    putstr(k75.c_str(), 1);
    putstr("Błąd:Inicjacja sterownika"_cp, 1);
    const std::string polish = "Błąd:Inicjacja sterownika"_cp;
    EXPECT_EQ(error_dat(), blanks(60) + "\r\n" +
                               k75.substr(0, 60) + "\r\n" +
                               polish + blanks(60 - polish.size()) + "\r\n");
    // Still 1 after three lines: a flag, not a count.
    EXPECT_EQ(bErrors, 1);
    // Recorded, not shown.
    EXPECT_TRUE(untouched(20) && untouched(80));
}

TEST_F(Console, ErrorLineWithoutAnOpenFileIsLostButCounted) {
    for (std::int16_t handle : {std::int16_t{-1}, std::int16_t{19}}) {
        bErrors = 0;
        const std::int16_t saved = iErrorHandle;
        iErrorHandle = handle;
        putstr("Błąd zapisu zbioru komunikacyjnego"_cp, 1);
        iErrorHandle = saved;
        EXPECT_EQ(bErrors, 1);
    }
    // This device opens normally but refuses each write for lack of space, so the handle is valid
    // and only the write fails.
    const int full = dos::open("/dev/full", dos::WRONLY);
    ASSERT_GE(full, 0);
    const std::int16_t saved = iErrorHandle;
    iErrorHandle = static_cast<std::int16_t>(full);
    bErrors = 0;
    putstr("abc", 1);
    iErrorHandle = saved;
    dos::close(full);
    EXPECT_EQ(bErrors, 1);
    EXPECT_EQ(error_dat(), "");
}

TEST_F(Console, MessagesFillTheMessageAreaAndBlankTheRest) {
    putstr(k75.c_str(), 0);
    // The area is 61 columns wide but text stops at 60, which leaves column 80 blank.
    EXPECT_EQ(row24(20, 80), k75.substr(0, 60) + " ");
    EXPECT_TRUE(untouched(1) && untouched(19));  // the status block is left alone
    putstr("abc", 0);
    EXPECT_EQ(row24(20, 80), "abc" + blanks(58));
    putstr("", 0);
    EXPECT_EQ(row24(20, 80), blanks(61));
    EXPECT_EQ(bErrors, 0);
    EXPECT_EQ(error_dat(), "");
}

TEST_F(Console, PutnstrShowsAtMostCountCharacters) {
    struct Case {
        const char* text;
        std::int16_t count;
        std::string shown;
    } cases[] = {
        {"abcdef", 3, "abc"},
        {"0123456789", 40, "0123456789"},  // stops at the end of the text
        {"abcdef", 0, ""},
        {k75.c_str(), 60, k75.substr(0, 60)},
        {k75.c_str(), 75, k75.substr(0, 60)},
        {k75.c_str(), 32767, k75.substr(0, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
        // Fills all 60 text columns first, so that anything putnstr fails to blank shows up behind
        // the shorter text.
        putstr(k75.c_str(), 0);
        putnstr(c.text, c.count);
        EXPECT_EQ(row24(20, 80), c.shown + blanks(61 - c.shown.size()));
    }
    EXPECT_EQ(error_dat(), "");
}

TEST_F(Console, MonochromeAdapterUsesSegmentB000) {
    struct Case {
        std::uint16_t equipment;
        std::uint16_t segment;
    } cases[] = {{0x0030, 0xB000}, {0x0020, 0xB800}, {0x0010, 0xB800},
                 {0x0000, 0xB800}, {0xFFFF, 0xB000}, {0xFFEF, 0xB800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.equipment);
        pc::set_equipment_word(c.equipment);
        EXPECT_EQ(scr_seg(), c.segment);
    }
    pc::set_equipment_word(kMonoEquipment);
    putstr("mono", 0);
    EXPECT_EQ(row24(20, 80, pc::kMonoSegment), "mono" + blanks(57));
    // The colour page must stay as it was, since the text went to the other segment.
    EXPECT_TRUE(untouched(20, pc::kColourSegment));
}

TEST_F(Console, StatusBlockShowsBannerAndMinutesSecondsModuloAnHour) {
    struct Case {
        std::time_t elapsed;
        const char* shown;
    } cases[] = {
        {0, "00:00"},   {3, "00:03"},     {75, "01:15"}, {3599, "59:59"},
        {3600, "00:00"}, {3725, "02:05"}, {-1, "59:59"},  // a clock set back a second
    };
    // Not a whole number of hours: a routine that showed the clock instead of the difference would
    // give 46:40 for the first case.
    tTimer = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        g_now = tTimer + c.elapsed;
        putstat(1);
        // Eleven banner characters, five of time and three closing ones fill the 19 columns
        // exactly.
        EXPECT_EQ(row24(1, 19), std::string("[ v.5.00 A ") + c.shown + " ] ");
    }
    EXPECT_TRUE(untouched(20));  // the message area is left alone
    // Zero picks the first banner given to vSetBanner, where 1 picked the second.
    g_now = tTimer + 3;
    putstat(0);
    EXPECT_EQ(row24(1, 19), "[ v.5.00 R 00:03 ] ");
}

}  // namespace
