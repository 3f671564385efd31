// The serial line: an 8250/16450 at uAddr, its interrupt handler moving
// every received byte into a 1024-byte ring, byte-level send and receive
// for the link protocols. The tick-timer build (RMCOM_TICK_TIMER=1) also
// hooks the timer interrupt and counts ticks for vSetTimer/bTimeOut.
#include "rmcom.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "dos.h"
#include "pc.h"
#include "program_name.h"

#ifndef RMCOM_TICK_TIMER
#define RMCOM_TICK_TIMER 0
#endif

namespace {

// UART registers, offsets from uAddr.
constexpr std::uint16_t kRBR = 0, kTHR = 0, kDLL = 0, kIER = 1, kDLM = 1, kIIR = 2, kLCR = 3,
                        kMCR = 4, kLSR = 5, kMSR = 6;
constexpr std::uint8_t kLcrDLAB = 0x80;
constexpr std::uint8_t kMcrDtrRtsOut2 = 0x0B;
constexpr std::uint8_t kIerRxLineModem = 0x0D;  // no THR empty: sending is polled
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrErrors = 0x1E;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kIirCause = 0x06;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirThrEmpty = 0x02;
constexpr std::uint8_t kIirRxData = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;

// Interrupt controllers.
constexpr std::uint16_t kPic1 = 0x20, kPic1Mask = 0x21, kPic2 = 0xA0, kPic2Mask = 0xA1;
constexpr std::uint8_t kEOI = 0x20;
constexpr int kMasterVectors = 0x08, kSlaveVectors = 0x70;

constexpr std::uint8_t kOverrun = 0x02;  // cLineStatus bit of a full ring
// Most bytes a UART can hold (a 16550's FIFO; the 8250 holds one). A drain
// never reads more before looking at IIR again, so a UART that is taken
// off the bus mid-interrupt (its ports then read 0xFF) cannot hold the
// handler for ever.
constexpr int kDrainMax = 16;
#if RMCOM_TICK_TIMER
constexpr int kTimerVector = 0x08;
constexpr std::uint16_t kSendTimeOut = 1000;
constexpr std::uint16_t kTickMs = 55;
#else
constexpr int kSendWaits = 1000;         // 1 ms each
#endif

}  // namespace

std::uint16_t uAddr = 0;
std::int16_t iIRQ = 0;
std::uint8_t uReadingBuffer[kRingSize];
std::atomic<std::uint16_t> uHead{0};
std::atomic<std::uint16_t> uTail{0};
std::atomic<std::uint8_t> cLineStatus{0};
std::atomic<std::int16_t> bChainIRQ{0};
// The vectors replaced. They are kept after vClosePort: a handler entered
// just before the vector was restored still passes control on correctly.
std::atomic<pc::Handler> pOldIRQ{nullptr};
static bool bIRQHooked = false;
std::atomic<std::uint16_t> uTicks{0};
#if RMCOM_TICK_TIMER
std::atomic<pc::Handler> pOldTimer{nullptr};
static bool bTimerHooked = false;
#endif

void vIRQHandler();
void vTimer();
void vSetIRQMask(std::int16_t iLine, std::int16_t bEnable);

// A line number outside 0-15 (a drv.ini without IRQ=) names no line: the
// port is then left alone entirely.
static bool bLineValid() { return iIRQ >= 0 && iIRQ <= 15; }

static int iVector(std::int16_t iLine) {
    return iLine < 8 ? kMasterVectors + iLine : kSlaveVectors + (iLine - 8);
}

static void vEndOfInterrupt() {
    pc::outportb(kPic1, kEOI);
    if (iIRQ > 7) pc::outportb(kPic2, kEOI);
}

// Called only from the handler. A full ring drops the new byte and notes
// an overrun; no unread byte is overwritten.
static void vBufferPut(std::uint8_t c) {
    const std::uint16_t uT = uTail.load();
    std::uint16_t uH = uHead.load();
    const bool bFull = uH != uT && uH % kRingSize == uT % kRingSize;
    if (uH == kRingSize) uH = 0;
    if (bFull || uH + 1 == uT) {
        cLineStatus.fetch_or(kOverrun);
        return;
    }
    uReadingBuffer[uH] = c;
    uHead.store(static_cast<std::uint16_t>(uH + 1));
}

static bool bBufferNotEmpty() { return uTail.load() != uHead.load(); }

static std::uint8_t cBufferGet() {
    std::uint16_t uT = uTail.load();
    if (uT == uHead.load()) return 0;
    if (uT == kRingSize) uT = 0;
    const std::uint8_t c = uReadingBuffer[uT];
    uTail.store(static_cast<std::uint16_t>(uT + 1));
    return c;
}

void vIRQHandler() {
    for (;;) {
        const std::uint8_t uIIR = pc::inportb(uAddr + kIIR);
        if (uIIR & kIirNonePending) break;
        switch (uIIR & kIirCause) {
        case kIirRxData:
            for (int i = 0; i < kDrainMax && (pc::inportb(uAddr + kLSR) & kLsrDataReady); ++i)
                vBufferPut(pc::inportb(uAddr + kRBR));
            break;
        case kIirLineStatus:
            cLineStatus.store(pc::inportb(uAddr + kLSR) & kLsrErrors);
            break;
        case kIirModemStatus:
            pc::inportb(uAddr + kMSR);
            break;
        case kIirThrEmpty:
            break;  // reading IIR has cleared it
        }
    }
    const pc::Handler pOld = pOldIRQ.load();
    if (bChainIRQ && pOld) {
        pc::chain_intr(pOld);  // it ends the interrupt itself
        return;
    }
    vEndOfInterrupt();
}

