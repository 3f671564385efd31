/*
 * Runs one job from command line to exit status, with the run's state held in globals that the
 * functions share. iRun resets those globals, takes the job letter, opens the run's files and
 * reads drv.ini, whose key handlers store the settings and open the exchange file. It then
 * attaches the line and repeats bDriverManager passes until one ends the job, bDoneTest says so or
 * ESC is pressed. The reset has to come first and the job table has to be applied before the first
 * pass, because the passes take cTot and cJob from it. Closing runs in a fixed order, also after a
 * signal.
 */
#include "runframe.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "console.h"
#include "conv_a.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "ini.h"
#include "link.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "zentar_register.h"

// None of these is given a starting value here; vResetState sets them, so it has to run before
// anything reads them.
char cJob;
char cTot;
std::int16_t iRecLen;
std::int16_t iRepeatMax;
std::int16_t iShortDelay;
std::int16_t iError;
std::int16_t iECRError;
std::int16_t iLevel;
std::int16_t DrvDesc;
char cMemFile[13];
std::int16_t iIRQNumber;
std::uint16_t uPortBase;
std::int16_t iECRNumber;
std::uint16_t uDeviceCode;
std::int16_t bContinue;
long lFailedPasses;

namespace {

constexpr std::size_t kValueMax = 21;  // 20 letters or digits and the terminator

// The keys in the order they are tried. Only the first key found at a
// position is read; the scan then goes on one position past where its value
// stopped (for FILE= past the key alone), so DELAY=0REPEAT=2 hides REPEAT=.
const IniKey kKeys[] = {
    {"FILE=", [](const char* t, std::size_t n, std::size_t p) {
         DrvDesc = iOpenExchange(t, n, p, DrvDesc);
         return p;
     }},
    {"ECR=", [](const char* t, std::size_t n, std::size_t p) {
         iECRNumber = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"IRQ=", [](const char* t, std::size_t n, std::size_t p) {
         iIRQNumber = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"ADDR=", [](const char* t, std::size_t n, std::size_t p) {
         // Hexadecimal, unlike the decimal keys: ADDR=3F8 gives 0x3F8 (1016), while IRQ=04 gives
         // 4.
         uPortBase = uReadHex(t, n, p, nullptr, &p);
         return p;
     }},
    {"VECT=", [](const char* t, std::size_t n, std::size_t p) {
         char cValue[kValueMax];
         p = uReadWord(t, n, p, cValue);
         uDeviceCode = uReadVect(cValue, uDeviceCode);
         return p;
     }},
    {"DELAY=", [](const char* t, std::size_t n, std::size_t p) {
         iShortDelay = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"REPEAT=", [](const char* t, std::size_t n, std::size_t p) {
         iRepeatMax = iReadDecimal(t, n, p, &p);
         return p;
     }},
};

}  // namespace

// The values set here also serve as defaults: bSetDefaults does not touch iRepeatMax or
// iShortDelay, so without REPEAT= and DELAY= they stay 10 and 20. The -1 values mean "not given"
// and fail the > 0 tests in bLineDescribed and bExchangePossible. bContinue starts at 0, which
// keeps the pass loop shut until bSetDefaults has read drv.ini.
void vResetState() {
    vResetRunFrame();
    vSetBanner("[ v.5.00 A ", "[ v.5.00 A ");
    cJob = 'A';
    cTot = '0';
    iRecLen = 0;
    iRepeatMax = 10;
    iShortDelay = 20;
    iError = iECRError = iLevel = 0;
    DrvDesc = -1;
    std::memset(cMemFile, 0, sizeof cMemFile);
    iIRQNumber = -1;
    uPortBase = 0;
    iECRNumber = -1;
    uDeviceCode = 0;
    bContinue = 0;
    lFailedPasses = 0;
}

std::int16_t bTakeCommandLine(int argc, char** argv) {
    if (argc == 4 && !bSetPrefix(argv[3])) return 0;
    // toupper is undefined for negative values, hence the cast to unsigned char. An empty first
    // argument yields the terminator, which the next line turns into a blank like a missing one.
    cJob = argc > 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0]))) : ' ';
    if (cJob == '\0') cJob = ' ';
    return 1;
}

void vSetJob(const char* cDigit) {
    char digit = '0';
    // Only the first character counts: "1x" is taken as 1, while "7" or no argument falls back to
    // 0, so U alone becomes U 0.
    if (cDigit && (cDigit[0] == '0' || cDigit[0] == '1' || cDigit[0] == '2')) digit = cDigit[0];
    switch (cJob) {
    case 'A':
        cTot = digit;
        iRecLen = 208;
        break;
    case 'C':
    case 'D':
        // D is folded into C here, so later tests of cJob, such as the one in bDoneTest, need no
        // case for it. The digit is dropped as well.
        cJob = 'C';
        cTot = '0';
        iRecLen = 14;
        break;
    case 'T':
        // iRecLen is left as it was, as in the default branch; after vResetState that is 0.
        cTot = ' ';
        break;
    case 'U':
        cTot = digit;
        iRecLen = digit == '0' ? 26 : 27;
        break;
    default:
        cJob = ' ';
        cTot = ' ';
        break;
    }
}

