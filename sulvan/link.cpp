/*
 * Runs the serial dialogue with the register. iTransfer bids with ENQ, sends a start message
 * naming the job and article range, then sends records, reads frames or just closes. iWaitForAck
 * repeats a message until the expected answer comes, while iReadFrames acknowledges frames itself;
 * both pass answers to iOnBadAnswer, which serves waits and RVIs. The outcome travels in the
 * global iError, which must not be negative when an exchange starts.
 */
#include "link.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "console.h"
#include "conv_o.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "runframe.h"
#include "rmcom.h"

// DLE is not in the list, so the two-byte answers DLE ',' and DLE '@' end on their second byte and
// arrive whole.
const char cCtrlChr[7] = {ENQ, ACK, NAK, EOT, ',', '@', 0};

namespace {

constexpr int kSilenceSeconds = 4;
// RVI procedures nest at most iRepeatMax + 1 deep, and never deeper than
// this, whatever REPEAT= says.
constexpr int kRviNestMax = 64;
// The longest a register may keep answering "wait" to one message before
// the driver takes it for one that does not answer.
constexpr std::time_t kWaitAnswerSeconds = 60;

int iRviDepth = 0;
// RVI procedures started in this run (the closing step tells its own apart).
long lRviCount = 0;
// The last answer bAfterGet looked at was a frame whose record was taken.
bool bFrameTaken = false;

// Answer kinds of iOnBadAnswer.
enum : std::int16_t { kAnswerOther = 0, kAnswerNak = 1, kAnswerWait = 2, kAnswerRvi = 3, kAnswerEmpty = 4 };

void vTrace(char c) {
    dos::putchar(static_cast<unsigned char>(c));
    dos::putchar(' ');
}

void vSendByte(char c) {
    char cMsg[2] = {c, 0};
    vSend(cMsg);
}

// The closing step: EOT answered by EOT. Its outcome counts only when the
// register answered it with an RVI: then whatever that procedure ended with.
std::int16_t iClosingStep() {
    const char cEot[2] = {EOT, 0};
    const long lRviBefore = lRviCount;
    iWaitForAck(cEot, cEot);
    // An EOT left unanswered also makes iWaitForAck fail; the unchanged RVI count tells that case
    // from a register error, and it is cleared.
    if (iError < 0 && lRviCount != lRviBefore) return iError;
    iError = 0;
    return 0;
}

void vOperationOk() { bWrite(iStatHandle, "<OPERACJA OK>", 13, 0, 1); }

// After EOT and the register's ENQ, each round sends the verdict on the previous answer and
// receives the next one. Gives 0 at the register's EOT, 1 when a local write failed, otherwise the
// negative iError.
std::int16_t iReadFrames() {
    const char cEot[2] = {EOT, 0};
    const char cEnq[2] = {ENQ, 0};
    if (iWaitForAck(cEot, cEnq)) return iError;
    char cAnswer[kAnswerMax + 1];
    std::int16_t iCounter = 0;
    char cAck = ACK;
    for (long lFrames = 1;; ++lFrames) {
        if (lFrames > kReadFramesMax) return iError = kErrAnswer;  // the register's EOT never came
        vSendByte(cAck);
        if (cAck == NAK) ++iCounter;
        if (iError < 0) return iError = kErrSend;
        vReceive(cAnswer, "");
        cAck = bAfterGet(cAnswer) ? ACK : NAK;
        if (bWriteFailed) {  // no more frames: the job stops here
            vSendByte(EOT);
            iError = 0;
            return 1;
        }
        std::int16_t iKind = kAnswerOther;
        if (iOnBadAnswer(cAnswer, &iKind) < 0 || iError < 0) return iError;
        if (cAnswer[0] == EOT) break;
        // iCounter counts rounds in a row without a record. A frame with a wrong checksum is
        // counted when its NAK goes out, not here.
        if (iKind != kAnswerOther)
            ++iCounter;
        else if (bFrameTaken)
            iCounter = 0;
        else if (cAck == ACK)
            ++iCounter;  // acknowledged but nothing taken (too short, a stray byte)
        if (iCounter > iRepeatMax) return iError = kErrAnswer;  // the register's EOT never came
    }
    vSendByte(EOT);
    return 0;
}

}  // namespace

bool bIsCtrl(char c) { return c != 0 && std::strchr(cCtrlChr, c) != nullptr; }

