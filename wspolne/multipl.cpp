// The port switch: a plain port (COM, MPC), a JJS switch stepped by DTR
// pulses that reports its channel on the modem-status inputs, or a switch
// card at an I/O port in 0x300-0x370.
#include "multipl.h"

#include <cctype>

#include "dos.h"
#include "pc.h"
#include "rmcom.h"

#ifndef RMCOM_TICK_TIMER
#define RMCOM_TICK_TIMER 0
#endif

namespace {
constexpr std::uint16_t kMCR = 4, kMSR = 6;
// The switch sees only DTR and RTS. OUT2 stays on throughout: it gates the
// UART's interrupt, and a selection that dropped it would leave the line
// deaf to every answer of the register.
constexpr std::uint8_t kOut2 = 0x08;
constexpr std::uint8_t kDtrRts = 0x03 | kOut2, kDtr = 0x01 | kOut2, kDtrOff = 0x00 | kOut2;
constexpr int kChannelShift = 4;
constexpr int kJJSTries = 32;
constexpr std::uint16_t kWaitMs = 10;
constexpr std::uint16_t kCardFirst = 0x300, kCardLast = 0x370;
constexpr std::uint8_t kCardRelease = 0x10;
constexpr int kVectMax = 20;
}  // namespace

static void vWait() {
#if RMCOM_TICK_TIMER
    vSetTimer();
    while (!bTimeOut(kWaitMs)) dos::idle();
#else
    dos::delay(kWaitMs);
#endif
}

static std::int16_t bSelectJJS(std::int16_t iChannel) {
    pc::outportb(uAddr + kMCR, kDtrRts);
    vWait();
    pc::outportb(uAddr + kMCR, kDtr);
    for (int i = 0; i < kJJSTries; ++i) {
        vWait();
        if ((pc::inportb(uAddr + kMSR) >> kChannelShift) == iChannel) return 1;
        pc::outportb(uAddr + kMCR, kDtrOff);
        vWait();
        pc::outportb(uAddr + kMCR, kDtr);
    }
    return 0;
}

static bool bPlainPort(std::uint16_t uDevice) {
    return uDevice == kDevCOM || uDevice == kDevJJS || uDevice == kDevMPC;
}

std::int16_t bSetDevice(std::int16_t iChannel, std::uint16_t uDevice, std::int16_t bSelect) {
    if (bSelect) {
        if (uDevice == kDevCOM || uDevice == kDevMPC) return 1;
        if (uDevice == kDevJJS) return bSelectJJS(iChannel);
        if (uDevice >= kCardFirst && uDevice <= kCardLast) {
            pc::outportb(uDevice, static_cast<std::uint8_t>(iChannel - 1));
            return 1;
        }
        return 0;
    }
    if (bPlainPort(uDevice)) return 1;
    if (uDevice == 0) return 0;
    pc::outportb(uDevice, kCardRelease);
    return 0;
}

static bool bSameWord(const char* cText, const char* cWord) {
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(cText[i])) != cWord[i]) return false;
    return true;
}

static int iHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int u = std::toupper(static_cast<unsigned char>(c));
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

std::uint16_t uReadVect(const char* text, std::uint16_t uPrevious) {
    char cValue[kVectMax + 1];
    int iLen = 0;
    while (iLen < kVectMax && text[iLen] != '\0' && std::isalnum(static_cast<unsigned char>(text[iLen]))) {
        cValue[iLen] = text[iLen];
        ++iLen;
    }
    cValue[iLen] = '\0';
    if (iLen >= 3) {
        if (bSameWord(cValue, "COM")) return kDevCOM;
        if (bSameWord(cValue, "JJS")) return kDevJJS;
        if (bSameWord(cValue, "MPC")) return kDevMPC;
    }
    // A hexadecimal number, as scanf's %x reads one: an optional 0x, then
    // the digits up to the first that is not one.
    int i = 0;
    if (cValue[0] == '0' && (cValue[1] == 'x' || cValue[1] == 'X') && iHexDigit(cValue[2]) >= 0) i = 2;
    if (iHexDigit(cValue[i]) < 0) return uPrevious;
    std::uint16_t uValue = 0;
    for (; iHexDigit(cValue[i]) >= 0; ++i)
        uValue = static_cast<std::uint16_t>(uValue * 16 + iHexDigit(cValue[i]));
    return uValue;
}
