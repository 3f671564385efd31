#pragma once
// The link with the ADAX-FASY register: frames 0x03, length, sequence,
// text, two sum characters, 0x04. The register speaks first.
#include <cstddef>
#include <cstdint>

constexpr char kNotAvailable = 1;        // job letter of U without 1 or 2
constexpr std::size_t kMsgSize = 256;    // receive buffer
constexpr std::size_t kFrameSize = 257;  // outgoing frame buffer
constexpr std::size_t kLineLen = 42;     // a takings report line
constexpr std::uint8_t kStart = 0x03;
constexpr std::uint8_t kEnd = 0x04;
constexpr std::uint8_t kLengthBias = 38;

// Items of one takings report: more than any register of the family holds
// articles, so a report that goes on past it is no report. A test build may
// set a small bound (KASY_REPORT_ITEMS_MAX); the program keeps this one.
constexpr long kReportItemsShipped = 65536;
#ifdef KASY_REPORT_ITEMS_MAX
constexpr long kReportItemsMax = KASY_REPORT_ITEMS_MAX;
#else
constexpr long kReportItemsMax = kReportItemsShipped;
#endif

extern std::uint8_t nro;        // frame counter of the run
extern std::int16_t nTimeout;   // seconds of silence before a receive fails

// Incoming frames, parsed by their length character only.
struct FrameState {
    int iState = 0;
    int iRemaining = 0;
    int iStored = 0;
};
void vFrameReset(FrameState& s);
// One received byte; 1 when the frame is complete (its text, zero-
// terminated, is in cBuf, which holds kMsgSize bytes).
std::int16_t bFrameByte(FrameState& s, std::uint8_t c, char* cBuf);

// Builds the frame of a text into cFrame (kFrameSize bytes, zero-terminated)
// and advances nro; returns its length.
std::size_t uBuildFrame(const char* cText, char* cFrame);
// The two sum characters of a text (a static buffer, overwritten by the next call).
const char* cLRC(const char* cText);
void vSend(const char* cText);
// Receives one frame into cBuf (kMsgSize bytes); returns the bytes of its text.
std::int16_t iReceive(char* cBuf);

char* cStartMessage(char cLetter, char* cBuf);
std::int16_t bPrepareSend(char* cBuf, char cLetter);
// The sent article's code into status.dat when the register's answer has
// '.' at position 4, into name.dat otherwise.
void vAfterSend(const char* cAnswer, char cLetter);
std::int16_t bAfterGet(const char* cItem, char cLetter);
std::int16_t iTransfer(char cDigit, char cLetter);
