// prokea's receive path: a whole job (the register's greeting, frames by
// their length character, sums, the verdicts, the passes) against a
// register whose replies are the input.
#include <cstdint>
#include <cstring>

#include "console.h"
#include "dos.h"
#include "link.h"
#include "link_target.h"
#include "prokea_register.h"
#include "rmcom.h"
#include "runframe.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '2', "load-replace"}, {'C', '0', "read-takings"},
    {'C', '2', "zero-takings"},  {'T', '0', "link-test"},    {']', '0', "unlock"},
};

bool bPrepare(const std::string& cDir) {
    iError = iECRError = iLevel = 0;
    iRepeatMax = 10;
    bErrors = 0;
    bGoOn = 1;
    bExchangeWritten = 0;
    lExchangeEnd = 0;
    bLineOk = 1;
    nro = 2;
    nTimeout = 10;
    if (!bSetPath(cDir.c_str()) || !bOpenFiles()) return false;
    return bSettingsUsable();
}

// main's passes: at most REPEAT= further passes after one that may go on.
void vRun(const fuzz::Job& job) {
    vOpenLine(0);
    char cName[] = "prokea";
    char cLetter[] = {job.letter, 0};
    char cDigitArg[] = {job.digit, 0};
    char* argv[] = {cName, cLetter, cDigitArg, nullptr};
    char cDigit = '0', cJobLetter = ' ';
    std::int16_t bDone = bSetJob(3, argv, &cDigit, &cJobLetter);
    for (std::int16_t iGoOnPasses = 0; !bDone;) {
        if (!(bLineOk && bGoOn == 1)) break;
        const std::int16_t bStop = bDriverManager(cDigit, cJobLetter);
        if (bStop) bGoOn = 0;
        bDone = bDoneTest(cDigit, cJobLetter);
        if (!bStop && ++iGoOnPasses > static_cast<std::uint16_t>(iRepeatMax)) bDone = 1;
    }
    vFinish();
}

const fuzz::Family kProkea = {
    "prokea", kJobs, sizeof kJobs / sizeof kJobs[0], bPrepare,
    [] { return uPortAddr; }, [] { return static_cast<int>(iIrqNum); }, vRun, make_prokea_sim_line,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kProkea); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kProkea, data, size);
}
