#pragma once
// The serial line: an 8250/16450 at uAddr on interrupt line iIRQ, received
// bytes moved by vIRQHandler into a 1024-byte ring. Two builds: the
// standard one (library rmcom) and the tick-timer one (rmcom_tick), which
// also hooks the timer interrupt and offers vSetTimer/bTimeOut.
#include <atomic>
#include <cstdint>

constexpr std::uint16_t kRingSize = 1024;

extern std::uint16_t uAddr;
extern std::int16_t iIRQ;
extern std::uint8_t uReadingBuffer[kRingSize];
extern std::atomic<std::uint16_t> uHead;
extern std::atomic<std::uint16_t> uTail;
extern std::atomic<std::uint8_t> cLineStatus;
extern std::atomic<std::int16_t> bChainIRQ;  // read by the handler

void vOpenPort(std::int16_t iLine, std::uint16_t uBase);
void vInitPort(std::uint8_t uDivisor, std::uint8_t uWord, std::uint8_t uParity, std::uint8_t uStop);
void vClosePort();
std::int16_t bSendChar(std::uint8_t c);
std::int16_t bGetChar(std::uint8_t* c);
// 1 once the line is lost (the far end hung up, the device vanished): no
// more bytes will come (those received before stay in the ring for
// bGetChar) and none can be sent. The first time, one sentence naming the
// device and the reason goes to standard error. A send on a lost line fails
// at once.
std::int16_t bLineLost();

// Tick-timer build only.
extern std::atomic<std::uint16_t> uTicks;
void vSetTimer();
std::int16_t bTimeOut(std::uint16_t uMilliseconds);
