// prokea with settings that allow no exchange.
#include "no_exchange.h"

namespace {

// Runs the driver on drv.ini texts that each lack or spoil one key and expects the reason named;
// kLine and kUnit are the sound halves.
const std::string kNoFile = "FILE= is missing or its file cannot be opened";
const std::string kLine = "IRQ=4\r\nADDR=3F8\r\n";
const std::string kUnit = "FILE=COM.DAT\r\nECR=1\r\n";

// The flag is true where kLine is whole, false where IRQ= is missing or out of range.
TEST(ProkeaNoExchange, LineOpenedWhereTheKeysDescribeOne) {
    e2e::expect_no_exchange(
        DRIVER_EXE, {"T"},
        {
            {"no FILE=", "ECR=1\r\n" + kLine, true, kNoFile},
            {"no ECR=", "FILE=COM.DAT\r\n" + kLine, true, "ECR= is missing"},
            {"FILE= past the path limit", "FILE=" + std::string(5000, 'f') + "\r\nECR=1\r\n" + kLine, true,
             kNoFile},
            {"no IRQ=", kUnit + "ADDR=3F8\r\n", false, "IRQ= is missing"},
            {"IRQ=16", kUnit + "IRQ=16\r\nADDR=3F8\r\n", false, "IRQ= is 16, not 1-15"},
        });
}

}  // namespace
