#pragma once
#include <cstdint>

// After a failed pass: the error line, EOT to the register, and the
// verdict: 1 the run stops, 0 another pass may follow.
std::int16_t bSetError();
