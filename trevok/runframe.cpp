// trevok run frame: state of the run, drv.ini, the job tables and passes.
#include "runframe.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "console.h"
#include "conv_s.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "link.h"
#include "multipl.h"
#include "port.h"

// Shared with the console routines.
std::int16_t iErrorHandle = -1;
std::int16_t bErrors = 0;
std::time_t tTimer = 0;
const char* const cBanner[2] = {"[ v.5.07 S ", "[ v.5.07 S "};

char cJob[2] = "A";
std::int16_t iRecLen = 0;
char cPath[kPathSize] = "";
char cTo[14] = "0000000000000";
std::int16_t iRepeatMax = 3;
char cWBarPref[3] = "28";
std::int16_t iArticleMode = 0;
std::int16_t iPLUCount = 0;
std::int16_t iEANCount = 0;
std::int16_t iRecordsCount = 0;
std::int16_t iNameLen = 16;
std::int16_t iError = 0;
std::int16_t iECRError = 0;
std::int16_t iLevel = 0;
std::int16_t bResetError = 0;
std::int16_t iStatHandle = -1;
std::int16_t DrvDesc = -1;
std::int16_t iIRQNumber = -1;
std::int16_t iECRNumber = -1;
std::int16_t iMasterNumber = -1;
std::uint16_t uPortBase = 0;
std::uint16_t iDeviceCode = 0;
std::uint8_t iBaudDivisor = 0;
std::int16_t bContinue = 1;
std::int16_t bWriteError = 0;
long lRecordsWritten = 0;

namespace {

constexpr int kMaxDigits = 20;
constexpr char kEsc = 27;

// Keys in the order they are tried.
enum Key { kFILE, kECR, kMASTER, kIRQ, kADDR, kVECT, kDELAY, kREPEAT, kARTICLE, kBAUD };
constexpr const char* cKeys[] = {"FILE=", "ECR=", "MASTER=", "IRQ=", "ADDR=",
                                 "VECT=", "DELAY=", "REPEAT=", "ARTICLE=", "BAUD="};

// Digits after a key: skipped to the first decimal digit on the same line,
// then at most 20 consecutive digits (or letters and digits when bAlnum).
void vCollect(const char* p, const char* pEnd, char* cOut, bool bAlnum, bool bSkip) {
    if (bSkip)
        while (p < pEnd && *p != '\n' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    int n = 0;
    while (p < pEnd && n < kMaxDigits) {
        const auto c = static_cast<unsigned char>(*p);
        if (!(bAlnum ? std::isalnum(c) : std::isdigit(c))) break;
        cOut[n++] = static_cast<char>(c);
        ++p;
    }
    cOut[n] = 0;
}

std::int16_t iDecimal(const char* cDigits) {
    std::uint32_t u = 0;
    for (const char* p = cDigits; *p; ++p) u = u * 10 + static_cast<std::uint32_t>(*p - '0');
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(u));
}

void vOpenExchange(const char* p, const char* pEnd) {
    char cName[kMaxFileName + 1];
    int n = 0;
    while (p < pEnd && *p != '\n' && n < kMaxFileName) cName[n++] = *p++;
    cName[n] = 0;
    if (DrvDesc >= 0) dos::close(DrvDesc);
    DrvDesc = -1;
    if (n == 0) return;
    DrvDesc = static_cast<std::int16_t>(
        dos::open(cFileName(cName), dos::RDWR | dos::CREAT, dos::PERM_READ | dos::PERM_WRITE));
    if (DrvDesc < 0) DrvDesc = -1;
}

void vReadKey(int iKey, const char* p, const char* pEnd) {
    char cValue[kMaxDigits + 1];
    switch (iKey) {
    case kFILE: vOpenExchange(p, pEnd); break;
    case kECR: vCollect(p, pEnd, cValue, false, true); iECRNumber = iDecimal(cValue); break;
    case kMASTER: vCollect(p, pEnd, cValue, false, true); iMasterNumber = iDecimal(cValue); break;
    case kIRQ: vCollect(p, pEnd, cValue, false, true); iIRQNumber = iDecimal(cValue); break;
    case kREPEAT: vCollect(p, pEnd, cValue, false, true); iRepeatMax = iDecimal(cValue); break;
    case kADDR:
        vCollect(p, pEnd, cValue, true, true);
        uPortBase = static_cast<std::uint16_t>(std::strtoul(cValue, nullptr, 16));
        break;
    case kVECT: {
        vCollect(p, pEnd, cValue, true, false);
        iDeviceCode = uReadVect(cValue, iDeviceCode);
        break;
    }
    case kDELAY:
        vCollect(p, pEnd, cValue, false, true);
        cWBarPref[0] = cValue[0];
        cWBarPref[1] = cValue[0] ? cValue[1] : 0;
        cWBarPref[2] = 0;
        if (std::atoi(cWBarPref) == 0) std::strcpy(cWBarPref, "  ");
        break;
    case kARTICLE:
        vCollect(p, pEnd, cValue, false, true);
        std::strncpy(cTo, cValue, 13);
        cTo[13] = 0;
        break;
    case kBAUD:
        vCollect(p, pEnd, cValue, true, false);
        iBaudDivisor = std::strncmp(cValue, "9600", 4) == 0 ? 12 : 6;
        break;
    default: break;
    }
}

}  // namespace

