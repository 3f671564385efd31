// prokea link protocol: frames, the five dialogues of a job pass.
#include "link.h"

#include <cstring>

#include "console.h"
#include "conv_f.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "runframe.h"
#include "rmcom.h"

// Counts the frames built. The wrap from 255 to 0 leaves no jump in the sequence, since only nro %
// 16 goes out and 256 is a multiple of 16.
std::uint8_t nro = 2;
std::int16_t nTimeout = 10;

namespace {

enum { kWaiting, kAfterStart, kAfterLength, kAfterSequence, kInBody };

constexpr const char* kMaskAny = "          ";
constexpr const char* kMaskLocked = "B  .      ";
constexpr const char* kMaskReport = "B. ...L   ";
constexpr const char* kMaskDone = "   ..     ";
constexpr const char* kMaskLoad = "P  .      ";
constexpr std::int16_t kMaskLen = 10;
constexpr std::size_t kFirstMessage = 31;  // "*WH0" message of a converted article
constexpr int kMaxOtherLines = 11;
// One below kMaxOtherLines, so an item line that comes after exactly 10 others ends the report
// too.
constexpr int kOtherLinesEnd = 10;
constexpr int kEsc = 27;

// The answer did not fit what the step needs (the line "Nieprawidłowa
// odpowiedź kasy").
void vBadAnswer() {
    iECRError = kEcrBadAnswer;
    iError = kErrRegister;
}

// The retry limit REPEAT= as a count (a value past 32767 is read as 16 bits
// keep it, so it counts as the word's unsigned value).
long lRetryLimit() { return static_cast<std::uint16_t>(iRepeatMax); }

bool bFailed() { return iError < 0; }

bool bKind(const char* cLine, const char* cKind) {
    return std::strncmp(cLine + 15, cKind, std::strlen(cKind)) == 0;
}

// The result of iOnBadAnswer can be dropped because its verdict stays in iError, where bFailed()
// finds it.
void vReceiveChecked(char* cBuf, const char* cMask) {
    iReceive(cBuf);
    if (!bFailed()) iOnBadAnswer(cBuf, cMask, kMaskLen);
}

// A null cMask takes the answer without the status test as well as without the mask.
void vExchange(const char* cText, char* cBuf, const char* cMask) {
    vSend(cText);
    if (bFailed()) return;
    if (cMask) vReceiveChecked(cBuf, cMask);
    else iReceive(cBuf);
}

// The register speaks first. iLevel stays 0 until its frame is in, which is how bSetError tells a
// silent register from a dialogue that broke later.
void vOpening(char* cBuf) {
    iLevel = 0;
    iReceive(cBuf);
    if (bFailed()) return;
    iLevel = 1;
    vSend("*I");
}

// Report lines into cBuf, each checked and answered with " ", up to a line
// of kind cKind or XF, or the 11th line of another kind. Returns the count
// of other lines.
int iReadLines(char* cBuf, const char* cKind) {
    int n = 0;
    for (;;) {
        vReceiveChecked(cBuf, kMaskReport);
        if (bFailed()) return n;
        vSend(" ");
        if (bFailed()) return n;
        if (bKind(cBuf, cKind) || bKind(cBuf, "XF")) return n;
        if (++n >= kMaxOtherLines) return n;
    }
}

// cBuf keeps the X30 line while cBuf2 collects the X31 line of the same item; bAfterGet then gets
// both joined. An XF line, or 10 other lines in a row, ends the loop, and the closing exchange
// follows in either case.
void vReport(char cLetter, char* cBuf, char* cBuf2) {
    vOpening(cBuf);
    if (bFailed()) return;
    vReceiveChecked(cBuf, kMaskLocked);
    if (bFailed()) return;
    vExchange("*LF", cBuf, nullptr);
    if (bFailed()) return;
    vExchange("*P", cBuf, kMaskReport);
    if (bFailed()) return;
    vSend(cStartMessage(cLetter, cBuf));
    if (bFailed()) return;
    iLevel = 2;
    for (long lItems = 0;; ++lItems) {
        if (lItems >= kReportItemsMax) {
            vBadAnswer();
            return;
        }
        const int n = iReadLines(cBuf, "X30");
        if (bFailed()) return;
        if (bKind(cBuf, "XF") || n >= kOtherLinesEnd) break;
        const int m = iReadLines(cBuf2, "X31");
        if (bFailed()) return;
        if (bKind(cBuf2, "XF")) break;  // the report ended inside an item
        // An item is two whole lines; a shorter one cannot hold its fields.
        if (std::strlen(cBuf) >= kLineLen && std::strlen(cBuf2) >= kLineLen) {
            char cItem[2 * kLineLen + 1] = {};
            // bWrite finds the second line at a fixed offset, so each half is copied at its full
            // length; the last byte stays zero.
            std::memcpy(cItem, cBuf, kLineLen);
            std::memcpy(cItem + kLineLen, cBuf2, kLineLen);
            bAfterGet(cItem, cLetter);
            if (bFailed()) return;
        }
        if (m >= kOtherLinesEnd) break;
    }
    vReceiveChecked(cBuf, kMaskAny);
    if (bFailed()) return;
    vExchange("*U", cBuf, kMaskAny);
}

void vLoad(char cLetter, char* cBuf, char* cBuf2) {
    vOpening(cBuf);
    if (bFailed()) return;
    // The greeting pages, each answered with " ", until one has '.' at
    // position 1; a register that never sends it gets the retry limit.
    for (long lPages = 0;; ++lPages) {
        // With a limit of 3 four pages are taken, lPages 0 to 3; a limit of 0 still allows one.
        if (lPages > lRetryLimit()) {
            vBadAnswer();
            return;
        }
        if (dos::kbhit() && dos::getch() == kEsc) {
            iError = kErrEscape;
            return;
        }
        iReceive(cBuf);
        if (bFailed()) return;
        vSend(" ");
        if (bFailed()) return;
        if (cBuf[1] == '.') break;
    }
    iLevel = 2;
    iReceive(cBuf);
    if (bFailed()) return;
    vExchange("*SZZl11Q", cBuf, kMaskLoad);
    if (bFailed()) return;
    while (bPrepareSend(cBuf2, cLetter)) {
        // The first 31 bytes need a zero of their own to go out as one message; the rest of cBuf2
        // already ends in one from bPrepareSend.
        char cFirst[kFirstMessage + 1] = {};
        std::memcpy(cFirst, cBuf2, kFirstMessage);
        vExchange(cFirst, cBuf, nullptr);
        if (bFailed()) return;
        vExchange(cBuf2 + kFirstMessage, cBuf, kMaskLoad);
        // The one register reason that does not end the load: its line is printed and both codes
        // are cleared, or the bFailed() below would stop here. Such an answer has '4' at position
        // 4, so vAfterSend logs the article through iNameHandle.
        if (iECRError == kEcrNoReport) {
            bSetError();
            iError = 0;
            iECRError = 0;
        }
        if (bFailed()) return;
        vAfterSend(cBuf, cLetter);
        if (bFailed()) return;
    }
    vExchange("*SK", cBuf, nullptr);
    if (bFailed()) return;
    vSend("*SZi");
}

}  // namespace

