/*
 * Maps the four standard serial port bases to Windows COM names by searching a fixed table; the
 * returned strings are static and never freed.
 */
#include "port_device.h"

namespace pc {

namespace {
struct PortDevice {
    std::uint16_t base;
    const char* device;
};
constexpr PortDevice kPortDevices[] = {
    {0x3F8, "COM1"},
    {0x2F8, "COM2"},
    {0x3E8, "COM3"},
    {0x2E8, "COM4"},
};
}  // namespace

const char* pc_port_device(std::uint16_t base) {
    for (const PortDevice& port : kPortDevices)
        if (port.base == base) return port.device;
    return nullptr;
}

}  // namespace pc
