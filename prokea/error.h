#pragma once
// Why a pass failed: iError (driver), iECRError (the register's answer),
// and the error line and verdict of bSetError.
#include <cstdint>

constexpr std::int16_t kWriteError = -9;  // a result line or record could not be written

std::int16_t iComError(std::int16_t iCode);
std::int16_t iOnError(const char* cAnswer);
// 0 when the answer passes the status test and the mask (blank: any character).
std::int16_t iOnBadAnswer(const char* cAnswer, const char* cMask, std::int16_t iLen);
// Writes at most one error line; 1 the run stops, 0 it may go on.
std::int16_t bSetError();
