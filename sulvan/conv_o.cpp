/*
 * Translates between the program's files and the text records exchanged with the register. bRead()
 * takes the next record of a file and lays it out for a load, and bWrite() turns a received record
 * into a line of a result file. Both use vConvert() for names and, when cEpromVersion is '2', the
 * VAT tables. The job letter chooses the layout. Results also go out through globals: bDelPLU from
 * bRead(), iError and iECRError from bWrite().
 */
#include "conv_o.h"

#include <cstring>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "link.h"
#include "records.h"
#include "runframe.h"

namespace {

// Letters whose register code differs from their byte. A byte that is not listed goes as its own
// two hexadecimal digits.
struct Letter {
    unsigned char byte;  // code page 852
    const char* code;    // register letter code
};

constexpr Letter kLetters[] = {
    {0xA5, "C0"}, {0x86, "C1"}, {0xA9, "C2"}, {0x88, "C3"}, {0xE4, "C4"}, {0xA2, "C5"},
    {0x98, "C6"}, {0xAB, "C7"}, {0xA4, "C8"}, {0x8F, "C9"}, {0xA8, "CA"}, {0x9D, "CB"},
    {0xE3, "CC"}, {0xE0, "CD"}, {0x97, "CE"}, {0x8D, "CF"}, {0xBD, "8E"}, {0xBE, "96"},
};

constexpr int kFlagsLen = 78;
constexpr int kNameChars = 12;
constexpr int kLoadRecordLen = 62;  // an article as a load sends it

int iHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c & 0x0F;  // not a digit: some value, never a fault
}

// Next line of the flags file: its first 78 characters.
std::int16_t bReadFlags(std::int16_t iFile, char* cRecord) {
    int n = 0;
    bool bAny = false;
    for (;;) {
        const long lBefore = dos::tell(iFile);
        char c = 0;
        const int iGot = dos::read(iFile, &c, 1);
        if (iGot < 0) break;
        if (iGot == 0) {
            if (dos::tell(iFile) == lBefore) break;  // end of the data
            continue;                                 // a CR was dropped
        }
        bAny = true;
        if (c == '\n') break;
        // Characters past the 78th are read and dropped, so the next call begins at the next line.
        if (n < kFlagsLen) cRecord[n++] = c;
    }
    return bAny ? 1 : 0;
}

}  // namespace

// Looks at two characters and writes two, without a closing zero. For a code outside the table it
// returns false and leaves cOut alone.
bool bVatToRegister(const char* cCode, char* cOut) {
    static const char* const kTable[][2] = {
        {"00", "00"}, {"01", "08"}, {"02", "04"}, {"03", "02"}, {"04", "01"}};
    for (const auto& row : kTable)
        if (std::strncmp(cCode, row[0], 2) == 0) {
            std::memcpy(cOut, row[1], 2);
            return true;
        }
    return false;
}

void vVatFromRegister(const char* cCode, char* cOut) {
    static const char* const kTable[][2] = {{"01", "04"}, {"02", "03"}, {"04", "02"}, {"08", "01"}};
    // An unlisted code, "00" among them, stays as it is. The loop compares cCode and not cOut, so
    // "01" becomes "04" and is not turned again into "02".
    std::memcpy(cOut, cCode, 2);
    for (const auto& row : kTable)
        if (std::strncmp(cCode, row[0], 2) == 0) std::memcpy(cOut, row[1], 2);
}

// Encodes cName into cText or decodes the other way, iCount characters against 2 * iCount. Neither
// side gets a closing zero.
void vConvert(char* cName, char* cText, std::int16_t bEncode, std::int16_t iCount) {
    if (iCount <= 0) return;
    if (bEncode) {
        std::memset(cText, 0, 2 * iCount);
        bool bEnd = false;
        for (int i = 0; i < iCount; ++i) {
            char* cPair = cText + 2 * i;
            const auto b = static_cast<unsigned char>(cName[i]);
            // A zero byte ends the name, and blanks follow whatever stands behind it: 'A', 'b', 0,
            // 'x' gives "41622020".
            if (b == 0) bEnd = true;
            if (bEnd) {
                std::memcpy(cPair, "20", 2);
                continue;
            }
            const char* cCode = nullptr;
            for (const auto& l : kLetters)
                if (l.byte == b) cCode = l.code;
            if (cCode) {
                std::memcpy(cPair, cCode, 2);
            } else {
                static const char kHex[] = "0123456789abcdef";
                cPair[0] = kHex[b >> 4];
                cPair[1] = kHex[b & 0x0F];
            }
        }
        return;
    }
    std::memset(cName, 0, iCount);
    for (int i = 0; i < iCount; ++i) {
        const char* cPair = cText + 2 * i;
        // A pair with a zero in it ends the text; the remaining places of cName keep the zeros set
        // above.
        if (cPair[0] == 0 || cPair[1] == 0) break;
        int iByte = -1;
        // The table goes first and its match is case-sensitive: "C0" gives 0xA5, while "c0" falls
        // through to the digits and gives 0xC0.
        for (const auto& l : kLetters)
            if (cPair[0] == l.code[0] && cPair[1] == l.code[1]) iByte = l.byte;
        if (iByte < 0) iByte = iHexDigit(cPair[0]) << 4 | iHexDigit(cPair[1]);
        cName[i] = static_cast<char>(iByte);
    }
}

