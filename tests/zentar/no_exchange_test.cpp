// zentar with settings that allow no exchange.
#include "no_exchange.h"

namespace {

const std::string kNoFile = "FILE= is missing (the exchange file)";
// Only the tail of a message, from "which" on, so the expectation need not repeat the
// 5000-character name.
const std::string kTooLong = "which cannot be opened: the name passes the system's path limit";
// Both line keys with valid values. Rows that test FILE= or ECR= append this, so the key under
// test is the only thing wrong.
const std::string kLine = "IRQ=4\r\nADDR=3F8\r\n";
// The counterpart for rows that test IRQ= or ADDR=: FILE= and ECR= are good here, and each row
// adds its own line keys.
const std::string kUnit = "FILE=COM.DAT\r\nECR=1\r\n";

TEST(ZentarNoExchange, LineOpenedWhereTheKeysDescribeOne) {
    // The flag is true in the rows that carry kLine whole and false where IRQ= or ADDR= is missing
    // or refused. IRQ=16 is the first value past the upper limit of 15.
    e2e::expect_no_exchange(
        DRIVER_EXE, {"T"},
        {
            {"no FILE=", "ECR=1\r\n" + kLine, true, kNoFile},
            {"no ECR=", "FILE=COM.DAT\r\n" + kLine, true, "ECR= is missing"},
            {"FILE= past the path limit", "FILE=" + std::string(5000, 'f') + "\r\nECR=1\r\n" + kLine, true,
             kTooLong},
            {"no IRQ=", kUnit + "ADDR=3F8\r\n", false, "IRQ= is missing"},
            {"IRQ=16", kUnit + "IRQ=16\r\nADDR=3F8\r\n", false, "IRQ= is 16, not 1-15"},
            {"IRQ=99", kUnit + "IRQ=99\r\nADDR=3F8\r\n", false, "IRQ= is 99, not 1-15"},
            {"ADDR= on the master interrupt controller", kUnit + "IRQ=4\r\nADDR=1C\r\n", false,
             "ADDR= is 1C, the ports of the master interrupt controller"},
            {"ADDR= on the slave interrupt controller", kUnit + "IRQ=4\r\nADDR=9C\r\n", false,
             "ADDR= is 9C, the ports of the slave interrupt controller"},
            {"ADDR= on the timer", kUnit + "IRQ=4\r\nADDR=40\r\n", false, "ADDR= is 40, the ports of the timer"},
            {"FILE= in a directory that does not exist", "FILE=no/such/dir/COM.DAT\r\nECR=1\r\n" + kLine, true,
             "FILE= names no/such/dir/COM.DAT, which cannot be opened: No such file or directory"},
        });
}

}  // namespace
