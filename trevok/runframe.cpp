// trevok run frame: state of the run, drv.ini, the job tables and passes.
#include "runframe.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.h"
#include "conv_s.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "ini.h"
#include "link.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "trevok_register.h"

// Turns the command line and drv.ini into one transfer type plus a set of globals, then repeats
// transfer passes over the exchange file until the job is done. iRun fixes the order: reset, run
// files, drv.ini, serial line, job settings, passes, then closing. iTransfer is handed only the
// type, so record length, article mode and counts must be in the globals before a pass starts.
// Each pass goes through bDriverManager, whose result of 1 ends the loop in vRunJob.
char cJob[2];
std::int16_t iRecLen;
char cTo[14];
std::int16_t iRepeatMax;
char cWBarPref[3];
std::int16_t iArticleMode;
std::int64_t iPLUCount;
std::int64_t iEANCount;
std::int64_t iRecordsCount;
std::int16_t iNameLen;
std::int16_t iError;
std::int16_t iECRError;
std::int16_t iLevel;
std::int16_t bResetError;
std::int16_t DrvDesc;
std::int16_t iIRQNumber;
std::int16_t iECRNumber;
std::int16_t iMasterNumber;
std::uint16_t uPortBase;
std::uint16_t uDeviceCode;
// The divisor of the PC UART's 115200 baud clock: 12 gives 9600 and 6 gives 19200. Zero means that
// no BAUD= key was read, and bLineDescribed then refuses the line.
std::uint8_t iBaudDivisor;
std::int16_t bContinue;

namespace {

constexpr char kEsc = 27;
// Passes in a row that move no record (a register that refuses every
// opening with a code after which another pass may follow): the job ends
// after this many, each with its error line.
constexpr int kIdlePassesMax = 5;
// Cleared once per job in vRunJob, so the count carries over from the PLU passes into the EAN
// passes.
int iIdlePasses = 0;
constexpr std::size_t kValueMax = 21;  // 20 digits or letters and the terminator
constexpr std::uint8_t kDivisor9600 = 12;
constexpr std::uint8_t kDivisor19200 = 6;

// The keys in the order they are tried; the scan goes on at the next
// position whatever a key read.
const IniKey kKeys[] = {
    {"FILE=", [](const char* t, std::size_t n, std::size_t p) {
         // The current handle goes in so that a repeated FILE= closes the file opened by the
         // earlier one.
         DrvDesc = iOpenExchange(t, n, p, DrvDesc);
         // The readers here return the start of the value. vScanConfig scans with
         // kStepEveryPosition, which ignores this result.
         return p;
     }},
    {"ECR=", [](const char* t, std::size_t n, std::size_t p) {
         iECRNumber = iReadDecimal(t, n, p);
         return p;
     }},
    {"MASTER=", [](const char* t, std::size_t n, std::size_t p) {
         iMasterNumber = iReadDecimal(t, n, p);
         return p;
     }},
    {"IRQ=", [](const char* t, std::size_t n, std::size_t p) {
         iIRQNumber = iReadDecimal(t, n, p);
         return p;
     }},
    {"ADDR=", [](const char* t, std::size_t n, std::size_t p) {
         uPortBase = uReadHex(t, n, p);
         return p;
     }},
    {"VECT=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[kValueMax];
         uReadWord(t, n, p, cValue);
         uDeviceCode = uReadVect(cValue, uDeviceCode);
         return p;
     }},
    // The weighed-article prefix: the first two digits; one that reads as 0
    // (or none at all) is two blanks.
    {"DELAY=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[kValueMax];
         vReadDigits(t, n, p, cValue, sizeof cValue);
         cWBarPref[0] = cValue[0];
         // With no digits cValue[1] was never written, so it is read only when a first digit
         // exists. A value of 281 gives the prefix 28.
         cWBarPref[1] = cValue[0] ? cValue[1] : 0;
         cWBarPref[2] = 0;
         if (std::atoi(cWBarPref) == 0) std::strcpy(cWBarPref, "  ");
         return p;
     }},
    {"REPEAT=", [](const char* t, std::size_t n, std::size_t p) {
         iRepeatMax = iReadDecimal(t, n, p);
         return p;
     }},
    {"ARTICLE=", [](const char* t, std::size_t n, std::size_t p) {
         // Keeps at most 13 digits and does not pad: a shorter number stays short, and a value
         // without digits leaves cTo empty.
         vReadDigits(t, n, p, cTo, sizeof cTo);
         return p;
     }},
    // BAUD= is this family's own key: the word after it, 9600 or anything else.
    {"BAUD=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[kValueMax];
         uReadWord(t, n, p, cValue);
         // Only the first four characters are compared. An empty word also selects 19200, so the
         // mere presence of the key makes the divisor nonzero.
         iBaudDivisor = std::strncmp(cValue, "9600", 4) == 0 ? kDivisor9600 : kDivisor19200;
         return p;
     }},
};

}  // namespace

