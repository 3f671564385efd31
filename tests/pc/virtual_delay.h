#pragma once
// Tests linking pc_test_support run dos::delay() on the clock of a manual
// machine: a delay advances the current manual machine's virtual time (its
// timer ticks included) instead of sleeping. On a threaded machine it
// sleeps as usual. Every delay is recorded.
#include <vector>

namespace testing_pc {
std::vector<unsigned>& delays();
}
