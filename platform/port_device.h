#pragma once
// The PC's own serial ports as the operating system names them.
#include <cstdint>

namespace pc {
// The device of the port at I/O base `base` (0x3F8, 0x2F8, 0x3E8, 0x2E8),
// or nullptr for any other base.
const char* pc_port_device(std::uint16_t base);
}  // namespace pc
