// trevok's drv.ini reader, exchange-file reader and record conversions.
// The input's first byte: 0xF0 and above, the rest is drv.ini; otherwise it
// picks the job and the side, and the rest is the exchange file (a load:
// the pre-load scan, then every record made into a data frame and its
// status line) or the register's records (a read: each converted into the
// exchange file); the name field both ways.
#include <cstdint>
#include <cstring>

#include "console.h"
#include "conv_s.h"
#include "dos.h"
#include "file_bench.h"
#include "link.h"
#include "runframe.h"

namespace {

struct Kind {
    char job;
    std::int16_t mode;  // iArticleMode: 0 PLU, 1 EAN
    std::int16_t length;
};
constexpr Kind kKinds[] = {{'U', 0, 62}, {'U', 1, 68}, {'A', 0, 78}, {'C', 0, 26}, {'C', 1, 34}};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

fuzz::FileBench* g_bench = nullptr;

void vLoad(const Kind& k, const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->open("COM.DAT", data, size, dos::RDWR));
    vSetEndPos();
    iRecordsCount = k.mode ? iEANCount : iPLUCount;
    dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
    char cFrameOut[kBufSize];
    std::size_t uSteps = 0;
    for (std::int16_t iSeq = 2; bPrepareSend(cFrameOut, iSeq); iSeq = static_cast<std::int16_t>((iSeq + 1) % 10)) {
        fuzz::check_progress(++uSteps, size, 2, "trevok bPrepareSend");
        vAfterSend(cFrameOut);
        if (bWriteFailed) break;
    }
}

void vRead(const Kind& k, const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->create("COM.DAT"));
    for (std::size_t at = 0; at < size && !bWriteFailed; at += static_cast<std::size_t>(k.length)) {
        const auto rec = fuzz::record(data + at, size - at, static_cast<std::size_t>(k.length));
        bWrite(DrvDesc, rec.data(), k.length, cJob[0], 0);
    }
}

void vNames(const std::uint8_t* data, std::size_t size) {
    char cName[64] = {};
    char cHex[80] = {};
    std::memcpy(cName, data, size < 16 ? size : 16);
    vConvert(cName, cHex, 1);
    std::memcpy(cHex, data, size < 32 ? size : 32);
    char cBack[64] = {};
    vConvert(cBack, cHex, 0);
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
    const bool bLoadSide = (data[0] & 0x80) == 0 && k.job != 'C';
    vResetState();
    bSetPrefix(g_bench->dir().dir().c_str());
    cJob[0] = k.job;
    iArticleMode = k.mode;
    iRecLen = k.length;
    if (data[0] >= fuzz::kIniInput) {
        g_bench->write_ini(data + 1, size - 1);
        if (bSetDefaults()) bExchangePossible();
        vCloseAll();
        g_bench->close_all();
        return 0;
    }
    iStatHandle = static_cast<std::int16_t>(g_bench->create("status.dat"));
    iErrorHandle = static_cast<std::int16_t>(g_bench->create("error.dat"));
    if (bLoadSide)
        vLoad(k, data + 1, size - 1);
    else
        vRead(k, data + 1, size - 1);
    vNames(data + 1, size - 1);
    g_bench->close_all();
    DrvDesc = iStatHandle = iErrorHandle = -1;
    return 0;
}
