// A load whose exchange file ends in a short line or in empty lines, end to
// end against the simulated S-family register: the CR LF of a short last
// line ends it, the places it lacks go as blanks, an empty last line is no
// record (and no PLU pass of its own).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "trevok_register.h"

namespace {

using namespace std::chrono_literals;
using namespace trevok_test;

class TrevokShortLine : public ::testing::Test {
protected:
    void SetUp() override {
        sim::TrevokRegister::Options options;
        options.number = 1;
        reg = std::make_unique<sim::TrevokRegister>(std::move(pty.line), options);
        reg->start();
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nVECT=COM\r\nBAUD=9600\r\nPORT=" +
                                 pty.slave_path + "\r\n*\r\n");
    }
    int load(const std::string& exchange) {
        dir.write("COM.DAT", exchange);
        e2e::Options o;
        o.dir = dir.path();
        o.args = {"U", "1"};
        return e2e::run(DRIVER_EXE, o, 90s);
    }

    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::unique_ptr<sim::TrevokRegister> reg;
};

// Sixteen name places as the register's hexadecimal field: blanks after the name.
std::string name_field(std::string hex) {
    while (hex.size() < 32) hex += "20";
    return hex;
}

const std::string kPlu = article("0000000000101", "Chleb", "00001000", "A1");
const std::string kEan = article("5901234123457", "Woda", "00000199", "B2");

TEST_F(TrevokShortLine, ShortLastLineGoesWithBlanks) {
    // The EAN line ends after its name: blanks for its VAT code.
    EXPECT_EQ(load(crlf_lines({kPlu, kEan.substr(0, kArtName + 4)})), 0);
    const auto mem = reg->memory();
    ASSERT_EQ(mem.plu.size(), 1u);
    ASSERT_EQ(mem.ean.size(), 1u);
    EXPECT_EQ(mem.plu.at("000101"), "000101" "A1" "00000103000000" "00001000" + name_field("43686C6562"));
    EXPECT_EQ(mem.ean.at("5901234123457"),
              "0" "5901234123457" "  " "000001010000" "00000199" + name_field("576F6461"));
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000000101", "<OPERACJA OK>", "5901234123457", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
}

TEST_F(TrevokShortLine, EmptyLastLinesAreNoRecords) {
    // Without them the file holds no PLU record: no PLU pass at all.
    for (const std::string tail : {"\r\n", "\r\n\r\n"}) {
        SCOPED_TRACE(e2e::hex(tail));
        reg->set_memory({});
        const std::size_t before = reg->commands().size();
        EXPECT_EQ(load(crlf_lines({kEan}) + tail), 0);
        const auto commands = reg->commands();
        EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<long>(before), commands.end()),
                  (std::vector<std::string>{"/10-00/", "/99-00/"}));
        EXPECT_EQ(reg->memory().plu.size(), 0u);
        EXPECT_EQ(reg->memory().ean.size(), 1u);
        EXPECT_EQ(dir.read("status.dat"), crlf_lines({"5901234123457", "<OPERACJA OK>"}));
        EXPECT_EQ(dir.read("error.dat"), "");
    }
}

}  // namespace
