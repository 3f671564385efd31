// trevok link protocol.
#include "link.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "conv_s.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "rmcom.h"

const char cCtrlChr[8] = {ENQ, ACK, NAK, EOT, ',', '@', CR, 0};
std::int16_t bRecordsUnsent = 0;

namespace {

constexpr int kSilenceSeconds = 3;  // a reception ends after 3-4 s of silence
const char cEOT[2] = {EOT, 0};
const char cENQ[2] = {ENQ, 0};
const char cACK[2] = {ACK, 0};
const char cNAK[2] = {NAK, 0};
const char cCR[2] = {CR, 0};

void vTraceByte(std::uint8_t c) {
    dos::putchar(c);
    dos::putchar(' ');
}

// Appends at most what still fits in a kBufSize buffer.
void vAppend(char* cBuffer, const char* cText) {
    const std::size_t uLen = std::strlen(cBuffer);
    if (uLen + 1 >= kBufSize) return;
    std::strncat(cBuffer, cText, kBufSize - 1 - uLen);
}

int iHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The link-test dialogue (also the end of a zeroing for jobs other than "C").
std::int16_t iLinkTest() {
    char cBuffer[kBufSize];
    char cAnswer[kBufSize];
    vSend(cFrame(cBuffer, '0', "TEST"));
    if (iError < 0) return iError;
    vReceive(cAnswer, cCR);  // not examined: silence counts as success too
    if (iError < 0) return iError;
    vSend(cEOT);
    if (iError < 0) return iError;
    putstr("Komunikacja jest! Naciśnij dowolny klawisz..."_cp, 0);
    if (cJob[0] != 'T') dos::getch();
    return 0;
}

std::int16_t iLoadDialogue() {
    char cBuffer[kBufSize];
    vPrepareHeader(cBuffer);
    if (iWaitForAck(cBuffer, cACK)) return iError;
    std::int16_t iSeq = 2;
    for (;;) {
        if (!bPrepareSend(cBuffer, iSeq)) {
            bRecordsUnsent = 0;  // every record of the pass went
            break;
        }
        if (iWaitForAck(cBuffer, cACK)) return iError;
        vAfterSend(cBuffer);
        if (bWriteFailed) break;  // the job stops; end the dialogue cleanly
        iSeq = static_cast<std::int16_t>((iSeq + 1) % 10);
    }
    vSend(cEOT);
    return iError;
}

std::int16_t iReadDialogue() {
    if (iWaitForAck(cEOT, cENQ)) return iError;
    char cFrameIn[kBufSize] = {};
    const char* cReply = cACK;
    std::int16_t iMissed = 0;
    long lFrames = 0;
    do {
        if (++lFrames > kReadFramesMax) break;
        vSend(cReply);
        if (iError < 0) return iError;
        vReceive(cFrameIn, cCR);
        if (iError < 0) return iError;
        const std::int16_t bTaken = bAfterGet(cFrameIn);
        cReply = bTaken ? cACK : cNAK;
        if (cFrameIn[0] == 0 || !bTaken)
            ++iMissed;
        else
            iMissed = 0;
    } while (cFrameIn[0] != EOT && iMissed <= iRepeatMax);
    if (cFrameIn[0] != EOT) {
        iError = kErrAnswer;
        return iError;
    }
    return 0;
}

}  // namespace

std::int16_t bIsCtrl(char c) {
    for (int i = 0; i < 7; ++i)
        if (cCtrlChr[i] == c) return 1;
    return 0;
}

char* cMakeStr(char* cOut, long lValue, int iWidth) {
    std::snprintf(cOut, static_cast<std::size_t>(iWidth) + 1, "%0*ld", iWidth, lValue);
    return cOut;
}

char* cCheckSum(char* cOut, const char* cText) {
    unsigned uSum = 0;
    for (const char* p = cText; *p; ++p) uSum += static_cast<unsigned char>(*p);
    const unsigned uCheck = (256 - (uSum & 0xFF)) & 0xFF;
    std::snprintf(cOut, 3, "%02X", uCheck);
    return cOut;
}

char* cFrame(char* cBuffer, char cSeq, const char* cBody) {
    char cSum[3];
    cBuffer[0] = STX;
    cBuffer[1] = cSeq;
    // The body is cut where the sequence, the sum, CR and the zero would
    // no longer fit.
    const std::size_t uBody = strnlen(cBody, kBufSize - 6);
    std::memcpy(cBuffer + 2, cBody, uBody);
    cBuffer[2 + uBody] = 0;
    cCheckSum(cSum, cBuffer + 1);
    std::strcat(cBuffer, cSum);
    const std::size_t uLen = std::strlen(cBuffer);
    cBuffer[uLen] = CR;
    cBuffer[uLen + 1] = 0;
    return cBuffer;
}

