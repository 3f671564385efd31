#pragma once
#include <memory>
#include <string>
#include "line.h"

namespace pc {

// What a hang-up of the descriptor means.
enum class FdHangUp {
    loses_line,  // the far end is gone for good: the line is lost
    may_end,     // a pty master serving run after run: the slave is opened again
};

// A plain descriptor as a line (a pty master in tests and simulators): bytes
// only, no settings, no modem lines. Takes ownership of `fd`.
std::unique_ptr<Line> make_fd_line(int fd, std::string name, FdHangUp hang_up = FdHangUp::loses_line);

// Whether `line`, a descriptor line, reports a hang-up now (a pty master
// while no program has the slave open); false for lines of other kinds.
bool fd_line_hung_up(Line& line);

}  // namespace pc
