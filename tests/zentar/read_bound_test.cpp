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
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBound = TEST_BOUND;
const std::string kStale = std::string(300, 'S') + "\r\n";
const std::string kBadAnswer = e2e::error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp);

std::string code(int i) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "59000000%05d", i);
    return digits;
}

// Packed BCD of an even number of digits.
template <std::size_t N>
std::array<std::uint8_t, N> bcd(const std::string& digits) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    return out;
}

sim::ZentarArticle stored(int i) {
    sim::ZentarArticle a;
    a.code = bcd<7>("0" + code(i));
    const std::string name = "ART" + std::string(11, ' ');
    std::copy(name.begin(), name.end(), a.name.begin());
    a.vat = 0x07;
    a.price = bcd<4>("00001234");
    return a;
}

// The first `count` articles as a read writes them.
std::string read_back(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += zentar_test::read_back(code(i), "00001234", "ART", "07");
    return out;
}

struct Row {
    const char* name;
    const char* exe;
    int held;     // articles the register holds (one a frame)
    int status;
    bool failure; // the unrecognised-answer line in error.dat
    int taken;    // records in the exchange file afterwards
};

class ZentarReadBound : public ::testing::TestWithParam<Row> {};

TEST_P(ZentarReadBound, ReadEndsAtTheBoundWithWholeRecords) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::ZentarRegister reg(std::move(pty.line));
    sim::ZentarMemory memory;
    for (int i = 1; i <= row.held; ++i) memory.articles.push_back(stored(i));
    reg.set_memory(memory);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\nREPEAT=1\r\n"
                         "PORT=" + pty.slave_path + "\r\n*\r\n");
    // More stale bytes than the bound's records take: the cut must show.
    std::string stale;
    while (stale.size() < 2 * read_back(kBound).size()) stale += kStale;
    dir.write("COM.DAT", stale);

    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    ASSERT_EQ(e2e::run(row.exe, o, 90s), row.status);
    reg.stop();

    // A pass cut off is no success.
    EXPECT_EQ(dir.read("status.dat"), row.failure ? "" : "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), row.failure ? kBadAnswer : "");
    const std::string after = dir.read("COM.DAT");
    const std::string expected = read_back(row.taken);
    ASSERT_EQ(after.size(), expected.size()) << "records or bytes besides them";
    EXPECT_TRUE(after == expected) << "the records are not the register's, in order";
}

// Past the records come two frames that carry none: the closing frame and
// the EOT.
INSTANTIATE_TEST_SUITE_P(
    Rows, ZentarReadBound,
    ::testing::Values(
        // The bound's frames and no EOT: cut off, the records of those frames kept.
        Row{"PastTheBound", BOUNDED_EXE, kBound + 50, 1, true, kBound},
        // The records, the closing frame and the EOT within the bound: a read like any other.
        Row{"WithinTheBound", BOUNDED_EXE, kBound - 2, 0, false, kBound - 2},
        // The program's own bound is far past the test build's.
        Row{"ProgramReadsPastTheTestBound", DRIVER_EXE, kBound + 50, 0, false, kBound + 50}),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

// The program keeps the bound past any register's memory.
TEST(ZentarReadBound, ProgramKeepsItsBound) {
    EXPECT_EQ(kReadFramesShipped, 20000);
    EXPECT_EQ(kReadFramesMax, kReadFramesShipped) << "a test bound leaked into the program's headers";
}

}  // namespace