void vSetIRQMask(std::int16_t iLine, std::int16_t bEnable) {
    const std::uint16_t uMaskPort = iLine < 8 ? kPic1Mask : kPic2Mask;
    const std::uint8_t uBit = static_cast<std::uint8_t>(1u << (iLine % 8));
    const std::uint8_t uMask = pc::inportb(uMaskPort);
    if (bEnable) bChainIRQ = (uMask & uBit) == 0 ? 1 : 0;
    if (!bChainIRQ) {
        pc::disable();
        pc::outportb(uMaskPort, bEnable ? uMask & ~uBit : uMask | uBit);
        pc::enable();
    }
    vEndOfInterrupt();
}

void vOpenPort(std::int16_t iLine, std::uint16_t uBase) {
    if (bIRQHooked) return;  // already open: the line stays as it is
    iIRQ = iLine;
    uAddr = uBase;
#if RMCOM_TICK_TIMER
    // The tick counter does not depend on the line: it is hooked even for a
    // line number that names no line, so that waits on it always end.
    if (!bTimerHooked) {
        pOldTimer = pc::getvect(kTimerVector);
        pc::setvect(kTimerVector, vTimer);
        bTimerHooked = true;
    }
#endif
    if (!bLineValid()) return;
    pOldIRQ = pc::getvect(iVector(iIRQ));
    pc::setvect(iVector(iIRQ), vIRQHandler);
    bIRQHooked = true;
    vSetIRQMask(iIRQ, 1);
}

void vInitPort(std::uint8_t uDivisor, std::uint8_t uWord, std::uint8_t uParity, std::uint8_t uStop) {
    if (!bLineValid()) return;
    pc::outportb(uAddr + kLCR, kLcrDLAB);
    pc::outportb(uAddr + kDLM, 0);
    pc::outportb(uAddr + kDLL, uDivisor);
    pc::outportb(uAddr + kLCR, uWord | uParity | uStop);
    pc::outportb(uAddr + kMCR, kMcrDtrRtsOut2);
    pc::inportb(uAddr + kMSR);
    pc::inportb(uAddr + kLSR);
    pc::inportb(uAddr + kRBR);
    pc::inportb(uAddr + kIIR);
    pc::outportb(uAddr + kIER, kIerRxLineModem);
    vEndOfInterrupt();
}

void vClosePort() {
    if (bLineValid() && bIRQHooked) {
        vSetIRQMask(iIRQ, 0);
        pc::outportb(uAddr + kIER, 0);
        pc::outportb(uAddr + kMCR, 0);
        pc::setvect(iVector(iIRQ), pOldIRQ.load());
        bIRQHooked = false;
    }
#if RMCOM_TICK_TIMER
    if (bTimerHooked) {
        pc::setvect(kTimerVector, pOldTimer.load());
        bTimerHooked = false;
    }
#endif
}

std::int16_t bGetChar(std::uint8_t* c) {
    // The first receive after a line error fails once.
    if (cLineStatus.exchange(0) != 0) return 0;
    if (!bBufferNotEmpty()) return 0;
    *c = cBufferGet();
    return 1;
}

static bool bThrEmpty() { return pc::inportb(uAddr + kLSR) & kLsrThrEmpty; }

static bool bLostSaid = false;

// The sentence on the process's own standard error, once per run: the
// program's name, the device and the system's reason.
static void vSayLost(const pc::LineLost& lost) {
    if (bLostSaid) return;
    bLostSaid = true;
    std::string cName = pc::line_name();
    std::string cText = std::string(pc::program_name()) + ": the line " + cName +
                        " was lost: " + lost.reason + "\n";
    const char* p = cText.data();
    std::size_t uLeft = cText.size();
    while (uLeft > 0) {
        const ssize_t n = ::write(2, p, uLeft);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        uLeft -= static_cast<std::size_t>(n);
    }
}

std::int16_t bLineLost() {
    const pc::LineLost lost = pc::line_lost();
    if (lost.kind == pc::LineLoss::none) return 0;
    vSayLost(lost);
    return 1;
}

std::int16_t bSendChar(std::uint8_t c) {
    if (!bLineValid()) return 0;
    if (bLineLost()) return 0;
    if (cLineStatus.exchange(0) != 0) return 0;
#if RMCOM_TICK_TIMER
    vSetTimer();
    while (!bThrEmpty() && !bTimeOut(kSendTimeOut) && !bLineLost()) dos::idle();
#else
    for (int i = 0; i < kSendWaits && !bThrEmpty() && !bLineLost(); ++i) dos::delay(1);
#endif
    if (!bThrEmpty()) {
        bLineLost();  // says so when that is why
        return 0;
    }
    pc::outportb(uAddr + kTHR, c);
    return 1;
}

#if RMCOM_TICK_TIMER
void vTimer() {
    const pc::Handler pOld = pOldTimer.load();
    if (pOld) pOld();  // the BIOS tick, which ends the interrupt
    uTicks.fetch_add(1);
}

void vSetTimer() { uTicks.store(0); }

std::int16_t bTimeOut(std::uint16_t uMilliseconds) {
    const std::uint16_t uElapsed = static_cast<std::uint16_t>(uTicks.load() * kTickMs);
    return uElapsed > uMilliseconds;
}
#endif
