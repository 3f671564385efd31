#pragma once
// trevok error reporting: the register error query and the verdicts.
#include <cstdint>

void vErrorMessage();
std::int16_t bSetError();