// Stops at the first zero byte. Callers start at the byte after STX, so 'D' and ETX alone would
// give 0x44 ^ 0x03 = 0x47.
char cLRC(const char* cText) {
    char c = 0;
    for (; *cText; ++cText) c ^= *cText;
    return c;
}

// Right-aligns the digits among zeros: 7 in width 2 gives 07, while 123 does not fit and leaves
// 00. cBuffer needs iWidth + 1 bytes.
char* cMakeStr(char* cBuffer, std::int16_t iValue, std::int16_t iWidth) {
    char cDigits[16];
    const int n = std::snprintf(cDigits, sizeof cDigits, "%d", iValue);
    std::memset(cBuffer, '0', iWidth);
    cBuffer[iWidth] = 0;
    if (n <= iWidth) std::memcpy(cBuffer + iWidth - n, cDigits, n);
    return cBuffer;
}

char* cMakeDate(char* cBuffer) {
    const dos::Date d = dos::getdate();
    const int iParts[3] = {d.day, d.month, d.year};
    for (int i = 0; i < 3; ++i) {
        const int v = ((iParts[i] % 100) + 100) % 100;
        cBuffer[2 * i] = static_cast<char>('0' + v / 10);
        cBuffer[2 * i + 1] = static_cast<char>('0' + v % 10);
    }
    cBuffer[6] = 0;
    return cBuffer;
}

// cBuffer must hold kAnswerMax bytes, since that many are cleared. Article numbers shorter than 13
// characters are not padded and shorten the frame.
char* cStartMessage(std::int16_t iType, char* cBuffer) {
    std::memset(cBuffer, 0, kAnswerMax);
    char cField[8];
    char* p = cBuffer;
    *p++ = STX;
    *p++ = 'S';
    std::memcpy(p, cMakeStr(cField, iMasterNumber, 2), 2), p += 2;
    std::memcpy(p, cMakeStr(cField, iECRNumber, 2), 2), p += 2;
    *p++ = cJob[0];
    *p++ = iType == kLoad ? '1' : iType == kZeroing ? '2' : '0';
    const std::size_t nFrom = strnlen(cFrom, 13), nTo = strnlen(cTo, 13);
    std::memcpy(p, cFrom, nFrom), p += nFrom;
    std::memcpy(p, cTo, nTo), p += nTo;
    *p++ = '1';
    std::memcpy(p, cMakeDate(cField), 6), p += 6;
    *p++ = ETX;
    *p = cLRC(cBuffer + 1);
    return cBuffer;
}

std::int16_t bPrepareSend(char* cBuffer) {
    char cRecord[kRecBuf];
    std::memset(cBuffer, 0, kRecBuf);
    std::memset(cRecord, 0, kRecBuf);
    char cField[8];
    char* p = cBuffer;
    *p++ = STX;
    *p++ = 'D';
    std::memcpy(p, cMakeStr(cField, iECRNumber, 2), 2), p += 2;
    *p++ = cJob[0];
    if (!bRead(DrvDesc, cRecord, iRecLen + 2, cJob[0])) return 0;
    // The 8 bytes kept free are the five in front of the record, ETX, the checksum and the
    // terminator.
    const int iMax = iRecLen < 0 ? 0 : iRecLen > kRecBuf - 8 ? kRecBuf - 8 : iRecLen;
    const std::size_t n = strnlen(cRecord, iMax);
    std::memcpy(p, cRecord, n), p += n;
    // vNameConflict needs the record as sent if the register refuses it.
    std::memset(cMemFile, 0, sizeof cMemFile);
    std::memcpy(cMemFile, cRecord, n);
    *p++ = ETX;
    *p = cLRC(cBuffer + 1);
    return 1;
}

// The article number is characters 1 to 13 of a record that starts at frame byte 5, hence offset
// 6. Positions past lFileLength belong to records vNameConflict appended.
void vAfterSend(const char* cFrame) {
    if (iError != 0) return;
    char cNumber[14] = {};
    std::memcpy(cNumber, cFrame + 6, 13);
    if (dos::tell(DrvDesc) > lFileLength && !bWrite(iNameHandle, cNumber, 13, 0, 1)) return;
    bWrite(iStatHandle, cNumber, 13, 0, 1);
}

