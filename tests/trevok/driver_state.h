#pragma once
// Test helpers: the driver's state as a run starts, and exchange records.
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "dos.h"
#include "frame.h"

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

// A job "U" exchange record of 68 characters.
inline std::string article(const std::string& code, const std::string& name, const std::string& price,
                           const std::string& vat, char weighted = ' ', char mark = '.') {
    std::string r(68, '.');
    r.replace(0, 13, code);
    r[14] = weighted;
    r.replace(21, 2, "00");
    r.replace(23, 8, price);
    std::string field = name;
    field.resize(30, ' ');
    r.replace(32, 30, field);
    r[63] = mark;
    r.replace(66, 2, vat);
    return r;
}

inline int open_rw(const std::string& path) {
    return dos::open(path.c_str(), dos::RDWR | dos::CREAT | dos::TRUNC);
}

}  // namespace trevok_test
