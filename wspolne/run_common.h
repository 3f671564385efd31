#pragma once
// The run frame's decisions that every driver shares: the directory prefix,
// the trace and result files, the exit statuses, the record and result-line
// writer, the cut of the exchange file after a read, and the sentence on
// standard error. The job tables and the passes stay with each driver.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos.h"

// Exit statuses of every driver.
constexpr int kExitOk = 0;          // the run wrote no error line
constexpr int kExitErrors = 1;      // error lines in error.dat
constexpr int kExitInit = 2;        // the driver could not start
constexpr int kExitNoExchange = 3;  // the settings allow no exchange
constexpr int iExitSignal(int iSignal) { return 128 + iSignal; }

// The system's path limit, terminator included: the longest cPath plus a
// file name behind it.
constexpr std::size_t kPathMax = dos::kPathMax;
// The longest fixed name put behind the prefix ("status.dat").
constexpr std::size_t kLongestName = 10;

// Directory prefix of every file of the run ("" for the current directory).
extern char cPath[kPathMax];
// status.dat and name.dat (-1 while not open).
extern std::int16_t iStatHandle;
extern std::int16_t iNameHandle;
// Set once a record or result line could not be written: the job stops.
extern std::int16_t bWriteFailed;
// Records of this run written whole to the exchange file, and the offset
// just after the last of them.
extern long lRecordsWritten;
extern long lRecordsEnd;

// The program's name in front of every sentence on standard error.
void vSetProgramName(const char* cName);
// "<program>: <sentence>" and a line end on standard error (printf form).
void vSay(const char* cFormat, ...) __attribute__((format(printf, 1, 2)));

// The sentence of a run whose settings allow no exchange, from the keys
// that made it impossible, each with what it needs.
void vSayNoExchange(const std::string& cWhy);
// Adds a numeric key to cWhy when iValue is out of iMin..iMax: missing
// (-1, as the scan leaves it) or out of range.
void vNeedNumber(std::string& cWhy, const char* cKey, std::int16_t iValue, std::int16_t iMin, std::int16_t iMax);
// Adds ADDR= to cWhy when the eight ports of a UART at uBase would fall on
// another device of the PC (the interrupt controllers, the timer).
void vNeedPortBase(std::string& cWhy, std::uint16_t uBase);
// 1 when a UART at uBase stays clear of the PC's other devices.
std::int16_t bPortBaseFree(std::uint16_t uBase);
// Adds a key and what it needs to cWhy when bBad is set.
void vNeed(std::string& cWhy, std::int16_t bBad, const char* cText);

// Takes the directory prefix; 0 (and the sentence said) when it leaves no
// room for a file name within the path limit.
std::int16_t bSetPrefix(const char* cPrefix);
// cPath followed by cName.
std::string cFileName(const char* cName);
// 1 when cPath followed by a name of uNameLength characters stays within
// the path limit.
std::int16_t bFitsPath(std::size_t uNameLength);

// Creates (or empties) cPath + cName for reading and writing; -1 and the
// sentence said when it cannot be created.
std::int16_t iCreateRunFile(const char* cName);
// The trace file "scr" in place of standard output (handle 1), then
// status.dat, error.dat and, with bNameFile, name.dat. On a failure the
// sentence is said and "Błąd:Inicjacja sterownika" goes to error.dat where
// it is open already; 0 then.
std::int16_t bOpenRunFiles(std::int16_t bNameFile);
// "Błąd:Inicjacja sterownika" in error.dat and the sentence for drv.ini.
void vIniFailed();
// The files of bOpenRunFiles closed (each once; -1 left behind).
void vCloseRunFiles();

// One record or result line and its line end. A failure writes the line
// "Błąd zapisu zbioru komunikacyjnego" once and sets bWriteFailed.
std::int16_t bWriteLine(std::int16_t iHandle, const char* cText, int iLength);
// A record of a read into the exchange file: bWriteLine, and on success the
// record counted and the end of the whole records moved behind it.
std::int16_t bWriteRecord(std::int16_t iHandle, const char* cText, int iLength);
// Counts a record written whole by the driver's own writer; iHandle stands
// just after it.
void vRecordWritten(std::int16_t iHandle);
// A read that wrote records leaves exactly them in the exchange file: cut
// behind the last record written whole. Nothing happens when no record was
// written. Safe to call from every end of the run, more than once.
void vCutAfterRead(std::int16_t iHandle);

// The run frame's shared state as a run starts.
void vResetRunFrame();

// --help, -h or --version as the first argument: the usage (cUsage, the
// driver's text) or the version (the project's and the one in cBanner, the
// driver's banner) on standard output, before anything touches a file, the
// keyboard or the line. 1 when it was answered: the run ends with kExitOk.
std::int16_t bAnswerInfo(int argc, char** argv, const char* cUsage, const char* cBanner);

// The "?" help: each code page 852 line into the trace (handle 1) and, when
// the run has a terminal, on it as well.
void vShowHelp(const char* const* cLines, std::size_t uLines);

// How the driver ends a dialogue as its protocol does (EOT where the family
// has one); called on the orderly end of an interrupted run, before the
// line is released. nullptr: nothing to send.
using DialogueEnd = void (*)();
void vSetDialogueEnd(DialogueEnd pEnd);
// The orderly end of a run a signal interrupted: the dialogue ended (the
// hook above, once, and only when bDialogue says one may be open), the error
// line "Przerwano pracę sterownika" while error.dat is open, and, after a
// read (bRead), the exchange file cut behind the last record written whole.
// status.dat is left as the passes wrote it.
void vEndInterrupted(std::int16_t iExchange, std::int16_t bRead, std::int16_t bDialogue);

// FILE= as the scan last saw it, for the sentence of a run without an
// exchange: the file named (cPath and the value) and the system's reason
// when it could not be opened.
void vNoteExchangeFile(const std::string& cFile, const char* cReason);
// Adds FILE= to cWhy when iHandle is not an open exchange file: missing,
// past the path limit, or the file and why it cannot be opened.
void vNeedExchangeFile(std::string& cWhy, std::int16_t iHandle);
