#pragma once
// Exchange-file records and the register's messages.
#include <cstdint>

constexpr int kArticleLen = 55;  // "*WH0" message (31) and "*WH1" message (24)

std::int16_t bRead(std::int16_t iHandle, char* cOut, std::int16_t iLen, char cLetter);
std::int16_t bWrite(std::int16_t iHandle, const char* cSrc, std::int16_t iLen, char cLetter,
                    std::int16_t bLine);
// Whether the two joined report lines carry the same item code.
std::int16_t bSameItem(const char* cSrc);
void vSpaceToZero(char* cText, int iCount);
void vZeroToSpace(char* cText, int iCount);
void vStrConv(char* cText, int iCount);
