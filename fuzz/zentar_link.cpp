// zentar's receive path: the whole program, a job of its table, against a
// register whose replies are the input (ENQ/ACK, DLE-framed data with doubling, LRC, wait answers, the verdicts, the passes).
#include <cstdint>
#include <string>

#include "link_target.h"
#include "runframe.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'A', '1', "load-raw"},
    {'A', '0', "read-raw"}, {'A', '2', "zero-raw"}, {'C', '0', "read-takings"},
    {'T', '0', "link-test"},
};

const fuzz::Family kZentar = {"zentar", kJobs, sizeof kJobs / sizeof kJobs[0], iRun};

}  // namespace

KASY_FUZZ_SIM_LINE(make_zentar_sim_line, _Z20make_zentar_sim_lineRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kZentar); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kZentar, data, size);
}
