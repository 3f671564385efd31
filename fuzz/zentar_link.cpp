// zentar's receive path: a whole job (ENQ/ACK, DLE-framed data with
// doubling, LRC, wait answers, the verdicts, the passes) against a
// register whose replies are the input.
#include <cstdint>
#include <cstring>

#include "conv_a.h"
#include "console.h"
#include "dos.h"
#include "link.h"
#include "link_target.h"
#include "rmcom.h"
#include "runframe.h"
#include "zentar_register.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'A', '1', "load-raw"},
    {'A', '0', "read-raw"},      {'A', '2', "zero-raw"},      {'C', '0', "read-takings"},
    {'T', '0', "link-test"},
};

bool bPrepare(const std::string& cDir) {
    iError = iECRError = iLevel = 0;
    bErrors = 0;
    iFailedPasses = 0;
    iRepeatMax = 10;
    iShortDelay = 20;
    bTookRecord = bWroteRecord = bBadFrame = 0;
    std::memset(cMemFile, 0, sizeof cMemFile);
    char cName[] = "zentar", cLetter[] = "T", cDigit[] = "0";
    std::string sDir = cDir;
    char* argv[] = {cName, cLetter, cDigit, sDir.data(), nullptr};
    if (!bTakeCommandLine(4, argv) || !bOpenResultFiles() || !bSetDefaults()) return false;
    return bExchangeAllowed();
}

void vRun(const fuzz::Job& job) {
    vOpenPort(iIRQNumber, uPortBase);
    vInitPort(12, 0x03, 0x18, 0);
    cJob = job.letter;
    const char cDigit[] = {job.digit, 0};
    vSetJob(cDigit);
    while (bExchangeAllowed() && bContinue) {
        if (bDriverManager(cTot, cJob)) bContinue = 0;
        if (bDoneTest()) break;
    }
    vClosePort();
    vCloseFiles();
}

const fuzz::Family kZentar = {
    "zentar", kJobs, sizeof kJobs / sizeof kJobs[0], bPrepare,
    [] { return uPortBase; }, [] { return static_cast<int>(iIRQNumber); }, vRun, make_zentar_sim_line,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kZentar); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kZentar, data, size);
}