void vScanConfig(const char* text, std::size_t length) {
    vScanIni(text, length, kKeys, sizeof kKeys / sizeof kKeys[0], kStepAfterFirstKey);
}

std::int16_t bSetDefaults() {
    std::vector<char> text;
    std::size_t length = 0;
    // Leaves before any setting is changed, so bContinue keeps its 0 after a failed read.
    if (!bReadIni(text, length)) return 0;
    // Has to be cleared before the scan, since the FILE= handler passes the current value on to
    // iOpenExchange.
    DrvDesc = -1;
    iIRQNumber = -1;
    iECRNumber = -1;
    bContinue = 1;
    vScanConfig(text.data(), length);
    vScanPortKey(text.data(), length);
    return 1;
}

std::int16_t bLineDescribed() { return iIRQNumber > 0 && iIRQNumber <= 15 && bPortBaseFree(uPortBase); }

// Stricter than bLineDescribed: with IRQ= and ADDR= usable but ECR= absent, iECRNumber is -1, so
// the run may open the line but makes no pass. Descriptor 0 counts as not open.
std::int16_t bExchangePossible() { return bLineDescribed() && DrvDesc > 0 && iECRNumber > 0; }

// Checks the same limits as bExchangePossible, key by key; a limit changed in one has to be
// changed in the other, or a refused run would name the wrong keys.
std::string cNoExchangeKeys() {
    std::string cWhy;
    vNeedExchangeFile(cWhy, DrvDesc);
    vNeedNumber(cWhy, "ECR=", iECRNumber, 1, 32767);
    vNeedNumber(cWhy, "IRQ=", iIRQNumber, 1, 15);
    vNeedPortBase(cWhy, uPortBase);
    return cWhy;
}

// Makes one pass and returns 1 when the run should end, 0 when another pass is wanted. The error
// codes and the two record flags are cleared first because the decisions after iTransfer must rest
// on this pass alone; lFailedPasses carries over between passes.
std::int16_t bDriverManager(char cDigit, char cLetter) {
    iError = 0;
    iECRError = 0;
    tTimer = dos::time();
    bTookRecord = 0;
    bWroteRecord = 0;
    const std::int16_t result = iTransfer(cDigit, cLetter);
    // The exchange file holds exactly what the register sent.
    if (bWroteRecord) vCutAfterRead(DrvDesc);
    if (result == 0) return 1;
    if (bSetError()) return 1;
    // A read that failed after writing records ends the run: another pass
    // would write the register's list again behind them.
    if (bWroteRecord) return 1;
    // A register that keeps failing ends the run, unless the passes get
    // on through the exchange file.
    if (bTookRecord) lFailedPasses = 0;
    else if (++lFailedPasses > iRepeatMax) return 1;
    return 0;
}

std::int16_t bDoneTest() {
    switch (cJob) {
    // A file position other than 0 ends the job, even if the pass asked for another.
    case 'C': return dos::tell(DrvDesc) != 0 || !bContinue;
    // Only a result of exactly 1 counts as the end of the file; any other value leaves the
    // decision to bContinue.
    case 'U': return dos::eof(DrvDesc) == 1 || !bContinue;
    default: return !bContinue;
    }
}

void vCloseAll() {
    if (DrvDesc > 0) dos::close(DrvDesc);
    // Marks the file as closed, so a second call does nothing.
    DrvDesc = -1;
}

void vCloseFiles() {
    vCloseRunFiles();
    vCloseAll();
}

void help() {
    static const char* const lines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " zentar.exe                test komunikacji"_cp,
        " zentar.exe U 0            odczyt danych PLU"_cp,
        " zentar.exe U 1            ładowanie PLU"_cp,
        " zentar.exe c 0            odczyt utargów"_cp,
        " zentar.exe c 2            zerowanie licznika utargów"_cp,
        " Opis pliku drv.ini (tylko to co dotyczy komunikacji z Entry-01:"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " FISK= numer unikatowy kasy (opcjonalnie)"_cp,
    };
    for (const char* line : lines) dos::printf("%s\n", line);
}

