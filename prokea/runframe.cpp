// prokea run frame: files, drv.ini, the job table and the job passes.
#include "runframe.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "link.h"
#include "error.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "prokea_register.h"

// Shared with the console routines.
std::int16_t iErrorHandle = -1;
std::int16_t bErrors = 0;
std::time_t tTimer = 0;
const char* const cBanner[2] = {"[ v.5.00 F ", "[ v.5.00 F "};

char cPath[kPathSize] = "";
std::int16_t iStatHandle = -1;
std::int16_t iNameHandle = -1;
std::int16_t DrvDesc = -1;
std::int16_t iRecLen = 0;
std::int16_t iError = 0;
std::int16_t iECRError = 0;
std::int16_t iLevel = 0;
std::int16_t iRepeatMax = 10;
char cPLU[14] = "";
std::int16_t bGoOn = 1;

std::int16_t iIrqNum = -1;
std::int16_t iEcrNum = -1;
std::uint16_t uPortAddr = 0;
std::uint16_t uDevCode = 0;
std::int16_t iMaster = -1;
char cVer = 0;

std::int16_t bExchangeWritten = 0;
long lExchangeEnd = 0;
std::int16_t bLineOk = 1;

namespace {

std::int16_t iScrHandle = -1;
std::int16_t bPortOpen = 0;
std::int16_t bSwitchHeld = 0;
std::int16_t bLineDetached = 0;

std::string sInPath(const char* cName) { return std::string(cPath) + cName; }

std::int16_t iCreate(const char* cName) {
    return static_cast<std::int16_t>(
        dos::open(sInPath(cName).c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
}

bool bIsDigit(char c) { return c >= '0' && c <= '9'; }
bool bIsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool bKeyAt(const char* cText, std::size_t uPos, std::size_t uLen, const char* cKey) {
    const std::size_t n = std::strlen(cKey);
    return uPos + n <= uLen && std::memcmp(cText + uPos, cKey, n) == 0;
}

// The first run of up to 20 decimal digits on the key's line, as a 16-bit value.
std::int16_t iReadNumber(const char* cText, std::size_t uPos, std::size_t uLen) {
    while (uPos < uLen && cText[uPos] != '\n' && !bIsDigit(cText[uPos])) ++uPos;
    std::uint16_t uValue = 0;
    for (int k = 0; k < 20 && uPos < uLen && bIsDigit(cText[uPos]); ++k, ++uPos)
        uValue = static_cast<std::uint16_t>(uValue * 10 + (cText[uPos] - '0'));
    return static_cast<std::int16_t>(uValue);
}

int iHexDigit(char c) {
    const int u = std::toupper(static_cast<unsigned char>(c));
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// ADDR=: non-digits skipped, then up to 20 letters and digits read as
// hexadecimal the way scanf's %x reads them (an optional 0x, then the digits
// up to the first that is not one).
std::uint16_t uReadAddr(const char* cText, std::size_t uPos, std::size_t uLen, std::uint16_t uOld) {
    while (uPos < uLen && cText[uPos] != '\n' && !bIsDigit(cText[uPos])) ++uPos;
    if (uPos >= uLen || !bIsDigit(cText[uPos])) return uOld;
    char cValue[21] = {};
    for (int k = 0; k < 20 && uPos < uLen && bIsAlnum(cText[uPos]); ++k, ++uPos) cValue[k] = cText[uPos];
    int i = 0;
    if (cValue[0] == '0' && (cValue[1] == 'x' || cValue[1] == 'X') && iHexDigit(cValue[2]) >= 0) i = 2;
    std::uint16_t uValue = 0;
    for (; iHexDigit(cValue[i]) >= 0; ++i)
        uValue = static_cast<std::uint16_t>(uValue * 16 + iHexDigit(cValue[i]));
    return uValue;
}

void vOpenExchange(const char* cText, std::size_t uPos, std::size_t uLen) {
    std::size_t uEnd = uPos;
    while (uEnd < uLen && cText[uEnd] != '\n' && cText[uEnd] != '*' && uEnd - uPos < 19) ++uEnd;
    const std::string sName(cText + uPos, uEnd - uPos);
    if (DrvDesc > 0) dos::close(DrvDesc);  // a later FILE= wins
    DrvDesc = static_cast<std::int16_t>(dos::open(sInPath(sName.c_str()).c_str(), dos::CREAT | dos::RDWR));
}

void vCloseHandle(std::int16_t& h) {
    if (h >= 0) dos::close(h);
    h = -1;
}

}  // namespace

std::int16_t bSetPath(const char* cPrefix) {
    if (std::strlen(cPrefix) + kLongestName + 1 > kPathSize) return 0;
    std::strcpy(cPath, cPrefix);
    return 1;
}

void vScanSettings(const char* cText, std::size_t uLen) {
    DrvDesc = -1;
    iIrqNum = -1;
    iEcrNum = -1;
    iMaster = -1;
    bGoOn = 1;
    for (std::size_t i = 0; i < uLen; ++i) {
        if (bKeyAt(cText, i, uLen, "VER=")) cVer = i + 4 < uLen ? cText[i + 4] : 0;
        if (bKeyAt(cText, i, uLen, "FILE=")) vOpenExchange(cText, i + 5, uLen);
        if (bKeyAt(cText, i, uLen, "ECR=")) iEcrNum = iReadNumber(cText, i + 4, uLen);
        if (bKeyAt(cText, i, uLen, "MASTER=")) iMaster = iReadNumber(cText, i + 7, uLen);
        if (bKeyAt(cText, i, uLen, "IRQ=")) iIrqNum = iReadNumber(cText, i + 4, uLen);
        if (bKeyAt(cText, i, uLen, "ADDR=")) uPortAddr = uReadAddr(cText, i + 5, uLen, uPortAddr);
        if (bKeyAt(cText, i, uLen, "VECT=")) {
            // uReadVect reads letters and digits up to the first other byte;
            // give it the rest of the line only.
            char cValue[24] = {};
            std::size_t k = 0;
            while (k < 21 && i + 5 + k < uLen && bIsAlnum(cText[i + 5 + k])) {
                cValue[k] = cText[i + 5 + k];
                ++k;
            }
            uDevCode = uReadVect(cValue, uDevCode);
        }
        if (bKeyAt(cText, i, uLen, "REPEAT=")) iRepeatMax = iReadNumber(cText, i + 7, uLen);
    }
}

std::int16_t bSetDefaults() {
    const int h = dos::open(sInPath("drv.ini").c_str(), dos::RDONLY);
    if (h < 0) return 0;
    const long lLen = dos::filelength(h);
    std::vector<char> cText;
    try {
        if (lLen < 0) throw std::bad_alloc();
        cText.resize(static_cast<std::size_t>(lLen) + 1);
    } catch (const std::bad_alloc&) {
        dos::close(h);
        return 0;
    }
    const int n = dos::read(h, cText.data(), static_cast<unsigned>(lLen));
    dos::close(h);
    if (n < 0) return 0;
    // The settings end at the first "*"; a file without one is taken whole.
    std::size_t uLen = static_cast<std::size_t>(n);
    if (const void* p = std::memchr(cText.data(), '*', uLen))
        uLen = static_cast<std::size_t>(static_cast<const char*>(p) - cText.data());
    cText[uLen] = 0;
    vScanSettings(cText.data(), uLen);
    vScanPortKey(cText.data(), uLen);
    return 1;
}

std::int16_t bSetJob(int argc, char** argv, char* cDigit, char* cLetter) {
    char cL = argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : ' ';
    char cD = argc > 2 ? argv[2][0] : '0';
    if (cD != '0' && cD != '1' && cD != '2') cD = '0';
    *cDigit = ' ';
    *cLetter = ' ';
    switch (cL) {
    case '?':
        help();
        dos::getch();
        return 1;
    case 'C':
    case 'D':
        *cLetter = 'C';
        *cDigit = cD == '2' ? '2' : '0';
        iRecLen = 85;
        break;
    case 'U':
        iRecLen = 55;
        if (cD == '1' || cD == '2') {
            *cLetter = 'U';
            *cDigit = cD;
        } else {
            *cLetter = kNotAvailable;
        }
        break;
    case 'T':
    case ']':
        *cLetter = cL;
        break;
    default:
        break;
    }
    return 0;
}

std::int16_t bDriverManager(char cDigit, char cLetter) {
    iError = 0;
    iECRError = 0;
    if (iTransfer(cDigit, cLetter) == 0) return 1;
    return bSetError();
}

std::int16_t bDoneTest(char cDigit, char cLetter) {
    if (cLetter == 'U' && cDigit == '1' && dos::eof(DrvDesc) == 0 && bGoOn == 1) return 0;
    return 1;
}

void vCloseAll() {
    if (DrvDesc > 0) {
        if (bExchangeWritten) dos::chsize(DrvDesc, lExchangeEnd);
        dos::close(DrvDesc);
    }
    DrvDesc = -1;
}

void help() {
    static const char* const cHelp[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " prokea.exe                test komunikacji"_cp,
        " prokea.exe U 1            ładowanie PLU"_cp,
        " prokea.exe c 0            odczyt utargów"_cp,
        " prokea.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini (tylko to co dotyczy komunikacji z ADAX-FASY:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
    };
    for (const char* cLine : cHelp) dos::printf("%s\n", cLine);
}

std::int16_t bOpenFiles() {
    dos::close(1);
    iScrHandle = iCreate("scr");
    if (iScrHandle != 1) {
        // Without the trace in place of standard output every later file
        // would take handle 1; record the failure in error.dat instead.
        vCloseHandle(iScrHandle);
        iErrorHandle = iCreate("error.dat");
        return 0;
    }
    iStatHandle = iCreate("status.dat");
    if (iStatHandle < 0) return 0;
    iErrorHandle = iCreate("error.dat");
    if (iErrorHandle < 0) return 0;
    iNameHandle = iCreate("name.dat");
    if (iNameHandle < 0) return 0;
    return bSetDefaults();
}

std::int16_t bSettingsUsable() { return iIrqNum > 0 && DrvDesc > 0 && iEcrNum > 0; }

void vOpenLine(std::int16_t bAttach) {
    if (bAttach) {
        bLineOk = bAttachLine(uPortAddr, iIrqNum, cPath, make_prokea_sim_line);
        if (!bLineOk) return;
    }
    vOpenPort(iIrqNum, uPortAddr);
    bPortOpen = 1;
    vInitPort(12, 0x03, 0, 0);
    bSwitchHeld = 1;
    bSetDevice(iEcrNum, uDevCode, 1);
}

void vFinish() {
    vCloseHandle(iStatHandle);
    vCloseHandle(iNameHandle);
    vCloseHandle(iErrorHandle);
    vCloseAll();
    vCloseHandle(iScrHandle);
    // A signal during the release throws once; the second call goes on
    // from the step after it.
    if (bSwitchHeld) {
        bSwitchHeld = 0;
        bSetDevice(iEcrNum, uDevCode, 0);
    }
    if (bPortOpen) {
        bPortOpen = 0;
        vClosePort();
    }
    if (!bLineDetached) {
        bLineDetached = 1;
        vDetachLine();
    }
}
