#pragma once
// trevok link protocol: selection, framed slash-field messages with a
// two-digit checksum, the load, read and link-test dialogues.
#include <cstdint>

constexpr char STX = 0x02;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char CR = 0x0D;

constexpr int kBufSize = 256;
constexpr int kAnswerMax = 255;

// Error codes of an exchange (iError).
constexpr std::int16_t kErrSend = -3;      // a byte could not go to the UART
constexpr std::int16_t kErrRegister = -5;  // the register refused (EOT or NAK); iECRError says why
constexpr std::int16_t kErrNoAnswer = -6;  // no expected answer after every retry
constexpr std::int16_t kErrAnswer = -7;    // a read ended without the register's EOT, or no code came
constexpr std::int16_t kErrUnsent = -8;    // a load pass ended with records of the file unsent

// Frames one read takes at most: the header, then frames of a record at
// least each, and no register of the family holds a million (PLU numbers
// have six digits), so a register that never ends its read is cut off
// here. A test build may set a small bound (KASY_READ_FRAMES_MAX); the
// program keeps this one.
constexpr long kReadFramesShipped = 1000000;
#ifdef KASY_READ_FRAMES_MAX
constexpr long kReadFramesMax = KASY_READ_FRAMES_MAX;
#else
constexpr long kReadFramesMax = kReadFramesShipped;
#endif

// Set while a load pass has records of the exchange file it has not sent:
// the register's "no error" then does not make the pass a success.
extern std::int16_t bRecordsUnsent;

// The answer-end set: ENQ, ACK, NAK, EOT, ',', '@', CR.
extern const char cCtrlChr[8];

std::int16_t iTransfer(std::int16_t iType);
char* cIDENQ(char* cBuffer);
char* cStartMessage(std::int16_t iType, char* cBuffer);
void vPrepareHeader(char* cBuffer);
std::int16_t bPrepareSend(char* cBuffer, std::int16_t iSeq);
// The sent record's code into status.dat.
void vAfterSend(const char* cFrame);
// 0 when the frame is rejected (bad checksum): the read answers it with NAK.
std::int16_t bAfterGet(const char* cFrame);
std::int16_t iWaitForAck(const char* cMessage, const char* cExpected);
void vOnBadAnswer(const char* cAnswer);
void vSend(const char* cText);
void vReceive(char* cBuffer, const char* cTerminator);
std::int16_t iComError(std::int16_t iCode);
char* cCheckSum(char* cOut, const char* cText);
char* cMakeStr(char* cOut, long lValue, int iWidth);
// Builds STX, the sequence digit, the body, the checksum and CR.
char* cFrame(char* cBuffer, char cSeq, const char* cBody);
// 1 when a received frame (STX ... checksum CR) carries a right checksum.
std::int16_t bFrameSumOK(const char* cFrame);
// Whether c is one of the answer-end characters.
std::int16_t bIsCtrl(char c);
