#pragma once
// A Windows COM port through the Win32 serial API: COM3, \\.\COM12.
#include <memory>
#include <string>
#include "line.h"

namespace pc {
// Whether `name` is a COM port's name (COMn or \\.\COMn, any case).
bool is_com_port_name(const std::string& name);
// Opened for exclusive use, overlapped; its DCB and time-outs restored on
// close (and at exit or at the end of the run by Ctrl+C or a closed
// window). nullptr on failure, with the system's reason in `reason`.
std::unique_ptr<Line> open_com_port(const std::string& name, std::string& reason);
}  // namespace pc
