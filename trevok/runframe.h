#pragma once
// trevok run frame: the global state of a run and the routines around main().
#include <climits>
#include <cstdint>
#include <ctime>

// Transfer types (which exchange iTransfer runs).
enum : std::int16_t {
    kLinkTest = 0,
    kLoad = 1,
    kRead = 2,
    kZeroing = 4,
    kMarkedLoad = 5,
};

// Longest file name put behind cPath (FILE= is cut to 19 characters).
constexpr int kMaxFileName = 19;
constexpr int kPathSize = PATH_MAX;

extern char cJob[2];
extern std::int16_t iRecLen;
extern char cPath[kPathSize];
extern char cTo[14];
extern std::int16_t iRepeatMax;
extern char cWBarPref[3];
extern std::int16_t iArticleMode;
extern std::int16_t iPLUCount;
extern std::int16_t iEANCount;
extern std::int16_t iRecordsCount;
extern std::int16_t iNameLen;
extern std::int16_t iError;
extern std::int16_t iECRError;
extern std::int16_t iLevel;
extern std::int16_t bResetError;
extern std::int16_t iStatHandle;
extern std::int16_t DrvDesc;
extern std::int16_t iIRQNumber;
extern std::int16_t iECRNumber;
extern std::int16_t iMasterNumber;
extern std::uint16_t uPortBase;
extern std::uint16_t iDeviceCode;
extern std::uint8_t iBaudDivisor;
extern std::int16_t bContinue;
// Set once a record or result line could not be written: the job stops.
extern std::int16_t bWriteError;
// Exchange-file records written by the reads of this run.
extern long lRecordsWritten;

// Joins cPath and a file name.
const char* cFileName(const char* cName);

std::int16_t bSetDefaults();
std::int16_t bDriverManager(std::int16_t iType);
std::int16_t bDoneTest(std::int16_t iType);
void vCloseAll();
void help();
// The digit and job-letter tables; returns the transfer type.
std::int16_t iJobSettings(char cLetter, char cDigit);
// The passes of the job (the two-pass run for "C" and "U").
void vRunJob(std::int16_t iType);
// 1 when the settings read from drv.ini describe a usable line and register.
std::int16_t bExchangePossible();
