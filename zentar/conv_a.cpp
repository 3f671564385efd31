#include "conv_a.h"

#include <cstring>

#include "console.h"
#include "dos.h"
#include "runframe.h"
#include "link.h"

std::int16_t bTookRecord = 0;
std::int16_t bWroteRecord = 0;
std::int16_t bBadFrame = 0;

namespace {

constexpr int kRecordBuffer = 128;

// Article record offsets.
constexpr int kCode = 0;
constexpr int kPrice = 21;
constexpr int kPriceSent = 23;  // the last 8 of the 10 price digits
constexpr int kName = 32;
constexpr int kNameLen = 14;
constexpr int kTMark = 63;
constexpr int kVat = 66;
// Takings record offsets.
constexpr int kFirst = 14;
constexpr int kFirstDigits = 17;
constexpr int kSecond = 25;
constexpr int kMark = 36;

struct Letter {
    std::uint8_t capital;  // code page 852
    std::uint8_t small;
    char reg;              // the register's letter
};
constexpr Letter kLetters[] = {
    {0xA4, 0xA5, 'c'}, {0x8F, 0x86, 'd'}, {0xA8, 0xA9, 'e'}, {0xE3, 0xE4, 'f'}, {0x9D, 0x88, 'g'},
    {0x97, 0x98, 'h'}, {0xE0, 0xA2, 'i'}, {0x8D, 0xAB, 'j'}, {0xBD, 0xBE, 'n'},
};

// One record of a read and its line end; a failure stops the job (the
// writer has written its error line).
std::int16_t bKeepRecord(const char* record, int length) {
    if (!bWriteRecord(DrvDesc, record, length)) {
        iError = kErrWrite;
        return 0;
    }
    bWroteRecord = 1;
    return 1;
}

}  // namespace

std::int16_t bPrepareSend(char cJob, std::uint8_t* frame) {
    char record[kRecordBuffer];
    std::memset(frame, 0, kFrameMax);
    frame[0] = DLE;
    frame[1] = STX;
    frame[2] = cJob == 'U' ? 'C' : 'A';
    const unsigned want = cJob == 'U' ? kArticleRead : kBlockRead;
    int got = 0;
    do {  // a line holding nothing but its end carries no record
        std::memset(record, 0, sizeof record);
        got = dos::read(DrvDesc, record, want);
    } while (got == 1 && record[0] == '\n');
    if (got <= 0) return 0;
    bTookRecord = 1;
    if (cJob == 'U') {
        std::memcpy(cMemFile, record + kCode, sizeof cMemFile);
        vConvert(record + kName, kNameLen, 1);
        frame[3] = record[kTMark] == 'T' ? 1 : 0;
        vCharToBCD(frame + 4, 7, record + kCode, 13);
        std::memcpy(frame + 11, record + kName, kNameLen);
        vCharToBCD(frame + 25, 1, record + kVat, 2);
        vCharToBCD(frame + 26, 4, record + kPriceSent, 8);
    }
    frame[iRecLen + 3] = DLE;
    frame[iRecLen + 4] = dos::eof(DrvDesc) == 1 ? ETX : ETB;
    frame[iRecLen + 5] = cLRC(frame + 2, iRecLen + 3);
    return 1;
}

std::int16_t bAfterSend(char cJob) {
    if (cJob != 'U') return 1;
    if (!bWriteLine(iStatHandle, cMemFile, sizeof cMemFile)) iError = kErrWrite;
    putnstr(cMemFile, sizeof cMemFile);
    return 1;
}

std::int16_t bFrameIntact(const std::uint8_t* frame, std::int16_t length) {
    if (iReceived != length) return 0;
    const std::uint8_t lrc = cLRC(frame + 2, length - 3);
    const std::uint8_t line = (iDoubled & 1) ? lrc ^ DLE : lrc;
    return frame[length - 1] == line || frame[length - 1] == lrc;
}

std::int16_t bAfterGet(std::uint8_t* frame, char cJob) {
    char record[kRecordBuffer];
    std::memset(record, '.', sizeof record);
    const char letter = cJob == 'U' ? 'D' : cJob == 'C' ? 'E' : 'B';
    if (frame[0] != DLE || frame[1] != STX || frame[2] != static_cast<std::uint8_t>(letter)) return 0;
    if (frame[iRecLen + 4] == ETX || frame[3] == 0xFF) return 1;
    if (!bFrameIntact(frame, iRecLen + 6)) {
        bBadFrame = 1;  // acknowledged like any frame, but not stored
        return 1;
    }
    if (cJob == 'U') {
        vBCDToChar(frame + 3, 7, record + kCode, 13);
        std::memcpy(record + kName, frame + 10, kNameLen);
        vBCDToChar(frame + 24, 1, record + kVat, 2);
        vBCDToChar(frame + 25, 4, record + kPrice, 10);
        vConvert(record + kName, kNameLen, 0);
        putnstr(record, 13);
        bKeepRecord(record, kArticleRecord);
    } else if (cJob == 'C') {
        vBCDToChar(frame + 3, 7, record + kCode, 13);
        std::memset(record + kFirst, '0', 10);
        vBCDToChar(frame + 10, 2, record + kFirstDigits, 4);
        vBCDToChar(frame + 12, 5, record + kSecond, 10);
        record[kMark] = 'F';
        putnstr(record, 13);
        bKeepRecord(record, kTakingsRecord);
    } else {
        bKeepRecord(record, 0);  // an 'A' block is kept as a line end
    }
    return 1;
}

void vCharToBCD(std::uint8_t* out, int byteCount, const char* digits, int digitCount) {
    std::memset(out, 0, byteCount);
    int d = digitCount - 1;
    for (int i = byteCount - 1; i >= 0 && d >= 0; --i) {
        const auto low = static_cast<std::uint8_t>(digits[d--] - 0x30);
        std::uint8_t high = 0;
        if (d >= 0) high = static_cast<std::uint8_t>((digits[d--] - 0x30) << 4);
        out[i] = low | high;
    }
}

void vBCDToChar(const std::uint8_t* bcd, int byteCount, char* out, int digitCount) {
    std::memset(out, '0', digitCount);
    int c = digitCount - 1;
    for (int i = byteCount - 1; i >= 0 && c >= 0; --i) {
        out[c--] = static_cast<char>((bcd[i] & 0x0F) + 0x30);
        if (c >= 0) out[c--] = static_cast<char>((bcd[i] >> 4) + 0x30);
    }
}

void vConvert(char* text, int count, int direction) {
    for (int i = 0; i < count; ++i) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (direction) {
            if (byte >= 'a' && byte <= 'z') byte = static_cast<std::uint8_t>(byte - 'a' + 'A');
            for (const Letter& l : kLetters)
                if (byte == l.capital || byte == l.small) byte = static_cast<std::uint8_t>(l.reg);
        } else {
            for (const Letter& l : kLetters)
                if (byte == static_cast<std::uint8_t>(l.reg)) byte = l.capital;
        }
        text[i] = static_cast<char>(byte);
    }
}
