#pragma once
// The run frame: command line, result files, drv.ini, job passes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "run_common.h"

extern std::int16_t DrvDesc;
extern std::int16_t iRecLen;
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t iRepeatMax;
extern char cPLU[14];
extern std::int16_t bGoOn;

// Settings of drv.ini.
extern std::int16_t iIRQNumber;
extern std::int16_t iECRNumber;
extern std::uint16_t uPortBase;
extern std::uint16_t uDeviceCode;
extern std::int16_t iMasterNumber;
extern char cEpromVersion;

// Every global of the run as it starts; the run and the tests begin here.
void vResetState();
std::int16_t bSetDefaults();
// Steps of bSetDefaults after the file was read: defaults, then every key
// of the configuration text (the part before the first "*").
void vScanSettings(const char* cText, std::size_t uLen);
// The job letter and digit of the command line as bDriverManager takes
// them; 1 when the job is done already (help).
std::int16_t bSetJob(int argc, char** argv, char* cDigit, char* cLetter);
std::int16_t bDriverManager(char cDigit, char cLetter);
std::int16_t bDoneTest(char cDigit, char cLetter);
// Closes the exchange file, cut first behind the records a read wrote.
void vCloseAll();
void help();

// 1 when the settings describe a serial line (IRQ= 1-15): the run opens
// and closes it and the switch even when no exchange is possible.
std::int16_t bLineDescribed();
// 1 when IRQ=, FILE= and ECR= allow an exchange.
std::int16_t bExchangePossible();
// The keys that allow no exchange, for the sentence on standard error.
std::string cNoExchangeKeys();
// The whole run: command line to exit status.
int iRun(int argc, char** argv);
