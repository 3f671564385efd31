// trevok record conversion.
#include "conv_s.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "records.h"
#include "runframe.h"

namespace {

constexpr int kARecord = 80;     // job 'A' exchange line
constexpr int kRecArea = 256;
constexpr int kNameSent = 15;    // name places sent; the 16th goes as a blank

struct Letter {
    unsigned char cByte;
    char cCode[3];
};
constexpr Letter cLetters[] = {
    {0xA4, "C4"}, {0x8F, "C5"}, {0xE0, "C6"}, {0xA8, "C7"}, {0xBD, "C8"}, {0x8D, "C9"},
    {0x9D, "CA"}, {0x97, "CB"}, {0xE3, "CC"}, {0xA5, "CD"}, {0x86, "CE"}, {0xA2, "CF"},
    {0xA9, "D0"}, {0xBE, "D1"}, {0xAB, "D2"}, {0x88, "D3"}, {0x98, "D4"}, {0xE4, "D5"},
};

int iNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

bool bHasPrefix(const char* cText) {
    const std::size_t uLen = std::strlen(cWBarPref);
    return uLen > 0 && std::strncmp(cText, cWBarPref, uLen) == 0;
}

// Reads one 'U' record; the places a short record lacks are blanks.
int iReadURecord(std::int16_t iHandle, char* cRecord) {
    std::memset(cRecord, 0, kRecArea);
    const int iGot = iReadArticle(iHandle, cRecord);
    if (iGot <= 0) return 0;
    for (int i = 0; i < kArtLen; ++i)
        if (cRecord[i] == 0) cRecord[i] = ' ';
    return iGot;
}

// Decodes a register name into 16 positions without leaving zero bytes in
// the text file: positions a short name does not reach keep their blank.
void vDecodeInto(char* cDest, const char* cHex) {
    char cName[17];
    char cHexCopy[33];
    std::memcpy(cHexCopy, cHex, 32);
    cHexCopy[32] = 0;
    vConvert(cName, cHexCopy, 0);
    for (int i = 0; i < 16; ++i)
        if (cName[i]) cDest[i] = cName[i];
}

}  // namespace

long lArticleNumber(const char* cRecord) {
    char cDigits[10];
    std::memcpy(cDigits, cRecord + kArtCode, 9);
    cDigits[9] = 0;
    return std::strtol(cDigits, nullptr, 10);
}

char cCodeKind(const char* cCode) {
    if (std::strncmp(cCode, "00000000", 8) == 0) return '1';
    if (std::strncmp(cCode, "0000000", 7) == 0) return '5';
    if (std::strncmp(cCode, "00000", 5) == 0) return '1';
    if (cCode[0] == '0') return '4';
    return '0';
}

void vConvert(char* cName, char* cHex, std::int16_t iDirection) {
    if (iDirection == 1) {
        std::memset(cHex, 0, 32);
        for (int i = 0; i < iNameLen && i < 16 && cName[i]; ++i) {
            const auto c = static_cast<unsigned char>(cName[i]);
            const char* cCode = nullptr;
            for (const Letter& l : cLetters)
                if (l.cByte == c) cCode = l.cCode;
            if (cCode) {
                cHex[2 * i] = cCode[0];
                cHex[2 * i + 1] = cCode[1];
            } else {
                char cTwo[3];
                std::snprintf(cTwo, sizeof cTwo, "%02X", c);
                cHex[2 * i] = cTwo[0];
                cHex[2 * i + 1] = cTwo[1];
            }
        }
    } else {
        std::memset(cName, 0, 16);
        for (int i = 0; i < iNameLen && i < 16 && cHex[2 * i] && cHex[2 * i + 1]; ++i) {
            const char* cPair = cHex + 2 * i;
            int iByte = -1;
            for (const Letter& l : cLetters)
                if (l.cCode[0] == cPair[0] && l.cCode[1] == cPair[1]) iByte = l.cByte;
            if (iByte < 0) iByte = iNibble(cPair[0]) * 16 + iNibble(cPair[1]);
            cName[i] = static_cast<char>(iByte);
        }
    }
}