// REPEAT=, DELAY= and ARTICLE= keep these values when drv.ini lacks them. The -1 and 0 values of
// the line and register settings mean "not given" and are what the later checks look for.
void vResetState() {
    vResetRunFrame();
    vSetBanner("[ v.5.07 S ", "[ v.5.07 S ");
    std::strcpy(cJob, "A");
    iRecLen = 0;
    std::strcpy(cTo, "0000000000000");
    iRepeatMax = 3;
    std::strcpy(cWBarPref, "28");
    iArticleMode = 0;
    iPLUCount = iEANCount = iRecordsCount = 0;
    iNameLen = 16;
    iError = iECRError = iLevel = 0;
    bResetError = 0;
    DrvDesc = -1;
    iIRQNumber = iECRNumber = iMasterNumber = -1;
    uPortBase = 0;
    uDeviceCode = 0;
    iBaudDivisor = 0;
    bContinue = 1;
}

// Only the handle and the numbers checked for presence go back to -1 here; the other settings keep
// what vResetState gave them unless a key replaces them.
void vScanConfig(const char* cText, std::size_t uLength) {
    DrvDesc = -1;
    iIRQNumber = -1;
    iMasterNumber = -1;
    iECRNumber = -1;
    bContinue = 1;
    vScanIni(cText, uLength, kKeys, sizeof kKeys / sizeof kKeys[0], kStepEveryPosition);
}

// Returns 0 only when drv.ini cannot be read. Missing or unusable keys still give 1 and are judged
// later by bExchangePossible.
std::int16_t bSetDefaults() {
    std::vector<char> cText;
    std::size_t uLength = 0;
    if (!bReadIni(cText, uLength)) return 0;
    vScanPortKey(cText.data(), uLength);
    vScanConfig(cText.data(), uLength);
    return 1;
}

std::int16_t bLineDescribed() {
    return iIRQNumber > 0 && iIRQNumber <= 15 && iBaudDivisor != 0 && bPortBaseFree(uPortBase);
}

// The numbers are signed 16-bit, so an ECR= of 40000 wraps to -25536 and fails here just like a
// missing key.
std::int16_t bExchangePossible() {
    return bLineDescribed() && DrvDesc > 0 && iMasterNumber > 0 && iECRNumber > 0;
}

// Names the reasons for the conditions tested in bLineDescribed and bExchangePossible. Change them
// together, or a run may be refused without a stated reason.
std::string cNoExchangeKeys() {
    std::string cWhy;
    vNeedExchangeFile(cWhy, DrvDesc);
    vNeedNumber(cWhy, "ECR=", iECRNumber, 1, 32767);
    vNeedNumber(cWhy, "MASTER=", iMasterNumber, 1, 32767);
    vNeedNumber(cWhy, "IRQ=", iIRQNumber, 1, 15);
    vNeed(cWhy, iBaudDivisor == 0, "BAUD= is missing (9600 or 19200)");
    vNeedPortBase(cWhy, uPortBase);
    return cWhy;
}

