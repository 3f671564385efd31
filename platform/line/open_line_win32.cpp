// The backends of a Windows system, by the names they take.
#include "open_line.h"

#include "line_com_win32.h"
#include "line_tcp.h"

namespace pc {

namespace {

constexpr LineOpener kOpeners[] = {
    {is_network_line_name, open_network_line},
    {is_com_port_name, open_com_port},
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
