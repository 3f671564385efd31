// A read whose frames do not end is cut off after the read bound. The
// program's bound lies past any register's memory, so a test build of the
// same sources with a bound of TEST_BOUND frames stands in for it, against
// a register that holds more articles than that: the run ends with the
// failure named, exit 1, and exactly the bound's records in the exchange
// file, cut behind the last of them.
#include <gtest/gtest.h>

#include "cp852.h"
#include "e2e.h"
#include "link.h"
#include "records.h"
#include "result_text.h"
#include "sulvan_register.h"

namespace {

using namespace std::chrono_literals;
using namespace sulvan_test;

constexpr int kBound = TEST_BOUND;
constexpr std::size_t kReadRecord = kArtLen + 2;  // an article as a read writes it, CR LF
const std::string kStale = "STALE RECORD OF AN EARLIER RUN\r\n";
const std::string kUnrecognised = "Błąd krytyczny: Nierozpoznana odpowiedź z kasy";

std::string number(int i) {
    char code[24];
    std::snprintf(code, sizeof code, "59000000%05d", i);
    return code;
}

struct Row {
    const char* name;
    const char* exe;
    int held;       // articles the register holds (one a frame)
    int status;
    bool failure;   // the unrecognised-answer line in error.dat
    int taken;      // records in the exchange file afterwards
};

class SulvanReadBound : public ::testing::TestWithParam<Row> {};

TEST_P(SulvanReadBound, ReadEndsAtTheBoundWithWholeRecords) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::SulvanRegister reg(std::move(pty.line));
    sim::SulvanMemory memory;
    memory.capacity = static_cast<std::size_t>(row.held) + 1;
    for (int i = 1; i <= row.held; ++i) {
        sim::SulvanArticle a;
        a.name = "417274202020202020202020";  // "Art"
        a.price = "00000100";
        memory.articles[number(i)] = a;
    }
    reg.set_memory(memory);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\n"
                         "REPEAT=1\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    // More stale bytes than the bound's records take: the cut must show.
    std::string stale;
    while (stale.size() < 2 * kReadRecord * kBound) stale += kStale;
    dir.write("COM.DAT", stale);

    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    ASSERT_EQ(e2e::run(row.exe, o, 90s), row.status);

    // A pass cut off is no success.
    EXPECT_EQ(dir.read("status.dat").find("<OPERACJA OK>") == std::string::npos, row.failure) << dir.read("status.dat");
    const std::string errors = dir.read("error.dat");
    if (row.failure)
        EXPECT_NE(errors.find(e2e::error_line(cp852::from_utf8(kUnrecognised))), std::string::npos)
            << cp852::to_utf8(errors);
    else
        EXPECT_EQ(errors, "");
    const std::string after = dir.read("COM.DAT");
    ASSERT_EQ(after.size(), kReadRecord * row.taken) << "records or bytes besides them";
    for (int i = 0; i < row.taken; ++i) {
        const std::string record = after.substr(kReadRecord * i, kReadRecord);
        ASSERT_EQ(record.substr(kArtCode, kArtCodeLen), number(i + 1)) << "record " << i + 1;
        ASSERT_EQ(record.substr(kArtLen), "\r\n") << "record " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SulvanReadBound,
    ::testing::Values(
        // The bound's frames and no EOT: cut off, the records of those frames kept.
        Row{"PastTheBound", BOUNDED_EXE, kBound + 50, 1, true, kBound},
        // The records and the EOT within the bound: a read like any other.
        Row{"WithinTheBound", BOUNDED_EXE, kBound - 1, 0, false, kBound - 1},
        // The program's own bound is far past the test build's.
        Row{"ProgramReadsPastTheTestBound", DRIVER_EXE, kBound + 50, 0, false, kBound + 50}),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

// The program keeps the bound past any register's memory: no register of
// the family holds a million articles.
TEST(SulvanReadBound, ProgramKeepsItsBound) {
    EXPECT_EQ(kReadFramesShipped, 1000000);
    EXPECT_EQ(kReadFramesMax, kReadFramesShipped) << "a test bound leaked into the program's headers";
}

}  // namespace