// The digit is applied first and the letter may then override it. For example, C with 2 gives
// kZeroing, 10 retries and 26-byte records, while T with 1 ends as a link test with one try. A
// digit other than 0, 1 or 2 means a read with the retries from REPEAT=.
std::int16_t iJobSettings(char cLetter, char cDigit) {
    std::int16_t iType = kRead;
    switch (cDigit) {
    case '0': iRepeatMax = 10; break;
    case '1': iType = kLoad; break;
    case '2': iType = kZeroing; iRepeatMax = 10; break;
    default: break;
    }
    switch (cLetter) {
    case 'U': std::strcpy(cJob, "U"); iRecLen = 62; break;
    case 'C':
    case 'D':
        std::strcpy(cJob, "C");
        iRecLen = 26;
        // Takings cannot be loaded, so C with 1 becomes a read and keeps the retry count of
        // drv.ini.
        if (iType != kRead && iType != kZeroing) iType = kRead;
        break;
    case 'A': std::strcpy(cJob, "A"); iRecLen = 78; break;
    case '=': std::strcpy(cJob, "="); iType = kLinkTest; break;
    case 'T': std::strcpy(cJob, "T"); iType = kLinkTest; iRepeatMax = 1; break;
    case '?':
        help();
        dos::getch();
        // Stops iRun from calling vRunJob after the help text, while the closing steps still run.
        bContinue = 0;
        break;
    default: iType = kLinkTest; iRepeatMax = 1; break;
    }
    return iType;
}

// Returns 0 to ask for another pass. Only a U load can need several, until the file position
// reaches the end; every other job is done after one pass.
std::int16_t bDoneTest(std::int16_t iType) {
    if (cJob[0] == 'U' && (iType == kLoad || iType == kMarkedLoad) && dos::eof(DrvDesc) == 0 &&
        bContinue)
        return 0;
    return 1;
}

std::int16_t bDriverManager(std::int16_t iType) {
    putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
    dos::delay(500);
    // The file position before the pass is compared with the one after it to tell whether the pass
    // moved any record.
    const long lBefore = dos::tell(DrvDesc);
    const std::int16_t iRc = iTransfer(iType);
    if (!bWriteFailed && (iRc == 0 || iRc == kErrRegister)) vErrorMessage();
    if (bWriteFailed) {
        bContinue = 0;  // the error line is written; nothing more of this job
        return 1;
    }
    // Must be set before bDoneTest, which reads bContinue to decide on a further pass.
    bContinue = bSetError() == 0 ? 1 : 0;
    iIdlePasses = dos::tell(DrvDesc) == lBefore ? iIdlePasses + 1 : 0;
    if (iIdlePasses >= kIdlePassesMax) return 1;
    // kbhit comes first so that getch does not wait for a key. A key other than Esc is taken and
    // ignored.
    if (dos::kbhit() && dos::getch() == kEsc) return 1;
    return bDoneTest(iType);
}

