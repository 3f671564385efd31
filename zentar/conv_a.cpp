/*
 * Turns exchange-file records into register frames and back, one at a time, for the transfer loops
 * in link.cpp. On a load, bPrepareSend reads a record and builds its frame, and bAfterSend reports
 * an article once that frame is acknowledged, using the code kept in cMemFile meanwhile. On a
 * read, bAfterGet checks a received frame against the counts vReceive left and writes it out as a
 * record. A failed write travels in iError, which the loops test, and not in the return values.
 */
#include "conv_a.h"

#include <cstring>

#include "console.h"
#include "dos.h"
#include "link.h"
#include "records.h"
#include "runframe.h"

std::int16_t bTookRecord = 0;
std::int16_t bWroteRecord = 0;
// iTransfer clears this as an exchange starts. One bad frame leaves it set, so iReceiveFrames ends
// with kErrAnswer even when the register closes with EOT.
std::int16_t bBadFrame = 0;

namespace {

constexpr int kRecordBuffer = 128;

constexpr int kNameLen = 14;  // name places of the host's record the register takes
constexpr int kFirstDigits = kTakFirst + 3;  // the first number's four digits, after "000"

struct Letter {
    std::uint8_t capital;  // code page 852
    std::uint8_t small;
    char reg;              // the register's letter
};
// Both codes of a pair become one register letter, so case is lost: 0xA4 and 0xA5 go out as 'c',
// and 'c' comes back as 0xA4.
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

std::int16_t bPrepareSend(char cLetter, std::uint8_t* frame) {
    char record[kRecordBuffer];
    std::memset(frame, 0, kFrameMax);
    frame[0] = DLE;
    frame[1] = STX;
    frame[2] = cLetter == 'U' ? 'C' : 'A';
    // A record without its line end keeps zero bytes in the places it
    // lacks; a short one ended by its line end has blanks there.
    std::memset(record, 0, sizeof record);
    int got = 0;
    if (cLetter == 'U') {
        got = iReadArticle(DrvDesc, record);
    } else {
        do {  // a line holding nothing but its end carries no record
            std::memset(record, 0, sizeof record);
            got = dos::read(DrvDesc, record, kBlockRead);
        } while (got == 1 && record[0] == '\n');
    }
    if (got <= 0) return 0;
    bTookRecord = 1;
    if (cLetter == 'U') {
        // status.dat gets blanks where a short record has no code.
        for (std::size_t i = 0; i < sizeof cMemFile; ++i) {
            const char c = record[kArtCode + i];
            cMemFile[i] = c == 0 ? ' ' : c;
        }
        vConvert(record + kArtName, kNameLen, 1);
        frame[3] = record[kArtMark] == kMarkT ? 1 : 0;
        vCharToBCD(frame + 4, 7, record + kArtCode, kArtCodeLen);
        std::memcpy(frame + 11, record + kArtName, kNameLen);
        vCharToBCD(frame + 25, 1, record + kArtVat, kArtVatLen);
        vCharToBCD(frame + 26, 4, record + kArtPrice8, kArtPrice8Len);
    }
    // iRecLen has to agree with iDataLen, which decides how many bytes go out. For the 33 bytes of
    // an article it must be 27: DLE at 30, ETX or ETB at 31, LRC at 32.
    frame[iRecLen + 3] = DLE;
    frame[iRecLen + 4] = dos::eof(DrvDesc) == 1 ? ETX : ETB;
    // Computed last because it covers the closing DLE and ETX or ETB as well as the letter and
    // data.
    frame[iRecLen + 5] = cLRC(frame + 2, iRecLen + 3);
    return 1;
}

// Runs after the ACK, so status.dat lists just the articles the register accepted. The result is 1
// even when the write fails.
std::int16_t bAfterSend(char cLetter) {
    if (cLetter != 'U') return 1;
    if (!bWriteLine(iStatHandle, cMemFile, sizeof cMemFile)) iError = kErrWrite;
    putnstr(cMemFile, sizeof cMemFile);
    return 1;
}

// Relies on iReceived and iDoubled, so it must run before the next vReceive. Each doubling DLE
// flips the LRC by 0x10 and pairs cancel: three doublings give lrc ^ 0x10, two give lrc. The plain
// LRC is accepted too.
std::int16_t bFrameIntact(const std::uint8_t* frame, std::int16_t length) {
    if (iReceived != length) return 0;
    const std::uint8_t lrc = cLRC(frame + 2, length - 3);
    const std::uint8_t line = (iDoubled & 1) ? lrc ^ DLE : lrc;
    return frame[length - 1] == line || frame[length - 1] == lrc;
}

std::int16_t bAfterGet(std::uint8_t* frame, char cLetter) {
    char record[kRecordBuffer];
    std::memset(record, kFill, sizeof record);
    const char letter = cLetter == 'U' ? 'D' : cLetter == 'C' ? 'E' : 'B';
    if (frame[0] != DLE || frame[1] != STX || frame[2] != static_cast<std::uint8_t>(letter)) return 0;
    // Tested before the frame is checked, so a frame ending in ETX or starting its data with 0xFF
    // is neither stored nor counted as bad.
    if (frame[iRecLen + 4] == ETX || frame[3] == 0xFF) return 1;
    if (!bFrameIntact(frame, iRecLen + 6)) {
        bBadFrame = 1;  // acknowledged like any frame, but not stored
        return 1;
    }
    if (cLetter == 'U') {
        vBCDToChar(frame + 3, 7, record + kArtCode, kArtCodeLen);
        std::memcpy(record + kArtName, frame + 10, kNameLen);
        vBCDToChar(frame + 24, 1, record + kArtVat, kArtVatLen);
        vBCDToChar(frame + 25, 4, record + kArtPriceField, kArtPriceFieldLen);
        vConvert(record + kArtName, kNameLen, 0);
        putnstr(record, kResultLineLen);
        bKeepRecord(record, kArtLen);
    } else if (cLetter == 'C') {
        vBCDToChar(frame + 3, 7, record + kTakCode, kTakCodeLen);
        // The zeros must go in before the digits: bytes 0x12 0x34 then make the field begin
        // "0001234".
        std::memset(record + kTakFirst, '0', kTakFieldLen);
        vBCDToChar(frame + 10, 2, record + kFirstDigits, 4);
        vBCDToChar(frame + 12, 5, record + kTakSecond, kTakFieldLen);
        record[kTakMark] = kMarkF;
        putnstr(record, kResultLineLen);
        bKeepRecord(record, kTakLen);
    } else {
        bKeepRecord(record, 0);  // an 'A' block is kept as a line end
    }
    return 1;
}

// Packs from the right, so an odd digit count leaves the top half-byte zero: "123" into two bytes
// gives 0x01 0x23. Digits that do not fit are dropped from the left.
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

// Unpacks from the right: 0x01 0x23 gives "123" for three digits and "0123" for four. Places
// beyond the packed digits stay '0'.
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
            // Capitals come first because the register's own letters are small ones; done after
            // the table, this would turn a fresh 'c' into 'C'.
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
