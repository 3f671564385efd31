#pragma once
// POSIX: the time left as ppoll() takes it, to the nanosecond, so that a
// wait ends when it is due rather than up to a millisecond later.
#include <chrono>
#include <ctime>

namespace pc {

inline timespec poll_timeout(std::chrono::steady_clock::duration left) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(left).count();
    if (ns <= 0) return timespec{0, 0};
    constexpr long long kNanosPerSecond = 1'000'000'000;
    return timespec{static_cast<std::time_t>(ns / kNanosPerSecond), static_cast<long>(ns % kNanosPerSecond)};
}

}  // namespace pc
