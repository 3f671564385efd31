// sim-prokea: a simulated ADAX-FASY register on a serial device or a pty.
//
//   sim-prokea DEVICE [MEMORYFILE]   serve a serial device or pty path
//   sim-prokea --pty [MEMORYFILE]    create a pty, print its slave path, serve it
//
// The register speaks first once a driver has opened the line, and again
// after 2 s of silence, so that a run started right after another is greeted
// even when the register did not notice the first one end.
#include <chrono>

#include "command.h"
#include "prokea_register.h"

int main(int argc, char** argv) {
    // A pty's slave is opened and closed once: from then on the master reports
    // a hang-up until a driver opens it, and the register waits for that.
    return sim::run_register_command(argc, argv, {"sim-prokea", sim::PtySlave::closed_once},
                                     [](std::unique_ptr<pc::Line> line, const std::string& memory) {
                                         auto reg = std::make_unique<sim::ProkeaRegister>(std::move(line), memory);
                                         reg->set_idle_hello(std::chrono::seconds(2));
                                         return reg;
                                     });
}