std::int16_t bRead(std::int16_t iHandle, char* cRecord, std::int16_t iLength, char cJobLetter) {
    char cIn[kRecArea];
    if (cJobLetter == 'A') {
        std::memset(cIn, 0, sizeof cIn);
        const int iWant = iLength + 2 < kRecArea ? iLength + 2 : kRecArea - 1;
        const int iGot = dos::read(iHandle, cIn, static_cast<unsigned>(iWant));
        if (iGot <= 0) return 0;
        const std::size_t uTaken = strnlen(cIn, kARecord);
        std::memcpy(cRecord, cIn, uTaken);
        std::memset(cRecord + uTaken, 0, kARecord - uTaken);
        return 1;
    }
    if (cJobLetter != 'U') return 0;
    for (;;) {
        if (!iReadURecord(iHandle, cIn)) return 0;
        const bool bPLU = lArticleNumber(cIn) == 0;
        if (bPLU == (iArticleMode == 0)) break;
    }
    // the name ends with a blank at its 16th place
    std::memset(cIn + kArtName + kNameSent, ' ', kArtNameLen - kNameSent);
    if (iArticleMode == 0) {
        std::memcpy(cRecord, cIn + kArtPluNumber, kArtPluNumberLen);
        std::memcpy(cRecord + 6, cIn + kArtVat, kArtVatLen);
        std::memcpy(cRecord + 8, "00000103000000", 14);
        std::memcpy(cRecord + 22, cIn + kArtPrice8, kArtPrice8Len);
        vConvert(cIn + kArtName, cRecord + 30, 1);
    } else {
        cRecord[0] = cCodeKind(cIn + kArtCode);
        std::memcpy(cRecord + 1, cIn + kArtCode, kArtCodeLen);
        std::memcpy(cRecord + 14, cIn + kArtVat, kArtVatLen);
        std::memcpy(cRecord + 16, "000001010000", 12);
        std::memcpy(cRecord + 28, cIn + kArtPrice8, kArtPrice8Len);
        vConvert(cIn + kArtName, cRecord + 36, 1);
    }
    return 1;
}

std::int16_t bWrite(std::int16_t iHandle, const char* cText, std::int16_t iLength, char cJobLetter,
                    std::int16_t iForm) {
    char cOut[kRecArea];
    if (iForm != 0) {
        const int iLen = iLength < kRecArea - 1 ? iLength : kRecArea - 1;
        std::memset(cOut, 0, sizeof cOut);
        std::memcpy(cOut, cText, static_cast<std::size_t>(iLen));
        if (bHasPrefix(cOut) && cWBarPref[0] != '0') return 1;
        putnstr(cOut, kResultLineLen);
        return bWriteLine(iHandle, cOut, iLen);
    }
    const bool bEAN = iArticleMode == 1;
    if (cJobLetter == 'U') {
        std::memset(cOut, kFill, kArtLen);
        cOut[kArtLen] = 0;
        cOut[kArtMark] = kMarkF;
        if (bEAN) {
            if (bHasPrefix(cText + 1)) return 1;
            std::memcpy(cOut + kArtCode, cText + 1, kArtCodeLen);
        } else {
            std::memcpy(cOut + kArtCode, "0000000", kArtPluNumber);
            std::memcpy(cOut + kArtPluNumber, cText, kArtPluNumberLen);
        }
        std::memset(cOut + kArtName, ' ', kArtNameLen);
        vDecodeInto(cOut + kArtName, cText + (bEAN ? 36 : 30));
        std::memcpy(cOut + kArtPriceField, "00", kArtPrice8 - kArtPriceField);
        std::memcpy(cOut + kArtPrice8, cText + (bEAN ? 28 : 22), kArtPrice8Len);
        std::memcpy(cOut + kArtVat, cText + (bEAN ? 14 : 6), kArtVatLen);
        putnstr(cOut, kResultLineLen);
        return bWriteRecord(iHandle, cOut, kArtLen);
    }
    if (cJobLetter == 'C') {
        std::memset(cOut, kFill, kTakLen);
        cOut[kTakLen] = 0;
        if (bEAN) {
            if (bHasPrefix(cText + 1)) return 1;
            std::memcpy(cOut + kTakCode, cText + 1, kTakCodeLen);
        } else {
            std::memcpy(cOut + kTakCode, "0000000", 7);
            std::memcpy(cOut + kTakCode + 7, cText, 6);
        }
        const char* cFields = cText + (bEAN ? 15 : 7);  // ten characters, flag, seven
        // the seven-character field closes the first figure, after "000"
        std::memcpy(cOut + kTakFirst, "000", kTakFieldLen - 7);
        std::memcpy(cOut + kTakFirst + kTakFieldLen - 7, cFields + 11, 7);
        std::memcpy(cOut + kTakSecond, cFields, kTakFieldLen);
        cOut[kTakMark] = cFields[10] == 'D' ? kMarkT : kMarkF;
        putnstr(cOut, kResultLineLen);
        return bWriteRecord(iHandle, cOut, kTakLen);
    }
    if (cJobLetter == 'A') {
        return bWriteRecord(iHandle, cText, iLength);
    }
    return 0;
}

