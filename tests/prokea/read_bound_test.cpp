// A takings report whose items do not end is cut off after the report
// bound. The program's bound lies past any register's memory, so a test
// build of the same sources with a bound of TEST_BOUND items stands in for
// it, against a register that holds more takings than that: the run ends
// with the failure named, exit 1, and exactly the bound's records in the
// exchange file, cut behind the last of them.
#include <gtest/gtest.h>

#include "cp852.h"
#include "e2e.h"
#include "link.h"
#include "prokea_register.h"
#include "pty_presence.h"
#include "result_text.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBound = TEST_BOUND;
const std::string kStale = "STALE RECORD OF AN EARLIER RUN\r\n";
const std::string kBadAnswer = e2e::error_line("Nieprawidłowa odpowiedź kasy"_cp);

std::string code(int i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "59000000%05d", i);
    return digits;
}

// The first `count` takings as a read writes them.
std::string read_back(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += code(i) + ".0000001.50.0000002.00.F\r\n";
    return out;
}

struct Row {
    const char* name;
    const char* exe;
    int held;     // takings items the register holds (two report lines each)
    int status;
    bool failure; // the bad-answer line in error.dat
    int taken;    // records in the exchange file afterwards
};

class ProkeaReadBound : public ::testing::TestWithParam<Row> {};

TEST_P(ProkeaReadBound, ReportEndsAtTheBoundWithWholeRecords) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::ProkeaRegister reg(std::move(pty.line));
    reg.set_presence(sim::pty_presence(pty.master_fd));
    sim::ProkeaMemory memory;
    for (int i = 1; i <= row.held; ++i) memory.takings.push_back({code(i), "      1.50", "      2.00"});
    reg.set_memory(memory);
    dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\nPORT=" + pty.slave_path +
                             "\r\n*\r\n");
    // More stale bytes than the bound's records take: the cut must show.
    std::string stale;
    while (stale.size() < 2 * read_back(kBound).size()) stale += kStale;
    dir.write("COM.DAT", stale);
    pty.release_slave();  // the register waits until the driver opens the line
    reg.start();

    ASSERT_EQ(e2e::run(row.exe, {dir.path(), {"C", "0"}, false, {}}, 90s), row.status);
    reg.stop();

    // A report cut off is no success.
    EXPECT_EQ(dir.read("status.dat"), row.failure ? "" : "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), row.failure ? kBadAnswer : "");
    const std::string after = dir.read("COM.DAT");
    const std::string expected = read_back(row.taken);
    ASSERT_EQ(after.size(), expected.size()) << "records or bytes besides them";
    EXPECT_TRUE(after == expected) << "the records are not the register's, in order";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProkeaReadBound,
    ::testing::Values(
        // The bound's items and no end line: cut off, those items kept.
        Row{"PastTheBound", BOUNDED_EXE, kBound + 50, 1, true, kBound},
        // The items and the end line within the bound: a report like any other.
        Row{"WithinTheBound", BOUNDED_EXE, kBound - 1, 0, false, kBound - 1},
        // The program's own bound is far past the test build's.
        Row{"ProgramReadsPastTheTestBound", DRIVER_EXE, kBound + 50, 0, false, kBound + 50}),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

// The program keeps the bound past any register's memory.
TEST(ProkeaReadBound, ProgramKeepsItsBound) {
    EXPECT_EQ(kReportItemsShipped, 65536);
    EXPECT_EQ(kReportItemsMax, kReportItemsShipped) << "a test bound leaked into the program's headers";
}

}  // namespace
