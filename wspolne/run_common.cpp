// The run frame's shared decisions (see run_common.h).
#include "run_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "cp852.h"

// Holds the state a run shares and the steps that work on it. The directory prefix comes first,
// because the names of the run files are built on it; then the files are opened, lines and records
// written, and the handles closed. Faults in the configuration are gathered into one text by the
// vNeed functions, to be said in one sentence. The end of the last whole record is remembered as
// records are written, so that an interrupted read can cut the exchange file there.
char cPath[kPathMax] = "";
std::int16_t iStatHandle = -1;
std::int16_t iNameHandle = -1;
std::int16_t bWriteFailed = 0;
long lRecordsWritten = 0;
long lRecordsEnd = 0;

namespace {

constexpr int kStdout = 1;
constexpr unsigned kCreate = dos::CREAT | dos::TRUNC | dos::RDWR;
constexpr unsigned kPerm = dos::PERM_READ | dos::PERM_WRITE;
// A result line and its end written together: longer than any record.
constexpr int kLineBuffer = 512;

const char* cProgram = "driver";
std::int16_t iTraceHandle = -1;
DialogueEnd pDialogueEnd = nullptr;
std::string cExchangeFile;    // FILE= as last scanned, with the prefix
std::string cExchangeReason;  // why it could not be opened ("" when it was)

// The PC's own devices a UART's ports may not fall on.
struct PortRange {
    std::uint16_t uFirst;
    std::uint16_t uCount;
    const char* cDevice;
};
constexpr std::uint16_t kUartPorts = 8;
constexpr PortRange kPcDevices[] = {
    {0x20, 2, "the master interrupt controller"},
    {0x40, 4, "the timer"},
    {0xA0, 2, "the slave interrupt controller"},
};

const PortRange* pDeviceAt(std::uint16_t uBase) {
    for (const PortRange& r : kPcDevices)
        if (uBase < r.uFirst + r.uCount && r.uFirst < static_cast<unsigned>(uBase) + kUartPorts) return &r;
    return nullptr;
}

void vClose(std::int16_t& iHandle) {
    if (iHandle >= 0) dos::close(iHandle);
    // The -1 makes a second close of the same handle do nothing.
    iHandle = -1;
}

}  // namespace

// Only the pointer is kept, so the name must outlive its use in later messages.
void vSetProgramName(const char* cName) { cProgram = cName != nullptr ? cName : "driver"; }

