#pragma once
// The command of a simulated register, for trying a host application or a
// driver without a register:
//
//   NAME DEVICE [MEMORYFILE]   serve a serial device or pty path
//   NAME --pty [MEMORYFILE]    create a pty, print its slave path, serve it
//
// It runs until SIGINT, SIGTERM or SIGHUP.
#include <functional>
#include <memory>
#include <string>

#include "line/line.h"
#include "peer.h"

namespace sim {

// What a new pty's slave end does while no driver has it open.
enum class PtySlave {
    kept_open,    // held open in raw mode: the register sees no hang-up and no echo
    closed_once,  // opened and closed once: the master reports a hang-up until a driver opens it
};

struct CommandOptions {
    std::string name;  // "sim-trevok"
    PtySlave slave = PtySlave::kept_open;
};

// The register on its line; memory_file is "" when none was given.
using RegisterMaker =
    std::function<std::unique_ptr<Peer>(std::unique_ptr<pc::Line> line, const std::string& memory_file)>;

// The whole of such a command's main(): its exit status.
int run_register_command(int argc, char** argv, const CommandOptions& options, const RegisterMaker& make);

}  // namespace sim
