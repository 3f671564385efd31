#pragma once
// Register errors fetched after an RVI, and the verdict on a failed exchange.
#include <cstdint>

// Register reasons (iECRError) looked at outside the code table.
constexpr std::int16_t kEcrNameConflict = -130;  // code 13: a deletion refused, or a name conflict
constexpr std::int16_t kEcrUniqueNumber = -400;  // the register's unique number is not the one expected

// Reads the register's error frame (answer after the driver's ACK).
void vErrorMessage(const char* cAnswer);
// Error line for the failed exchange; 1 stop the run, 0 another pass may follow.
std::int16_t bSetError();
// The error line and verdict of a register code (iECRError / -10); false when
// the code is not one the driver accepts.
struct ErrorRow {
    std::int16_t iCode;
    const char* cText;  // nullptr: no line
    std::int16_t bStop;
};
const ErrorRow* pFindCode(std::int16_t iCode);
