#pragma once
#include <memory>
#include <string>
#include "line.h"

namespace pc {
// A serial device or pty slave through termios: raw mode, exclusive use,
// original settings restored on close (and at exit or on a signal).
// nullptr on failure, with the system's reason in `reason`.
std::unique_ptr<Line> open_serial_device(const std::string& path, std::string& reason);
}  // namespace pc
