// sim-zentar: the simulated Entry-01 register on a serial device or a pty.
//
//   sim-zentar DEVICE [MEMORYFILE]   serve a device or a pty path
//   sim-zentar --pty [MEMORYFILE]    create a pty, print its slave path, serve it
#include "command.h"
#include "zentar_register.h"

int main(int argc, char** argv) {
    return sim::run_register_command(argc, argv, {"sim-zentar"},
                                     [](std::unique_ptr<pc::Line> line, const std::string& memory) {
                                         return std::make_unique<sim::ZentarRegister>(std::move(line), memory);
                                     });
}