void vSay(const char* cFormat, ...) {
    char cSentence[kPathMax + 256];
    va_list args;
    va_start(args, cFormat);
    // A sentence longer than the buffer is cut, not overrun.
    std::vsnprintf(cSentence, sizeof cSentence, cFormat, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", cProgram, cSentence);
    std::fflush(stderr);
}

void vSayNoExchange(const std::string& cWhy) { vSay("no exchange: %s", cWhy.c_str()); }

// Appends to cWhy, so several faults end up in one text parted by "; ". A cWhy still empty after
// the checks means that none was found.
void vNeed(std::string& cWhy, std::int16_t bBad, const char* cText) {
    if (!bBad) return;
    if (!cWhy.empty()) cWhy += "; ";
    cWhy += cText;
}

void vNeedNumber(std::string& cWhy, const char* cKey, std::int16_t iValue, std::int16_t iMin, std::int16_t iMax) {
    if (iValue >= iMin && iValue <= iMax) return;
    char cText[64];
    // Outside the allowed range, -1 stands for a key that was not given; other values are shown
    // with the range, as in "IRQ= is 20, not 0-15".
    if (iValue == -1)
        std::snprintf(cText, sizeof cText, "%s is missing", cKey);
    else
        std::snprintf(cText, sizeof cText, "%s is %d, not %d-%d", cKey, iValue, iMin, iMax);
    vNeed(cWhy, 1, cText);
}

std::int16_t bPortBaseFree(std::uint16_t uBase) { return pDeviceAt(uBase) == nullptr; }

void vNeedPortBase(std::string& cWhy, std::uint16_t uBase) {
    const PortRange* pTaken = pDeviceAt(uBase);
    if (pTaken == nullptr) return;
    char cText[128];
    std::snprintf(cText, sizeof cText, "ADDR= is %X, the ports of %s (a serial port such as 3F8 or 2F8)",
                  static_cast<unsigned>(uBase), pTaken->cDevice);
    vNeed(cWhy, 1, cText);
}

std::int16_t bSetPrefix(const char* cPrefix) {
    const std::size_t uLength = std::strlen(cPrefix);
    // Room is kept for the longest file name and the closing zero, so names added later fit as
    // well. A refused prefix leaves cPath as it was.
    if (uLength + kLongestName + 1 > kPathMax) {
        vSay("cannot create scr or status.dat behind the directory prefix of %lu characters: "
             "it passes the system's path limit of %u",
             static_cast<unsigned long>(uLength), static_cast<unsigned>(kPathMax));
        return 0;
    }
    std::memcpy(cPath, cPrefix, uLength + 1);
    return 1;
}

std::string cFileName(const char* cName) { return std::string(cPath) + cName; }

std::int16_t bFitsPath(std::size_t uNameLength) {
    return std::strlen(cPath) + uNameLength + 1 <= kPathMax;
}

std::int16_t iCreateRunFile(const char* cName) {
    const std::string sPath = cFileName(cName);
    const int iHandle = dos::open(sPath.c_str(), kCreate, kPerm);
    if (iHandle < 0) {
        vSay("cannot create %s: %s", sPath.c_str(), dos::last_error());
        return -1;
    }
    return static_cast<std::int16_t>(iHandle);
}

std::int16_t bOpenRunFiles(std::int16_t bNameFile) {
    // Handle 1 is freed first so that the trace file can take it; from then on, what is written to
    // standard output lands in scr.
    dos::close(kStdout);
    iTraceHandle = iCreateRunFile("scr");
    if (iTraceHandle != kStdout) {
        // Without the trace in place of standard output every later file
        // would take handle 1; the failure goes to error.dat alone.
        if (iTraceHandle >= 0) vSay("the trace file %s did not become standard output", cFileName("scr").c_str());
        vClose(iTraceHandle);
        iErrorHandle = iCreateRunFile("error.dat");
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        return 0;
    }
    iStatHandle = iCreateRunFile("status.dat");
    // Each file is tried only when the ones before it were created. After a failure the handles
    // already open are kept until vCloseRunFiles.
    if (iStatHandle >= 0) iErrorHandle = iCreateRunFile("error.dat");
    if (iStatHandle >= 0 && iErrorHandle >= 0 && bNameFile) iNameHandle = iCreateRunFile("name.dat");
    if (iStatHandle < 0 || iErrorHandle < 0 || (bNameFile && iNameHandle < 0)) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);  // lost where error.dat is not open
        return 0;
    }
    return 1;
}

void vIniFailed() {
    putstr("Błąd:Inicjacja sterownika"_cp, 1);
    vSay("cannot read %s: %s", cFileName("drv.ini").c_str(), dos::last_error());
}

void vCloseRunFiles() {
    vClose(iStatHandle);
    vClose(iNameHandle);
    vClose(iErrorHandle);
    vClose(iTraceHandle);
}

std::int16_t bWriteLine(std::int16_t iHandle, const char* cText, int iLength) {
    // The line and its end go in one write where they fit the buffer, so
    // that a run killed outright leaves each line whole or not at all.
    char cLine[kLineBuffer];
    bool bOk = false;
    // The line end needs one byte of the buffer, so 511 characters is the longest line written in
    // one piece: 511 + 1 = 512. A negative length enters neither branch and counts as a failed
    // write.
    if (iLength >= 0 && iLength < kLineBuffer) {
        std::memcpy(cLine, cText, static_cast<std::size_t>(iLength));
        cLine[iLength] = '\n';
        // A short write is a failure too: a record of 37 characters must report 38 bytes taken.
        bOk = dos::write(iHandle, cLine, static_cast<unsigned>(iLength + 1)) == iLength + 1;
    } else if (iLength >= 0) {
        bOk = dos::write(iHandle, cText, static_cast<unsigned>(iLength)) == iLength && dos::write(iHandle, "\n", 1) == 1;
    }
    if (bOk) return 1;
    // The message appears for the first failure alone; bWriteFailed stays set until
    // vResetRunFrame.
    if (!bWriteFailed) putstr("Błąd zapisu zbioru komunikacyjnego"_cp, 1);
    bWriteFailed = 1;
    return 0;
}

