#include "runframe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console.h"
#include "conv_o.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "link.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "sulvan_register.h"

// Shared with the console routines.
std::int16_t iErrorHandle = -1;
std::int16_t bErrors = 0;
std::time_t tTimer = 0;
const char* const cBanner[2] = {"[ v.5.04 O ", "[ v.5.04 O "};

char cJob[2] = "A";
std::int16_t iRecLen = 0;
char cPath[kPathMax] = "";
char cFrom[14] = "0000000000000";
char cTo[14] = "0000000000000";
std::int16_t iRepeatMax = 10;
std::int16_t iShortDelay = 50;
char cFisk[12] = "";
char cEpromVersion = 0;
char cMemFile[kRecBuf] = "";
std::int16_t bMemFile = 0;
std::int16_t bDelPLU = 0;
std::int16_t iError = 0;
std::int16_t iECRError = 0;
std::int16_t iLevel = 0;
std::int16_t iStatHandle = -1;
std::int16_t iNameHandle = -1;
std::int16_t DrvDesc = -1;
std::int32_t lFileLength = 0;
std::int16_t iIRQNumber = -1;
std::int16_t iECRNumber = -1;
std::int16_t iMasterNumber = -1;
std::uint16_t uPortBase = 0;
std::uint16_t iDeviceCode = 0;
std::int16_t bContinue = 0;
std::int16_t bWriteFailed = 0;
std::int16_t bRecordWritten = 0;

namespace {

constexpr const char* kAllArticles = "0000000000000";
constexpr int kEsc = 27;

bool bLineEnd(char c) { return c == '\n'; }
bool bDigit(char c) { return c >= '0' && c <= '9'; }

// Skip to the first decimal digit on the line; the position of that digit
// (or of the line end / end of the text).
std::size_t uSkipToDigit(const char* t, std::size_t n, std::size_t p) {
    while (p < n && !bDigit(t[p]) && !bLineEnd(t[p])) ++p;
    return p;
}

// A decimal number (16-bit, wrapping); returns the position after it.
std::size_t uReadDecimal(const char* t, std::size_t n, std::size_t p, std::int16_t& iOut) {
    p = uSkipToDigit(t, n, p);
    std::uint16_t uValue = 0;
    for (int k = 0; k < 20 && p < n && bDigit(t[p]); ++k, ++p)
        uValue = static_cast<std::uint16_t>(uValue * 10 + (t[p] - '0'));
    iOut = static_cast<std::int16_t>(uValue);
    return p;
}

std::size_t uReadHex(const char* t, std::size_t n, std::size_t p, std::uint16_t& uOut) {
    p = uSkipToDigit(t, n, p);
    std::uint16_t uValue = 0;
    bool bHex = true;
    for (int k = 0; k < 20 && p < n && std::isalnum(static_cast<unsigned char>(t[p])); ++k, ++p) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[p])));
        if (bHex && (bDigit(c) || (c >= 'A' && c <= 'F')))
            uValue = static_cast<std::uint16_t>(uValue * 16 + (bDigit(c) ? c - '0' : c - 'A' + 10));
        else
            bHex = false;
    }
    uOut = uValue;
    return p;
}

// The rest of the line, at most iMax characters, into cOut (zero-terminated).
void vReadRest(const char* t, std::size_t n, std::size_t p, char* cOut, std::size_t uMax) {
    std::size_t k = 0;
    while (p < n && !bLineEnd(t[p]) && k < uMax) cOut[k++] = t[p++];
    cOut[k] = 0;
}

void vOpenExchange(const char* cName) {
    if (DrvDesc > 0) dos::close(DrvDesc);
    std::string sPath = std::string(cPath) + cName;
    DrvDesc = static_cast<std::int16_t>(dos::open(sPath.c_str(), dos::RDWR | dos::CREAT | dos::TEXT));
    lFileLength = DrvDesc > 0 ? dos::filelength(DrvDesc) : 0;
}

struct Key {
    const char* cName;
    std::size_t (*pRead)(const char* t, std::size_t n, std::size_t p);  // p: start of the value
};

