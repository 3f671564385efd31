/*
 * Maps the four standard serial port bases to Linux device paths by a linear search of a fixed
 * table; the strings are static, so callers never free them.
 */
#include "port_device.h"

namespace pc {

namespace {
struct PortDevice {
    std::uint16_t base;
    const char* device;
};
constexpr PortDevice kPortDevices[] = {
    {0x3F8, "/dev/ttyS0"},
    {0x2F8, "/dev/ttyS1"},
    {0x3E8, "/dev/ttyS2"},
    {0x2E8, "/dev/ttyS3"},
};
}  // namespace

const char* pc_port_device(std::uint16_t base) {
    for (const PortDevice& port : kPortDevices)
        if (port.base == base) return port.device;
    return nullptr;
}

}  // namespace pc
