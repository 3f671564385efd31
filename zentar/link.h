#pragma once
// The link protocol of the Entry-01 register: ENQ/ACK dialogue, frames
// DLE STX letter data DLE ETX/ETB LRC with DLE doubling in the data.
#include <cstdint>

constexpr std::uint8_t ENQ = 0x05;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t ETB = 0x17;
constexpr std::uint8_t WAIT = 0x3B;  // ';' the register asks the PC to wait

// Every message and frame buffer holds the longest frame, an 'A' frame.
constexpr int kFrameMax = 214;
constexpr int kStartLen = 6;  // the opening message

// Error codes of a pass.
constexpr std::int16_t kErrSend = -3;      // a byte could not go to the UART
constexpr std::int16_t kErrNoAnswer = -6;  // no expected answer
constexpr std::int16_t kErrAnswer = -7;    // unrecognised answers, or a bad frame
constexpr std::int16_t kErrWrite = -8;     // a record or result line could not be written

// Frames of one read: more than any register of the family holds records,
// so a read that goes on past it is no read. A test build may set a small
// bound (KASY_READ_FRAMES_MAX); the program keeps this one.
constexpr long kReadFramesShipped = 20000;
#ifdef KASY_READ_FRAMES_MAX
constexpr long kReadFramesMax = KASY_READ_FRAMES_MAX;
#else
constexpr long kReadFramesMax = kReadFramesShipped;
#endif

// Answer kinds of iOnBadAnswer.
constexpr std::int16_t kAnswerOther = 0;
constexpr std::int16_t kAnswerNak = 1;
constexpr std::int16_t kAnswerWait = 2;
constexpr std::int16_t kAnswerEmpty = 4;

// What the last vReceive took: bytes stored and doubling DLEs dropped.
extern std::int16_t iReceived;
extern std::int16_t iDoubled;

// One exchange of the job with digit cDigit (cTot) and letter cLetter (cJob).
std::int16_t iTransfer(char cDigit, char cLetter);
// Builds the opening message in `buffer` (kFrameMax bytes); returns its letter.
char cStartMessage(char cDigit, char cLetter, std::uint8_t* buffer);
std::int16_t iWaitForAck(const std::uint8_t* message, std::int16_t length, const char* expected);
std::int16_t iOnBadAnswer(const std::uint8_t* answer, std::int16_t* kind);
void vSend(const std::uint8_t* bytes, std::int16_t count);
void vReceive(std::uint8_t* buffer, std::int16_t count);
std::uint8_t cLRC(const std::uint8_t* bytes, std::int16_t count);
std::int16_t iDataLen(char cDigit, char cLetter);
std::int16_t bDLE(std::int16_t length, std::int16_t position, std::uint8_t byte);
std::int16_t iComError(std::int16_t code);

// The bytes a message goes out as: doubling DLEs inserted (marked in
// `escape`) and the LRC, the last byte, flipped by 0x10 for each of them.
// `line` and `escape` hold 2 * count bytes; returns the line length. The
// message itself is left as it is, so a resend is identical.
std::int16_t iLineBytes(const std::uint8_t* bytes, std::int16_t count, std::uint8_t* line,
                        std::uint8_t* escape);

// One answer being collected: stored bytes with doubling DLEs removed.
struct ReceiveState {
    std::uint8_t* buffer;  // kFrameMax bytes
    std::int16_t count;    // bytes wanted
    std::int16_t stored = 0;
    std::int16_t doubled = 0;
    bool escape = false;
};
// Takes one received byte; `dropped` tells whether it was a doubling DLE.
// 1 when the answer is complete (its length reached, or EOT first).
std::int16_t bTakeByte(ReceiveState& state, std::uint8_t byte, bool* dropped);