// Jobs C and U run up to two rounds, PLU articles with iArticleMode 0 and then EAN articles with
// 1; the other jobs run a single loop.
void vRunJob(std::int16_t iType) {
    iIdlePasses = 0;
    if (cJob[0] != 'C' && cJob[0] != 'U') {
        while (!bDriverManager(iType)) {
        }
        return;
    }
    char cSeven[8];
    std::memcpy(cSeven, cTo, 7);
    cSeven[7] = 0;
    // The first seven of the 13 digits choose the round, so leading zeros matter: 0000000000123
    // gives 0 and runs only PLU, 5901234123457 gives 5901234 and runs only EAN, and all zeros run
    // both.
    const long lN = std::atol(cSeven);
    const bool bAll = std::strcmp(cTo, "0000000000000") == 0;
    const bool bLoad = iType == kLoad || iType == kMarkedLoad;
    const bool bRewind = cJob[0] == 'U' && bLoad;
    // A load skips a round whose count is zero. A read or zeroing runs regardless, as it does not
    // depend on records in the file.
    if ((lN == 0 || bAll) && (iPLUCount > 0 || !bLoad)) {
        iArticleMode = 0;
        iRecordsCount = iPLUCount;
        // Each round of a U load goes through the file from its start. Other jobs keep the
        // position, so EAN records read follow the PLU records.
        if (bRewind) dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
        while (!bDriverManager(iType)) {
        }
    }
    // The EAN round still follows a refusal by the register, but not a failure of the line or of a
    // write.
    if ((lN > 0 || bAll) && (iError == 0 || iError == kErrRegister) && !bWriteFailed &&
        (iEANCount > 0 || !bLoad)) {
        iArticleMode = 1;
        iRecordsCount = iEANCount;
        // EAN records are longer: 62 becomes 68 for U and 26 becomes 34 for C. The step adds to
        // the current length, so iJobSettings must set it afresh before another vRunJob.
        iRecLen = static_cast<std::int16_t>(iRecLen + (cJob[0] == 'U' ? 6 : 8));
        if (bRewind) dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
        while (!bDriverManager(iType)) {
        }
    }
}

// The reset to -1 makes a second call do nothing.
void vCloseAll() {
    if (DrvDesc >= 0) dos::close(DrvDesc);
    DrvDesc = -1;
}

void help() {
    static const char* const cLines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " trevok.exe                test komunikacji"_cp,
        " trevok.exe U 0            odczyt danych PLU i EAN"_cp,
        " trevok.exe U 1            ładowanie PLU i EAN"_cp,
        " trevok.exe c 0            odczyt utargów"_cp,
        " trevok.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " DELAY= prefiks dla kodów paskowych z wagą (np 28)"_cp,
        " REPEAT= ilość powtórzeń gdy brak odpowiedzi z kasy (np REPEAT=01)"_cp,
        " ARTICLE= PLU, które chcemy odczytać (np ARTICLE=0000000000000 - wszystkie)"_cp,
        " BAUD= prędkość transmisji (BAUD=9600 lub BAUD=19200)"_cp,
    };
    vShowHelp(cLines, sizeof cLines / sizeof cLines[0]);
}

namespace {

const char kUsage[] =
    "usage: trevok [JOB [DIGIT [PREFIX]]]\n"
    "       trevok --help | -h | --version\n"
    "\n"
    "Moves article lists and takings between the exchange file and an S-family\n"
    "cash register on a serial line.\n"
    "\n"
    "jobs (letter in any case, then digit):\n"
    "  U 1   load the PLU and EAN articles      reads the exchange file\n"
    "  U 0   read the PLU and EAN articles      writes the exchange file\n"
    "  C 0   read the takings per article       writes the exchange file\n"
    "  C 2   zero the takings counters\n"
    "  A 1   load raw 78-character records      reads the exchange file\n"
    "  A 0   read raw 78-character records      writes the exchange file\n"
    "  T     test the link; (none) or =: test it and wait for a key\n"
    "  ?     the help text (Polish) into scr and on the terminal\n"
    "Every job writes scr (the byte trace), status.dat (codes sent or received,\n"
    "<OPERACJA OK>) and error.dat (error lines), and reads drv.ini.\n"
    "\n"
    "PREFIX (third argument) is put as written in front of every file name, so a\n"
    "directory must end in '/': trevok U 1 /srv/kasa/\n"
    "\n"
    "drv.ini keys: FILE= (exchange file) ECR= MASTER= IRQ= (1-15) BAUD= (9600 or\n"
    "19200) ADDR= VECT= REPEAT= ARTICLE= DELAY= (weighted-barcode prefix) PORT=\n"
    "(device path or sim)\n"
    "\n"
    "exit status: 0 no error line, 1 error lines in error.dat, 2 the driver could\n"
    "not start (files, drv.ini), 3 drv.ini allows no exchange, 128+N signal N\n"
    "\n"
    "manual: man trevok, and docs/trevok.md of the package's documentation\n";

// A signal during a dialogue: the register is told it is over.
const char cEOTText[2] = {EOT, 0};
void vEndDialogue() { vSend(cEOTText); }

}  // namespace

