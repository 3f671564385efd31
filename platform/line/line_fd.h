#pragma once
#include <memory>
#include <string>
#include "line.h"

namespace pc {
// A plain descriptor as a line (a pty master in tests and simulators): bytes
// only, no settings, no modem lines. Takes ownership of `fd`.
std::unique_ptr<Line> make_fd_line(int fd, std::string name);
}  // namespace pc
