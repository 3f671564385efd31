// prokea's drv.ini reader, exchange-file reader and record conversions.
// The input's first byte: 0xF0 and above, the rest is drv.ini; otherwise it
// picks the side, and the rest is the exchange file (a load: every record
// made into the register's messages and its status line) or the register's
// takings report lines (a read: each pair converted into the exchange file).
#include <cstdint>
#include <cstring>

#include "console.h"
#include "conv_f.h"
#include "dos.h"
#include "file_bench.h"
#include "link.h"
#include "runframe.h"

namespace {

constexpr std::int16_t kLoadLength = 55;  // the job table's record lengths
constexpr std::int16_t kReadLength = 85;

fuzz::FileBench* g_bench = nullptr;

void vLoad(const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->open("COM.DAT", data, size, dos::RDWR));
    iRecLen = kLoadLength;
    char cFrameOut[kFrameSize];
    std::size_t uSteps = 0;
    while (iError == 0 && bPrepareSend(cFrameOut, 'U')) {
        fuzz::check_progress(++uSteps, size, 2, "prokea bPrepareSend");
        const char cAnswer[] = "*WH0.";
        vAfterSend(cAnswer, 'U');
    }
}

void vRead(const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->create("COM.DAT"));
    iRecLen = kReadLength;
    for (std::size_t at = 0; at < size && iError == 0; at += static_cast<std::size_t>(kReadLength)) {
        const auto item = fuzz::record(data + at, size - at, static_cast<std::size_t>(kReadLength));
        bAfterGet(item.data(), 'C');
    }
}

void vFields(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::record(data, size, 40);
    vStrConv(text.data(), 40);
    vSpaceToZero(text.data(), 40);
    vZeroToSpace(text.data(), 40);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::FileBench bench;
    g_bench = &bench;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    vResetState();
    bSetPrefix(g_bench->dir().dir().c_str());
    if (data[0] >= fuzz::kIniInput) {
        g_bench->write_ini(data + 1, size - 1);
        if (bSetDefaults()) bExchangePossible();
        vCloseAll();
        g_bench->close_all();
        return 0;
    }
    iStatHandle = static_cast<std::int16_t>(g_bench->create("status.dat"));
    iErrorHandle = static_cast<std::int16_t>(g_bench->create("error.dat"));
    iNameHandle = static_cast<std::int16_t>(g_bench->create("name.dat"));
    if ((data[0] & 1) == 0)
        vLoad(data + 1, size - 1);
    else
        vRead(data + 1, size - 1);
    vFields(data + 1, size - 1);
    g_bench->close_all();
    DrvDesc = iStatHandle = iErrorHandle = iNameHandle = -1;
    return 0;
}
