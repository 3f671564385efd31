// trevok error reporting.
#include "error.h"

#include <cstdio>
#include <cstring>

#include "console.h"
#include "conv_s.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "link.h"

namespace {

// Register codes with a line of their own: the code as the register gives
// it, the line, whether the run stops, and whether the data were refused
// (the run then hands status.dat over as name.dat). Any other code gets
// "Błąd kasy: kod NNNN" and stops.
struct CodeRow {
    std::int16_t iCode;
    const char* cText;
    std::int16_t bStop;
    std::int16_t bRefused;
};
const CodeRow kCodes[] = {
    {701, "Brak zerowania kasy. Dane zostały odrzucone"_cp, 1, 1},
    {405, "Zbiór pełny. Nie można załadować nowego towaru"_cp, 0, 0},
    {404, "Brak towaru"_cp, 1, 0},
    {402, "Brak zbioru w kasie. Należy zaprogramować kasę"_cp, 1, 0},
    {107, "Niprawidłowo zaprogramowane zbiory w kasie"_cp, 1, 0},
};

const CodeRow* pFindCode(std::int16_t iCode) {
    for (const auto& row : kCodes)
        if (row.iCode == iCode) return &row;
    return nullptr;
}

constexpr unsigned kBeforeQuery = 500;  // ms the register is given before the query

const char cEOT[2] = {EOT, 0};
const char cENQ[2] = {ENQ, 0};
const char cACK[2] = {ACK, 0};
const char cCR[2] = {CR, 0};

// The register's code from a code frame: four digits at 2-5 of a frame
// whose checksum is right; -1 when the frame holds none.
int iCodeOf(const char* cFrameIn) {
    if (!bFrameSumOK(cFrameIn) || std::strlen(cFrameIn) < 9) return -1;
    int iCode = 0;
    for (int i = 2; i < 6; ++i) {
        if (cFrameIn[i] < '0' || cFrameIn[i] > '9') return -1;
        iCode = iCode * 10 + (cFrameIn[i] - '0');
    }
    return iCode;
}

}  // namespace

void vErrorMessage() {
    char cBuffer[kBufSize];
    char cCode[kBufSize];
    iECRError = 0;
    iError = 0;
    dos::delay(kBeforeQuery);
    const char cSaved = cJob[0];
    cJob[0] = '%';
    iWaitForAck(cIDENQ(cBuffer), cACK);
    iWaitForAck(cStartMessage(kRead, cBuffer), cACK);
    iWaitForAck(cEOT, cENQ);
    vSend(cACK);
    vReceive(cCode, cCR);
    iWaitForAck(cACK, cEOT);
    cJob[0] = cSaved;

    const int iCode = iCodeOf(cCode);
    if (iCode < 0) {
        // No code came: never taken for a clean operation, nor, when the
        // register refused the query itself, for a register code.
        if (iError == 0 || iError == kErrRegister) iError = kErrAnswer;
        return;
    }
    iECRError = static_cast<std::int16_t>(-iCode);
    if (iECRError == 0 && bRecordsUnsent) {
        iError = kErrUnsent;  // the register saw no error, but records were never sent
    } else if (iECRError == 0) {
        bWrite(iStatHandle, "<OPERACJA OK>", 13, 'A', 1);
    } else {
        iError = kErrRegister;
    }
}

std::int16_t bSetError() {
    if (iLevel == 0) {
        putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1);
        vSend(cEOT);
        return 1;
    }
    std::int16_t bStop = 1;
    switch (iError) {
    case 0: break;
    case kErrSend: putstr("Błąd transmisji do kasy"_cp, 1); break;
    case kErrNoAnswer: putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1); break;
    case kErrRegister: {
        const CodeRow* pRow = pFindCode(static_cast<std::int16_t>(-iECRError));
        if (!pRow) {
            // A code outside the table is still a failure the host must see.
            char cLine[64];
            std::snprintf(cLine, sizeof cLine, "%s%04d", "Błąd kasy: kod "_cp, -iECRError);
            putstr(cLine, 1);
            break;
        }
        putstr(pRow->cText, 1);
        if (pRow->bRefused) bResetError = 1;
        bStop = pRow->bStop;
        break;
    }
    case kErrUnsent: putstr("Błąd transmisji: nie wysłano wszystkich rekordów"_cp, 1); break;
    default: putstr("Nierozpoznana odpowiedź z kasy"_cp, 1); break;
    }
    // The query ended the dialogue after an unsent record already.
    if (iError != 0 && iError != kErrRegister && iError != kErrUnsent) vSend(cEOT);
    return bStop;
}
