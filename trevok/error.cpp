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
    dos::delay(500);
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
        if (iError == 0 || iError == -5) iError = -7;
        return;
    }
    iECRError = static_cast<std::int16_t>(-iCode);
    if (iECRError == 0) {
        bWrite(iStatHandle, "<OPERACJA OK>", 13, 'A', 1);
    } else {
        iError = -5;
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
    case -3: putstr("Błąd transmisji do kasy"_cp, 1); break;
    case -6: putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1); break;
    case -5:
        switch (iECRError) {
        case -701:
            putstr("Brak zerowania kasy. Dane zostały odrzucone"_cp, 1);
            bResetError = 1;
            break;
        case -405:
            putstr("Zbiór pełny. Nie można załadować nowego towaru"_cp, 1);
            bStop = 0;
            break;
        case -404: putstr("Brak towaru"_cp, 1); break;
        case -402: putstr("Brak zbioru w kasie. Należy zaprogramować kasę"_cp, 1); break;
        case -107: putstr("Niprawidłowo zaprogramowane zbiory w kasie"_cp, 1); break;
        default: {
            // A code outside the table is still a failure the host must see.
            char cLine[64];
            std::snprintf(cLine, sizeof cLine, "%s%04d", "Błąd kasy: kod "_cp, -iECRError);
            putstr(cLine, 1);
            break;
        }
        }
        break;
    default: putstr("Nierozpoznana odpowiedź z kasy"_cp, 1); break;
    }
    if (iError != 0 && iError != -5) vSend(cEOT);
    return bStop;
}
