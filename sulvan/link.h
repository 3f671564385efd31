#pragma once
// The link protocol: ENQ bid, STX ... ETX frames with an XOR checksum,
// wait answers (DLE ',') and RVIs (DLE '@').
#include <cstdint>

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char DLE = 0x10;
constexpr char NAK = 0x15;

constexpr int kAnswerMax = 256;  // bytes one reception keeps

// Error codes of an exchange (iError).
constexpr std::int16_t kErrSend = -3;      // a byte could not go to the UART
constexpr std::int16_t kErrRegister = -5;  // the register reported an error; iECRError says which
constexpr std::int16_t kErrNoAnswer = -6;  // no expected answer after every retry
constexpr std::int16_t kErrAnswer = -7;    // an unrecognised answer, or a read without the register's EOT

// Frames one read takes at most: each holds a record at least, and no
// register of the family holds a million articles, so a register that never
// ends its read is cut off here. A test build may set a small bound
// (KASY_READ_FRAMES_MAX); the program keeps this one.
constexpr long kReadFramesShipped = 1000000;
#ifdef KASY_READ_FRAMES_MAX
constexpr long kReadFramesMax = KASY_READ_FRAMES_MAX;
#else
constexpr long kReadFramesMax = kReadFramesShipped;
#endif

// Bytes that end a reception as soon as they arrive.
extern const char cCtrlChr[7];

std::int16_t iTransfer(std::int16_t iType);
char* cStartMessage(std::int16_t iType, char* cBuffer);
char* cMakeStr(char* cBuffer, std::int16_t iValue, std::int16_t iWidth);
char* cMakeDate(char* cBuffer);
char cLRC(const char* cText);
std::int16_t bPrepareSend(char* cBuffer);
// The sent record's number into status.dat; once the exchange file is read
// past its length at opening, into name.dat first.
void vAfterSend(const char* cFrame);
std::int16_t bAfterGet(char* cAnswer);
std::int16_t iWaitForAck(const char* cMessage, const char* cExpected);
std::int16_t iOnBadAnswer(char* cAnswer, std::int16_t* iKind);
std::int16_t iOnRVI();
void vSend(const char* cMessage);
// cAnswer holds kAnswerMax + 1 bytes.
void vReceive(char* cAnswer, const char* cExpected);
// A byte of cCtrlChr.
bool bIsCtrl(char c);