const Key kKeys[] = {
    {"VER=", [](const char* t, std::size_t n, std::size_t p) {
         cEpromVersion = p < n ? t[p] : 0;
         return p;
     }},
    {"FILE=", [](const char* t, std::size_t n, std::size_t p) {
         char cName[20];
         vReadRest(t, n, p, cName, 19);
         vOpenExchange(cName);
         return p;
     }},
    {"ECR=", [](const char* t, std::size_t n, std::size_t p) { return uReadDecimal(t, n, p, iECRNumber); }},
    {"MASTER=", [](const char* t, std::size_t n, std::size_t p) { return uReadDecimal(t, n, p, iMasterNumber); }},
    {"IRQ=", [](const char* t, std::size_t n, std::size_t p) { return uReadDecimal(t, n, p, iIRQNumber); }},
    {"ADDR=", [](const char* t, std::size_t n, std::size_t p) { return uReadHex(t, n, p, uPortBase); }},
    {"VECT=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[21] = {};
         std::size_t k = 0;
         while (k < 20 && p + k < n && std::isalnum(static_cast<unsigned char>(t[p + k]))) {
             cValue[k] = t[p + k];
             ++k;
         }
         iDeviceCode = uReadVect(cValue, iDeviceCode);
         return p + k;
     }},
    {"DELAY=", [](const char* t, std::size_t n, std::size_t p) { return uReadDecimal(t, n, p, iShortDelay); }},
    {"REPEAT=", [](const char* t, std::size_t n, std::size_t p) { return uReadDecimal(t, n, p, iRepeatMax); }},
    {"ARTICLE=", [](const char* t, std::size_t n, std::size_t p) {
         p = uSkipToDigit(t, n, p);
         char cValue[14] = {};
         std::size_t k = 0;
         for (int i = 0; i < 20 && p < n && bDigit(t[p]); ++i, ++p)
             if (k < 13) cValue[k++] = t[p];
         std::memcpy(cFrom, cValue, sizeof cValue);
         std::memcpy(cTo, cValue, sizeof cValue);
         return p;
     }},
    {"FISK=", [](const char* t, std::size_t n, std::size_t p) {
         std::memset(cFisk, 0, sizeof cFisk);
         vReadRest(t, n, p, cFisk, 11);
         return p;
     }},
};

std::int16_t iJobType = kRead;
char cJobLetter = ' ';
bool bFinished = false;

void vUniqueNumberCheck(std::int16_t& bFailed) {
    const char cSave = cJob[0];
    cJob[0] = 'Z';
    const std::int16_t iResult = iTransfer(kRead);
    if (iResult) bSetError();
    char cAnswer[kAnswerMax + 1];
    vReceive(cAnswer, "");  // whatever the register still sends
    cJob[0] = cSave;
    bFailed = iResult != 0;
}

}  // namespace

void vScanConfig(const char* t, std::size_t n) {
    DrvDesc = iIRQNumber = iMasterNumber = iECRNumber = -1;
    bContinue = 1;
    std::size_t uPos = 0;
    while (uPos < n) {
        std::size_t p = uPos;
        for (const Key& k : kKeys) {
            const std::size_t len = std::strlen(k.cName);
            if (p + len <= n && std::memcmp(t + p, k.cName, len) == 0) p = k.pRead(t, n, p + len);
        }
        uPos = p + 1;
    }
}

std::int16_t bSetDefaults() {
    const std::string sPath = std::string(cPath) + "drv.ini";
    const int h = dos::open(sPath.c_str(), dos::RDONLY | dos::TEXT);
    if (h < 0) return 0;
    const long lLength = dos::filelength(h);
    if (lLength < 0) {
        dos::close(h);
        return 0;
    }
    std::unique_ptr<char[]> cText(new (std::nothrow) char[static_cast<std::size_t>(lLength) + 1]);
    if (!cText) {
        dos::close(h);
        return 0;
    }
    // Text mode: CRs dropped, 0x1A ends the data. Read in pieces of any size.
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(lLength)) {
        const unsigned uWant = static_cast<unsigned>(std::min<std::size_t>(lLength - n, 0x7FFF));
        const int iGot = dos::read(h, cText.get() + n, uWant);
        if (iGot < 0) break;
        if (iGot == 0 && dos::eof(h)) break;
        n += static_cast<std::size_t>(iGot);
    }
    dos::close(h);
    cText[n] = 0;
    const char* cStar = static_cast<const char*>(std::memchr(cText.get(), '*', n));
    const std::size_t uLen = cStar ? static_cast<std::size_t>(cStar - cText.get()) : n;
    vScanConfig(cText.get(), uLen);
    vScanPortKey(cText.get(), uLen);
    return 1;
}

std::int16_t bDriverManager(std::int16_t iType) {
    const std::int16_t iSaveRecLen = iRecLen;
    iError = 0;
    iECRError = 0;
    dos::delay(50);
    if ((cJob[0] == 'c' || cJob[0] == 'd') && cFisk[0]) {
        std::int16_t bFailed = 0;
        vUniqueNumberCheck(bFailed);
        iRecLen = iSaveRecLen;
        if (bFailed || bWriteFailed) return 1;  // a result line lost: the job stops too
        iError = 0;
        iECRError = 0;
    }
    if (iTransfer(iType) == 0) return 1;
    return bSetError();
}