std::int16_t bWriteRecord(std::int16_t iHandle, const char* cText, int iLength) {
    if (!bWriteLine(iHandle, cText, iLength)) return 0;
    vRecordWritten(iHandle);
    return 1;
}

void vRecordWritten(std::int16_t iHandle) {
    const long lEnd = dos::tell(iHandle);
    // Without a known position neither the count nor the end moves, so the two keep describing the
    // same record.
    if (lEnd < 0) return;
    ++lRecordsWritten;
    lRecordsEnd = lEnd;
}

void vCutAfterRead(std::int16_t iHandle) {
    // With no record written the file keeps its old content. Otherwise everything after the last
    // whole record goes, a half-written line included.
    if (lRecordsWritten > 0 && iHandle >= 0) dos::chsize(iHandle, lRecordsEnd);
}

void vNoteExchangeFile(const std::string& cFile, const char* cReason) {
    cExchangeFile = cFile;
    cExchangeReason = cReason != nullptr ? cReason : "";
}

void vNeedExchangeFile(std::string& cWhy, std::int16_t iHandle) {
    // Handle 0 counts as not open, just as -1 does.
    if (iHandle > 0) return;
    // Both texts are empty when no exchange file was noted since the last reset, which is reported
    // as a missing key and not as a failed open.
    if (cExchangeFile.empty() && cExchangeReason.empty()) {
        vNeed(cWhy, 1, "FILE= is missing (the exchange file)");
        return;
    }
    std::string cText = "FILE= names " + cExchangeFile + ", which cannot be opened: " +
                        (cExchangeReason.empty() ? "unknown reason" : cExchangeReason);
    vNeed(cWhy, 1, cText.c_str());
}

void vSetDialogueEnd(DialogueEnd pEnd) { pDialogueEnd = pEnd; }

void vEndInterrupted(std::int16_t iExchange, std::int16_t bRead, std::int16_t bDialogue) {
    const DialogueEnd pEnd = pDialogueEnd;
    pDialogueEnd = nullptr;  // once, even if the end itself is interrupted
    if (bDialogue && pEnd != nullptr) pEnd();
    putstr("Przerwano pracę sterownika"_cp, 1);
    // Only a read is cut: for a load the exchange file is the input and has to stay whole.
    if (bRead) vCutAfterRead(iExchange);
}

// Returns 1 when the first argument was a request for information and has been answered, 0 when
// the run should go on. Later arguments are not looked at.
std::int16_t bAnswerInfo(int argc, char** argv, const char* cUsage, const char* cBanner) {
    if (argc < 2 || argv[1] == nullptr) return 0;
    const std::string cArg = argv[1];
    if (cArg == "--help" || cArg == "-h") {
        std::fputs(cUsage, stdout);
    } else if (cArg == "--version") {
        // "[ v.5.07 S " shows as "v.5.07 S".
        std::string cShown = cBanner != nullptr ? cBanner : "";
        const std::size_t uFirst = cShown.find_first_not_of("[ ");
        cShown = uFirst == std::string::npos ? "" : cShown.substr(uFirst);
        // For the banner above, the cut at the front leaves "v.5.07 S " and this drops the last
        // blank. On an empty text the search gives npos, npos + 1 wraps to 0, and erasing from 0
        // is allowed.
        cShown.erase(cShown.find_last_not_of(' ') + 1);
        std::printf("%s %s (register protocol %s)\n", cProgram, KASY_VERSION, cShown.c_str());
    } else {
        return 0;
    }
    std::fflush(stdout);
    return 1;
}

void vShowHelp(const char* const* cLines, std::size_t uLines) {
    for (std::size_t i = 0; i < uLines; ++i) {
        // The line is passed as an argument, so a percent sign in it is printed as it stands.
        dos::printf("%s\n", cLines[i]);
        dos::show_text(cLines[i]);
        dos::show_text("\n");
    }
}

// Handles are forgotten here, not closed, so vCloseRunFiles has to run before this or the files
// stay open. The program name is kept.
void vResetRunFrame() {
    pDialogueEnd = nullptr;
    cExchangeFile.clear();
    cExchangeReason.clear();
    cPath[0] = 0;
    iStatHandle = iNameHandle = -1;
    iErrorHandle = -1;
    bErrors = 0;
    tTimer = 0;
    bWriteFailed = 0;
    lRecordsWritten = 0;
    lRecordsEnd = 0;
    iTraceHandle = -1;
}