std::int16_t bRead(std::int16_t iFile, char* cRecord, std::int16_t iLength, char cJobChar) {
    if (cJobChar == 'A') {
        (void)iLength;  // one record a line, whatever its length
        return bReadFlags(iFile, cRecord);
    }
    if (cJobChar != 'U') return 0;
    for (;;) {
        char cLine[kArtRead + 1];
        // Blanked for each article, so nothing of a skipped one is left in the line.
        std::memset(cLine, ' ', sizeof cLine);
        if (iReadArticle(iFile, cLine) <= 0) return 0;
        char cVat[kArtVatLen];
        if (cEpromVersion == '2') {
            if (!bVatToRegister(cLine + kArtVat, cVat)) {
                char cMsg[64];
                std::strcpy(cMsg, "Niedozwolona stawka VAT towaru "_cp);
                const std::size_t uAt = std::strlen(cMsg);
                // The code may fill its field without a closing zero, so its length is bounded by
                // the field.
                const std::size_t uCode = strnlen(cLine + kArtCode, kArtCodeLen);
                std::memcpy(cMsg + uAt, cLine + kArtCode, uCode);
                cMsg[uAt + uCode] = 0;
                putstr(cMsg, 1);
                continue;  // not sent; the load goes on
            }
        } else {
            std::memcpy(cVat, cLine + kArtVat, kArtVatLen);
        }
        // Set anew for each article sent, so it tells the mark of the last one.
        bDelPLU = cLine[kArtMark] == kMarkT ? 1 : 0;
        cRecord[0] = bDelPLU ? '2' : '0';
        std::memcpy(cRecord + 1, cLine + kArtCode, kArtCodeLen);
        // Twelve characters become 24, places 14 to 37. "01" stands at 38, the price at 40, "00"
        // at 48, the VAT code at 50 and ten zeros from 52, which ends the record at 62.
        vConvert(cLine + kArtName, cRecord + 14, 1, kNameChars);
        std::memcpy(cRecord + 38, "01", 2);
        std::memcpy(cRecord + 40, cLine + kArtPrice8, kArtPrice8Len);
        std::memcpy(cRecord + 48, "00", 2);
        std::memcpy(cRecord + 50, cVat, kArtVatLen);
        std::memcpy(cRecord + 52, "0000000000", 10);
        // A zero byte would end the frame's text (and cut the record there):
        // it goes as a blank, as the name's places after one do.
        for (int i = 0; i < kLoadRecordLen; ++i)
            if (cRecord[i] == 0) cRecord[i] = ' ';
        return 1;
    }
}

std::int16_t bWrite(std::int16_t iFile, const char* cText, std::int16_t iLength, char cJobChar,
                    std::int16_t bPlain) {
    if (bPlain) {
        const int n = iLength < 0 ? 0 : iLength;
        const std::int16_t bOk = bWriteLine(iFile, cText, n);
        putnstr(cText, kResultLineLen);
        return bOk;
    }
    char cImage[256];
    std::memset(cImage, kFill, sizeof cImage);
    switch (cJobChar) {
    case 'U': {
        std::memcpy(cImage + kArtCode, cText + 1, kArtCodeLen);
        std::memset(cImage + kArtName, ' ', kArtNameLen);
        char cName[kNameChars];
        // vConvert() serves both directions and so takes non-const text; when decoding it only
        // reads it.
        vConvert(cName, const_cast<char*>(cText + 14), 0, kNameChars);
        std::memcpy(cImage + kArtName, cName, kNameChars);
        std::memset(cImage + kArtPriceField, '0', kArtPriceFieldLen);
        std::memcpy(cImage + kArtPrice8, cText + 40, kArtPrice8Len);
        // The mark is the same for every article read back, whatever the record's first character
        // is.
        cImage[kArtMark] = kMarkF;
        if (cEpromVersion == '2')
            vVatFromRegister(cText + 50, cImage + kArtVat);
        else
            std::memcpy(cImage + kArtVat, cText + 50, kArtVatLen);
        putnstr(cImage, kResultLineLen);
        return bWriteLine(iFile, cImage, kArtLen);
    }
    case 'c':
    case 'd':
        // "00", the seven places of the first figure, "0"; "0" and the nine
        // of the second
        std::memcpy(cImage + kTakCode, cText, kTakCodeLen);
        std::memset(cImage + kTakFirst, '0', kTakFieldLen);
        // The zeros set before stay around the figure: "0012345" gives "0000123450".
        std::memcpy(cImage + kTakFirst + 2, cText + 14, 7);
        std::memset(cImage + kTakSecond, '0', kTakFieldLen);
        std::memcpy(cImage + kTakSecond + 1, cText + 22, 9);
        cImage[kTakMark] = cText[13] == 'F' ? kMarkT : kMarkF;
        putnstr(cImage, kResultLineLen);
        return bWriteLine(iFile, cImage, kTakLen);
    case 'A':
        return bWriteLine(iFile, cText, iLength < 0 ? 0 : iLength);
    case 'Z':
        if (std::strncmp(cText, "0001", 4) == 0) {
            char cName[121];
            vConvert(cName, const_cast<char*>(cText + 4), 0, 120);
            // Place 48 of the name is place 4 + 2 * 48 = 100 of the text. A mismatch is reported
            // only through iError and iECRError: the result is still 1, so the caller must look at
            // them.
            if (std::memcmp(cName + 48, cFisk, 11) != 0) {
                iError = kErrRegister;
                iECRError = kEcrUniqueNumber;
            }
        }
        return 1;
    default:
        return 0;
    }
}
