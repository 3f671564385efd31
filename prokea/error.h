#pragma once
// Why a pass failed: iError (driver), iECRError (the register's answer),
// and the error line and verdict of bSetError.
#include <cstdint>

// Error codes of a pass (iError).
constexpr std::int16_t kErrSend = -3;      // a byte could not go to the UART
constexpr std::int16_t kErrRegister = -5;  // the register's answer failed its test; iECRError says why
constexpr std::int16_t kErrNoAnswer = -6;  // no frame came in time
constexpr std::int16_t kErrEscape = -8;    // the operator pressed Esc while the register was being readied
constexpr std::int16_t kErrWrite = -9;     // a result line or record could not be written

// Register reasons (iECRError).
constexpr std::int16_t kEcrStatus = -100;        // status not fit for a transfer
constexpr std::int16_t kEcrUnknown = -110;       // a status character with no meaning of its own
constexpr std::int16_t kEcrHistory = -120;       // the register's history setting
constexpr std::int16_t kEcrNoReport = -130;      // no fiscal report and reading done
constexpr std::int16_t kEcrInstruction = -140;   // instruction not recognised
constexpr std::int16_t kEcrNoReading = -150;     // the register cannot be read
constexpr std::int16_t kEcrBadAnswer = -160;     // an answer that does not fit its mask
constexpr std::int16_t kEcrNotLocked = -170;     // the key is not in the locked position
constexpr std::int16_t kEcrRegisterFault = -180; // the register reports a fault of its own

std::int16_t iComError(std::int16_t iCode);
std::int16_t iOnError(const char* cAnswer);
// 0 when the answer passes the status test and the mask (blank: any character).
std::int16_t iOnBadAnswer(const char* cAnswer, const char* cMask, std::int16_t iLen);
// Writes at most one error line; 1 the run stops, 0 it may go on.
std::int16_t bSetError();
