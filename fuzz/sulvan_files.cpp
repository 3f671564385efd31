// sulvan's drv.ini reader, exchange-file reader and record conversions.
// The input's first byte: 0xF0 and above, the rest is drv.ini; otherwise it
// picks the job, the side and the register's eprom version, and the rest
// is the exchange file (a load: every record made into a data frame and
// its status line) or the register's records (a read: each converted into
// the exchange file); the name and VAT fields both ways.
#include <cstdint>
#include <cstring>

#include "console.h"
#include "conv_o.h"
#include "dos.h"
#include "file_bench.h"
#include "link.h"
#include "runframe.h"

namespace {

struct Kind {
    char job;
    std::int16_t length;
};
constexpr Kind kKinds[] = {{'U', 62}, {'A', 78}, {'c', 31}, {'d', 31}};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

fuzz::FileBench* g_bench = nullptr;

void vLoad(const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->open("COM.DAT", data, size, dos::RDWR | dos::TEXT));
    lFileLength = dos::filelength(DrvDesc);
    char cFrameOut[kRecBuf];
    std::size_t uSteps = 0;
    while (!bWriteFailed && bPrepareSend(cFrameOut)) {
        fuzz::check_progress(++uSteps, size, 2, "sulvan bPrepareSend");
        vAfterSend(cFrameOut);
    }
}

void vRead(const Kind& k, const std::uint8_t* data, std::size_t size) {
    DrvDesc = static_cast<std::int16_t>(g_bench->create("COM.DAT"));
    for (std::size_t at = 0; at < size && !bWriteFailed; at += static_cast<std::size_t>(k.length)) {
        const auto rec = fuzz::record(data + at, size - at, static_cast<std::size_t>(k.length));
        bWrite(DrvDesc, rec.data(), k.length, k.job, 0);
    }
}

void vFields(const std::uint8_t* data, std::size_t size) {
    auto name = fuzz::record(data, size, 24);
    char cText[64] = {};
    vConvert(name.data(), cText, 1, 24);
    auto back = fuzz::record(data, size, 24);
    vConvert(cText, back.data(), 0, 24);
    const auto code = fuzz::record(data, size, 2);
    char cOut[8] = {};
    bVatToRegister(code.data(), cOut);
    vVatFromRegister(code.data(), cOut);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::FileBench bench;
    g_bench = &bench;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Kind& k = kKinds[(data[0] & 0x3F) % kKindCount];
    const bool bLoadSide = (data[0] & 0x80) == 0 && (k.job == 'U' || k.job == 'A');
    vResetState();
    bSetPrefix(g_bench->dir().dir().c_str());
    if (data[0] >= fuzz::kIniInput) {
        g_bench->write_ini(data + 1, size - 1);
        bSetDefaults();
        vCloseAll();
        g_bench->close_all();
        return 0;
    }
    cEpromVersion = (data[0] & 0x40) ? '2' : '3';
    cJob[0] = k.job;
    iRecLen = k.length;
    iECRNumber = 1;
    iStatHandle = static_cast<std::int16_t>(g_bench->create("status.dat"));
    iErrorHandle = static_cast<std::int16_t>(g_bench->create("error.dat"));
    iNameHandle = static_cast<std::int16_t>(g_bench->create("name.dat"));
    if (bLoadSide)
        vLoad(data + 1, size - 1);
    else
        vRead(k, data + 1, size - 1);
    vFields(data + 1, size - 1);
    g_bench->close_all();
    DrvDesc = iStatHandle = iErrorHandle = iNameHandle = -1;
    return 0;
}