std::int16_t bFrameSumOK(const char* cFrameIn) {
    const std::size_t uLen = std::strlen(cFrameIn);
    if (uLen < 5 || cFrameIn[0] != STX || cFrameIn[uLen - 1] != CR) return 0;
    char cCovered[kBufSize];
    const std::size_t uCovered = uLen - 4;  // from the sequence digit to the body's end
    std::memcpy(cCovered, cFrameIn + 1, uCovered);
    cCovered[uCovered] = 0;
    char cSum[3];
    cCheckSum(cSum, cCovered);
    return cSum[0] == cFrameIn[uLen - 3] && cSum[1] == cFrameIn[uLen - 2];
}

char* cIDENQ(char* cBuffer) {
    char cNumber[8];
    cBuffer[0] = ' ';
    cBuffer[1] = ' ';
    cBuffer[2] = EOT;
    std::memcpy(cBuffer + 3, cMakeStr(cNumber, iECRNumber, 6), 6);
    cBuffer[9] = ENQ;
    cBuffer[10] = 0;
    return cBuffer;
}

char* cStartMessage(std::int16_t iType, char* cBuffer) {
    char cBody[kBufSize] = "";
    const char* cFile = iArticleMode == 1 ? "31" : "11";
    switch (iType) {
    case kLinkTest: vAppend(cBody, "/93-00/"); break;
    case kLoad: vAppend(cBody, "/10-00/"); break;
    case kMarkedLoad: vAppend(cBody, "/10-02/"); break;
    case kZeroing: vAppend(cBody, iArticleMode == 1 ? "/32-01/0109/" : "/32-01/0120/"); break;
    case kRead:
        if (cJob[0] == 'U') {
            vAppend(cBody, "/20-00/");
            vAppend(cBody, cFile);
            vAppend(cBody, "//");
            if (std::strcmp(cTo, "0000000000000") != 0) {
                if (iArticleMode == 1) {
                    vAppend(cBody, std::strncmp(cTo, "00000", 5) == 0 ? "1" : "0");
                    vAppend(cBody, cTo);
                } else if (std::strlen(cTo) > 7) {
                    vAppend(cBody, cTo + 7);
                }
            }
            vAppend(cBody, "/B00000000000/");
        } else if (cJob[0] == 'C') {
            vAppend(cBody, "/20-02/");
            vAppend(cBody, cFile);
            vAppend(cBody, "/");
            vAppend(cBody, "//010000000000/010000000000/");
        } else if (cJob[0] == '%') {
            vAppend(cBody, "/99-00/");
        }
        break;
    default: break;
    }
    return cFrame(cBuffer, '0', cBody);
}

void vPrepareHeader(char* cBuffer) {
    char cBody[kBufSize] = "/HDR1/";
    const bool bU = cJob[0] == 'U';
    if (bU) vAppend(cBody, iArticleMode == 1 ? "31" : "11");
    vAppend(cBody, "00");
    vAppend(cBody, "0000");
    vAppend(cBody, "000000");
    vAppend(cBody, "0101");
    if (bU) vAppend(cBody, iArticleMode == 1 ? "0707" : "0308");
    vAppend(cBody, "0004");
    vAppend(cBody, "1");
    char cZeros[88];
    std::memset(cZeros, '0', 87);
    cZeros[87] = 0;
    vAppend(cBody, cZeros);
    cFrame(cBuffer, '1', cBody);
}

std::int16_t bPrepareSend(char* cBuffer, std::int16_t iSeq) {
    char cRecord[kBufSize];
    std::memset(cBuffer, 0, kBufSize);
    std::memset(cRecord, 0, sizeof cRecord);
    cBuffer[0] = STX;
    cBuffer[1] = static_cast<char>('0' + iSeq);
    std::strcat(cBuffer, "0000");
    std::strcat(cBuffer, "01");
    if (!bRead(DrvDesc, cRecord, static_cast<std::int16_t>(iRecLen + 2), cJob[0])) return 0;
    --iRecordsCount;
    std::strcat(cBuffer, iRecordsCount <= 0 ? "01" : "00");
    const int iTake = iRecLen < kBufSize - 20 ? iRecLen : kBufSize - 20;
    const std::size_t uAt = std::strlen(cBuffer);
    const std::size_t uTaken = strnlen(cRecord, static_cast<std::size_t>(iTake));
    std::memcpy(cBuffer + uAt, cRecord, uTaken);
    cBuffer[uAt + uTaken] = 0;
    char cSum[3];
    cCheckSum(cSum, cBuffer + 1);
    std::strcat(cBuffer, cSum);
    const std::size_t uLen = std::strlen(cBuffer);
    cBuffer[uLen] = CR;
    cBuffer[uLen + 1] = 0;
    return 1;
}