// Gives 0 only for a wrong checksum, which iReadFrames answers with NAK; a short frame or a
// control byte gives 1 with bFrameTaken false.
std::int16_t bAfterGet(char* cAnswer) {
    bFrameTaken = false;
    if (cJob[0] == 'Z') iRecLen = std::strncmp(cAnswer + 5, "0000", 4) == 0 ? 26 : 244;
    if (iError == 0 && cAnswer[0] != 0 && !bIsCtrl(cAnswer[0])) {
        const std::size_t n = std::strlen(cAnswer);
        // ETX is at iRecLen + 5 and the checksum at iRecLen + 6: bytes 67 and 68 for 62
        // characters. A length of iRecLen + 6 is enough because strlen does not count a checksum
        // of zero.
        if (iRecLen >= 0 && iRecLen + 6 < kAnswerMax && n >= static_cast<std::size_t>(iRecLen) + 6) {
            const char cGot = cAnswer[iRecLen + 6];
            char cSave = cAnswer[iRecLen + 6];
            cAnswer[iRecLen + 6] = 0;
            const char cWant = cLRC(cAnswer + 1);
            cAnswer[iRecLen + 6] = cSave;
            if (cGot != cWant) return 0;
            std::memset(cMemFile, 0, sizeof cMemFile);
            std::memcpy(cMemFile, cAnswer + 5, iRecLen);
            bFrameTaken = true;
            if (!bMemFile) {
                if (bWrite(DrvDesc, cMemFile, iRecLen, cJob[0], 0) && cJob[0] != 'Z') vRecordWritten(DrvDesc);
            }
        }
    }
    // A 0001 frame ends the Z read: it is turned into an EOT, on which iReadFrames leaves its
    // loop.
    if (cJob[0] == 'Z' && std::strncmp(cAnswer + 5, "0001", 4) == 0) {
        std::memset(cAnswer, 0, kAnswerMax + 1);
        cAnswer[0] = EOT;
    }
    return 1;
}

void vSend(const char* cMessage) {
    dos::printf("\nPC : ");
    putstat(1);
    dos::delay(iShortDelay < 0 ? 0 : static_cast<unsigned>(iShortDelay));
    bool bAfterEtx = false;
    for (const char* p = cMessage; bAfterEtx || *p; ++p) {
        if (!bSendChar(static_cast<std::uint8_t>(*p))) {
            iError = kErrSend;
            return;
        }
        vTrace(*p);
        // The byte after ETX is the checksum, sent even when it is zero; one equal to ETX does not
        // start this again.
        bAfterEtx = !bAfterEtx && *p == ETX;
    }
}

void vReceive(char* cAnswer, const char* cExpected) {
    std::memset(cAnswer, 0, kAnswerMax + 1);
    dos::printf("\nECR: ");
    std::time_t tLast = dos::time();
    int iCount = 0;
    char cLast = 0;
    bool bLrcDue = false;
    for (;;) {
        putstat(0);
        // Tested before the next byte is read, so the reception ends on the checksum and not on
        // ETX itself.
        if (iCount > 0 && cAnswer[iCount - 1] == ETX) bLrcDue = true;
        bool bGot = false;
        std::uint8_t c = 0;
        if (bGetChar(&c)) {
            cAnswer[iCount++] = static_cast<char>(c);
            vTrace(static_cast<char>(c));
            cLast = c ? static_cast<char>(c) : 1;
            tLast = dos::time();
            bGot = true;
        } else {
            // A lost line ends it at once: the next send then fails.
            if (dos::time() - tLast >= kSilenceSeconds || bLineLost()) return;
            bLrcDue = false;
            dos::idle();
        }
        if (cExpected[0] && cLast == cExpected[0]) return;
        if (bIsCtrl(cLast)) return;
        if (iCount >= kAnswerMax) return;
        if (bLrcDue && bGot) return;
    }
}

// Gives 0 once an answer begins with cExpected, otherwise the negative iError. With iRepeatMax at
// 10 a silent register gets the message 11 times; with iError already negative it goes out once.
std::int16_t iWaitForAck(const char* cMessage, const char* cExpected) {
    char cAnswer[kAnswerMax + 1];
    std::int16_t iCounter = 0;
    std::int16_t iKind = kAnswerOther;
    const std::size_t nExpected = std::strlen(cExpected);
    std::time_t tWaitSince = 0;  // the first of the wait answers in a row
    for (;;) {
        if (iCounter > 0) putstr("Powtórzenie"_cp, 0);
        // After a wait answer iOnBadAnswer has already sent ENQ, so only a new answer is awaited.
        if (iKind != kAnswerWait) vSend(cMessage);
        vReceive(cAnswer, cExpected);
        if (iError < 0) return iError;
        const std::int16_t iLastKind = iKind;
        if (iOnBadAnswer(cAnswer, &iKind) < 0 || iError < 0) return iError;
        if (iKind == kAnswerWait) {
            if (iLastKind != kAnswerWait) tWaitSince = dos::time();
            if (dos::time() - tWaitSince >= kWaitAnswerSeconds) return iError = kErrNoAnswer;
        }
        // Wait answers use up no retries; the time limit above bounds them instead.
        if (iKind != kAnswerWait) ++iCounter;
        if (nExpected ? std::strncmp(cAnswer, cExpected, nExpected) == 0 : cAnswer[0] == 0) return 0;
        if (iCounter > iRepeatMax) return iError = kErrNoAnswer;
    }
}

