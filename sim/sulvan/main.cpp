// sim-sulvan: the simulated O-family register on a serial device or a pty.
//
//   sim-sulvan DEVICE [MEMORYFILE]   serve a serial device or pty slave path
//   sim-sulvan --pty [MEMORYFILE]    create a pty, print its slave path, serve it
#include "command.h"
#include "sulvan_register.h"

int main(int argc, char** argv) {
    return sim::run_register_command(argc, argv, {"sim-sulvan"},
                                     [](std::unique_ptr<pc::Line> line, const std::string& memory) {
                                         return std::make_unique<sim::SulvanRegister>(std::move(line), memory);
                                     });
}
