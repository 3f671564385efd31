// prokea run frame: files, drv.ini, the job table and the job passes.
#include "runframe.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "link.h"
#include "error.h"
#include "ini.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "prokea_register.h"

// Handle of the exchange file. It is -1 while none is open, and the tests below take only a value
// above 0 as open.
std::int16_t DrvDesc;
// Record length of the job, set by bSetJob: 85 for C and D, 55 for U. It stays 0 for the other
// jobs.
std::int16_t iRecLen;
std::int16_t iError;
std::int16_t iECRError;
std::int16_t iLevel;
std::int16_t iRepeatMax;
char cPLU[14];
// 1 while another pass is allowed. iRun clears it after a pass that must be the last, and
// bDoneTest reads it right afterwards.
std::int16_t bGoOn;

std::int16_t iIRQNumber;
std::int16_t iECRNumber;
std::uint16_t uPortBase;
std::uint16_t uDeviceCode;
std::int16_t iMasterNumber;
char cEpromVersion;

namespace {

constexpr std::size_t kValueMax = 21;  // 20 letters or digits and the terminator
constexpr int kEsc = 27;

// What vFinish still has to release. The first two are set as the line opens. The third has the
// opposite sense and starts at 0, so the detach also runs when no line was opened.
std::int16_t bPortOpen;
std::int16_t bSwitchHeld;
std::int16_t bLineDetached;

// The keys in the order they are tried; the scan goes on at the next
// position whatever a key read.
const IniKey kKeys[] = {
    // VER= is read for the family's sake: the one character right after it.
    {"VER=", [](const char* t, std::size_t n, std::size_t p) {
         // The bound check matters when the text ends right after the equals sign; the version is
         // then 0.
         cEpromVersion = p < n ? t[p] : 0;
         return p;
     }},
    {"FILE=", [](const char* t, std::size_t n, std::size_t p) {
         // The current handle goes in with the new name, because a second FILE= key may follow one
         // that has already set it.
         DrvDesc = iOpenExchange(t, n, p, DrvDesc);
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
    // An ADDR= without a digit on its line keeps the address read before.
    {"ADDR=", [](const char* t, std::size_t n, std::size_t p) {
         std::int16_t bFound = 0;
         const std::uint16_t uValue = uReadHex(t, n, p, &bFound);
         if (bFound) uPortBase = uValue;
         return p;
     }},
    {"VECT=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[kValueMax];
         uReadWord(t, n, p, cValue);
         uDeviceCode = uReadVect(cValue, uDeviceCode);
         return p;
     }},
    {"REPEAT=", [](const char* t, std::size_t n, std::size_t p) {
         iRepeatMax = iReadDecimal(t, n, p);
         return p;
     }},
};

}  // namespace

// The -1 values stand for a key that was not read and fail the tests in bLineDescribed and
// bExchangePossible. The 10 in iRepeatMax is the retry limit of a drv.ini without REPEAT=.
void vResetState() {
    vResetRunFrame();
    vSetBanner("[ v.5.00 F ", "[ v.5.00 F ");
    DrvDesc = -1;
    iRecLen = 0;
    iError = iECRError = iLevel = 0;
    iRepeatMax = 10;
    std::memset(cPLU, 0, sizeof cPLU);
    bGoOn = 1;
    iIRQNumber = iECRNumber = iMasterNumber = -1;
    uPortBase = 0;
    uDeviceCode = 0;
    cEpromVersion = 0;
    bPortOpen = bSwitchHeld = bLineDetached = 0;
}

// Resets only the handle, the three numbers and bGoOn. Port base, device code, retry limit and
// version keep what they held, so their defaults must come from vResetState beforehand.
void vScanSettings(const char* cText, std::size_t uLen) {
    DrvDesc = -1;
    iIRQNumber = -1;
    iECRNumber = -1;
    iMasterNumber = -1;
    bGoOn = 1;
    vScanIni(cText, uLen, kKeys, sizeof kKeys / sizeof kKeys[0], kStepEveryPosition);
}

// Returns 0 before any setting is touched when the file cannot be read. Otherwise the same text is
// scanned twice, first for the keys of the table and then by vScanPortKey.
std::int16_t bSetDefaults() {
    std::vector<char> cText;
    std::size_t uLength = 0;
    if (!bReadIni(cText, uLength)) return 0;
    vScanSettings(cText.data(), uLength);
    vScanPortKey(cText.data(), uLength);
    return 1;
}

std::int16_t bSetJob(int argc, char** argv, char* cDigit, char* cLetter) {
    // The cast keeps toupper defined for letters above 127, which are negative where char is
    // signed. An empty first argument gives the terminator and falls through to the default case.
    char cL = argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : ' ';
    char cD = argc > 2 ? argv[2][0] : '0';
    // Any other digit counts as 0, so "U 7" ends up like "U 0". For C and D a 1 also becomes 0: "d
    // 1" gives letter C and digit 0, the takings report.
    if (cD != '0' && cD != '1' && cD != '2') cD = '0';
    *cDigit = ' ';
    *cLetter = ' ';
    switch (cL) {
    case '?':
        help();
        dos::getch();
        // The 1 keeps iRun from making a single pass; letter and digit stay blank.
        return 1;
    case 'C':
    case 'D':
        *cLetter = 'C';
        *cDigit = cD == '2' ? '2' : '0';
        iRecLen = 85;
        break;
    case 'U':
        iRecLen = 55;
        if (cD == '1' || cD == '2') {
            *cLetter = 'U';
            *cDigit = cD;
        } else {
            *cLetter = kNotAvailable;
        }
        break;
    case 'T':
    case ']':
        *cLetter = cL;
        break;
    default:
        break;
    }
    return 0;
}

// A 1 tells iRun to stop. iTransfer returning 0 always gives it; for another result bSetError
// decides. Both error numbers are cleared first, so one pass does not see those of the pass
// before.
std::int16_t bDriverManager(char cDigit, char cLetter) {
    iError = 0;
    iECRError = 0;
    if (iTransfer(cDigit, cLetter) == 0) return 1;
    return bSetError();
}

// Only U 1 can ask for another pass, while the exchange file has data left and bGoOn is 1. Any
// other job is done after its first pass.
std::int16_t bDoneTest(char cDigit, char cLetter) {
    if (cLetter == 'U' && cDigit == '1' && dos::eof(DrvDesc) == 0 && bGoOn == 1) return 0;
    return 1;
}

// The cut needs the handle, so it comes before the close. The -1 at the end makes a later call do
// nothing.
void vCloseAll() {
    if (DrvDesc > 0) {
        vCutAfterRead(DrvDesc);
        dos::close(DrvDesc);
    }
    DrvDesc = -1;
}

void help() {
    static const char* const cHelp[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " prokea.exe                test komunikacji"_cp,
        " prokea.exe U 1            ładowanie PLU"_cp,
        " prokea.exe c 0            odczyt utargów"_cp,
        " prokea.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini (tylko to co dotyczy komunikacji z ADAX-FASY:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
    };
    vShowHelp(cHelp, sizeof cHelp / sizeof cHelp[0]);
}

// An IRQ number that was never read is -1 and fails the range, so a drv.ini without IRQ= describes
// no line.
std::int16_t bLineDescribed() { return iIRQNumber > 0 && iIRQNumber <= 15 && bPortBaseFree(uPortBase); }

std::int16_t bExchangePossible() { return bLineDescribed() && DrvDesc > 0 && iECRNumber > 0; }

// These checks repeat the conditions of bExchangePossible key by key. A change to one belongs in
// the other, or a run would refuse the exchange without naming the cause.
std::string cNoExchangeKeys() {
    std::string cWhy;
    vNeedExchangeFile(cWhy, DrvDesc);
    vNeedNumber(cWhy, "ECR=", iECRNumber, 1, 32767);
    vNeedNumber(cWhy, "IRQ=", iIRQNumber, 1, 15);
    vNeedPortBase(cWhy, uPortBase);
    return cWhy;
}

namespace {

const char kUsage[] =
    "usage: prokea [JOB [DIGIT [PREFIX]]]\n"
    "       prokea --help | -h | --version\n"
    "\n"
    "Moves the article list and the takings between the exchange file and an\n"
    "ADAX-FASY cash register on a serial line.\n"
    "\n"
    "jobs (letter in any case, then digit):\n"
    "  U 1   load the article list       reads the exchange file; status.dat gets\n"
    "                                    the codes taken, name.dat those refused\n"
    "  C 0   read the takings report     writes the exchange file (D is C)\n"
    "  C 2   zero the takings counters\n"
    "  ]     the closing exchange (*U, *SZZZ)\n"
    "  T     test the link; (none), U 2 or another letter: test it, wait for a key\n"
    "  U 0   not available: says so and waits for a key\n"
    "  ?     the help text (Polish) into scr and on the terminal, wait for a key\n"
    "Every job writes scr (the byte trace), status.dat (<OPERACJA OK>), name.dat\n"
    "and error.dat (error lines), and reads drv.ini.\n"
    "\n"
    "PREFIX (third argument) is put as written in front of every file name, so a\n"
    "directory must end in '/': prokea U 1 /srv/kasa/\n"
    "\n"
    "drv.ini keys: FILE= (exchange file) ECR= IRQ= (1-15) ADDR= VECT= REPEAT=\n"
    "(retry limit) PORT= (device path or sim)\n"
    "\n"
    "exit status: 0 no error line, 1 error lines in error.dat, 2 the driver could\n"
    "not start (files, drv.ini), 3 drv.ini allows no exchange, 128+N signal N\n"
    "\n"
    "manual: man prokea, and docs/prokea.md of the package's documentation\n";

// The line of the run; 0 when it cannot be opened (its error line written).
std::int16_t bOpenLine() {
    if (!bAttachLine(uPortBase, iIRQNumber, cPath, make_prokea_sim_line)) return 0;
    vOpenPort(iIRQNumber, uPortBase);
    // Set before the next calls, so that a signal thrown from one of them still finds the port
    // marked for closing.
    bPortOpen = 1;
    vInitPort(12, 0x03, 0, 0);
    // Marked as held before the switch is asked for: if the call is interrupted halfway, vFinish
    // still releases it.
    bSwitchHeld = 1;
    bSetDevice(iECRNumber, uDeviceCode, 1);
    return 1;
}

// Files, switch, line, in that order. A signal during the release throws
// once; the second call goes on from the step after it.
void vFinish() {
    vCloseRunFiles();
    vCloseAll();
    if (bSwitchHeld) {
        // The flag is cleared before the release, not after it. That is what lets a second call
        // pass over a step a signal broke off.
        bSwitchHeld = 0;
        bSetDevice(iECRNumber, uDeviceCode, 0);
    }
    if (bPortOpen) {
        bPortOpen = 0;
        vClosePort();
    }
    if (!bLineDetached) {
        bLineDetached = 1;
        vDetachLine();
    }
}

}  // namespace

// Runs the stages in a fixed order: reset, options, prefix, result files, settings, line, passes,
// release. The prefix has to be set before the first file is opened, since it goes in front of
// every file name.
int iRun(int argc, char** argv) {
    vResetState();
    vSetProgramName("prokea");
    if (bAnswerInfo(argc, argv, kUsage, "[ v.5.00 F ")) return kExitOk;
    dos::claim_keyboard();
    char cDigit = '0';
    char cLetter = ' ';
    if (argc == 4 && !bSetPrefix(argv[3])) return kExitInit;
    if (!bOpenRunFiles(1)) {
        vFinish();
        return kExitInit;
    }
    if (!bSetDefaults()) {
        vIniFailed();
        vFinish();
        return kExitInit;
    }
    // Settings that allow no exchange still open and close a line they
    // describe; settings that describe no line leave it untouched.
    const std::int16_t bExchange = bExchangePossible();
    if (!bExchange) vSayNoExchange(cNoExchangeKeys());
    // The family's frames have no end of dialogue of their own: a signal
    // leaves the register to its own time-out.
    vSetDialogueEnd(nullptr);
    std::int16_t bLineOk = 0;
    try {
        // Opened inside the try block, so a signal during the opening also reaches the release
        // below.
        bLineOk = bLineDescribed() ? bOpenLine() : 0;
        std::int16_t bDone = bSetJob(argc, argv, &cDigit, &cLetter);
        tTimer = dos::time();
        // Counts the passes that did not ask to stop. With a limit of 10 the first ten let the
        // loop go on, and the eleventh makes 11 > 10 and ends it. The limit is compared as
        // unsigned, so -1 would count as 65535.
        long lGoOnPasses = 0;
        while (!bDone) {
            if (bExchange && bLineOk && bGoOn == 1) {
                putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
                const std::int16_t bStop = bDriverManager(cDigit, cLetter);
                // Must come before bDoneTest, which reads bGoOn.
                if (bStop) bGoOn = 0;
                bDone = bDoneTest(cDigit, cLetter);
                // A pass that failed but may go on is followed by at most
                // REPEAT= further passes.
                if (!bStop && ++lGoOnPasses > static_cast<std::uint16_t>(iRepeatMax)) bDone = 1;
                // Looked at here between passes. A key other than ESC is taken from the keyboard
                // and dropped.
                if (dos::kbhit() && dos::getch() == kEsc) bDone = 1;
            } else {
                bDone = 1;
            }
        }
        if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
        vFinish();
    } catch (const dos::Interrupted& e) {
        // The second argument is true just for the takings report, the job that writes the
        // exchange file; the third tells whether an exchange could have been under way.
        vEndInterrupted(DrvDesc, cLetter == 'C' && cDigit == '0', bExchange && bLineOk);
        vFinish();
        return iExitSignal(e.signal);
    }
    // Settings that allow no exchange outrank error lines in the exit status.
    if (!bExchange) return kExitNoExchange;
    return bErrors ? kExitErrors : kExitOk;
}
