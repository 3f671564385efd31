// sim-trevok: a simulated S-family register on a serial device or a pty.
//
//   sim-trevok DEVICE [MEMORYFILE]   serve a serial device or pty path
//   sim-trevok --pty [MEMORYFILE]    create a pty, print its slave path, serve it
#include "command.h"
#include "trevok_register.h"

int main(int argc, char** argv) {
    return sim::run_register_command(argc, argv, {"sim-trevok"},
                                     [](std::unique_ptr<pc::Line> line, const std::string& memory) {
                                         sim::TrevokRegister::Options options;
                                         options.memory_file = memory;
                                         return std::make_unique<sim::TrevokRegister>(std::move(line), options);
                                     });
}