void vAfterSend(const char* cFrameOut) {
    if (iError != 0) return;
    char cCode[14];
    if (iArticleMode == 1) {
        std::memcpy(cCode, cFrameOut + 11, 13);
    } else {
        std::memcpy(cCode, "0000000", 7);
        std::memcpy(cCode + 7, cFrameOut + 10, 6);
    }
    cCode[13] = 0;
    bWrite(iStatHandle, cCode, 13, cJob[0], 1);
}

std::int16_t bAfterGet(const char* cFrameIn) {
    if (iError != 0 || bWriteFailed) return 1;
    const int iLen = static_cast<int>(std::strlen(cFrameIn));
    if (iLen == 0 || bIsCtrl(cFrameIn[0])) return 1;
    // A frame that is cut short, damaged or lost its STX is asked for again.
    if (!bFrameSumOK(cFrameIn)) return 0;
    if (iRecLen <= 0 || iLen < iRecLen + 11) return 1;
    if (std::strncmp(cFrameIn + 2, "/HDR1/", 6) == 0) return 1;
    const int iHigh = iHexDigit(cFrameIn[6]);
    const int iLow = iHexDigit(cFrameIn[7]);
    const int iCount = (iHigh < 0 ? 0 : iHigh) * 16 + (iLow < 0 ? 0 : iLow);
    const int iEnd = iLen - 3;  // the checksum and CR hold no record
    char cRecord[kBufSize];
    for (int i = 0; i < iCount; ++i) {
        const int iStart = 10 + i * iRecLen;
        if (iStart + iRecLen > iEnd) break;
        std::memset(cRecord, 0, sizeof cRecord);
        std::memcpy(cRecord, cFrameIn + iStart, static_cast<std::size_t>(iRecLen));
        bWrite(DrvDesc, cRecord, iRecLen, cJob[0], 0);
        if (bWriteFailed) break;
    }
    return 1;
}

std::int16_t iWaitForAck(const char* cMessage, const char* cExpected) {
    char cAnswer[kBufSize];
    int iAttempts = 0;
    for (;;) {
        if (iAttempts > 0) putstr("Powtórzenie"_cp, 0);
        vSend(cMessage);
        vReceive(cAnswer, cExpected);
        if (iError < 0) return iError;
        ++iAttempts;
        if (cAnswer[0] == cExpected[0]) return 0;
        if (iAttempts > iRepeatMax || cAnswer[0] == EOT) break;
    }
    vOnBadAnswer(cAnswer);
    if (iError < 0) return iError;
    iError = kErrNoAnswer;
    return iError;
}

void vOnBadAnswer(const char* cAnswer) {
    if (cAnswer[0] == EOT) {
        iError = kErrRegister;
    } else if (cAnswer[0] == NAK) {
        iError = kErrRegister;
        iWaitForAck(cEOT, cEOT);  // one send, one reception: iError is already set
    }
}

void vSend(const char* cText) {
    dos::printf("\nPC : ");
    putstat(1);
    for (const char* p = cText; *p; ++p) {
        const auto c = static_cast<std::uint8_t>(*p);
        if (!bSendChar(c)) {
            iComError(kErrSend);
            return;
        }
        vTraceByte(c);
    }
}

void vReceive(char* cBuffer, const char* cTerminator) {
    std::memset(cBuffer, 0, kAnswerMax);
    cBuffer[kAnswerMax] = 0;
    dos::printf("\nECR: ");
    std::time_t tLast = dos::time();
    int iCount = 0;
    char cLast = 0;
    for (;;) {
        putstat(0);
        std::uint8_t c = 0;
        if (bGetChar(&c)) {
            cBuffer[iCount++] = static_cast<char>(c);
            vTraceByte(c);
            tLast = dos::time();
            cLast = c ? static_cast<char>(c) : 1;
        } else {
            // A lost line ends it at once: the next send then fails.
            if (dos::time() - tLast > kSilenceSeconds || bLineLost()) break;
            dos::idle();
            continue;
        }
        if (cLast == cTerminator[0] || bIsCtrl(cLast) || iCount >= kAnswerMax) break;
    }
}

std::int16_t iComError(std::int16_t iCode) {
    if (iCode == kErrNoAnswer) return 1;
    iError = iCode;
    return -1;
}

std::int16_t iTransfer(std::int16_t iType) {
    char cBuffer[kBufSize];
    iError = 0;
    iECRError = 0;
    iLevel = 0;
    bRecordsUnsent = iType == kLoad || iType == kMarkedLoad;
    if (iWaitForAck(cIDENQ(cBuffer), cACK)) return iError;
    iLevel = 2;
    if (iWaitForAck(cStartMessage(iType, cBuffer), cACK)) return iError;
    iLevel = 3;
    switch (iType) {
    case kLinkTest: return iLinkTest();
    case kZeroing:
        if (cJob[0] == 'C') {
            vSend(cEOT);
            return iError;
        }
        return iLinkTest();
    case kLoad:
    case kMarkedLoad: return iLoadDialogue();
    case kRead: return iReadDialogue();
    default: return 0;
    }
}
