// Formatted output on DOS handle 1, through the same text-mode writes as
// every other file; the same on every system.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "dos.h"

namespace {
constexpr std::size_t kPrintfBuffer = 512;
}  // namespace

namespace dos {

int vprintf(const char* fmt, va_list args) {
    char small[kPrintfBuffer];
    va_list copy;
    va_copy(copy, args);
    const int len = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (len < 0) return -1;
    if (static_cast<std::size_t>(len) < sizeof small)
        return write(1, small, static_cast<unsigned>(len)) < 0 ? -1 : len;
    std::string big(static_cast<std::size_t>(len) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return write(1, big.data(), static_cast<unsigned>(len)) < 0 ? -1 : len;
}

int printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int len = vprintf(fmt, args);
    va_end(args);
    return len;
}

int putchar(int c) {
    const auto byte = static_cast<unsigned char>(c);
    return write(1, &byte, 1) < 0 ? EOF : byte;
}

}  // namespace dos
