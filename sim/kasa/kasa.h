#pragma once
// kasa-sim: one simulated register of any of the four families, served on a
// new pty, a serial device or (by an endpoint added beside these) a network
// port, for trying a host application or a driver without a register.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault.h"
#include "line/line.h"
#include "line_wraps.h"
#include "peer.h"

namespace sim::kasa {

struct Options {
    std::string family;          // trevok, sulvan, prokea, zentar
    std::string device;          // "" with `pty`
    bool pty = true;
    int port = -1;               // a TCP port to serve (--tcp, --rfc2217); -1: none
    bool rfc2217 = false;        // the port speaks RFC 2217 (else raw bytes)
    std::string listen = "127.0.0.1";  // the address the port is bound to
    std::string memory;          // "" keeps the memory in the process
    std::optional<std::size_t> capacity;  // articles the memory holds (the family's own by default)
    std::optional<FaultRequest> fault;
    bool pace = false;
    bool trace = true;
    std::string trace_file;      // "" or "-": standard error
    std::string timing_file;     // "": no log of turnarounds
    bool help = false;
};

// The command line (without argv[0]); nullopt with `error` when it is wrong.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error);
std::string help_text();

// Where a register is served. Each accept() hands over the line of one
// client, one at a time: a pty or a device once, a network listener one
// line for each connection (a new one waits until the last has ended).
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // The next line to serve; nullptr once `stop` is set or nothing more
    // will come (a pty or a device is served once).
    virtual std::unique_ptr<pc::Line> accept(const std::atomic<bool>& stop) = 0;
    // The settings the driver programmed on the line just accepted, for
    // --pace; nullopt when they cannot be known.
    virtual SettingsSource settings() = 0;
    // Whether the driver's end is there (a pty's slave open); a register
    // that speaks first waits for it. Always true where it cannot be known.
    virtual std::function<bool()> presence() = 0;
};

// The help's lines for the places this system serves (--pty, --device),
// and its sentence on how the command is ended.
extern const char* const kLocalPlacesHelp;
extern const char* const kEndHelp;

// Opens the endpoint the options name (--pty, --device). A network mode
// adds its options to Options and parse(), and its endpoint here.
std::unique_ptr<Endpoint> open_endpoint(const Options& options, std::string& error);
// A device's line, opened by the system's own file (--device), served once.
std::unique_ptr<Endpoint> device_endpoint(std::unique_ptr<pc::Line> line);
// The TCP port of --tcp or --rfc2217 on --listen; prints ADDRESS:PORT.
std::unique_ptr<Endpoint> open_network_endpoint(const Options& options, std::string& error);

// One family of the table: how its register is made on a line.
struct Family {
    const char* name;
    // Whether a pty's slave is held open by the command while no driver has
    // it, or opened and closed once (a register that watches for the
    // driver's open by the master's hang-up).
    bool hold_pty_slave;
    // Whether the family's register makes this fault.
    bool (*makes)(CommonFault fault);
    // The register on `line`; nullptr with `error` when the fault is one the
    // family does not make.
    std::unique_ptr<Peer> (*make)(std::unique_ptr<pc::Line> line, const Options& options,
                                  const std::function<bool()>& presence, std::string& error);
};
const Family* find_family(const std::string& name);
const std::vector<Family>& families();

// The whole command: its exit status.
int run(const std::vector<std::string>& args);

}  // namespace sim::kasa
