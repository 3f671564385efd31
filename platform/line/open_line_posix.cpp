// The backends of a POSIX system, by the names they take.
#include "open_line.h"

#include <cctype>

#include "line_tcp.h"
#include "line_termios.h"

namespace pc {

namespace {

// Other backends take names of the form "scheme:...": a device path is any
// other name ("/dev/ttyUSB0", or one relative to the working directory).
bool is_device_path(const std::string& name) {
    const auto colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return !name.empty();
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return true;
    return false;
}

constexpr LineOpener kOpeners[] = {
    {is_network_line_name, open_network_line},
    {is_device_path, open_serial_device},
};

constexpr char kNoBackend[] = "not supported on this system";

}  // namespace

std::unique_ptr<Line> open_line(const std::string& name, std::string& reason) {
    for (const LineOpener& row : kOpeners)
        if (row.matches(name)) return row.open(name, reason);
    reason = kNoBackend;
    return nullptr;
}

}  // namespace pc
