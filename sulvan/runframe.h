#pragma once
// Run frame of the sulvan driver: the global state of a run and the routines
// around main().
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "run_common.h"

// Transfer types chosen from the command line.
enum : std::int16_t {
    kSimple = 0,   // opening message, then the closing step
    kLoad = 1,     // data frames from the exchange file
    kRead = 2,     // data frames from the register into the exchange file
    kZeroing = 4,  // opening message "2", then the closing step
};

constexpr int kRecBuf = 257;          // record and message buffers

extern char cJob[2];
extern std::int16_t iRecLen;
extern char cFrom[14];
extern char cTo[14];
extern std::int16_t iRepeatMax;
extern std::int16_t iShortDelay;
extern char cFisk[12];
extern char cEpromVersion;
extern char cMemFile[kRecBuf];
extern std::int16_t bMemFile;
extern std::int16_t bDelPLU;
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t DrvDesc;
extern long lFileLength;  // as filelength() gives it: no wrap past 2 GiB
extern std::int16_t iIRQNumber;
extern std::int16_t iECRNumber;
extern std::int16_t iMasterNumber;
extern std::uint16_t uPortBase;
extern std::uint16_t uDeviceCode;
extern std::int16_t bContinue;

// drv.ini: scan a configuration text (already cut at its first "*").
void vScanConfig(const char* cText, std::size_t uLength);
std::int16_t bSetDefaults();
std::int16_t bDriverManager(std::int16_t iType);
std::int16_t bDoneTest(std::int16_t iType);
void vNameConflict(std::int16_t iType);
void vCloseAll();
void help();
// Every global of the run as it starts; the run and the tests begin here.
void vResetState();
// 1 when the settings describe a serial line (IRQ= 1-15): the run opens
// and closes it and the switch even when no exchange is possible.
std::int16_t bLineDescribed();
// 1 when the settings allow an exchange.
std::int16_t bExchangePossible();
// The keys that allow no exchange, for the sentence on standard error.
std::string cNoExchangeKeys();
// The whole run: command line to exit status.
int iRun(int argc, char** argv);
