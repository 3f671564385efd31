// drv.ini: the text, the key scan and the value readers (see ini.h).
#include "ini.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "dos.h"
#include "run_common.h"

namespace {

// Loads drv.ini into memory up to its first "*", looks for key names in the text and hands the
// place after each name to that key's reader. The readers are bounded by the text length and do
// not cross a line end, so an empty value cannot take the next line's. bReadIni must run before
// vScanIni, which calls the readers through the key table. FILE= differs from the other values in
// that its reader opens the file at once.
constexpr std::size_t kMaxDigits = 20;
// 32767, the largest count a signed 16-bit result can hold.
constexpr unsigned kReadPiece = 0x7FFF;

bool bLineEnd(char c) { return c == '\n'; }
bool bDigit(char c) { return c >= '0' && c <= '9'; }
// The cast is needed because isalnum is undefined for negative char values.
bool bAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The terminator also gives -1, which is what ends the conversion loop in uReadHex.
int iHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::int16_t bReadIni(std::vector<char>& cText, std::size_t& uLength) {
    uLength = 0;
    const int iHandle = dos::open(cFileName("drv.ini").c_str(), dos::RDONLY | dos::TEXT);
    if (iHandle < 0) return 0;
    const long lLength = dos::filelength(iHandle);
    try {
        // A failed length query joins the path of failed memory, so both close the file and return
        // 0.
        if (lLength < 0) throw std::bad_alloc();
        // The extra byte leaves room for the terminator even when every byte of the file is kept.
        cText.assign(static_cast<std::size_t>(lLength) + 1, 0);
    } catch (const std::bad_alloc&) {
        dos::close(iHandle);
        return 0;
    }
    // Read in pieces of any size; text mode hands back fewer bytes than asked.
    std::size_t uGot = 0;
    while (uGot < static_cast<std::size_t>(lLength)) {
        const std::size_t uLeft = static_cast<std::size_t>(lLength) - uGot;
        const unsigned uWant = uLeft < kReadPiece ? static_cast<unsigned>(uLeft) : kReadPiece;
        const int iGot = dos::read(iHandle, cText.data() + uGot, uWant);
        if (iGot < 0) {
            dos::close(iHandle);
            return 0;
        }
        // A count of 0 ends the loop only together with end of file.
        if (iGot == 0 && dos::eof(iHandle) != 0) break;
        uGot += static_cast<std::size_t>(iGot);
    }
    dos::close(iHandle);
    const void* pStar = std::memchr(cText.data(), '*', uGot);
    // For a text of "ECR=01*note" the length becomes 6 and the rest is never scanned.
    uLength = pStar != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pStar) - cText.data()) : uGot;
    cText[uLength] = 0;
    return 1;
}

// Names match in exact case and anywhere in the text, even inside a longer word or another key's
// value. When a key occurs again, its reader is simply called again.
void vScanIni(const char* t, std::size_t n, const IniKey* pKeys, std::size_t uKeys, IniStep iStep) {
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t k = 0; k < uKeys && p < n; ++k) {
            const std::size_t uKey = std::strlen(pKeys[k].cName);
            // Since p is below n here, n - p cannot wrap, and the length test keeps memcmp inside
            // the text.
            if (uKey > n - p || std::memcmp(t + p, pKeys[k].cName, uKey) != 0) continue;
            const std::size_t uEnd = pKeys[k].pRead(t, n, p + uKey);
            if (iStep == kStepEveryPosition) break;
            // In the other modes the scan jumps behind the value. kStepAfterFirstKey then leaves
            // the table, and the outer loop skips one more character; otherwise the remaining keys
            // are tried from the new place.
            p = uEnd;
            if (iStep == kStepAfterFirstKey) break;
        }
    }
}

// Stops at a line end or at n when no digit comes first; the callers then read an empty value.
std::size_t uSkipToDigit(const char* t, std::size_t n, std::size_t p) {
    while (p < n && !bLineEnd(t[p]) && !bDigit(t[p])) ++p;
    return p;
}

// Skips text before the number, so "COM4" gives 4, and no digits give 0. The value wraps at 16
// bits: 40000 returns -25536 and 65537 returns 1.
std::int16_t iReadDecimal(const char* t, std::size_t n, std::size_t p, std::size_t* pEnd) {
    p = uSkipToDigit(t, n, p);
    std::uint16_t uValue = 0;
    for (std::size_t k = 0; k < kMaxDigits && p < n && bDigit(t[p]); ++k, ++p)
        uValue = static_cast<std::uint16_t>(uValue * 10u + static_cast<unsigned>(t[p] - '0'));
    if (pEnd != nullptr) *pEnd = p;
    return static_cast<std::int16_t>(uValue);
}

