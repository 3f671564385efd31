/*
 * Drives one job from the command line to the exit status. iRun resets the globals, opens the run
 * files, reads drv.ini, opens the line and lets vPasses repeat whole exchanges until the job is
 * done, an error forbids another pass or Esc is pressed. The globals are shared with the link
 * code: cJob, iRecLen, cFrom and cTo describe the request, while iError, iECRError and iLevel
 * carry back its outcome. The position in the exchange file DrvDesc measures progress between
 * passes.
 */
#include "runframe.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "conv_o.h"
#include "cp852.h"
#include "dos.h"
#include "error.h"
#include "ini.h"
#include "link.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "sulvan_register.h"

// One letter, sent in the start and data frames. vUniqueNumberCheck sets it to Z for a while, and
// the link test keeps the A of vResetState.
char cJob[2];
// Record length of the job: 62 for articles, 78 for flags, 31 for takings. bAfterGet changes it to
// 26 or 244 in a Z read.
std::int16_t iRecLen;
char cFrom[14];
char cTo[14];
std::int16_t iRepeatMax;
std::int16_t iShortDelay;
char cFisk[12];
char cEpromVersion;
// The last record sent or received, so a read replaces the record a refused load left here.
char cMemFile[kRecBuf];
// Nonzero keeps a received record in cMemFile only, out of the exchange file.
std::int16_t bMemFile;
std::int16_t bDelPLU;
std::int16_t iError;
// Minus ten times the register's code: code 12 becomes -120.
std::int16_t iECRError;
// 0 while bidding, 2 once the bid is answered, 3 once the start message is accepted.
std::int16_t iLevel;
std::int16_t DrvDesc;
long lFileLength;
std::int16_t iIRQNumber;
std::int16_t iECRNumber;
std::int16_t iMasterNumber;
std::uint16_t uPortBase;
std::uint16_t uDeviceCode;
std::int16_t bContinue;

