// sulvan's receive path: a whole job (bid, opening, data frames, wait
// answers and RVIs, error reports, the verdicts, the passes) against a
// register whose replies are the input.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "conv_o.h"
#include "dos.h"
#include "link.h"
#include "link_target.h"
#include "rmcom.h"
#include "runframe.h"
#include "sulvan_register.h"

namespace {

constexpr fuzz::Job kJobs[] = {
    {'U', '1', "load-articles"}, {'U', '0', "read-articles"}, {'A', '1', "load-flags"},
    {'A', '0', "read-flags"},    {'C', '0', "read-daily"},    {'D', '0', "read-total"},
    {'C', '2', "zero-daily"},    {'D', '2', "zero-total"},    {'[', '0', "lock"},
    {']', '0', "unlock"},        {' ', '0', "link-test"},
};

std::int16_t iCreate(const char* cName) {
    const std::string sPath = std::string(cPath) + cName;
    return static_cast<std::int16_t>(dos::open(sPath.c_str(), dos::CREAT | dos::TRUNC | dos::RDWR | dos::TEXT));
}

bool bPrepare(const std::string& cDir) {
    vResetState();
    std::strcpy(cPath, cDir.c_str());
    iStatHandle = iCreate("status.dat");
    iErrorHandle = iCreate("error.dat");
    iNameHandle = iCreate("name.dat");
    return bSetDefaults() && iIRQNumber > 0 && DrvDesc > 0 && iMasterNumber > 0 && iECRNumber > 0;
}

// The job table and the passes as the program has them.
void vRun(const fuzz::Job& job) {
    vOpenPort(iIRQNumber, uPortBase);
    vInitPort(12, 0x02, 0x18, 0x00);
    std::int16_t iType = job.digit == '1' ? kLoad : job.digit == '2' ? kZeroing : kRead;
    switch (job.letter) {
    case 'U': std::strcpy(cJob, "U"); iRecLen = 62; break;
    case 'A': std::strcpy(cJob, "A"); iRecLen = 78; break;
    case 'C':
    case 'D':
        std::strcpy(cJob, job.letter == 'C' ? "c" : "d");
        iRecLen = 31;
        if (iType == kLoad) iType = kRead;
        break;
    case '[': std::strcpy(cJob, "<"); iType = kSimple; break;
    case ']': std::strcpy(cJob, ">"); iType = kSimple; break;
    default: iType = kSimple; break;
    }
    for (bool bFinished = false; !bFinished && bContinue;) {
        if (bDriverManager(iType)) bContinue = 0;
        vNameConflict(iType);
        if (bDoneTest(iType)) bFinished = true;
    }
    if (iType == kRead && bRecordWritten && DrvDesc > 0) dos::chsize(DrvDesc, dos::tell(DrvDesc));
    vClosePort();
    for (std::int16_t* h : {&iStatHandle, &iNameHandle, &iErrorHandle})
        if (*h >= 0) dos::close(*h), *h = -1;
    vCloseAll();
}

const fuzz::Family kSulvan = {
    "sulvan", kJobs, sizeof kJobs / sizeof kJobs[0], bPrepare,
    [] { return uPortBase; }, [] { return static_cast<int>(iIRQNumber); }, vRun, make_sulvan_sim_line,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::link_initialize(kSulvan); }
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::link_one_input(kSulvan, data, size);
}