// A negative result means the exchange is over. That is so after every RVI, since iOnRVI ends with
// an error even when it fetched the reason.
std::int16_t iOnBadAnswer(char* cAnswer, std::int16_t* iKind) {
    *iKind = kAnswerOther;
    if (cAnswer[0] == 0) {
        *iKind = kAnswerEmpty;
    } else if (cAnswer[0] == DLE && cAnswer[1] == '@') {
        *iKind = kAnswerRvi;
        if (iOnRVI() < 0) return iError;
    } else if (cAnswer[0] == NAK) {
        *iKind = kAnswerNak;
    } else if (cAnswer[0] == DLE && cAnswer[1] == ',') {
        *iKind = kAnswerWait;
        vSendByte(ENQ);
        if (iError < 0) return iError;
    }
    return 0;
}

// Fetches the register's reason: EOT until ENQ comes, ACK to get the error frame, ACK again until
// EOT, then a closing EOT. kErrRegister means that the fetch itself went through.
std::int16_t iOnRVI() {
    ++lRviCount;
    const int iLimit = (iRepeatMax < 0 ? 0 : iRepeatMax) + 1;
    if (iRviDepth >= iLimit || iRviDepth >= kRviNestMax) return iError = kErrAnswer;
    // The destructor lowers the depth on every return and also when an exception passes through.
    struct Depth {
        Depth() { ++iRviDepth; }
        ~Depth() { --iRviDepth; }
    } depth;
    const char cEot[2] = {EOT, 0};
    const char cEnq[2] = {ENQ, 0};
    const char cAck[2] = {ACK, 0};
    if (iWaitForAck(cEot, cEnq)) return iError;
    char cAnswer[kAnswerMax + 1];
    std::int16_t iCounter = 0;
    do {
        vSendByte(ACK);
        vReceive(cAnswer, "");
        if (iError < 0) return iError;
        std::int16_t iKind = kAnswerOther;
        if (iOnBadAnswer(cAnswer, &iKind) < 0 || iError < 0) return iError;
        if (iKind != kAnswerOther) ++iCounter;
    } while (cAnswer[0] == 0 && iCounter <= iRepeatMax);
    vErrorMessage(cAnswer);
    if (iError == kErrAnswer) return iError;
    if (iWaitForAck(cAck, cEot)) return iError;
    vSendByte(EOT);
    if (iError != kErrSend) iError = kErrRegister;
    return iError;
}

// iLevel records how far the exchange got: bSetError takes 0 as a register that did not answer the
// bid, and vNameConflict acts only at 3.
std::int16_t iTransfer(std::int16_t iType) {
    const char cEnq[2] = {ENQ, 0};
    const char cAck[2] = {ACK, 0};
    char cBuffer[kRecBuf];
    iLevel = 0;
    if (iWaitForAck(cEnq, cAck)) return iError;
    iLevel = 2;
    cStartMessage(iType, cBuffer);
    if (iWaitForAck(cBuffer, cAck)) return iError;
    iLevel = 3;
    switch (iType) {
    case kLoad:
        while (!bWriteFailed && bPrepareSend(cBuffer)) {
            if (iWaitForAck(cBuffer, cAck)) return iError;
            vAfterSend(cBuffer);
        }
        if (iClosingStep()) return iError;
        break;
    case kRead: {
        const std::int16_t iResult = iReadFrames();
        if (iResult < 0) return iResult;
        // A result of 1 is a failed local write: no link error, but no OK line either.
        if (iResult == 0) vOperationOk();
        break;
    }
    default:  // simple command, zeroing
        if (iClosingStep()) return iError;
        if (std::strchr("<>c=", cJob[0]) == nullptr) {
            putstr("Komunikacja jest! Naciśnij dowolny klawisz..."_cp, 0);
            dos::getch();
        }
        vOperationOk();
        break;
    }
    iError = 0;
    return 0;
}
