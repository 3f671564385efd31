// trevok's receive path: the whole program, a job of its table, against a
// register whose replies are the input (selection, opening, header and data frames, the error query, the verdicts, the passes).
#include <cstdint>
#include <string>

#include "link_target.h"
#include "runframe.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'C', '0', "read-takings"},
    {'C', '2', "zero-takings"}, {'A', '1', "load-raw"}, {'A', '0', "read-raw"},
    {'T', '0', "link-test"},
};

const fuzz::Family kTrevok = {"trevok", kJobs, sizeof kJobs / sizeof kJobs[0], iRun};

}  // namespace

KASY_FUZZ_SIM_LINE(make_trevok_sim_line, _Z20make_trevok_sim_lineRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE)

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kTrevok); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kTrevok, data, size);
}
