// trevok's receive path: a whole job (selection, opening, data frames,
// the error query, the verdicts, the passes) against a register whose
// replies are the input.
#include <cstdint>
#include <cstring>

#include "conv_s.h"
#include "dos.h"
#include "driver_state.h"
#include "link_target.h"
#include "rmcom.h"
#include "runframe.h"
#include "trevok_register.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'C', '0', "read-takings"},
    {'C', '2', "zero-takings"},  {'A', '1', "load-raw"},      {'A', '0', "read-raw"},
    {'T', '0', "link-test"},
};

bool bPrepare(const std::string& cDir) {
    constexpr unsigned kCreate = dos::CREAT | dos::TRUNC | dos::RDWR;
    trevok_test::reset_state(cDir.substr(0, cDir.size() - 1));
    iStatHandle = static_cast<std::int16_t>(dos::open(cFileName("status.dat"), kCreate));
    iErrorHandle = static_cast<std::int16_t>(dos::open(cFileName("error.dat"), kCreate));
    return bSetDefaults() && bExchangePossible();
}

void vRun(const fuzz::Job& job) {
    vOpenPort(iIRQNumber, uPortBase);
    vInitPort(iBaudDivisor, 0x02, 0x08, 0x00);
    std::int16_t iType = iJobSettings(job.letter, job.digit);
    if (cJob[0] == 'U' && iType == kLoad && vSetEndPos()) iType = kMarkedLoad;
    if (bContinue) vRunJob(iType);
    if (iType == kRead && lRecordsWritten > 0 && DrvDesc >= 0) dos::chsize(DrvDesc, dos::tell(DrvDesc));
    vClosePort();
    dos::close(iStatHandle);
    dos::close(iErrorHandle);
    iStatHandle = iErrorHandle = -1;
    vCloseAll();
}

const fuzz::Family kTrevok = {
    "trevok", kJobs, sizeof kJobs / sizeof kJobs[0], bPrepare,
    [] { return uPortBase; }, [] { return static_cast<int>(iIRQNumber); }, vRun, make_trevok_sim_line,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kTrevok); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kTrevok, data, size);
}
