#include "runframe.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console.h"
#include "conv_a.h"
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
const char* const cBanner[2] = {"[ v.5.00 A ", "[ v.5.00 A "};

char cJob = 'A';
char cTot = '0';
std::int16_t iRecLen = 0;
std::int16_t iRepeatMax = 10;
std::int16_t iShortDelay = 20;
std::string cPath;
std::int16_t iError = 0;
std::int16_t iECRError = 0;
std::int16_t iLevel = 0;
std::int16_t DrvDesc = -1;
std::int16_t iStatHandle = -1;
std::int16_t iNameHandle = -1;
char cMemFile[13] = {};
std::int16_t iIRQNumber = -1;
std::uint16_t uPortBase = 0;
std::int16_t iECRNumber = -1;
std::uint16_t iDeviceCode = 0;
std::int16_t bContinue = 0;
std::int16_t iFailedPasses = 0;

namespace {

constexpr int kNameMax = 19;     // FILE= names
constexpr int kDigitsMax = 20;   // digits of a number value
constexpr int kResultFlags = dos::CREAT | dos::TRUNC | dos::RDWR;

// The longest file name put behind cPath: a FILE= name.
constexpr std::size_t kLongestName = kNameMax;

bool bLineEnd(char c) { return c == '\n'; }

bool bKey(const char* text, std::size_t length, std::size_t pos, const char* key) {
    const std::size_t n = std::strlen(key);
    return pos + n <= length && std::memcmp(text + pos, key, n) == 0;
}

// From `pos` to the first decimal digit on the line; the position of the
// digit, or of the line end or the end of the text.
std::size_t uSkipToDigit(const char* text, std::size_t length, std::size_t pos) {
    while (pos < length && !bLineEnd(text[pos]) && !std::isdigit(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// A decimal value: up to 20 digits, stored as a 16-bit word would take it.
std::uint16_t uReadDecimal(const char* text, std::size_t length, std::size_t* pos) {
    std::size_t p = uSkipToDigit(text, length, *pos);
    std::uint16_t value = 0;
    for (int n = 0; n < kDigitsMax && p < length && std::isdigit(static_cast<unsigned char>(text[p])); ++n, ++p)
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[p] - '0'));
    *pos = p;
    return value;
}

int iHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ADDR=: from the first decimal digit, up to 20 letters and digits read
// as hexadecimal the way scanf's %x reads them: an optional 0x, then the
// digits up to the first one that is no hexadecimal digit.
std::uint16_t uReadHex(const char* text, std::size_t length, std::size_t* pos) {
    std::size_t p = uSkipToDigit(text, length, *pos);
    char value[kDigitsMax + 1] = {};
    for (int n = 0; n < kDigitsMax && p < length && std::isalnum(static_cast<unsigned char>(text[p])); ++n, ++p)
        value[n] = text[p];
    *pos = p;
    int i = 0;
    if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X') && iHexDigit(value[2]) >= 0) i = 2;
    std::uint16_t result = 0;
    for (; iHexDigit(value[i]) >= 0; ++i)
        result = static_cast<std::uint16_t>(result * 16u + static_cast<unsigned>(iHexDigit(value[i])));
    return result;
}

void vOpenExchange(const char* text, std::size_t length, std::size_t pos) {
    std::size_t end = pos;
    while (end < length && !bLineEnd(text[end]) && end - pos < static_cast<std::size_t>(kNameMax)) ++end;
    const std::string name = cPath + std::string(text + pos, end - pos);
    if (DrvDesc > 0) dos::close(DrvDesc);  // a later FILE= wins
    DrvDesc = static_cast<std::int16_t>(dos::open(name.c_str(), dos::CREAT | dos::RDWR));
    if (DrvDesc < 0) DrvDesc = -1;
}

}  // namespace

std::string cFileName(const char* name) { return cPath + name; }

std::int16_t bTakeCommandLine(int argc, char** argv) {
    if (argc == 4) {
        if (std::strlen(argv[3]) + kLongestName >= PATH_MAX) {
            std::fprintf(stderr,
                         "zentar: cannot start: the directory prefix of %zu characters leaves no room "
                         "for a file name within the path limit of %d\n",
                         std::strlen(argv[3]), PATH_MAX);
            return 0;
        }
        cPath = argv[3];
    }
    cJob = argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : ' ';
    if (cJob == '\0') cJob = ' ';
    return 1;
}

void vSetJob(const char* cDigit) {
    char digit = '0';
    if (cDigit && (cDigit[0] == '0' || cDigit[0] == '1' || cDigit[0] == '2')) digit = cDigit[0];
    switch (cJob) {
    case 'A':
        cTot = digit;
        iRecLen = 208;
        break;
    case 'C':
    case 'D':
        cJob = 'C';
        cTot = '0';
        iRecLen = 14;
        break;
    case 'T':
        cTot = ' ';
        break;
    case 'U':
        cTot = digit;
        iRecLen = digit == '0' ? 26 : 27;
        break;
    default:
        cJob = ' ';
        cTot = ' ';
        break;
    }
}

std::int16_t bOpenResultFiles() {
    iStatHandle = static_cast<std::int16_t>(dos::open(cFileName("status.dat").c_str(), kResultFlags));
    if (iStatHandle < 0) return 0;
    iErrorHandle = static_cast<std::int16_t>(dos::open(cFileName("error.dat").c_str(), kResultFlags));
    if (iErrorHandle < 0) return 0;
    iNameHandle = static_cast<std::int16_t>(dos::open(cFileName("name.dat").c_str(), kResultFlags));
    return iNameHandle >= 0;
}

void vScanConfig(const char* text, std::size_t length) {
    for (std::size_t pos = 0; pos < length; ++pos) {
        if (bKey(text, length, pos, "FILE=")) {
            pos += 5;
            vOpenExchange(text, length, pos);
        } else if (bKey(text, length, pos, "ECR=")) {
            iECRNumber = static_cast<std::int16_t>(uReadDecimal(text, length, &pos));
        } else if (bKey(text, length, pos, "IRQ=")) {
            iIRQNumber = static_cast<std::int16_t>(uReadDecimal(text, length, &pos));
        } else if (bKey(text, length, pos, "ADDR=")) {
            uPortBase = uReadHex(text, length, &pos);
        } else if (bKey(text, length, pos, "VECT=")) {
            pos += 5;
            const std::string value(text + pos, std::min<std::size_t>(length - pos, kDigitsMax + 1));
            iDeviceCode = uReadVect(value.c_str(), iDeviceCode);
            for (int n = 0; n < kDigitsMax && pos < length && std::isalnum(static_cast<unsigned char>(text[pos])); ++n)
                ++pos;
        } else if (bKey(text, length, pos, "DELAY=")) {
            iShortDelay = static_cast<std::int16_t>(uReadDecimal(text, length, &pos));
        } else if (bKey(text, length, pos, "REPEAT=")) {
            iRepeatMax = static_cast<std::int16_t>(uReadDecimal(text, length, &pos));
        }
    }
}

std::int16_t bSetDefaults() {
    const int handle = dos::open(cFileName("drv.ini").c_str(), dos::RDONLY);
    if (handle < 0) return 0;
    const long size = dos::filelength(handle);
    if (size < 0) {
        dos::close(handle);
        return 0;
    }
    std::vector<char> text(static_cast<std::size_t>(size) + 1);
    const int got = dos::read(handle, text.data(), static_cast<unsigned>(size));
    dos::close(handle);
    if (got < 0) return 0;
    std::size_t length = static_cast<std::size_t>(got);
    if (const void* star = std::memchr(text.data(), '*', length))
        length = static_cast<std::size_t>(static_cast<const char*>(star) - text.data());
    DrvDesc = -1;
    iIRQNumber = -1;
    iECRNumber = -1;
    bContinue = 1;
    vScanConfig(text.data(), length);
    vScanPortKey(text.data(), length);
    return 1;
}

std::int16_t bExchangeAllowed() { return iIRQNumber > 0 && DrvDesc > 0 && iECRNumber > 0; }

std::int16_t bDriverManager(char cTot, char cJob) {
    iError = 0;
    iECRError = 0;
    tTimer = dos::time();
    bTookRecord = 0;
    bWroteRecord = 0;
    const std::int16_t result = iTransfer(cTot, cJob);
    // The exchange file holds exactly what the register sent.
    if (bWroteRecord) dos::chsize(DrvDesc, dos::tell(DrvDesc));
    if (result == 0) return 1;
    if (bSetError()) return 1;
    // A read that failed after writing records ends the run: another pass
    // would write the register's list again behind them.
    if (bWroteRecord) return 1;
    // A register that keeps failing ends the run, unless the passes get
    // on through the exchange file.
    if (bTookRecord) iFailedPasses = 0;
    else if (++iFailedPasses > iRepeatMax) return 1;
    return 0;
}

std::int16_t bDoneTest() {
    switch (cJob) {
    case 'C': return dos::tell(DrvDesc) != 0 || !bContinue;
    case 'U': return dos::eof(DrvDesc) == 1 || !bContinue;
    default: return !bContinue;
    }
}

void vCloseAll() {
    if (DrvDesc > 0) dos::close(DrvDesc);
    DrvDesc = -1;
}

void vCloseFiles() {
    if (iStatHandle >= 0) dos::close(iStatHandle);
    if (iNameHandle >= 0) dos::close(iNameHandle);
    if (iErrorHandle >= 0) dos::close(iErrorHandle);
    vCloseAll();
    dos::close(1);
    iStatHandle = iNameHandle = iErrorHandle = -1;
}

void help() {
    static const char* const lines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " zentar.exe                test komunikacji"_cp,
        " zentar.exe U 0            odczyt danych PLU"_cp,
        " zentar.exe U 1            ładowanie PLU"_cp,
        " zentar.exe c 0            odczyt utargów"_cp,
        " zentar.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini (tylko to co dotyczy komunikacji z Entry-01:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " FISK= numer unikatowy kasy (opcjonalnie)"_cp,
    };
    for (const char* line : lines) dos::printf("%s\n", line);
}
