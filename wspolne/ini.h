#pragma once
// drv.ini: the text read whole and cut at its first '*', the key scan, and
// the readers of the values. Each driver keeps only its table of keys.
//
// The readers take the configuration text t of n bytes and the position p
// just after a key's '='; a value never reaches past the end of its line.
#include <cstddef>
#include <cstdint>
#include <vector>

// Reads cPath + "drv.ini" whole, in text mode (CRs dropped). The
// configuration is what comes before the first '*'; a file without one is
// taken whole. 0 when the file cannot be opened, read or held in memory.
std::int16_t bReadIni(std::vector<char>& cText, std::size_t& uLength);

// A key of a driver's table and what its value does. The reader returns
// where reading its value stopped.
struct IniKey {
    const char* cName;  // the key with its '=' (case matters)
    std::size_t (*pRead)(const char* t, std::size_t n, std::size_t p);
};

// Where the scan goes on after a key was found; the families differ here.
enum IniStep : std::int16_t {
    kStepEveryPosition,  // the next position, as if nothing had been read
    kStepAfterEachKey,   // the later keys of the table tried where the value
                         // stopped, then one position on from there
    kStepAfterFirstKey,  // one position past where the value stopped
};

// Walks the text one position at a time and, at every position, tries the
// keys in the table's order over their full length: a key is recognised
// wherever its text stands (XECR= holds ECR=), and the last one wins.
void vScanIni(const char* t, std::size_t n, const IniKey* pKeys, std::size_t uKeys, IniStep iStep);

// From p to the first decimal digit on the line (or the line end, or n).
std::size_t uSkipToDigit(const char* t, std::size_t n, std::size_t p);
// A decimal number: skipped to its first digit, then at most 20 digits,
// kept as a 16-bit word keeps it (wrapping). No digit on the line gives 0.
std::int16_t iReadDecimal(const char* t, std::size_t n, std::size_t p, std::size_t* pEnd = nullptr);
// The digits of a decimal value (skipped to and at most 20) into cOut
// (uSize bytes, zero-terminated; the digits beyond it are dropped).
void vReadDigits(const char* t, std::size_t n, std::size_t p, char* cOut, std::size_t uSize,
                 std::size_t* pEnd = nullptr);
// A hexadecimal number as scanf's %x reads it: skipped to the first decimal
// digit, at most 20 letters and digits taken, then an optional 0x and the
// hexadecimal digits up to the first that is none, kept as 16 bits.
// bFound tells whether the line held a digit at all.
std::uint16_t uReadHex(const char* t, std::size_t n, std::size_t p, std::int16_t* bFound = nullptr,
                       std::size_t* pEnd = nullptr);
// The letters and digits standing directly at p (nothing skipped, at most
// 20) into cOut, which holds at least 21 bytes; returns where they end.
std::size_t uReadWord(const char* t, std::size_t n, std::size_t p, char* cOut);
// The rest of the line, at most uMax characters, into cOut (uMax + 1 bytes,
// zero-terminated); returns its length.
std::size_t uReadRest(const char* t, std::size_t n, std::size_t p, char* cOut, std::size_t uMax);
// The length of the rest of the line from p.
std::size_t uRestLength(const char* t, std::size_t n, std::size_t p);
// (Every pEnd given is set to where reading the value stopped.)
// FILE=: the rest of the line, used whole, opened as cPath + value for
// reading and writing (created when missing, content kept). The handle
// held before is closed. -1 when the value is empty, when cPath and the
// value pass the system's path limit, or when the open fails.
std::int16_t iOpenExchange(const char* t, std::size_t n, std::size_t p, std::int16_t iOld);