// Failures before the line is opened return at once; after that everything runs down to the common
// closing steps, even after a signal.
int iRun(int argc, char** argv) {
    vResetState();
    vSetProgramName("trevok");
    // Answered before the keyboard is claimed or a file is opened, so the help and version options
    // need no drv.ini.
    if (bAnswerInfo(argc, argv, kUsage, "[ v.5.07 S ")) return kExitOk;
    dos::claim_keyboard();
    // The prefix goes in front of the file names, so it must be set before the first file is
    // opened.
    if (argc == 4 && !bSetPrefix(argv[3])) return kExitInit;
    // A missing letter becomes a blank, which iJobSettings treats as a link test. The cast keeps
    // toupper defined for bytes above 127.
    const char cLetter = argc >= 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : ' ';
    const char cDigit = argc >= 3 ? argv[2][0] : 0;

    if (!bOpenRunFiles(0)) {
        vCloseRunFiles();
        return kExitInit;
    }
    if (!bSetDefaults()) {
        vIniFailed();
        vCloseAll();
        vCloseRunFiles();
        return kExitInit;
    }

    // Settings that allow no exchange still open and close a line they
    // describe; settings that describe no line leave it untouched.
    const bool bExchange = bExchangePossible();
    if (!bExchange) vSayNoExchange(cNoExchangeKeys());
    bool bLineOpen = false;
    if (bLineDescribed() && bAttachLine(uPortBase, iIRQNumber, cPath, make_trevok_sim_line)) {
        vOpenPort(iIRQNumber, uPortBase);
        vInitPort(iBaudDivisor, 0x02, 0x08, 0x00);
        bSetDevice(iECRNumber, uDeviceCode, 1);
        bLineOpen = true;
    }

    // Both variables live outside the try block because the handler and the closing steps need
    // them after an interruption.
    int iSignal = 0;
    std::int16_t iType = kLinkTest;
    const bool bPasses = bExchange && bLineOpen;
    vSetDialogueEnd(vEndDialogue);
    try {
        iType = iJobSettings(cLetter, cDigit);
        // vSetEndPos is called only for a U load that can really run; a nonzero result turns it
        // into a marked load.
        if (bPasses && cJob[0] == 'U' && iType == kLoad && vSetEndPos()) iType = kMarkedLoad;
        // putstat shows the time elapsed since this moment.
        tTimer = dos::time();
        if (bPasses && bContinue && !bWriteFailed) vRunJob(iType);
    } catch (const dos::Interrupted& e) {
        iSignal = e.signal;
        vEndInterrupted(DrvDesc, iType == kRead, bPasses);
    }

    if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
    // Needs the exchange file still open, so it comes before vCloseAll.
    if (iType == kRead) vCutAfterRead(DrvDesc);
    dos::close(iStatHandle);
    iStatHandle = -1;
    vCloseAll();
    // A failed rename writes an error line and sets bErrors, so this must precede vCloseRunFiles
    // and the choice of the exit status.
    if (bResetError && dos::rename(cFileName("status.dat").c_str(), cFileName("name.dat").c_str()) != 0)
        putstr("Błąd tworzenia zbioru komunikacyjnego"_cp, 1);
    vCloseRunFiles();
    if (bLineOpen) {
        // Undoes the opening in reverse: the device is switched off while the port is still open.
        bSetDevice(iECRNumber, uDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();

    // A signal outranks missing settings, and these outrank error lines.
    if (iSignal) return iExitSignal(iSignal);
    if (!bExchange) return kExitNoExchange;
    return bErrors ? kExitErrors : kExitOk;
}
