#pragma once
// The port switch in front of the serial line. Two builds like rmcom:
// multipl (10 ms delays) and multipl_tick (waits on the tick counter).
#include <cstdint>

constexpr std::uint16_t kDevCOM = 0xFF0;
constexpr std::uint16_t kDevJJS = 0xFF1;
constexpr std::uint16_t kDevMPC = 0xFF2;

std::int16_t bSetDevice(std::int16_t iChannel, std::uint16_t uDevice, std::int16_t bSelect);
// The device code of a VECT= value; `text` points just past "VECT=",
// `uPrevious` is kept when the value holds no hexadecimal digit.
std::uint16_t uReadVect(const char* text, std::uint16_t uPrevious);
