// conv_f: article records to "*WH0"/"*WH1" messages, takings items to records.
#include "conv_f.h"

#include <cstring>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"

namespace {

constexpr int kCode = 0, kCodeLen = 13;
constexpr int kPrice = 21, kPriceLen = 10;
constexpr int kName = 32, kNameLen = 20, kNameSent = 18;
constexpr int kVat = 66;
constexpr int kItemCode = 18, kItemValue = 32, kValueLen = 10;
constexpr int kSecondLine = 42;

struct Replacement {
    const char* cLetters;  // capital and small, code page 852
    char cBy;
};

const Replacement kPolish[] = {
    {"Ąą"_cp, 'n'}, {"Ćć"_cp, 'o'}, {"Ęę"_cp, 'r'}, {"Łł"_cp, 's'}, {"Ńń"_cp, 'u'},
    {"Óó"_cp, 'v'}, {"Śś"_cp, 'y'}, {"Źź"_cp, 'Z'}, {"Żż"_cp, '}'},
};

}  // namespace

void vSpaceToZero(char* cText, int iCount) {
    for (int i = 0; i < iCount && cText[i] == ' '; ++i) cText[i] = '0';
}

void vZeroToSpace(char* cText, int iCount) {
    for (int i = 0; i < iCount && cText[i] == '0'; ++i) cText[i] = ' ';
}

void vStrConv(char* cText, int iCount) {
    for (int i = 0; i < iCount; ++i) {
        char& c = cText[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            continue;
        }
        for (const Replacement& r : kPolish)
            if (c == r.cLetters[0] || c == r.cLetters[1]) {
                c = r.cBy;
                break;
            }
    }
}

std::int16_t bRead(std::int16_t iHandle, char* cOut, std::int16_t, char cLetter) {
    if (cLetter != 'U') return 0;
    char cRec[kArticleRecord];
    std::memset(cRec, ' ', sizeof cRec);
    const int n = dos::read(iHandle, cRec, kArticleRecord);
    if (n <= 0) return 0;
    // Records are fixed reads: a full read is used as it came, a line end
    // inside it included. Only a short final record ends at its line end,
    // with blanks after its text.
    int iText = n;
    if (n < kArticleRecord - 1 && dos::eof(iHandle) == 1) {
        if (const void* pEnd = std::memchr(cRec, '\n', static_cast<std::size_t>(n)))
            iText = static_cast<int>(static_cast<const char*>(pEnd) - cRec);
        if (iText == 0) return 0;  // an empty last line
    }
    std::memset(cRec + iText, ' ', sizeof cRec - iText);

    std::memcpy(cPLU, cRec + kCode, kCodeLen);
    cPLU[kCodeLen] = 0;
    std::memcpy(cOut, "*WH0", 4);
    std::memcpy(cOut + 31, "*WH1", 4);
    std::memcpy(cOut + 4, cRec + kCode, kCodeLen);
    vZeroToSpace(cOut + 4, kCodeLen);
    vStrConv(cRec + kName, kNameLen);
    std::memcpy(cOut + 35, cRec + kName, kNameSent);
    std::memcpy(cOut + 17, cRec + kPrice, kPriceLen);
    vZeroToSpace(cOut + 17, kPriceLen);
    static const char* const cVat[] = {"01", "02", "03", "04", "05", "06", "07", "08"};
    for (int i = 0; i < 8; ++i)
        if (std::memcmp(cRec + kVat, cVat[i], 2) == 0) {
            cOut[54] = static_cast<char>('0' + i);
            break;
        }
    std::memcpy(cOut + 27, "0000", 4);
    cOut[53] = 'A';
    return 1;
}

std::int16_t bSameItem(const char* cSrc) {
    return std::memcmp(cSrc + kItemCode, cSrc + kSecondLine + kItemCode, kCodeLen) == 0;
}

std::int16_t bWrite(std::int16_t iHandle, const char* cSrc, std::int16_t iLen, char cLetter,
                    std::int16_t bLine) {
    if (bLine) {
        putnstr(cSrc, 13);
        return bWriteLine(iHandle, cSrc, iLen);
    }
    if (cLetter != 'C' || !bSameItem(cSrc)) return 0;
    char cRec[kTakingsLen + 1];
    std::memset(cRec, '.', kTakingsLen);
    cRec[kTakingsLen] = 0;
    std::memcpy(cRec, cSrc + kItemCode, kCodeLen);
    vSpaceToZero(cRec, kCodeLen);
    std::memcpy(cRec + 14, cSrc + kItemValue, kValueLen);
    vSpaceToZero(cRec + 14, kValueLen);
    std::memcpy(cRec + 25, cSrc + kSecondLine + kItemValue, kValueLen);
    vSpaceToZero(cRec + 25, kValueLen);
    cRec[36] = 'F';
    putnstr(cRec, 13);
    return bWriteLine(iHandle, cRec, kTakingsLen);
}