// Digits that do not fit in cOut are still passed over, up to 20, so pEnd lies behind them and the
// stored text stays terminated.
void vReadDigits(const char* t, std::size_t n, std::size_t p, char* cOut, std::size_t uSize, std::size_t* pEnd) {
    p = uSkipToDigit(t, n, p);
    std::size_t uOut = 0;
    for (std::size_t k = 0; k < kMaxDigits && p < n && bDigit(t[p]); ++k, ++p)
        if (uOut + 1 < uSize) cOut[uOut++] = t[p];
    if (uSize > 0) cOut[uOut] = 0;
    if (pEnd != nullptr) *pEnd = p;
}

// The value has to start with a decimal digit, because letters before it are skipped: 3F8 gives
// 1016, but F8 gives 8. Only the low 16 bits are kept.
std::uint16_t uReadHex(const char* t, std::size_t n, std::size_t p, std::int16_t* bFound, std::size_t* pEnd) {
    p = uSkipToDigit(t, n, p);
    if (bFound != nullptr) *bFound = p < n && bDigit(t[p]) ? 1 : 0;
    char cValue[kMaxDigits + 1] = {};
    for (std::size_t k = 0; k < kMaxDigits && p < n && bAlnum(t[p]); ++k, ++p) cValue[k] = t[p];
    if (pEnd != nullptr) *pEnd = p;
    int i = 0;
    // The prefix is skipped only when a hex digit follows it; otherwise conversion stops at the x
    // and gives 0.
    if (cValue[0] == '0' && (cValue[1] == 'x' || cValue[1] == 'X') && iHexDigit(cValue[2]) >= 0) i = 2;
    std::uint16_t uValue = 0;
    for (; iHexDigit(cValue[i]) >= 0; ++i)
        uValue = static_cast<std::uint16_t>(uValue * 16u + static_cast<unsigned>(iHexDigit(cValue[i])));
    return uValue;
}

// Nothing is skipped, so a blank right after the key gives an empty word. cOut must hold 21
// characters.
std::size_t uReadWord(const char* t, std::size_t n, std::size_t p, char* cOut) {
    std::size_t k = 0;
    for (; k < kMaxDigits && p < n && bAlnum(t[p]); ++k, ++p) cOut[k] = t[p];
    cOut[k] = 0;
    return p;
}

// cOut needs uMax + 1 characters, as the terminator comes on top of the limit.
std::size_t uReadRest(const char* t, std::size_t n, std::size_t p, char* cOut, std::size_t uMax) {
    std::size_t k = 0;
    while (p < n && !bLineEnd(t[p]) && k < uMax) cOut[k++] = t[p++];
    cOut[k] = 0;
    return k;
}

std::size_t uRestLength(const char* t, std::size_t n, std::size_t p) {
    std::size_t k = 0;
    while (p + k < n && !bLineEnd(t[p + k])) ++k;
    return k;
}

std::int16_t iOpenExchange(const char* t, std::size_t n, std::size_t p, std::int16_t iOld) {
    if (iOld >= 0) dos::close(iOld);  // a later FILE= wins
    const std::size_t uLength = uRestLength(t, n, p);
    // An empty FILE= also cancels an earlier one, whose handle is already closed.
    if (uLength == 0) {
        vNoteExchangeFile("", "");
        return -1;
    }
    const std::string sPath = std::string(cPath) + std::string(t + p, uLength);
    if (!bFitsPath(uLength)) {
        vNoteExchangeFile(sPath.substr(0, 64) + "...", "the name passes the system's path limit");
        return -1;
    }
    // Creates a missing file but does not truncate an existing one, whose records a load has to
    // send.
    const int iHandle = dos::open(sPath.c_str(), dos::RDWR | dos::CREAT | dos::TEXT,
                                  dos::PERM_READ | dos::PERM_WRITE);
    vNoteExchangeFile(sPath, iHandle >= 0 ? "" : dos::last_error());
    return iHandle >= 0 ? static_cast<std::int16_t>(iHandle) : -1;
}
