#pragma once
// Row 24 of the text screen and the error lines of error.dat.
#include <cstdint>
#include <ctime>

// The console's state; the run frame sets and reads it.
extern std::int16_t iErrorHandle;   // error.dat
extern std::int16_t bErrors;        // set when an error line was written
extern std::time_t tTimer;          // start of the elapsed time on screen

// The driver's banners (11 characters each), shown by putstat: the first
// while receiving, the second while sending. Both stay blank until set.
void vSetBanner(const char* cReceiving, const char* cSending);

std::uint16_t scr_seg();
void putstr(const char* text, std::int16_t toFile);
void putnstr(const char* text, std::int16_t count);
void putstat(std::int16_t direction);
