// conv_f: article records to "*WH0"/"*WH1" messages, takings items to records.
#include "conv_f.h"

#include <cstring>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "records.h"
#include "runframe.h"

namespace {

constexpr int kNameUsed = 20, kNameSent = 18;  // of the host's name field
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
    // A full read is used as it came, a line end inside it included; the
    // places a short record lacks are blanks.
    char cRec[kArtRead];
    std::memset(cRec, ' ', sizeof cRec);
    if (iReadArticle(iHandle, cRec) <= 0) return 0;
    // A zero byte would end the frame's text (and cut the line in
    // status.dat): it goes as a blank, like the places a short record lacks.
    for (char& c : cRec)
        if (c == 0) c = ' ';

    std::memcpy(cPLU, cRec + kArtCode, kArtCodeLen);
    cPLU[kArtCodeLen] = 0;
    std::memcpy(cOut, "*WH0", 4);
    std::memcpy(cOut + 31, "*WH1", 4);
    std::memcpy(cOut + 4, cRec + kArtCode, kArtCodeLen);
    vZeroToSpace(cOut + 4, kArtCodeLen);
    vStrConv(cRec + kArtName, kNameUsed);
    std::memcpy(cOut + 35, cRec + kArtName, kNameSent);
    std::memcpy(cOut + 17, cRec + kArtPriceField, kArtPriceFieldLen);
    vZeroToSpace(cOut + 17, kArtPriceFieldLen);
    static const char* const cVat[] = {"01", "02", "03", "04", "05", "06", "07", "08"};
    for (int i = 0; i < 8; ++i)
        if (std::memcmp(cRec + kArtVat, cVat[i], kArtVatLen) == 0) {
            cOut[54] = static_cast<char>('0' + i);
            break;
        }
    std::memcpy(cOut + 27, "0000", 4);
    cOut[53] = 'A';
    return 1;
}

std::int16_t bSameItem(const char* cSrc) {
    return std::memcmp(cSrc + kItemCode, cSrc + kSecondLine + kItemCode, kTakCodeLen) == 0;
}

std::int16_t bWrite(std::int16_t iHandle, const char* cSrc, std::int16_t iLen, char cLetter,
                    std::int16_t bLine) {
    if (bLine) {
        putnstr(cSrc, kResultLineLen);
        return bWriteLine(iHandle, cSrc, iLen);
    }
    if (cLetter != 'C' || !bSameItem(cSrc)) return 0;
    char cRec[kTakLen + 1];
    std::memset(cRec, kFill, kTakLen);
    cRec[kTakLen] = 0;
    std::memcpy(cRec + kTakCode, cSrc + kItemCode, kTakCodeLen);
    vSpaceToZero(cRec + kTakCode, kTakCodeLen);
    std::memcpy(cRec + kTakFirst, cSrc + kItemValue, kValueLen);
    vSpaceToZero(cRec + kTakFirst, kTakFieldLen);
    std::memcpy(cRec + kTakSecond, cSrc + kSecondLine + kItemValue, kValueLen);
    vSpaceToZero(cRec + kTakSecond, kTakFieldLen);
    cRec[kTakMark] = kMarkF;
    putnstr(cRec, kResultLineLen);
    return bWriteLine(iHandle, cRec, kTakLen);
}
