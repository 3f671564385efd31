#pragma once
// The frame of a link target: per input, the family's example drv.ini and
// exchange file in the scratch directory, and a whole run of the program
// (its command line to its exit status) for one job of the family's table,
// on a line serving the replies of the input (link_bench.h); and the
// recording of the seeds from the family's simulated register.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "line/line.h"

namespace fuzz {

struct Job {
    char letter;
    char digit;
    const char* name;  // of its seed
};

struct Family {
    const char* name;  // its folder of examples/ and its program's name
    const Job* jobs;   // loads before the reads of what they load
    std::size_t job_count;
    int (*run)(int argc, char** argv);  // the whole run, command line to exit status
};

// LLVMFuzzerInitialize: the scratch directory, and with KASY_FUZZ_RECORD
// the recording (then the process ends).
int link_initialize(const Family& family);
// LLVMFuzzerTestOneInput.
int link_one_input(const Family& family, const std::uint8_t* data, std::size_t size);

// What the run gets for its PORT=sim: the bench's line, or while recording
// the simulated register `real` makes, recorded.
using SimLine = std::unique_ptr<pc::Line> (*)(const std::string& dir);
std::unique_ptr<pc::Line> link_line(const std::string& dir, SimLine real);

}  // namespace fuzz

// A target replaces its family's PORT=sim register (the linker sends the
// run's calls of NAME, mangled as MANGLED, to the target's line):
//   KASY_FUZZ_SIM_LINE(make_trevok_sim_line, _Z20make_trevok_sim_line...)
#define KASY_FUZZ_SIM_LINE(NAME, MANGLED)                                                        \
    std::unique_ptr<pc::Line> kasy_real_##NAME(const std::string& dir) asm("__real_" #MANGLED);  \
    std::unique_ptr<pc::Line> kasy_wrap_##NAME(const std::string& dir) asm("__wrap_" #MANGLED);  \
    std::unique_ptr<pc::Line> kasy_wrap_##NAME(const std::string& dir) {                         \
        return fuzz::link_line(dir, kasy_real_##NAME);                                           \
    }