const char* cFileName(const char* cName) {
    static char cNames[2][kPathSize + kMaxFileName + 1];
    static int iNext = 0;
    char* cOut = cNames[iNext];
    iNext ^= 1;
    const std::size_t uPath = std::strlen(cPath);
    const std::size_t uName = strnlen(cName, kMaxFileName);
    std::memcpy(cOut, cPath, uPath);
    std::memcpy(cOut + uPath, cName, uName);
    cOut[uPath + uName] = 0;
    return cOut;
}

std::int16_t bSetDefaults() {
    const int iHandle = dos::open(cFileName("drv.ini"), dos::RDONLY);
    if (iHandle < 0) return 0;
    const long lLength = dos::filelength(iHandle);
    std::vector<char> cText;
    try {
        cText.resize(static_cast<std::size_t>(lLength > 0 ? lLength : 0) + 1);
    } catch (const std::bad_alloc&) {
        dos::close(iHandle);
        return 0;
    }
    std::size_t uGot = 0;
    while (uGot + 1 < cText.size()) {
        const int n = dos::read(iHandle, cText.data() + uGot,
                                static_cast<unsigned>(cText.size() - 1 - uGot));
        if (n <= 0) break;
        uGot += static_cast<std::size_t>(n);
    }
    dos::close(iHandle);
    // The configuration ends at the first '*'; a file without one is taken whole.
    const char* pText = cText.data();
    const char* pStar = static_cast<const char*>(std::memchr(pText, '*', uGot));
    const char* pEnd = pStar ? pStar : pText + uGot;
    vScanPortKey(pText, static_cast<std::size_t>(pEnd - pText));

    DrvDesc = -1;
    iIRQNumber = -1;
    iMasterNumber = -1;
    iECRNumber = -1;
    bContinue = 1;
    for (const char* p = pText; p < pEnd; ++p) {
        for (int k = 0; k <= kBAUD; ++k) {
            const std::size_t uKey = std::strlen(cKeys[k]);
            if (static_cast<std::size_t>(pEnd - p) >= uKey && std::memcmp(p, cKeys[k], uKey) == 0) {
                vReadKey(k, p + uKey, pEnd);
                break;
            }
        }
    }
    return 1;
}

std::int16_t bExchangePossible() {
    return iIRQNumber > 0 && iIRQNumber <= 15 && DrvDesc > 0 && iMasterNumber > 0 &&
           iECRNumber > 0 && iBaudDivisor != 0;
}

