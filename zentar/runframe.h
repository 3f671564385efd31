#pragma once
// The run frame of zentar: the driver's global state, drv.ini, the job
// table and the job passes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "run_common.h"

constexpr std::uint8_t kEsc = 27;

extern char cJob;                 // 'A', 'C', 'T', 'U' or blank
extern char cTot;                 // '0', '1', '2' or blank
extern std::int16_t iRecLen;      // data bytes of one frame of the job
extern std::int16_t iRepeatMax;   // REPEAT=
extern std::int16_t iShortDelay;  // DELAY=, milliseconds before every transmission
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t DrvDesc;      // the exchange file
extern char cMemFile[13];         // code of the article last read for sending
extern std::int16_t iIRQNumber;   // IRQ=
extern std::uint16_t uPortBase;   // ADDR=
extern std::int16_t iECRNumber;   // ECR=
extern std::uint16_t uDeviceCode; // VECT=
extern std::int16_t bContinue;
extern long lFailedPasses;       // failed passes in a row that took no record

// Every global of the run as it starts; the run and the tests begin here.
void vResetState();
// The directory argument (only with exactly three arguments) and the job
// letter. 0 when the prefix is too long for any file name behind it.
std::int16_t bTakeCommandLine(int argc, char** argv);
// The job table, from the digit argument (nullptr: none).
void vSetJob(const char* cDigit);
// Reads drv.ini, sets the configuration, opens the exchange file.
std::int16_t bSetDefaults();
// The key scan over the configuration text (everything before the first "*").
void vScanConfig(const char* cText, std::size_t uLength);
// 1 when the settings describe a serial line (IRQ= 1-15): the run opens
// and closes it and the switch even when no exchange is possible.
std::int16_t bLineDescribed();
// Whether the settings allow a job pass at all.
std::int16_t bExchangePossible();
// The keys that allow no exchange, for the sentence on standard error.
std::string cNoExchangeKeys();
std::int16_t bDriverManager(char cDigit, char cLetter);
std::int16_t bDoneTest();
void vCloseAll();
// Closes status.dat, name.dat, error.dat, the exchange file and the trace.
void vCloseFiles();
void help();
// The whole run: command line to exit status.
int iRun(int argc, char** argv);
