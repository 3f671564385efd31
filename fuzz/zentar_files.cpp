// zentar's drv.ini reader, exchange-file reader and record conversions.
// The input's first byte: 0xF0 and above, the rest is drv.ini; otherwise it
// picks the job and the side, and the rest is the exchange file (a load:
// every record made into a data frame, packed BCD and the register's
// letters, and its status line) or the register's records (a read: each
// framed as the register frames it and converted into the exchange file).
#include <cstdint>
#include <cstring>

#include "console.h"
#include "conv_a.h"
#include "dos.h"
#include "file_bench.h"
#include "link.h"
#include "runframe.h"

namespace {

struct Kind {
    char job;
    char tot;
};
constexpr Kind kKinds[] = {{'U', '1'}, {'U', '0'}, {'A', '1'}, {'A', '0'}, {'C', '0'}};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

fuzz::FileBench* g_bench = nullptr;

void vLoad(const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->open("COM.DAT", data, size, dos::RDWR));
    std::uint8_t uFrame[kFrameMax];
    std::size_t uSteps = 0;
    while (iError == 0 && bPrepareSend(cJob, uFrame)) {
        fuzz::check_progress(++uSteps, size, 2, "zentar bPrepareSend");
        bAfterSend(cJob);
    }
}

// Each record in a frame as the register sends it: DLE STX letter, the
// record, DLE ETB and the LRC.
void vRead(const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->create("COM.DAT"));
    const char cLetter = cJob == 'U' ? 'D' : cJob == 'C' ? 'E' : 'B';
    const std::size_t uLength = static_cast<std::size_t>(iRecLen);
    for (std::size_t at = 0; at < size && iError == 0; at += uLength) {
        std::uint8_t uFrame[kFrameMax] = {};
        uFrame[0] = DLE;
        uFrame[1] = STX;
        uFrame[2] = static_cast<std::uint8_t>(cLetter);
        std::memcpy(uFrame + 3, data + at, std::min(uLength, size - at));
        uFrame[uLength + 3] = DLE;
        uFrame[uLength + 4] = ETB;
        uFrame[uLength + 5] = cLRC(uFrame + 2, static_cast<std::int16_t>(uLength + 3));
        iReceived = static_cast<std::int16_t>(uLength + 6);
        iDoubled = 0;
        bAfterGet(uFrame, cJob);
    }
}

void vFields(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::record(data, size, 20);
    vConvert(text.data(), 20, 1);
    vConvert(text.data(), 20, 0);
    std::uint8_t uBcd[8];
    vCharToBCD(uBcd, 7, text.data(), 13);
    char cDigits[16];
    vBCDToChar(uBcd, 7, cDigits, 13);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::FileBench bench;
    g_bench = &bench;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Kind& k = kKinds[(data[0] & 0x7F) % kKindCount];
    vResetState();
    bTookRecord = bWroteRecord = bBadFrame = 0;
    bSetPrefix(g_bench->dir().dir().c_str());
    if (data[0] >= fuzz::kIniInput) {
        g_bench->write_ini(data + 1, size - 1);
        if (bSetDefaults()) bExchangePossible();
        vCloseAll();
        g_bench->close_all();
        return 0;
    }
    cJob = k.job;
    const char cDigit[] = {k.tot, 0};
    vSetJob(cDigit);
    iStatHandle = static_cast<std::int16_t>(g_bench->create("status.dat"));
    iErrorHandle = static_cast<std::int16_t>(g_bench->create("error.dat"));
    iNameHandle = static_cast<std::int16_t>(g_bench->create("name.dat"));
    if ((data[0] & 0x80) == 0 && cTot == '1')
        vLoad(data + 1, size - 1);
    else if (iRecLen > 0)
        vRead(data + 1, size - 1);
    vFields(data + 1, size - 1);
    g_bench->close_all();
    DrvDesc = iStatHandle = iErrorHandle = iNameHandle = -1;
    return 0;
}
