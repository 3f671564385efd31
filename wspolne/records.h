#pragma once
// The host application's exchange-file records, the same for every driver:
// fixed positions counted from 0, each record one text line ending in CR LF.
// Which fields a driver reads and writes is its conversion module's matter;
// where they sit is said here once.
#include <cstring>

#include "dos.h"

// Article record: 68 characters.
constexpr int kArtCode = 0;          // article code
constexpr int kArtCodeLen = 13;
constexpr int kArtPluNumber = 7;     // a PLU number: the last six places of the code
constexpr int kArtPluNumberLen = 6;
constexpr int kArtWeighted = 14;     // 'W': a weighted article
constexpr int kArtPriceField = 21;   // price field, ten places
constexpr int kArtPriceFieldLen = 10;
constexpr int kArtPrice8 = 23;       // its last eight places
constexpr int kArtPrice8Len = 8;
constexpr int kArtName = 32;         // name, thirty places
constexpr int kArtNameLen = 30;
constexpr int kArtMark = 63;         // the 'T' mark
constexpr int kArtVat = 66;          // VAT code, two places
constexpr int kArtVatLen = 2;
constexpr int kArtLen = 68;
constexpr int kArtRead = kArtLen + 2;  // bytes a load reads: a record and CR LF

constexpr char kArtWeightedChar = 'W';
constexpr char kMarkT = 'T';
constexpr char kMarkF = 'F';
constexpr char kFill = '.';  // places a read does not set

// Takings record: 37 characters, written by a read.
constexpr int kTakCode = 0;
constexpr int kTakCodeLen = 13;
constexpr int kTakDot1 = 13;
constexpr int kTakFirst = 14;   // first figure, ten places
constexpr int kTakDot2 = 24;
constexpr int kTakSecond = 25;  // second figure, ten places
constexpr int kTakFieldLen = 10;
constexpr int kTakDot3 = 35;
constexpr int kTakMark = 36;    // 'T' or 'F'
constexpr int kTakLen = 37;

// A line of status.dat or name.dat: an article code or "<OPERACJA OK>".
constexpr int kResultLineLen = 13;

// Reads the next article record of a load (kArtRead bytes, text mode) into
// cRecord, an area of at least kArtRead bytes that the caller has filled as
// its missing places should read. A read is used by position as it comes;
// only the end of the file cuts a record at its line end: there the CR LF
// of a short line ends the record, the places it lacks become blanks and
// the file is left just after it, and an empty line is no record. Returns
// the bytes taken (more than 0), or 0 when nothing is left.
inline int iReadArticle(int iHandle, char* cRecord) {
    for (;;) {
        const long lStart = dos::tell(iHandle);
        char cIn[kArtRead];
        const int iGot = dos::read(iHandle, cIn, kArtRead);
        if (iGot <= 0) return 0;
        const void* pEnd = std::memchr(cIn, '\n', static_cast<std::size_t>(iGot));
        if (iGot >= kArtRead - 1 || pEnd == nullptr || dos::eof(iHandle) != 1) {
            std::memcpy(cRecord, cIn, static_cast<std::size_t>(iGot));
            return iGot;
        }
        const int iText = static_cast<int>(static_cast<const char*>(pEnd) - cIn);
        if (iText + 1 < iGot) {
            // More lines follow in this last read: the next one starts after
            // this line end (the text-mode reads drop the CRs on the way).
            dos::lseek(iHandle, lStart, dos::SEEK_FROM_START);
            char cSkip[kArtRead];
            for (int iLeft = iText + 1; iLeft > 0;) {
                const int iSkip = dos::read(iHandle, cSkip, static_cast<unsigned>(iLeft));
                if (iSkip <= 0) break;
                iLeft -= iSkip;
            }
        }
        if (iText <= 0 || iText >= kArtLen) continue;  // an empty line
        const auto uText = static_cast<std::size_t>(iText);
        std::memcpy(cRecord, cIn, uText);
        std::memset(cRecord + uText, ' ', kArtLen - uText);
        return iText + 1;
    }
}
