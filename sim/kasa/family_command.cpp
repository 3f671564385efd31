// sim-FAMILY: the older command of one family, kept for scripts that call it.
//
//   sim-FAMILY DEVICE [MEMORYFILE]   = kasa-sim --family FAMILY --device DEVICE [--memory MEMORYFILE]
//   sim-FAMILY --pty [MEMORYFILE]    = kasa-sim --family FAMILY --pty [--memory MEMORYFILE]
#include <cstdio>

#include "kasa.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: sim-%s DEVICE [MEMORYFILE]\n       sim-%s --pty [MEMORYFILE]\n", KASA_FAMILY,
                     KASA_FAMILY);
        return 2;
    }
    std::vector<std::string> args = {"--family", KASA_FAMILY, "--no-trace"};
    if (std::string(argv[1]) == "--pty") {
        args.push_back("--pty");
    } else {
        args.push_back("--device");
        args.push_back(argv[1]);
    }
    if (argc == 3) {
        args.push_back("--memory");
        args.push_back(argv[2]);
    }
    return sim::kasa::run(args);
}