void vFrameReset(FrameState& s) { s = FrameState{}; }

// The state moves on before the byte is used, and a kStart inside a frame is plain data. A length
// byte of 40 sets iRemaining to 7; its own step and the sequence byte bring that to 5. Two body
// bytes are then stored while it is above 3, and the last three only count down to 0, which
// completes the frame.
std::int16_t bFrameByte(FrameState& s, std::uint8_t c, char* cBuf) {
    if (s.iState == kAfterSequence) s.iState = kInBody;
    else if (s.iState == kAfterLength) s.iState = kAfterSequence;
    else if (s.iState == kAfterStart) {
        s.iState = kAfterLength;
        s.iRemaining = c - 33;
    }
    if (c == kStart && s.iState == kWaiting) s.iState = kAfterStart;
    // Text beyond the buffer is dropped but still counted, and the last byte stays the zero that
    // iReceive put there.
    if (s.iState == kInBody && s.iRemaining > 3 && s.iStored < static_cast<int>(kMsgSize) - 1)
        cBuf[s.iStored++] = static_cast<char>(c);
    if (s.iState != kWaiting) --s.iRemaining;
    return s.iState == kInBody && s.iRemaining <= 0;
}

// The low 12 bits of the byte sum go out as two characters of 6 bits each, with 0x20 added: a sum
// of 453 gives 0x27 (7) and 0x25 (5). The static buffer is overwritten by the next call.
const char* cLRC(const char* cText) {
    static char cSum[3];
    unsigned uSum = 0;
    for (const char* p = cText; *p; ++p) uSum += static_cast<std::uint8_t>(*p);
    uSum &= 0xFFF;
    cSum[0] = static_cast<char>(0x20 + (uSum >> 6));
    cSum[1] = static_cast<char>(0x20 + (uSum & 0x3F));
    cSum[2] = 0;
    return cSum;
}

std::size_t uBuildFrame(const char* cText, char* cFrame) {
    std::memset(cFrame, 0, kFrameSize);
    // Room for the start, length and sequence, the two sums, the end byte
    // and the terminating zero.
    const std::size_t uText = strnlen(cText, kFrameSize - 7);
    cFrame[0] = static_cast<char>(kStart);
    cFrame[1] = static_cast<char>(static_cast<std::uint8_t>(uText + kLengthBias));
    cFrame[2] = static_cast<char>(0x20 + nro % 16);
    ++nro;
    std::memcpy(cFrame + 3, cText, uText);
    // cLRC stops at the first zero, so the frame has to be cleared beforehand and summed before
    // the sums and the end byte are stored; the sum covers start, length, sequence and text.
    const char* cSum = cLRC(cFrame);
    cFrame[3 + uText] = cSum[0];
    cFrame[4 + uText] = cSum[1];
    cFrame[5 + uText] = static_cast<char>(kEnd);
    return 6 + uText;
}

