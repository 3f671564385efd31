// A read whose frames do not end is cut off after the read bound. The
// program's bound lies past any register's memory, so a test build of the
// same sources with a bound of TEST_BOUND frames stands in for it, against
// a register that holds more records than that: the run ends with the
// failure named, exit 1, and exactly the bound's records in the exchange
// file, cut behind the last of them.
#include <gtest/gtest.h>

#include "cp852.h"
#include "e2e.h"
#include "link.h"
#include "records.h"
#include "trevok_register.h"

namespace {

using namespace std::chrono_literals;
using namespace trevok_test;

constexpr long kBound = TEST_BOUND;
constexpr std::size_t kReadRecord = 68 + 2;  // an article as a read writes it, CR LF
const std::string kStale = "STALE RECORD OF AN EARLIER RUN\r\n";
const std::string kUnrecognised = "Nierozpoznana odpowiedź z kasy";

// The register keeps PLU articles by a six-digit number.
std::string plu_memory_record(int number) {
    char code[16];
    std::snprintf(code, sizeof code, "%06d", number);
    std::string name = "4172";  // "Ar"
    while (name.size() < 32) name += "20";
    return std::string(code) + "A1" + "00000103000000" + "00000100" + name;
}

struct Row {
    const char* name;
    const char* exe;
    int held;       // PLU articles the register holds (one a frame)
    int status;
    bool failure;   // the unrecognised-answer line in error.dat
    int taken;      // records in the exchange file afterwards
};

class TrevokReadBound : public ::testing::TestWithParam<Row> {};

TEST_P(TrevokReadBound, ReadEndsAtTheBoundWithWholeRecords) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::TrevokRegister::Options options;
    options.number = 1;
    options.capacity = static_cast<std::size_t>(row.held) + 1;
    sim::TrevokRegister reg(std::move(pty.line), options);
    sim::TrevokMemory memory;
    for (int i = 1; i <= row.held; ++i) memory.plu[plu_memory_record(i).substr(0, 6)] = plu_memory_record(i);
    reg.set_memory(memory);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\n"
                         "REPEAT=1\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    // More stale bytes than the bound's records take: the cut must show.
    std::string stale;
    while (stale.size() < 2 * kReadRecord * static_cast<std::size_t>(kBound)) stale += kStale;
    dir.write("COM.DAT", stale);

    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    ASSERT_EQ(e2e::run(row.exe, o, 90s), row.status);
    // A pass cut off is no success.
    EXPECT_EQ(dir.read("status.dat").find("<OPERACJA OK>") == std::string::npos, row.failure) << dir.read("status.dat");

    const std::string errors = dir.read("error.dat");
    if (row.failure)
        EXPECT_NE(errors.find(error_line(cp852::from_utf8(kUnrecognised))), std::string::npos)
            << cp852::to_utf8(errors);
    else
        EXPECT_EQ(errors, "");
    const std::string after = dir.read("COM.DAT");
    ASSERT_EQ(after.size(), kReadRecord * static_cast<std::size_t>(row.taken)) << "records or bytes besides them";
    for (int i = 0; i < row.taken; ++i) {
        const std::string record = after.substr(kReadRecord * static_cast<std::size_t>(i), kReadRecord);
        char code[24];
        std::snprintf(code, sizeof code, "0000000%06d", i + 1);
        ASSERT_EQ(record.substr(0, 13), code) << "record " << i + 1;
        ASSERT_EQ(record.substr(68), "\r\n") << "record " << i + 1;
    }
}

// The read's first frame is the file's header and holds no record: the
// bound's frames carry one record fewer.
constexpr int kBoundRecords = static_cast<int>(kBound) - 1;

INSTANTIATE_TEST_SUITE_P(
    Rows, TrevokReadBound,
    ::testing::Values(
        // The bound's frames and no EOT: cut off, the records of those frames kept.
        Row{"PastTheBound", BOUNDED_EXE, kBoundRecords + 50, 1, true, kBoundRecords},
        // The header, the records and the EOT within the bound: a read like any other.
        Row{"WithinTheBound", BOUNDED_EXE, kBoundRecords - 1, 0, false, kBoundRecords - 1},
        // The program's own bound is far past the test build's.
        Row{"ProgramReadsPastTheTestBound", DRIVER_EXE, kBoundRecords + 50, 0, false, kBoundRecords + 50}),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

// The program keeps the bound past any register's memory: PLU numbers have
// six digits, so no register holds a million records.
TEST(TrevokReadBound, ProgramKeepsItsBound) {
    EXPECT_EQ(kReadFramesShipped, 1000000);
    EXPECT_EQ(kReadFramesMax, kReadFramesShipped) << "a test bound leaked into the program's headers";
}

}  // namespace
