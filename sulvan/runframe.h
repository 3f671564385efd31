#pragma once
// Run frame of the sulvan driver: the global state of a run and the routines
// around main().
#include <cstddef>
#include <cstdint>
#include <ctime>

// Transfer types chosen from the command line.
enum : std::int16_t {
    kSimple = 0,   // opening message, then the closing step
    kLoad = 1,     // data frames from the exchange file
    kRead = 2,     // data frames from the register into the exchange file
    kZeroing = 4,  // opening message "2", then the closing step
};

constexpr int kPathMax = 4096;        // the operating system's path limit
constexpr int kLongestName = 20;      // FILE= value (19) and its terminator
constexpr int kRecBuf = 257;          // record and message buffers

extern char cJob[2];
extern std::int16_t iRecLen;
extern char cPath[kPathMax];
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
extern std::int16_t iStatHandle;
extern std::int16_t iNameHandle;
extern std::int16_t DrvDesc;
extern std::int32_t lFileLength;
extern std::int16_t iIRQNumber;
extern std::int16_t iECRNumber;
extern std::int16_t iMasterNumber;
extern std::uint16_t uPortBase;
extern std::uint16_t iDeviceCode;
extern std::int16_t bContinue;
// A result or record line could not be written: the job stops.
extern std::int16_t bWriteFailed;
// A read wrote at least one record to the exchange file.
extern std::int16_t bRecordWritten;

// drv.ini: scan a configuration text (already cut at its first "*").
void vScanConfig(const char* cText, std::size_t uLength);
std::int16_t bSetDefaults();
std::int16_t bDriverManager(std::int16_t iType);
std::int16_t bDoneTest(std::int16_t iType);
void vNameConflict(std::int16_t iType);
void vCloseAll();
void help();
// Reset every global to its value at program start (tests).
void vResetState();
// The whole run: command line to exit status.
int iRun(int argc, char** argv);