std::int16_t iJobSettings(char cLetter, char cDigit) {
    std::int16_t iType = kRead;
    switch (cDigit) {
    case '0': iRepeatMax = 10; break;
    case '1': iType = kLoad; break;
    case '2': iType = kZeroing; iRepeatMax = 10; break;
    default: break;
    }
    switch (cLetter) {
    case 'U': std::strcpy(cJob, "U"); iRecLen = 62; break;
    case 'C':
    case 'D':
        std::strcpy(cJob, "C");
        iRecLen = 26;
        if (iType != kRead && iType != kZeroing) iType = kRead;
        break;
    case 'A': std::strcpy(cJob, "A"); iRecLen = 78; break;
    case '=': std::strcpy(cJob, "="); iType = kLinkTest; break;
    case 'T': std::strcpy(cJob, "T"); iType = kLinkTest; iRepeatMax = 1; break;
    case '?':
        help();
        dos::getch();
        bContinue = 0;
        break;
    default: iType = kLinkTest; iRepeatMax = 1; break;
    }
    return iType;
}

std::int16_t bDoneTest(std::int16_t iType) {
    if (cJob[0] == 'U' && (iType == kLoad || iType == kMarkedLoad) && dos::eof(DrvDesc) == 0 &&
        bContinue)
        return 0;
    return 1;
}

std::int16_t bDriverManager(std::int16_t iType) {
    putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
    dos::delay(500);
    const std::int16_t iRc = iTransfer(iType);
    if (!bWriteError && (iRc == 0 || iRc == -5)) vErrorMessage();
    if (bWriteError) {
        bContinue = 0;  // the error line is written; nothing more of this job
        return 1;
    }
    bContinue = bSetError() == 0 ? 1 : 0;
    if (dos::kbhit() && dos::getch() == kEsc) return 1;
    return bDoneTest(iType);
}

void vRunJob(std::int16_t iType) {
    if (cJob[0] != 'C' && cJob[0] != 'U') {
        while (!bDriverManager(iType)) {
        }
        return;
    }
    char cSeven[8];
    std::memcpy(cSeven, cTo, 7);
    cSeven[7] = 0;
    const long lN = std::atol(cSeven);
    const bool bAll = std::strcmp(cTo, "0000000000000") == 0;
    const bool bLoad = iType == kLoad || iType == kMarkedLoad;
    const bool bRewind = cJob[0] == 'U' && bLoad;
    if ((lN == 0 || bAll) && (iPLUCount > 0 || !bLoad)) {
        iArticleMode = 0;
        iRecordsCount = iPLUCount;
        if (bRewind) dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
        while (!bDriverManager(iType)) {
        }
    }
    if ((lN > 0 || bAll) && (iError == 0 || iError == -5) && !bWriteError &&
        (iEANCount > 0 || !bLoad)) {
        iArticleMode = 1;
        iRecordsCount = iEANCount;
        iRecLen = static_cast<std::int16_t>(iRecLen + (cJob[0] == 'U' ? 6 : 8));
        if (bRewind) dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
        while (!bDriverManager(iType)) {
        }
    }
}

void vCloseAll() {
    if (DrvDesc >= 0) dos::close(DrvDesc);
    DrvDesc = -1;
}

void help() {
    static const char* const cLines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " trevok.exe                test komunikacji"_cp,
        " trevok.exe U 0            odczyt danych PLU i EAN"_cp,
        " trevok.exe U 1            ładowanie PLU i EAN"_cp,
        " trevok.exe c 0            odczyt utargów"_cp,
        " trevok.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " DELAY= prefiks dla kodów paskowych z wagą (np 28)"_cp,
        " REPEAT= ilość powtórzeń gdy brak odpowiedzi z kasy (np REPEAT=01)"_cp,
        " ARTICLE= PLU, które chcemy odczytać (np ARTICLE=0000000000000 - wszystkie)"_cp,
        " BAUD= prędkość transmisji (BAUD=9600 lub BAUD=19200)"_cp,
    };
    for (const char* cLine : cLines) dos::printf("%s\n", cLine);
}
