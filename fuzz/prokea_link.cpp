// prokea's receive path: the whole program, a job of its table, against a
// register whose replies are the input (the register's greeting, frames by their length character, sums, the verdicts, the passes).
#include <cstdint>
#include <string>

#include "link_target.h"
#include "runframe.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '2', "load-replace"}, {'C', '0', "read-takings"},
    {'C', '2', "zero-takings"}, {'T', '0', "link-test"}, {']', '0', "unlock"},
};

const fuzz::Family kProkea = {"prokea", kJobs, sizeof kJobs / sizeof kJobs[0], iRun};

}  // namespace

KASY_FUZZ_SIM_LINE(make_prokea_sim_line, _Z20make_prokea_sim_lineRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kProkea); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kProkea, data, size);
}
