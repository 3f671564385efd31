// COM port names: which names the Windows line table takes, what ADDR=
// names, and how an open that cannot succeed says why.
#include <gtest/gtest.h>

#include <string>

#include "line/line_com_win32.h"
#include "line/open_line.h"
#include "port_device.h"

namespace {

// Checks three steps from a port setting to an open line: the name test takes COM and digits, bare
// or after the device prefix, in either case; the address map gives a name or null; a failed open
// gives null and leaves its words in reason.
TEST(ComPortNames, TheShortAndTheDeviceFormAnyCase) {
    const struct {
        const char* name;
        bool com;
    } cases[] = {
        {"COM1", true},      {"com3", true},         {"\\\\.\\COM12", true}, {"\\\\.\\com7", true},
        {"COM", false},      {"COMX", false},        {"COM1x", false},       {"\\\\.\\", false},
        {"\\\\.\\LPT1", false}, {"/dev/ttyS0", false}, {"tcp:host:4001", false}, {"xCOM1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::is_com_port_name(c.name), c.com) << c.name;
}

TEST(ComPortNames, AddrNamesTheFirstFourPorts) {
    EXPECT_STREQ(pc::pc_port_device(0x3F8), "COM1");
    EXPECT_STREQ(pc::pc_port_device(0x2F8), "COM2");
    EXPECT_STREQ(pc::pc_port_device(0x3E8), "COM3");
    EXPECT_STREQ(pc::pc_port_device(0x2E8), "COM4");
    // An address between the known ones gives null, not the nearest port.
    EXPECT_EQ(pc::pc_port_device(0x3F0), nullptr);
}

TEST(ComPortNames, OpenFailuresSayWhy) {
    std::string reason;
    // The form is valid here, so the failure rests on the machine having no such port.
    EXPECT_EQ(pc::open_line("COM231", reason), nullptr);
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_EQ(pc::open_line("/dev/ttyS0", reason), nullptr);
    EXPECT_EQ(reason, "not supported on this system");
}

}  // namespace