std::int16_t bDoneTest(std::int16_t iType) {
    if (bWriteFailed) return 1;
    if (cJob[0] == 'U' && iType == kLoad) return dos::eof(DrvDesc) != 0 || !bContinue;
    if ((cJob[0] == 'U' && iType == kRead) || cJob[0] == 'c' || cJob[0] == 'd')
        return !(dos::tell(DrvDesc) == 0 && bContinue);
    return 1;
}

void vNameConflict(std::int16_t iType) {
    if (!(iECRError == -130 && iLevel == 3 && iType == kLoad && cJob[0] == 'U' && !bDelPLU)) return;
    if (bWriteFailed) return;
    bMemFile = 1;
    std::memcpy(cFrom, cMemFile + 1, 13);
    cFrom[13] = 0;
    std::memcpy(cTo, cFrom, sizeof cTo);
    char cCopy[kRecBuf + 1];
    std::memset(cCopy, 0, sizeof cCopy);
    std::memcpy(cCopy, cMemFile, 62);
    cCopy[62] = '\n';
    bDriverManager(kRead);
    if (iError == 0 && !bWriteFailed) {
        if (std::strncmp(cCopy + 50, cMemFile + 50, 2) != 0) {
            putstr("Próba zmiany stawki VAT towaru"_cp, 1);
        } else if (strncasecmp(cCopy + 14, cMemFile + 14, 24) != 0) {
            const long lPos = dos::tell(DrvDesc);
            dos::lseek(DrvDesc, 0, dos::SEEK_FROM_END);
            std::memcpy(cCopy + 14, cMemFile + 14, 24);
            bWrite(DrvDesc, cCopy, 62, 'U', 0);
            dos::lseek(DrvDesc, lPos, dos::SEEK_FROM_START);
        }
    }
    bMemFile = 0;
    std::memcpy(cFrom, kAllArticles, 14);
    std::memcpy(cTo, kAllArticles, 14);
}

void vCloseAll() {
    if (DrvDesc > 0) dos::close(DrvDesc);
    DrvDesc = -1;
}

void help() {
    static const char* const kLines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " sulvan.exe                test komunikacji"_cp,
        " sulvan.exe A 0            odczyt flag"_cp,
        " sulvan.exe A 1            ładowanie flag"_cp,
        " sulvan.exe U 0            odczyt danych PLU"_cp,
        " sulvan.exe U 1            ładowanie PLU"_cp,
        " sulvan.exe c 0            odczyt utargów (licznik dzienny)"_cp,
        " sulvan.exe d 0            odczyt utargów (licznik zakumulowany"_cp,
        " sulvan.exe c 2            zerowanie dziennego licznika utargów"_cp,
        " sulvan.exe d 2            zerowanie zakumulowanego licznika utargów"_cp,
        " sulvan.exe [              zablokowanie kasy"_cp,
        " sulvan.exe ]              odblokowanie kasy"_cp,
        " Opis pliku drv.ini:"_cp,
        " VER= wersja epromu w kasie (VER=3 lub VER=2)"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " MASTER= numer kasy MASTER           (np MASTER=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " DELAY= opóźnienie wysłania danych   (standardowo DELAY=10 lub więcej)"_cp,
        " REPEAT= ilość powtórzeń gdy brak odpowiedzi z kasy (np REPEAT=01)"_cp,
        " ARTICLE= PLU, które chcemy odczytać (np ARTICLE=0000000000000 - wszystkie)"_cp,
        " FISK= numer unikatowy kasy (opcjonalnie)"_cp,
    };
    for (const char* cLine : kLines) dos::printf("%s\n", cLine);
}

void vResetState() {
    std::strcpy(cJob, "A");
    iRecLen = 0;
    cPath[0] = 0;
    std::strcpy(cFrom, kAllArticles);
    std::strcpy(cTo, kAllArticles);
    iRepeatMax = 10;
    iShortDelay = 50;
    std::memset(cFisk, 0, sizeof cFisk);
    cEpromVersion = 0;
    std::memset(cMemFile, 0, sizeof cMemFile);
    bMemFile = bDelPLU = 0;
    iError = iECRError = iLevel = 0;
    bErrors = 0;
    iStatHandle = iErrorHandle = iNameHandle = DrvDesc = -1;
    lFileLength = 0;
    iIRQNumber = iECRNumber = iMasterNumber = -1;
    uPortBase = 0;
    iDeviceCode = 0;
    bContinue = 0;
    bWriteFailed = bRecordWritten = 0;
    iJobType = kRead;
    cJobLetter = ' ';
    bFinished = false;
}