namespace {

const char kUsage[] =
    "usage: zentar [JOB [DIGIT [PREFIX]]]\n"
    "       zentar --help | -h | --version\n"
    "\n"
    "Moves the article list and the takings between the exchange file and an\n"
    "Entry-01 cash register on a serial line.\n"
    "\n"
    "jobs (letter in any case, then digit):\n"
    "  U 1   load the article list       reads the exchange file (U 2 is U 1);\n"
    "                                    status.dat gets the codes taken\n"
    "  U 0   read the article list       writes the exchange file (U alone too)\n"
    "  C 0   read the takings            writes the exchange file (D is C, any digit)\n"
    "  A 0   receive 'A' blocks; A 1 (or A 2) send them\n"
    "  T     test the link; (none) or another letter: test it and wait for a key\n"
    "zentar has no help job: ? is another letter and tests the link.\n"
    "Every job writes scr (the byte trace), status.dat (<OPERACJA OK>, codes\n"
    "taken), name.dat (stays empty) and error.dat (error lines), and reads drv.ini.\n"
    "\n"
    "PREFIX (third argument) is put as written in front of every file name, so a\n"
    "directory must end in '/': zentar U 1 /srv/kasa/\n"
    "\n"
    "drv.ini keys: FILE= (exchange file) ECR= IRQ= (1-15) ADDR= VECT= DELAY= (ms\n"
    "before each transmission) REPEAT= (retry limit) PORT= (device path or sim)\n"
    "\n"
    "exit status: 0 no error line, 1 error lines in error.dat, 2 the driver could\n"
    "not start (files, drv.ini), 3 drv.ini allows no exchange, 128+N signal N\n"
    "\n"
    "manual: man zentar, and docs/zentar.md of the package's documentation\n";

// A signal during a dialogue: the register is told it is over.
void vEndDialogue() {
    // vSend takes an address and a byte count, so the single byte needs a variable.
    const std::uint8_t eot = EOT;
    vSend(&eot, 1);
}

}  // namespace

int iRun(int argc, char** argv) {
    vResetState();
    vSetProgramName("zentar");
    // Answered before any file is opened or the keyboard is claimed, so asking for help leaves no
    // trace on disk.
    if (bAnswerInfo(argc, argv, kUsage, "[ v.5.00 A ")) return kExitOk;
    dos::claim_keyboard();
    if (!bTakeCommandLine(argc, argv)) return kExitInit;
    if (!bOpenRunFiles(1)) {
        vCloseFiles();
        return kExitInit;
    }
    if (!bSetDefaults()) {
        vIniFailed();
        vCloseFiles();
        return kExitInit;
    }

    // Settings that allow no exchange still open and close a line they
    // describe; settings that describe no line leave it untouched.
    const std::int16_t bExchange = bExchangePossible();
    if (!bExchange) vSayNoExchange(cNoExchangeKeys());
    vSetDialogueEnd(vEndDialogue);
    // The && skips bAttachLine when no line is described. bLine then guards the opening, the
    // passes and the closing alike, so a line that was not attached is not closed either.
    const std::int16_t bLine =
        bLineDescribed() && bAttachLine(uPortBase, iIRQNumber, cPath, make_zentar_sim_line);

    int iSignal = 0;
    try {
        if (bLine) {
            vOpenPort(iIRQNumber, uPortBase);
            vInitPort(12, 0x03, 0x18, 0);
            bSetDevice(iECRNumber, uDeviceCode, 1);
        }
        vSetJob(argc > 2 ? argv[2] : nullptr);
        // bContinue is 1 here only through bSetDefaults. A pass that returns 1 clears it, and
        // bDoneTest then breaks the loop for every job before the keyboard is looked at.
        while (bLine && bExchange && bContinue) {
            putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
            if (bDriverManager(cTot, cJob)) bContinue = 0;
            if (bDoneTest()) break;
            // kbhit is asked first because getch would wait for a key. Keys other than ESC are
            // consumed and the loop goes on; ESC takes effect only between passes.
            if (dos::kbhit() && dos::getch() == kEsc) break;
        }
        putstr(bErrors ? "UWAGA! Były błędy podczas transmisji!"_cp : "<OPERACJA OK>", 0);
    } catch (const dos::Interrupted& e) {
        iSignal = e.signal;
        vEndInterrupted(DrvDesc, cTot == '0', bLine && bExchange);
    }

    // Has to precede vCloseFiles, which closes the exchange file and sets DrvDesc to -1.
    vCutAfterRead(DrvDesc);
    vCloseFiles();
    if (bLine) {
        // Undoes the opening steps in reverse: the device is switched off while the port is still
        // open, then the port is closed.
        bSetDevice(iECRNumber, uDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();
    // The order sets the priority: a signal outranks settings that allow no exchange, and those
    // outrank error lines.
    if (iSignal) return iExitSignal(iSignal);
    if (!bExchange) return kExitNoExchange;
    return bErrors ? kExitErrors : kExitOk;
}
