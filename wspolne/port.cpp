// The line of the run: PORT= names it (a device path, or sim for the
// embedded register); without it ADDR= names one of the PC's own ports.
#include "port.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "cp852.h"
#include "line/open_line.h"
#include "pc.h"
#include "port_device.h"
#include "run_common.h"

// Turns the configuration text into a line the UART can use. vScanPortKey leaves the device name
// in cPortName and bAttachLine reads it later, so the scan has to come first: an empty name makes
// the attach fall back on the port address. Failures pass through bOpenFailed, which reports them
// and yields the 0 that is returned.
std::string cPortName;

namespace {

const char cPortKey[] = "PORT=";
const std::size_t uPortKeyLen = sizeof cPortKey - 1;
const char cSimPort[] = "sim";

bool bBlank(char c) { return c == ' ' || c == '\t'; }

bool bLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

std::int16_t bOpenFailed(const std::string& cSentence) {
    putstr("Błąd otwarcia portu szeregowego"_cp, 1);
    vSay("%s", cSentence.c_str());
    return 0;
}

}  // namespace

void vScanPortKey(const char* cText, std::size_t uLength) {
    cPortName.clear();
    if (cText == nullptr) return;
    // The configuration text ends at its first '*'.
    const void* pStar = std::memchr(cText, '*', uLength);
    if (pStar != nullptr) uLength = static_cast<std::size_t>(static_cast<const char*>(pStar) - cText);
    if (uLength < uPortKeyLen) return;
    // The last occurrence counts.
    std::size_t uFound = uLength;
    // The bound keeps the compare inside the text. A match starts at least five bytes before
    // uLength, so uLength itself can stand for "not found". The key counts wherever it stands:
    // XPORT=sim also names sim.
    for (std::size_t i = 0; i + uPortKeyLen <= uLength; ++i)
        if (std::memcmp(cText + i, cPortKey, uPortKeyLen) == 0) uFound = i;
    if (uFound == uLength) return;
    std::size_t uStart = uFound + uPortKeyLen;
    std::size_t uEnd = uStart;
    while (uEnd < uLength && !bLineEnd(cText[uEnd])) ++uEnd;
    while (uStart < uEnd && bBlank(cText[uStart])) ++uStart;
    while (uEnd > uStart && bBlank(cText[uEnd - 1])) --uEnd;
    // A value of blanks alone gives an empty name, which bAttachLine treats like a missing key.
    cPortName.assign(cText + uStart, uEnd - uStart);
}

std::int16_t bAttachLine(std::uint16_t uAddr, std::int16_t iIRQ, const char* cDir,
                         const SimLineFactory& sim) {
    std::string cDevice = cPortName;
    if (cDevice.empty()) {
        if (const char* cPcPort = pc::pc_port_device(uAddr)) cDevice = cPcPort;
        if (cDevice.empty()) {
            char cHex[8];
            std::snprintf(cHex, sizeof cHex, "%X", static_cast<unsigned>(uAddr));
            return bOpenFailed(std::string("Serial line at ADDR=") + cHex +
                               " cannot be opened: it is not one of the PC's ports 3F8, 2F8, 3E8, 2E8 "
                               "(name the device with PORT=)");
        }
    }

    std::unique_ptr<pc::Line> line;
    // The match is exact: SIM would be opened as a device path.
    if (cDevice == cSimPort) {
        if (sim) line = sim(cDir != nullptr ? cDir : "");
        if (!line)
            return bOpenFailed("Serial line PORT=sim cannot be opened: this driver has no simulated register");
    } else {
        std::string cReason;
        line = pc::open_line(cDevice, cReason);
        if (!line) return bOpenFailed("Serial line " + cDevice + " cannot be opened: " + cReason);
    }
    // Reached only with an open line, whose ownership passes on here; a failed open leaves the
    // UART unattached.
    pc::attach_uart(uAddr, iIRQ, std::move(line));
    return 1;
}

void vDetachLine() { pc::detach_uart(); }
