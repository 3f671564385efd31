// kasa-sim: a simulated register of any family on a pty or a device.
#include "kasa.h"

int main(int argc, char** argv) {
    return sim::kasa::run(std::vector<std::string>(argv + 1, argv + argc));
}