std::int16_t vSetEndPos() {
    char cIn[kRecArea];
    std::int16_t bMarked = 0;
    // The weighted codes the file already holds (from an earlier load): a
    // copy is appended only for a code not among them.
    std::unordered_set<std::string> sHeld;
    // Where the copies go: right after the last whole line, over the empty
    // lines that may follow it. A last line that is short or has no line end
    // is first written out whole (its missing places as the blanks it is
    // read with), or the copies after it would be read out of step. Only a
    // file already out of step gets its copies at its very end.
    long lInStep = 0;      // after the last whole line read in step
    long lLastStart = -1;  // where a last line that is not whole starts
    char cLast[kRecArea];
    dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
    for (;;) {
        const long lStart = dos::tell(DrvDesc);
        const int iGot = iReadURecord(DrvDesc, cIn);
        if (!iGot) break;
        if (lArticleNumber(cIn) != 0 && bHasPrefix(cIn)) sHeld.emplace(cIn, kArtCodeLen);
        if (lStart != lInStep || lLastStart >= 0) {
            lLastStart = -2;  // out of step
        } else if (iGot == kArtRead - 1 && cIn[kArtLen] == '\n') {
            lInStep = dos::tell(DrvDesc);
        } else {
            lLastStart = lStart;
            std::memcpy(cLast, cIn, kArtLen);
        }
    }
    long lAppendAt = lLastStart >= 0 ? lLastStart : lInStep;

    dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
    while (iReadURecord(DrvDesc, cIn)) {
        if (lArticleNumber(cIn) != 0) {
            ++iEANCount;
        } else {
            ++iPLUCount;
            if (cIn[kArtWeighted] == kArtWeightedChar) {
                char cCopy[kRecArea];
                std::memcpy(cCopy, cIn, kArtLen);
                cCopy[kArtLen] = 0;
                // prefix, the last five places of the code, zeros to 13 characters
                char cCode[32];
                std::snprintf(cCode, sizeof cCode, "%s%.5s0000000", cWBarPref,
                              cIn + kArtCode + kArtCodeLen - 5);
                std::memcpy(cCopy + kArtCode, cCode, kArtCodeLen);
                // A code that would read as a PLU record is never appended:
                // it would be copied again and again.
                if (lArticleNumber(cCopy) != 0 && !sHeld.count(std::string(cCopy, kArtCodeLen))) {
                    long lPos = dos::tell(DrvDesc);
                    std::int16_t bWritten = 1;
                    if (lLastStart == -2) {
                        dos::lseek(DrvDesc, 0, dos::SEEK_FROM_END);
                    } else {
                        dos::lseek(DrvDesc, lAppendAt, dos::SEEK_FROM_START);
                        if (lLastStart >= 0) {
                            bWritten = bWriteLine(DrvDesc, cLast, kArtLen);
                            // the line just read was that last one: go on after it
                            if (lPos > lLastStart) lPos = dos::tell(DrvDesc);
                        }
                        lLastStart = -1;
                    }
                    if (bWritten) bWritten = bWriteLine(DrvDesc, cCopy, kArtLen);
                    lAppendAt = dos::tell(DrvDesc);
                    dos::lseek(DrvDesc, lPos, dos::SEEK_FROM_START);
                    if (!bWritten) break;  // the error line is written; no job follows
                }
            }
        }
        if (cIn[kArtMark] == kMarkT) bMarked = 1;
    }
    dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
    return bMarked;
}
