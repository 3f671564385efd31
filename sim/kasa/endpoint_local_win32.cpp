// The endpoint on this machine under Windows: a COM port (for instance one
// end of a null-modem pair of ports, the driver on the other). Windows has
// no ptys: --pty is refused with the places that work.
#include "kasa.h"
#include "line/line_com_win32.h"

namespace sim::kasa {

const char* const kLocalPlacesHelp =
    "  --pty            not available on Windows (it has no ptys)\n"
    "  --device PORT    serve on a COM port: COM7, \\\\.\\COM12\n";
const char* const kEndHelp =
    "It runs until Ctrl+C or Ctrl+Break (or the line dropped), then saves the memory.\n";

std::unique_ptr<Endpoint> open_endpoint(const Options& options, std::string& error) {
    if (options.port >= 0) return open_network_endpoint(options, error);
    if (options.pty) {
        error = "--pty is not available on Windows (it has no ptys): serve a COM port with --device COMn, "
                "or a TCP port with --tcp PORT or --rfc2217 PORT";
        return nullptr;
    }
    if (!pc::is_com_port_name(options.device)) {
        error = "cannot open " + options.device + ": not a COM port's name (COM7, \\\\.\\COM12)";
        return nullptr;
    }
    std::string reason;
    auto line = pc::open_com_port(options.device, reason);
    if (!line) {
        error = "cannot open " + options.device + ": " + reason;
        return nullptr;
    }
    return device_endpoint(std::move(line));
}

}  // namespace sim::kasa
