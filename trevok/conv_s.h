#pragma once
// trevok record conversion: exchange-file records to register records and
// back, the register's name field, the status lines and the pre-load scan.
#include <cstdint>

// Next register record of the exchange file for a load (job 'U' or 'A').
std::int16_t bRead(std::int16_t iHandle, char* cRecord, std::int16_t iLength, char cJobLetter);
// iForm 0: convert a register record and append it to the exchange file;
// otherwise append the text as a status line.
std::int16_t bWrite(std::int16_t iHandle, const char* cText, std::int16_t iLength, char cJobLetter,
                    std::int16_t iForm);
// iDirection 1: name (code page 852) to 32 hexadecimal characters; 0: back.
void vConvert(char* cName, char* cHex, std::int16_t iDirection);
// Scan before a load: counts, weighted copies; 1 when a record is 'T'-marked.
std::int16_t vSetEndPos();
// The code kind digit of an article code.
char cCodeKind(const char* cCode);
// Positions 0-8 of a record as a number (0: a PLU record).
long lArticleNumber(const char* cRecord);
