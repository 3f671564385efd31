// trevok with settings that allow no exchange.
#include "no_exchange.h"

namespace {

const std::string kNoFile = "FILE= is missing (the exchange file)";
// Only the tail of the message, without the 5000-character name that would stand before it.
const std::string kTooLong = "which cannot be opened: the name passes the system's path limit";
// kLine and kUnit are the two valid halves of the settings. A row joins one of them to a
// hand-written other half with a single key missing or wrong, so that only this key can account
// for the message.
const std::string kLine = "IRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\n";
const std::string kUnit = "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\n";

TEST(TrevokNoExchange, LineOpenedWhereTheKeysDescribeOne) {
    // 5000 characters are more than the 4096 bytes Linux allows for a path.
    const std::string longName = "FILE=" + std::string(5000, 'f') + "\r\n";
    // The flag is true in the rows where IRQ=, ADDR= and BAUD= are all present and usable, even
    // though the exchange itself is ruled out by another key. ADDR= is hexadecimal: a UART takes
    // eight ports, so 3C runs to 43 and covers the timer's 40-43.
    e2e::expect_no_exchange(
        DRIVER_EXE, {"T"},
        {
            {"no FILE=", "ECR=01\r\nMASTER=1\r\n" + kLine, true, kNoFile},
            {"no ECR=", "FILE=COM.DAT\r\nMASTER=1\r\n" + kLine, true, "ECR= is missing"},
            {"no MASTER=", "FILE=COM.DAT\r\nECR=01\r\n" + kLine, true, "MASTER= is missing"},
            {"FILE= past the path limit", longName + "ECR=01\r\nMASTER=1\r\n" + kLine, true, kTooLong},
            {"no IRQ=", kUnit + "ADDR=3F8\r\nBAUD=9600\r\n", false, "IRQ= is missing"},
            {"IRQ=16", kUnit + "IRQ=16\r\nADDR=3F8\r\nBAUD=9600\r\n", false, "IRQ= is 16, not 1-15"},
            {"IRQ=99", kUnit + "IRQ=99\r\nADDR=3F8\r\nBAUD=9600\r\n", false, "IRQ= is 99, not 1-15"},
            {"ADDR= on the interrupt controller", kUnit + "IRQ=4\r\nADDR=20\r\nBAUD=9600\r\n", false,
             "ADDR= is 20, the ports of the master interrupt controller"},
            {"ADDR= on the timer", kUnit + "IRQ=4\r\nADDR=3C\r\nBAUD=9600\r\n", false, "ADDR= is 3C, the ports of the timer"},
            {"FILE= in a directory that does not exist", "FILE=no/such/dir/COM.DAT\r\n" + std::string("ECR=01\r\nMASTER=1\r\n") + kLine,
             true, "FILE= names no/such/dir/COM.DAT, which cannot be opened: No such file or directory"},
            {"no BAUD=", kUnit + "IRQ=4\r\nADDR=3F8\r\n", false, "BAUD= is missing (9600 or 19200)"},
        });
}

}  // namespace
