// The in-band line-status decoder: any byte stream from the tty decodes
// without fault, and what the kernel makes of received bytes (0xFF doubled,
// a byte with an error behind 0xFF 0x00) decodes back to those bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "line/parmrk.h"

namespace {

constexpr std::uint8_t kMark = 0xFF;

struct Received {
    std::uint8_t value;
    bool marked;
};

// The kernel's side: PARMRK marking of what the line received.
std::vector<std::uint8_t> vMarked(const std::vector<Received>& bytes) {
    std::vector<std::uint8_t> out;
    for (const Received& r : bytes) {
        if (r.marked) {
            out.insert(out.end(), {kMark, 0, r.value});
        } else if (r.value == kMark) {
            out.insert(out.end(), {kMark, kMark});
        } else {
            out.push_back(r.value);
        }
    }
    return out;
}

[[noreturn]] void vFail(const char* what, std::size_t at) {
    std::fprintf(stderr, "parmrk: %s at received byte %zu\n", what, at);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as raw tty bytes.
    pc::ParmrkDecoder raw;
    for (std::size_t i = 0; i < size; ++i) {
        if (auto step = raw.feed(data[i]); step && step->marked) {
            const std::uint8_t bits = pc::marked_error_bits(step->value, (data[i] & 1) != 0, std::nullopt);
            if (bits == 0) vFail("a marked byte without error bits", i);
        }
    }

    // The input as pairs (value, marked?) the line received.
    std::vector<Received> sent;
    for (std::size_t i = 0; i + 1 < size; i += 2) sent.push_back({data[i], (data[i + 1] & 1) != 0});
    pc::ParmrkDecoder decoder;
    std::size_t got = 0;
    for (std::uint8_t byte : vMarked(sent)) {
        const auto step = decoder.feed(byte);
        if (!step) continue;
        if (got >= sent.size()) vFail("more bytes out than went in", got);
        if (step->value != sent[got].value) vFail("a different value", got);
        if (step->marked != sent[got].marked) vFail("a different mark", got);
        ++got;
    }
    if (got != sent.size()) vFail("bytes lost", got);
    return 0;
}
