#pragma once
// Row 24 of the text screen and the error lines of error.dat.
#include <cstdint>
#include <ctime>

// Shared state, defined by each driver's run frame.
extern std::int16_t iErrorHandle;   // error.dat
extern std::int16_t bErrors;        // set when an error line was written
extern std::time_t tTimer;          // start of the elapsed time on screen
// The driver's banners (11 characters each): [0] receiving, [1] sending.
extern const char* const cBanner[2];

std::uint16_t scr_seg();
void putstr(const char* text, std::int16_t toFile);
void putnstr(const char* text, std::int16_t count);
void putstat(std::int16_t direction);
