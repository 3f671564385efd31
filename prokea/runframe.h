#pragma once
// The run frame: command line, result files, drv.ini, job passes.
#include <climits>
#include <cstddef>
#include <cstdint>

// The directory prefix is used whole; a prefix that leaves no room for the
// longest file name (19 characters of FILE=) is refused.
constexpr std::size_t kPathSize = PATH_MAX;
constexpr std::size_t kLongestName = 19;

extern char cPath[kPathSize];
extern std::int16_t iStatHandle;
extern std::int16_t iNameHandle;
extern std::int16_t DrvDesc;
extern std::int16_t iRecLen;
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t iRepeatMax;
extern char cPLU[14];
extern std::int16_t bGoOn;

// Settings of drv.ini.
extern std::int16_t iIrqNum;
extern std::int16_t iEcrNum;
extern std::uint16_t uPortAddr;
extern std::uint16_t uDevCode;
extern std::int16_t iMaster;
extern char cVer;

// Where the records of a read end (the exchange file is cut there).
extern std::int16_t bExchangeWritten;
extern long lExchangeEnd;

std::int16_t bSetPath(const char* cPrefix);
std::int16_t bSetDefaults();
// Steps of bSetDefaults after the file was read: defaults, then every key
// of the configuration text (the part before the first "*").
void vScanSettings(const char* cText, std::size_t uLen);
// The job letter and digit of the command line as bDriverManager takes
// them; 1 when the job is done already (help).
std::int16_t bSetJob(int argc, char** argv, char* cDigit, char* cLetter);
std::int16_t bDriverManager(char cDigit, char cLetter);
std::int16_t bDoneTest(char cDigit, char cLetter);
void vCloseAll();
void help();

// main's steps.
std::int16_t bOpenFiles();      // scr, status.dat, error.dat, name.dat, drv.ini
std::int16_t bSettingsUsable(); // IRQ=, FILE= and ECR= allow an exchange
void vOpenLine(std::int16_t bAttach);  // 0: bare PC (no exchange)
extern std::int16_t bLineOk;    // the line was opened (or no exchange was due)
void vFinish();                 // files, switch, line, in that order
