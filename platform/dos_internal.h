#pragma once
// Between the DOS services and the machine (platform only).
#include <chrono>

namespace dos::detail {
// Throws dos::Interrupted the first time it is called after a signal.
void check_interrupt();
// Notes a delay for the benchmarks (KASY_DELAY_LOG); nothing without it.
void note_delay(unsigned milliseconds);
// Writes out what standard output's buffer holds; every wait calls it first.
void flush_output();
}  // namespace dos::detail

namespace pc::detail {
// Block until the machine delivers its next interrupt, or `limit` passes.
void wait_for_interrupt(std::chrono::milliseconds limit);
// Before any wait: the bytes the line holds back and the trace's buffer go
// out, in that order.
void before_wait();
// The bytes the line holds back go out now (before the trace's buffer does).
void send_held();
}  // namespace pc::detail
