#pragma once
// trevok run frame: the global state of a run and the routines around main().
#include <cstdint>
#include <ctime>
#include <cstddef>
#include <string>

#include "run_common.h"

// Transfer types (which exchange iTransfer runs).
enum : std::int16_t {
    kLinkTest = 0,
    kLoad = 1,
    kRead = 2,
    kZeroing = 4,
    kMarkedLoad = 5,
};

extern char cJob[2];
extern std::int16_t iRecLen;
extern char cTo[14];
extern std::int16_t iRepeatMax;
extern char cWBarPref[3];
extern std::int16_t iArticleMode;
// Record counts of the exchange file: wide enough for any file a disk holds.
extern std::int64_t iPLUCount;
extern std::int64_t iEANCount;
extern std::int64_t iRecordsCount;
extern std::int16_t iNameLen;
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t bResetError;
extern std::int16_t DrvDesc;
extern std::int16_t iIRQNumber;
extern std::int16_t iECRNumber;
extern std::int16_t iMasterNumber;
extern std::uint16_t uPortBase;
extern std::uint16_t uDeviceCode;
extern std::uint8_t iBaudDivisor;
extern std::int16_t bContinue;

// Every global of the run as it starts; the run and the tests begin here.
void vResetState();
// The configuration text (already cut at its first "*") through the key table.
void vScanConfig(const char* cText, std::size_t uLength);
std::int16_t bSetDefaults();
std::int16_t bDriverManager(std::int16_t iType);
std::int16_t bDoneTest(std::int16_t iType);
void vCloseAll();
void help();
// The digit and job-letter tables; returns the transfer type.
std::int16_t iJobSettings(char cLetter, char cDigit);
// The passes of the job (the two-pass run for "C" and "U").
void vRunJob(std::int16_t iType);
// 1 when the settings describe a serial line (IRQ= 1-15 and a BAUD=): the
// run opens and closes it and the switch even when no exchange is possible.
std::int16_t bLineDescribed();
// 1 when the settings read from drv.ini describe a usable line and register.
std::int16_t bExchangePossible();
// The keys that allow no exchange, for the sentence on standard error.
std::string cNoExchangeKeys();
// The whole run: command line to exit status.
int iRun(int argc, char** argv);
