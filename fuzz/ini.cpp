// The shared drv.ini reader: the file read whole in text mode and cut at
// its first '*' (checked against the same cut made here), and the key scan
// in each of its three ways with every value reader behind a key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_bench.h"
#include "ini.h"
#include "run_common.h"

namespace {

fuzz::FileBench* g_bench = nullptr;
std::int16_t g_exchange = -1;

std::size_t uDecimal(const char* t, std::size_t n, std::size_t p) {
    std::size_t uEnd = p;
    iReadDecimal(t, n, p, &uEnd);
    return uEnd;
}
std::size_t uDigits(const char* t, std::size_t n, std::size_t p) {
    char cOut[8];
    std::size_t uEnd = p;
    vReadDigits(t, n, p, cOut, sizeof cOut, &uEnd);
    if (std::strlen(cOut) >= sizeof cOut) std::abort();
    return uEnd;
}
std::size_t uHex(const char* t, std::size_t n, std::size_t p) {
    std::int16_t bFound = 0;
    std::size_t uEnd = p;
    uReadHex(t, n, p, &bFound, &uEnd);
    return uEnd;
}
std::size_t uWord(const char* t, std::size_t n, std::size_t p) {
    char cOut[21];
    return uReadWord(t, n, p, cOut);
}
std::size_t uRest(const char* t, std::size_t n, std::size_t p) {
    char cOut[20];
    const std::size_t uLength = uReadRest(t, n, p, cOut, sizeof cOut - 1);
    if (uLength > sizeof cOut - 1 || uRestLength(t, n, p) < uLength) std::abort();
    return p + uLength;
}
std::size_t uSkip(const char* t, std::size_t n, std::size_t p) { return uSkipToDigit(t, n, p); }
std::size_t uFile(const char* t, std::size_t n, std::size_t p) {
    g_exchange = iOpenExchange(t, n, p, g_exchange);
    return p;
}

constexpr IniKey kKeys[] = {
    {"ECR=", uDecimal}, {"ARTICLE=", uDigits}, {"ADDR=", uHex}, {"VECT=", uWord},
    {"FISK=", uRest},   {"DELAY=", uSkip},     {"FILE=", uFile},
};
constexpr IniStep kSteps[] = {kStepEveryPosition, kStepAfterEachKey, kStepAfterFirstKey};

// What bReadIni must give: the file as text mode reads it (CRs dropped, the
// data ending at 0x1A), cut at the first '*'.
std::string cExpected(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i)
        if (data[i] != '\r') out.push_back(static_cast<char>(data[i]));
    return out.substr(0, out.find('*'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::FileBench bench;
    g_bench = &bench;
    bSetPrefix(bench.dir().dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const IniStep iStep = kSteps[data[0] % 3];
    g_bench->write_ini(data + 1, size - 1);
    std::vector<char> cText;
    std::size_t uLength = 0;
    if (!bReadIni(cText, uLength)) std::abort();
    const std::string sText = g_bench->dir().read("drv.ini");
    const std::string sWant = cExpected(reinterpret_cast<const std::uint8_t*>(sText.data()), sText.size());
    if (std::string(cText.data(), uLength) != sWant) {
        std::fprintf(stderr, "bReadIni: %zu bytes, %zu expected\n", uLength, sWant.size());
        std::abort();
    }
    vScanIni(cText.data(), uLength, kKeys, sizeof kKeys / sizeof kKeys[0], iStep);
    if (g_exchange >= 0) dos::close(g_exchange);
    g_exchange = -1;
    g_bench->close_all();
    return 0;
}
