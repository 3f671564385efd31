#pragma once
// Test helpers: the driver's state as a run starts, and exchange records.
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "records.h"
#include "dos.h"
#include "runframe.h"

namespace trevok_test {

inline void reset_state(const std::string& dir) {
    std::strcpy(cJob, "A");
    iRecLen = 0;
    std::snprintf(cPath, sizeof cPath, "%s/", dir.c_str());
    std::strcpy(cTo, "0000000000000");
    iRepeatMax = 3;
    std::strcpy(cWBarPref, "28");
    iArticleMode = 0;
    iPLUCount = iEANCount = iRecordsCount = 0;
    iNameLen = 16;
    iError = iECRError = iLevel = 0;
    bResetError = 0;
    bErrors = 0;
    iStatHandle = -1;
    iErrorHandle = -1;
    DrvDesc = -1;
    iIRQNumber = iECRNumber = iMasterNumber = -1;
    uPortBase = 0;
    iDeviceCode = 0;
    iBaudDivisor = 0;
    bContinue = 1;
    bWriteError = 0;
    lRecordsWritten = 0;
}

inline int open_rw(const std::string& path) {
    return dos::open(path.c_str(), dos::RDWR | dos::CREAT | dos::TRUNC);
}

}  // namespace trevok_test
