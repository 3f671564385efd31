#pragma once
// The DOS text-mode rules of the file layer, the same on every system: a
// read drops every CR and ends the data at a 0x1A (until the next seek), a
// write puts a CR before every LF. The per-OS file layers call these with
// their own raw read and write.
#include <cstddef>

namespace dos::detail {

inline constexpr unsigned char kCR = 0x0D;
inline constexpr unsigned char kLF = 0x0A;
inline constexpr unsigned char kCtrlZ = 0x1A;  // end of the data of a text file
// Bytes translated for one raw write.
inline constexpr std::size_t kTranslateChunk = 1024;

// Drops the CRs of the n bytes in buf and ends the data at a 0x1A (noted
// in `ended`); the count that is left.
inline std::size_t strip_text(unsigned char* buf, std::size_t n, bool& ended) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (buf[i] == kCtrlZ) {
            ended = true;
            break;
        }
        if (buf[i] != kCR) buf[out++] = buf[i];
    }
    return out;
}

// A text-mode read of up to n bytes: `read_raw(buf, n)` gives raw bytes (a
// count, 0 at the end, below 0 on a failure, which is passed on).
template <class ReadRaw>
long read_text(unsigned char* buf, std::size_t n, bool& ended, ReadRaw&& read_raw) {
    for (;;) {
        if (ended || n == 0) return 0;
        const long raw = static_cast<long>(read_raw(buf, n));
        if (raw <= 0) return raw;
        const std::size_t kept = strip_text(buf, static_cast<std::size_t>(raw), ended);
        // Nothing but CRs: the data goes on, read further rather than
        // report an end that is not there.
        if (kept > 0 || ended) return static_cast<long>(kept);
    }
}

// A text-mode write: every LF as CR LF, through `write_all(data, size)`
// (0, or below 0 on a failure, which is passed on).
template <class WriteAll>
int write_text(const unsigned char* data, std::size_t size, WriteAll&& write_all) {
    unsigned char out[kTranslateChunk];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof out) {
            if (write_all(out, used) < 0) return -1;
            used = 0;
        }
        if (data[i] == kLF) out[used++] = kCR;
        out[used++] = data[i];
    }
    return write_all(out, used);
}

}  // namespace dos::detail