namespace {

constexpr const char* kAllArticles = "0000000000000";
constexpr int kEsc = 27;
// Passes in a row that move no record (a register that refuses every
// opening with a code after which another pass may follow, such as a Z
// report in print): the job ends after this many, each with its line.
constexpr int kIdlePassesMax = 5;
constexpr std::size_t kValueMax = 21;  // 20 letters or digits and the terminator

// The keys in the order they are tried. After a key the later keys are
// tried where its value stopped (VER=, FILE= and FISK= stop at the start of
// theirs), then the scan goes on one position from there.
const IniKey kKeys[] = {
    // VER= is this family's own key: the one character right after it.
    {"VER=", [](const char* t, std::size_t n, std::size_t p) {
         cEpromVersion = p < n ? t[p] : 0;
         return p;
     }},
    {"FILE=", [](const char* t, std::size_t n, std::size_t p) {
         DrvDesc = iOpenExchange(t, n, p, DrvDesc);
         lFileLength = DrvDesc > 0 ? dos::filelength(DrvDesc) : 0;
         return p;
     }},
    {"ECR=", [](const char* t, std::size_t n, std::size_t p) {
         iECRNumber = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"MASTER=", [](const char* t, std::size_t n, std::size_t p) {
         iMasterNumber = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"IRQ=", [](const char* t, std::size_t n, std::size_t p) {
         iIRQNumber = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"ADDR=", [](const char* t, std::size_t n, std::size_t p) {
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
    // ARTICLE= sets both ends of the range read.
    {"ARTICLE=", [](const char* t, std::size_t n, std::size_t p) {
         vReadDigits(t, n, p, cFrom, sizeof cFrom, &p);
         std::memcpy(cTo, cFrom, sizeof cTo);
         return p;
     }},
    {"FISK=", [](const char* t, std::size_t n, std::size_t p) {
         std::memset(cFisk, 0, sizeof cFisk);
         uReadRest(t, n, p, cFisk, sizeof cFisk - 1);
         return p;
     }},
};

std::int16_t iJobType = kRead;
char cJobLetter = ' ';
bool bFinished = false;

// Runs a Z read ahead of the takings job. A failure counts whatever verdict bSetError gives, and
// iRecLen may come back changed, so the caller restores it.
void vUniqueNumberCheck(std::int16_t& bFailed) {
    const char cSave = cJob[0];
    cJob[0] = 'Z';
    const std::int16_t iResult = iTransfer(kRead);
    if (iResult) bSetError();
    char cAnswer[kAnswerMax + 1];
    vReceive(cAnswer, "");  // whatever the register still sends
    cJob[0] = cSave;
    bFailed = iResult != 0;
}

}  // namespace

void vScanConfig(const char* t, std::size_t n) {
    // -1 marks a key as not given, so bExchangePossible fails until drv.ini supplies a positive
    // value.
    DrvDesc = iIRQNumber = iMasterNumber = iECRNumber = -1;
    bContinue = 1;
    vScanIni(t, n, kKeys, sizeof kKeys / sizeof kKeys[0], kStepAfterEachKey);
}

std::int16_t bSetDefaults() {
    std::vector<char> cText;
    std::size_t uLength = 0;
    if (!bReadIni(cText, uLength)) return 0;
    vScanConfig(cText.data(), uLength);
    vScanPortKey(cText.data(), uLength);
    return 1;
}

std::int16_t bLineDescribed() { return iIRQNumber > 0 && iIRQNumber <= 15 && bPortBaseFree(uPortBase); }

std::int16_t bExchangePossible() {
    return bLineDescribed() && DrvDesc > 0 && iMasterNumber > 0 && iECRNumber > 0;
}

// Names the settings that keep bExchangePossible from holding; the ranges here must stay in step
// with its tests.
std::string cNoExchangeKeys() {
    std::string cWhy;
    vNeedExchangeFile(cWhy, DrvDesc);
    vNeedNumber(cWhy, "ECR=", iECRNumber, 1, 32767);
    vNeedNumber(cWhy, "MASTER=", iMasterNumber, 1, 32767);
    vNeedNumber(cWhy, "IRQ=", iIRQNumber, 1, 15);
    vNeedPortBase(cWhy, uPortBase);
    return cWhy;
}

// Runs one whole exchange with the errors cleared first, since iWaitForAck gives up early on an
// old one. Gives 1 when no further pass is wanted, after success too, and 0 when bSetError allows
// another.
std::int16_t bDriverManager(std::int16_t iType) {
    const std::int16_t iSaveRecLen = iRecLen;
    iError = 0;
    iECRError = 0;
    dos::delay(50);
    if ((cJob[0] == 'c' || cJob[0] == 'd') && cFisk[0]) {
        std::int16_t bFailed = 0;
        vUniqueNumberCheck(bFailed);
        // The Z read may have left 26 or 244 here, and the takings need 31 again.
        iRecLen = iSaveRecLen;
        if (bFailed || bWriteFailed) return 1;  // a result line lost: the job stops too
        iError = 0;
        iECRError = 0;
    }
    if (iTransfer(iType) == 0) return 1;
    return bSetError();
}

// An article load goes on until the end of the file. Article reads and takings jobs go on only
// while the file position is still 0; flags and simple commands get one pass. A cleared bContinue
// or a failed write ends them all.
std::int16_t bDoneTest(std::int16_t iType) {
    if (bWriteFailed) return 1;
    if (cJob[0] == 'U' && iType == kLoad) return dos::eof(DrvDesc) != 0 || !bContinue;
    if ((cJob[0] == 'U' && iType == kRead) || cJob[0] == 'c' || cJob[0] == 'd')
        return !(dos::tell(DrvDesc) == 0 && bContinue);
    return 1;
}

// Handles code 13 on an article load: the register's entry for the same number is read into
// cMemFile and compared with the refused record. If the VAT characters agree but the names differ,
// the record is appended to the exchange file with the register's name, and a later pass loads it.
// vPasses must call this before bDoneTest, because the appended record keeps the file from being
// at its end.
void vNameConflict(std::int16_t iType) {
    if (!(iECRError == kEcrNameConflict && iLevel == 3 && iType == kLoad && cJob[0] == 'U' && !bDelPLU)) return;
    if (bWriteFailed) return;
    bMemFile = 1;
    std::memcpy(cFrom, cMemFile + 1, 13);
    cFrom[13] = 0;
    std::memcpy(cTo, cFrom, sizeof cTo);
    // The read below overwrites cMemFile, so the refused record is copied first.
    char cCopy[kRecBuf + 1];
    std::memset(cCopy, 0, sizeof cCopy);
    std::memcpy(cCopy, cMemFile, 62);
    cCopy[62] = '\n';
    bDriverManager(kRead);
    // When the read brings no record, cMemFile still holds the refused one, both comparisons find
    // it equal and nothing is appended.
    if (iError == 0 && !bWriteFailed) {
        if (std::strncmp(cCopy + 50, cMemFile + 50, 2) != 0) {
            putstr("Próba zmiany stawki VAT towaru"_cp, 1);
        } else if (strncasecmp(cCopy + 14, cMemFile + 14, 24) != 0) {
            // Put back after the append, so the next pass goes on with the record after the
            // refused one.
            const long lPos = dos::tell(DrvDesc);
            dos::lseek(DrvDesc, 0, dos::SEEK_FROM_END);
            std::memcpy(cCopy + 14, cMemFile + 14, 24);
            bWrite(DrvDesc, cCopy, 62, 'U', 0);
            dos::lseek(DrvDesc, lPos, dos::SEEK_FROM_START);
        }
    }
    bMemFile = 0;
    // The next pass sends its start message with the full range again.
    std::memcpy(cFrom, kAllArticles, 14);
    std::memcpy(cTo, kAllArticles, 14);
}

void vCloseAll() {
    if (DrvDesc > 0) dos::close(DrvDesc);
    DrvDesc = -1;
}

void help() {
    static const char* const kLines[] = {
        " HELP - lista dostępnych operacji:"_cp,
        " sulvan.exe                test komunikacji"_cp,
        " sulvan.exe A 0            odczyt flag"_cp,
        " sulvan.exe A 1            ładowanie flag"_cp,
        " sulvan.exe U 0            odczyt danych PLU"_cp,
        " sulvan.exe U 1            ładowanie PLU"_cp,
        " sulvan.exe c 0            odczyt utargów (licznik dzienny)"_cp,
        " sulvan.exe d 0            odczyt utargów (licznik zakumulowany"_cp,
        " sulvan.exe c 2            zerowanie dziennego licznika utargów"_cp,
        " sulvan.exe d 2            zerowanie zakumulowanego licznika utargów"_cp,
        " sulvan.exe [              zablokowanie kasy"_cp,
        " sulvan.exe ]              odblokowanie kasy"_cp,
        " Opis pliku drv.ini:"_cp,
        " VER= wersja epromu w kasie (VER=3 lub VER=2)"_cp,
        " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)"_cp,
        " ECR= numer kasy                     (np ECR=01)"_cp,
        " MASTER= numer kasy MASTER           (np MASTER=01)"_cp,
        " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)"_cp,
        " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)"_cp,
        " VECT= typ urządzenia                (np dla COM VECT=COM)"_cp,
        " DELAY= opóźnienie wysłania danych   (standardowo DELAY=10 lub więcej)"_cp,
        " REPEAT= ilość powtórzeń gdy brak odpowiedzi z kasy (np REPEAT=01)"_cp,
        " ARTICLE= PLU, które chcemy odczytać (np ARTICLE=0000000000000 - wszystkie)"_cp,
        " FISK= numer unikatowy kasy (opcjonalnie)"_cp,
    };
    vShowHelp(kLines, sizeof kLines / sizeof kLines[0]);
}

// Settings that drv.ini does not mention keep these defaults, such as 10 repeats and a delay of
// 50. DrvDesc is overwritten without closing, so an open exchange file must be closed before this
// runs.
void vResetState() {
    vResetRunFrame();
    vSetBanner("[ v.5.04 O ", "[ v.5.04 O ");
    std::strcpy(cJob, "A");
    iRecLen = 0;
    std::strcpy(cFrom, kAllArticles);
    std::strcpy(cTo, kAllArticles);
    iRepeatMax = 10;
    iShortDelay = 50;
    std::memset(cFisk, 0, sizeof cFisk);
    cEpromVersion = 0;
    std::memset(cMemFile, 0, sizeof cMemFile);
    bMemFile = bDelPLU = 0;
    iError = iECRError = iLevel = 0;
    DrvDesc = -1;
    lFileLength = 0;
    iIRQNumber = iECRNumber = iMasterNumber = -1;
    uPortBase = 0;
    uDeviceCode = 0;
    bContinue = 0;
    iJobType = kRead;
    cJobLetter = ' ';
    bFinished = false;
}

namespace {

// For the letters U, A, C and D a missing digit, or one other than 1 or 2, means a read: U alone
// is the same as U 0.
void vJobSettings(char cDigit) {
    iJobType = cDigit == '1' ? kLoad : cDigit == '2' ? kZeroing : kRead;
    switch (cJobLetter) {
    case 'U':
        std::strcpy(cJob, "U");
        iRecLen = 62;
        break;
    case 'A':
        std::strcpy(cJob, "A");
        iRecLen = 78;
        break;
    case 'C':
    case 'D':
        std::strcpy(cJob, cJobLetter == 'C' ? "c" : "d");
        iRecLen = 31;
        // Takings are not loaded, so C 1 and D 1 read them.
        if (iJobType == kLoad) iJobType = kRead;
        break;
    case '[':
        std::strcpy(cJob, "<");
        iJobType = kSimple;
        break;
    case ']':
        std::strcpy(cJob, ">");
        iJobType = kSimple;
        break;
    case '=':
        std::strcpy(cJob, "=");
        iJobType = kSimple;
        break;
    case '?':
        help();
        dos::getch();
        bFinished = true;
        break;
    default:
        iJobType = kSimple;
        break;
    }
}

const char kUsage[] =
    "usage: sulvan [JOB [DIGIT [PREFIX]]]\n"
    "       sulvan --help | -h | --version\n"
    "\n"
    "Moves article lists, flags and takings between the exchange file and an\n"
    "O-family cash register on a serial line.\n"
    "\n"
    "jobs (letter in any case, then digit):\n"
    "  U 1   load the article list          reads the exchange file, writes name.dat\n"
    "  U 0   read the article list          writes the exchange file\n"
    "  A 1   load the flags                 reads the exchange file\n"
    "  A 0   read the flags                 writes the exchange file\n"
    "  C 0   read the daily takings         writes the exchange file\n"
    "  D 0   read the accumulated takings   writes the exchange file\n"
    "  C 2   zero the daily takings counter\n"
    "  D 2   zero the accumulated takings counter\n"
    "  [     lock the register;  ]  unlock it\n"
    "  (none) test the link and wait for a key\n"
    "  ?     the help text (Polish) into scr and on the terminal\n"
    "Every job writes scr (the byte trace), status.dat (codes sent or received,\n"
    "<OPERACJA OK>), name.dat and error.dat (error lines), and reads drv.ini.\n"
    "\n"
    "PREFIX (third argument) is put as written in front of every file name, so a\n"
    "directory must end in '/': sulvan U 1 /srv/kasa/\n"
    "\n"
    "drv.ini keys: FILE= (exchange file) ECR= MASTER= IRQ= (1-15) ADDR= VECT=\n"
    "VER= DELAY= REPEAT= ARTICLE= FISK= PORT= (device path or sim)\n"
    "\n"
    "exit status: 0 no error line, 1 error lines in error.dat, 2 the driver could\n"
    "not start (files, drv.ini), 3 drv.ini allows no exchange, 128+N signal N\n"
    "\n"
    "manual: man sulvan, and docs/sulvan.md of the package's documentation\n";

// A signal during a dialogue: the register is told it is over.
const char cEOTText[2] = {EOT, 0};
void vEndDialogue() { vSend(cEOTText); }

// Each round is a complete exchange from the ENQ bid on, but the file position carries over, so a
// load resumes after the records already read.
void vPasses() {
    int iIdlePasses = 0;
    while (!bFinished) {
        if (!(bExchangePossible() && bContinue)) break;
        putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
        const long lBefore = dos::tell(DrvDesc);
        // Success clears bContinue too, so a finished job leaves the loop the same way as a fatal
        // error.
        if (bDriverManager(iJobType)) bContinue = 0;
        vNameConflict(iJobType);
        // Five U 1 passes refused at the opening with code 12 leave the position unchanged and
        // count from 1 to 5, which ends the job; a pass that moves it sets the count back to 0.
        iIdlePasses = dos::tell(DrvDesc) == lBefore ? iIdlePasses + 1 : 0;
        if (iIdlePasses >= kIdlePassesMax) bFinished = true;
        if (bDoneTest(iJobType)) bFinished = true;
        // Esc is looked for only between exchanges. Testing kbhit first keeps getch from waiting,
        // and any other key is dropped.
        if (dos::kbhit() && dos::getch() == kEsc) bFinished = true;
    }
}

}  // namespace

// The order matters: the prefix is set before the run files open, drv.ini is read before the line
// it describes is attached, and the exchange file is closed only after vCutAfterRead has had its
// descriptor.
int iRun(int argc, char** argv) {
    vResetState();
    vSetProgramName("sulvan");
    if (bAnswerInfo(argc, argv, kUsage, "[ v.5.04 O ")) return kExitOk;
    dos::claim_keyboard();
    if (argc == 4 && !bSetPrefix(argv[3])) return kExitInit;
    // The cast keeps characters above 127 from reaching toupper as negative values, which it does
    // not accept.
    if (argc >= 2) cJobLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    const char cDigit = argc >= 3 ? argv[2][0] : 0;

    if (!bOpenRunFiles(1)) {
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
    int iStatus = kExitOk;
    vSetDialogueEnd(vEndDialogue);
    try {
        if (bLineDescribed() && bAttachLine(uPortBase, iIRQNumber, cPath, make_sulvan_sim_line)) {
            vOpenPort(iIRQNumber, uPortBase);
            vInitPort(12, 0x02, 0x18, 0x00);
            bSetDevice(iECRNumber, uDeviceCode, 1);
            bLineOpen = true;
        }
        if (!bLineOpen) bContinue = 0;
        vJobSettings(cDigit);
        tTimer = dos::time();
        vPasses();
        if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
    } catch (const dos::Interrupted& e) {
        // The signal's status takes precedence over the exit codes below. The last argument is
        // true only when a dialogue could have been under way.
        iStatus = iExitSignal(e.signal);
        vEndInterrupted(DrvDesc, iJobType == kRead, bExchange && bLineOpen);
    }
    if (iJobType == kRead) vCutAfterRead(DrvDesc);
    vCloseRunFiles();
    vCloseAll();
    if (bLineOpen) {
        bSetDevice(iECRNumber, uDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();
    if (iStatus) return iStatus;
    if (!bExchange) return kExitNoExchange;
    return bErrors ? kExitErrors : kExitOk;
}