namespace {

std::int16_t iCreate(const char* cName) {
    const std::string sPath = std::string(cPath) + cName;
    return static_cast<std::int16_t>(
        dos::open(sPath.c_str(), dos::CREAT | dos::TRUNC | dos::RDWR | dos::TEXT));
}

bool bUsable() { return iIRQNumber > 0 && DrvDesc > 0 && iMasterNumber > 0 && iECRNumber > 0; }

void vJobSettings(char cDigit) {
    iJobType = cDigit == '1' ? kLoad : cDigit == '2' ? kZeroing : kRead;
    switch (cJobLetter) {
    case 'U':
        std::strcpy(cJob, "U");
        iRecLen = 62;
        break;
    case 'A':
        std::strcpy(cJob, "A");
        iRecLen = 78;
        break;
    case 'C':
    case 'D':
        std::strcpy(cJob, cJobLetter == 'C' ? "c" : "d");
        iRecLen = 31;
        if (iJobType == kLoad) iJobType = kRead;
        break;
    case '[':
        std::strcpy(cJob, "<");
        iJobType = kSimple;
        break;
    case ']':
        std::strcpy(cJob, ">");
        iJobType = kSimple;
        break;
    case '=':
        std::strcpy(cJob, "=");
        iJobType = kSimple;
        break;
    case '?':
        help();
        dos::getch();
        bFinished = true;
        break;
    default:
        iJobType = kSimple;
        break;
    }
}

void vPasses() {
    while (!bFinished) {
        if (!(bUsable() && bContinue)) break;
        putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
        if (bDriverManager(iJobType)) bContinue = 0;
        vNameConflict(iJobType);
        if (bDoneTest(iJobType)) bFinished = true;
        if (dos::kbhit() && dos::getch() == kEsc) bFinished = true;
    }
    // A read that wrote records leaves exactly them in the exchange file.
    if (iJobType == kRead && bRecordWritten && DrvDesc > 0) dos::chsize(DrvDesc, dos::tell(DrvDesc));
}

}  // namespace

int iRun(int argc, char** argv) {
    enum { kOk = 0, kErrorLines = 1, kInitFailed = 2, kNoExchange = 3 };
    vResetState();
    cJobLetter = ' ';
    if (argc == 4) {
        if (std::strlen(argv[3]) >= static_cast<std::size_t>(kPathMax - kLongestName)) {
            std::fprintf(stderr, "sulvan: the directory prefix is longer than %d characters\n",
                         kPathMax - kLongestName - 1);
            return kInitFailed;
        }
        std::strcpy(cPath, argv[3]);
    }
    if (argc >= 2) cJobLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    const char cDigit = argc >= 3 ? argv[2][0] : 0;

    dos::close(1);
    const std::int16_t iTrace = iCreate("scr");
    iStatHandle = iCreate("status.dat");
    if (iStatHandle < 0) return kInitFailed;  // nowhere to put the error line
    iErrorHandle = iCreate("error.dat");
    if (iErrorHandle < 0) return kInitFailed;
    iNameHandle = iCreate("name.dat");
    if (iNameHandle < 0 || !bSetDefaults()) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        return kInitFailed;
    }

    const bool bExchange = bUsable();
    bool bLineOpen = false;
    int iStatus = kOk;
    try {
        if (bExchange && !bAttachLine(uPortBase, iIRQNumber, cPath, make_sulvan_sim_line)) {
            bContinue = 0;
            bFinished = true;
        } else {
            vOpenPort(iIRQNumber, uPortBase);
            vInitPort(12, 0x02, 0x18, 0x00);
            bSetDevice(iECRNumber, iDeviceCode, 1);
            bLineOpen = true;
        }
        vJobSettings(cDigit);
        tTimer = dos::time();
        vPasses();
        if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
    } catch (const dos::Interrupted& e) {
        iStatus = 128 + e.signal;
    }
    dos::close(iStatHandle);
    dos::close(iNameHandle);
    dos::close(iErrorHandle);
    vCloseAll();
    if (iTrace >= 0) dos::close(iTrace);
    if (bLineOpen) {
        bSetDevice(iECRNumber, iDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();
    if (iStatus) return iStatus;
    if (!bExchange) return kNoExchange;
    return bErrors ? kErrorLines : kOk;
}
