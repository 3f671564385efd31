// Windows has no descriptor lines: no line is one, so none reports a
// descriptor's hang-up.
#include "line_fd.h"

namespace pc {

bool fd_line_hung_up(Line&) { return false; }

}  // namespace pc
