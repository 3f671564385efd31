#pragma once
// Records of the exchange file to and from the register's frames: packed
// BCD numbers and names in the register's letters.
#include <cstdint>

constexpr int kBlockRead = 35;  // bytes an 'A' load reads per frame

extern std::int16_t bTookRecord;  // this pass read a record for sending
extern std::int16_t bWroteRecord; // this pass wrote a record
extern std::int16_t bBadFrame;    // this pass got a frame it could not store

std::int16_t bPrepareSend(char cLetter, std::uint8_t* frame);
std::int16_t bAfterSend(char cLetter);
std::int16_t bAfterGet(std::uint8_t* frame, char cLetter);
void vCharToBCD(std::uint8_t* out, int byteCount, const char* digits, int digitCount);
void vBCDToChar(const std::uint8_t* bcd, int byteCount, char* out, int digitCount);
void vConvert(char* text, int count, int direction);
// Whether the frame just received is whole and its LRC right.
std::int16_t bFrameIntact(const std::uint8_t* frame, std::int16_t length);
