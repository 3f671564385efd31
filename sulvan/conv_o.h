#pragma once
// Records between the exchange file and the register's frames.
#include <cstdint>

// Next record of the exchange file in register form (a buffer of at least
// 257 cleared bytes); 1 when one was delivered, 0 at the end.
std::int16_t bRead(std::int16_t iFile, char* cRecord, std::int16_t iLength, char cJobChar);
// A register-form record converted into the exchange file (plain 0), or a
// plain line of iLength characters (plain 1). 1 when all was written.
std::int16_t bWrite(std::int16_t iFile, const char* cText, std::int16_t iLength, char cJobChar,
                    std::int16_t bPlain);
// Article name to name text (encode 1) or back (encode 0).
void vConvert(char* cName, char* cText, std::int16_t bEncode, std::int16_t iCount);
// VAT code of the exchange file for the register and back (VER=2 only);
// false when the code cannot be loaded.
bool bVatToRegister(const char* cCode, char* cOut);
void vVatFromRegister(const char* cCode, char* cOut);
