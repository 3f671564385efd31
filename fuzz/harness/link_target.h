#pragma once
// The frame of a link target: per input, the family's example drv.ini and
// exchange file in the scratch directory, a fresh run of one job of the
// family's table against the replies of the input (link_bench.h), and the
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
    const char* name;  // its folder of examples/
    const Job* jobs;   // loads before the reads of what they load
    std::size_t job_count;
    // A fresh run in `dir` (ends with '/'): the state as at start, the
    // result files open, drv.ini read. False when its settings allow no
    // exchange (never with the example's).
    bool (*prepare)(const std::string& dir);
    std::uint16_t (*base)();
    int (*irq)();
    // The job as the program makes it on the UART that is attached: the
    // port opened, the passes, the port and every file closed.
    void (*run)(const Job& job);
    // The simulated register (PORT=sim) keeping its memory in `dir`.
    std::unique_ptr<pc::Line> (*sim_line)(const std::string& dir);
};

// LLVMFuzzerInitialize: the scratch directory, the trace out of the way,
// and with KASY_FUZZ_RECORD the recording (then the process ends).
int link_initialize(const Family& family);
// LLVMFuzzerTestOneInput.
int link_one_input(const Family& family, const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
