// sulvan's receive path: the whole program, a job of its table, against a
// register whose replies are the input (bid, opening, data frames, wait answers and RVIs, error reports, the verdicts, the passes).
#include <cstdint>
#include <string>

#include "link_target.h"
#include "runframe.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'A', '1', "load-flags"},
    {'A', '0', "read-flags"}, {'C', '0', "read-daily"}, {'D', '0', "read-total"},
    {'C', '2', "zero-daily"}, {'D', '2', "zero-total"}, {'[', '0', "lock"},
    {']', '0', "unlock"}, {' ', '0', "link-test"},
};

const fuzz::Family kSulvan = {"sulvan", kJobs, sizeof kJobs / sizeof kJobs[0], iRun};

}  // namespace

KASY_FUZZ_SIM_LINE(make_sulvan_sim_line, _Z20make_sulvan_sim_lineRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kSulvan); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kSulvan, data, size);
}
