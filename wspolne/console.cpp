// Row 24 of the text screen and the error lines of error.dat.
#include "console.h"

#include <cstring>

#include "dos.h"
#include "pc.h"

std::int16_t iErrorHandle = -1;
std::int16_t bErrors = 0;
std::time_t tTimer = 0;

namespace {

const char* cBanners[2] = {"", ""};

const std::uint16_t uEquipVideo = 0x30;  // equipment word: initial video mode
const std::uint16_t uEquipMono = 0x30;   // 80x25 monochrome adapter
const std::uint16_t uMonoSeg = 0xB000;
const std::uint16_t uColourSeg = 0xB800;

const int iRow = 24;        // the driver's screen line, counted from 1
const int iMsgColumn = 20;  // message area: columns 20-80
const int iLastColumn = 80;
const int iMsgLen = 60;     // longest message shown or recorded
const int iBannerLen = 11;
const std::uint8_t cAttr = 7;  // light grey on black

std::uint16_t uCell(int iColumn) {
    return static_cast<std::uint16_t>((iRow - 1) * 160 + (iColumn - 1) * 2);
}

void vPutCell(std::uint16_t uSeg, int iColumn, char c) {
    pc::pokeb(uSeg, uCell(iColumn), static_cast<std::uint8_t>(c));
    pc::pokeb(uSeg, static_cast<std::uint16_t>(uCell(iColumn) + 1), cAttr);
}

// The zero-terminated text from column 20, then blanks through column 80.
void vShowMessage(const char* cText) {
    const std::uint16_t uSeg = scr_seg();
    int iColumn = iMsgColumn;
    for (const char* p = cText; *p != 0; ++p) vPutCell(uSeg, iColumn++, *p);
    while (iColumn <= iLastColumn) vPutCell(uSeg, iColumn++, ' ');
}

}  // namespace

void vSetBanner(const char* cReceiving, const char* cSending) {
    cBanners[0] = cReceiving != nullptr ? cReceiving : "";
    cBanners[1] = cSending != nullptr ? cSending : "";
}

std::uint16_t scr_seg() {
    return (pc::biosequip() & uEquipVideo) == uEquipMono ? uMonoSeg : uColourSeg;
}

void putstr(const char* text, std::int16_t toFile) {
    if (text == nullptr) text = "";
    const std::size_t uLen = strnlen(text, iMsgLen);

    char cLine[iMsgLen];
    std::memset(cLine, ' ', sizeof cLine);
    std::memcpy(cLine, text, uLen);

    char cScreen[iMsgLen + 1] = {0};
    std::memcpy(cScreen, text, uLen);

    if (toFile) {
        // A handle not open yet, or a full disk: the line is lost, as on DOS.
        dos::write(iErrorHandle, cLine, iMsgLen);
        dos::write(iErrorHandle, "\n", 1);
        bErrors = 1;
        return;
    }
    vShowMessage(cScreen);
}

void putnstr(const char* text, std::int16_t count) {
    char cScreen[iMsgLen + 1] = {0};
    if (text != nullptr && count > 0) {
        const std::size_t uMax = count < iMsgLen ? static_cast<std::size_t>(count) : iMsgLen;
        std::memcpy(cScreen, text, strnlen(text, uMax));
    }
    vShowMessage(cScreen);
}

void putstat(std::int16_t direction) {
    char cBlock[21] = {0};
    const char* cText = cBanners[direction != 0 ? 1 : 0];
    std::memcpy(cBlock, cText, strnlen(cText, iBannerLen));

    // The elapsed seconds as a time of day: minutes wrap after an hour.
    long lElapsed = static_cast<long>(dos::time() - tTimer) % 3600;
    if (lElapsed < 0) lElapsed += 3600;
    char* p = cBlock + std::strlen(cBlock);
    *p++ = static_cast<char>('0' + lElapsed / 600);
    *p++ = static_cast<char>('0' + lElapsed / 60 % 10);
    *p++ = ':';
    *p++ = static_cast<char>('0' + lElapsed % 60 / 10);
    *p++ = static_cast<char>('0' + lElapsed % 10);
    std::memcpy(p, " ] ", 3);

    const std::uint16_t uSeg = scr_seg();
    int iColumn = 1;
    for (const char* q = cBlock; *q != 0; ++q) vPutCell(uSeg, iColumn++, *q);
}