void vSend(const char* cText) {
    char cFrame[kFrameSize];
    const std::size_t uLen = uBuildFrame(cText, cFrame);
    dos::printf("\nPC : ");
    putstat(1);
    for (std::size_t i = 0; i < uLen; ++i) {
        const auto c = static_cast<std::uint8_t>(cFrame[i]);
        if (!bSendChar(c)) {
            iComError(kErrSend);
            return;
        }
        dos::putchar(c);
        dos::putchar(' ');
    }
}

// A frame without text also returns 0, so only iError tells it from a failure. Success does not
// clear iError.
std::int16_t iReceive(char* cBuf) {
    std::memset(cBuf, 0, kMsgSize);
    dos::printf("\nECR: ");
    std::time_t tLast = dos::time();
    FrameState s;
    vFrameReset(s);
    // The time-out counts from the last byte that could start or carry a
    // frame: noise before the start byte does not keep the receive waiting.
    for (;;) {
        putstat(0);
        std::uint8_t c = 0;
        if (bGetChar(&c)) {
            dos::putchar(c);
            dos::putchar(' ');
            if (bFrameByte(s, c, cBuf)) return static_cast<std::int16_t>(s.iStored);
            if (s.iState != kWaiting) tLast = dos::time();
        } else if (bLineLost()) {
            iComError(kErrSend);  // as the next send would fail
            return 0;
        } else {
            dos::idle();
        }
        if (dos::time() - tLast > nTimeout) {
            iComError(kErrNoAnswer);
            return 0;
        }
    }
}

char* cStartMessage(char cLetter, char* cBuf) {
    std::memset(cBuf, 0, kMsgSize);
    if (cLetter == 'C') std::strcpy(cBuf, "*X8");
    return cBuf;
}

std::int16_t bPrepareSend(char* cBuf, char cLetter) {
    std::memset(cBuf, 0, kFrameSize);
    char cRecord[kFrameSize] = {};
    if (!bRead(DrvDesc, cRecord, iRecLen, cLetter)) return 0;
    // An iRecLen outside 1 to kFrameSize - 1 counts as 0, which keeps the copy inside both buffers
    // and leaves a zero at the end.
    const std::size_t uLen = iRecLen > 0 && iRecLen < static_cast<int>(kFrameSize) ? iRecLen : 0;
    std::memcpy(cBuf, cRecord, uLen);
    return 1;
}

// cPLU still holds the code of the article that bRead converted last, so this must run before the
// next bPrepareSend.
void vAfterSend(const char* cAnswer, char cLetter) {
    if (iError != 0) return;
    const std::int16_t h = cAnswer[4] == '.' ? iStatHandle : iNameHandle;
    if (!bWrite(h, cPLU, 13, cLetter, 1)) iError = kErrWrite;
}

// Two lines with different item codes are skipped and count as success; vRecordWritten runs only
// after a record was written.
std::int16_t bAfterGet(const char* cItem, char cLetter) {
    if (!bSameItem(cItem)) return 1;
    if (!bWrite(DrvDesc, cItem, iRecLen, cLetter, 0)) {
        iError = kErrWrite;
        return 0;
    }
    vRecordWritten(DrvDesc);
    return 1;
}

// iError must not be negative on entry: nothing here clears it first, and a leftover code would
// end a dialogue after its first receive. Returns 0 or the negative iError.
std::int16_t iTransfer(char cDigit, char cLetter) {
    char cBuf[kMsgSize] = {};
    char cBuf2[kFrameSize + 1] = {};
    bool bSuccessLine = true;
    if (cLetter == kNotAvailable) {
        putstat(1);
        putstr("Funkcja niedostępna. Naciśnij dowolny klawisz..."_cp, 0);
        dos::getch();
        bSuccessLine = false;
    } else if (cLetter == 'C' && cDigit == '0') {
        vReport(cLetter, cBuf, cBuf2);
    } else if (cLetter == 'C' && cDigit == '2') {
        vOpening(cBuf);
        if (!bFailed()) vReceiveChecked(cBuf, kMaskAny);
        if (!bFailed()) vExchange("*SZZk2020Q", cBuf, kMaskDone);
        if (!bFailed()) vSend("*SZi");
    } else if (cLetter == ']') {
        vOpening(cBuf);
        if (!bFailed()) vReceiveChecked(cBuf, kMaskAny);
        if (!bFailed()) vExchange("*U", cBuf, kMaskDone);
        if (!bFailed()) vSend("*SZZZ");
    } else if (cLetter == 'U' && cDigit == '1') {
        vLoad(cLetter, cBuf, cBuf2);
        // vLoad has already written a line for each article through vAfterSend, so no closing line
        // follows.
        bSuccessLine = false;
    } else {
        vOpening(cBuf);
        if (!bFailed()) vReceiveChecked(cBuf, kMaskAny);
        if (!bFailed()) {
            putstr("Komunikacja jest! Naciśnij dowolny klawisz..."_cp, 0);
            if (cLetter != 'T') dos::getch();
        }
    }
    if (bFailed()) return iError;
    if (bSuccessLine && !bWrite(iStatHandle, "<OPERACJA OK>", 13, cLetter, 1)) {
        iError = kErrWrite;
        return iError;
    }
    iError = 0;
    return 0;
}
