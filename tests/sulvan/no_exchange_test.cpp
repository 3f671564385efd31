// sulvan with settings that allow no exchange.
#include "no_exchange.h"

namespace {

const std::string kNoFile = "FILE= is missing or its file cannot be opened";
const std::string kLine = "IRQ=4\r\nADDR=3F8\r\n";
const std::string kUnit = "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\n";

TEST(SulvanNoExchange, LineOpenedWhereTheKeysDescribeOne) {
    // The flag in each row is true where the settings hold a usable IRQ= and ADDR= together,
    // whichever other key is at fault. It is false in the last two rows, where IRQ= is absent or
    // is 16, the first value above the accepted range of 1 to 15.
    e2e::expect_no_exchange(
        DRIVER_EXE, {"T"},
        {
            {"no FILE=", "ECR=01\r\nMASTER=01\r\n" + kLine, true, kNoFile},
            {"no ECR=", "FILE=COM.DAT\r\nMASTER=01\r\n" + kLine, true, "ECR= is missing"},
            {"no MASTER=", "FILE=COM.DAT\r\nECR=01\r\n" + kLine, true, "MASTER= is missing"},
            {"FILE= past the path limit", "FILE=" + std::string(5000, 'f') + "\r\nECR=01\r\nMASTER=01\r\n" + kLine,
             true, kNoFile},
            {"no IRQ=", kUnit + "ADDR=3F8\r\n", false, "IRQ= is missing"},
            {"IRQ=16", kUnit + "IRQ=16\r\nADDR=3F8\r\n", false, "IRQ= is 16, not 1-15"},
        });
}

}  // namespace
