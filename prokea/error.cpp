// prokea error reporting.
#include "error.h"

#include <cstring>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"

namespace {

// The answer's character at a position; 0 past its end.
char cAt(const char* cAnswer, std::size_t uPos) {
    return strnlen(cAnswer, uPos + 1) > uPos ? cAnswer[uPos] : 0;
}

// bSetError prints cText and hands back bStop as its own result, so a 0 here lets the run go on
// after the line.
struct EcrMessage {
    std::int16_t iCode;
    const char* cText;
    std::int16_t bStop;
};

const EcrMessage kEcrMessages[] = {
    {kEcrStatus, "Status kasy niezgodny z wymogami transmisji"_cp, 1},
    {kEcrUnknown, "Nieznany błąd"_cp, 1},
    {kEcrHistory, "Nieprawidłowe ustawienie obsługi HISTORII w kasie"_cp, 1},
    {kEcrNoReport, "Nie wykonano raportu fiskalnego i odczytu kasy"_cp, 0},
    {kEcrInstruction, "Nierozpoznana instrukcja"_cp, 1},
    {kEcrNoReading, "Niemożliwy odczyt kasy"_cp, 1},
    {kEcrBadAnswer, "Nieprawidłowa odpowiedź kasy"_cp, 1},
    {kEcrNotLocked, "Kasa nie jest w pozycji zablokowanej"_cp, 1},
    {kEcrRegisterFault, "Błąd w kasie. Patrz instrukcja kasy"_cp, 1},
};

}  // namespace

// Returns -1 whatever the code; the code itself is read from iError.
std::int16_t iComError(std::int16_t iCode) {
    iError = iCode;
    return -1;
}

// Position 4 has the last word: a digit there replaces the kEcrRegisterFault set by an 'A' at
// position 3, so "B  A1" ends as kEcrStatus. An answer too short to have position 4 reads as 0
// there and becomes kEcrUnknown.
std::int16_t iOnError(const char* cAnswer) {
    if (cAt(cAnswer, 3) == 'A') {
        iECRError = kEcrRegisterFault;
        iError = kErrRegister;
    }
    std::int16_t iCode;
    switch (cAt(cAnswer, 4)) {
    // iError comes back as it stands: kErrRegister after an 'A', otherwise its value from before
    // the call, so a negative code left over counts as a failure.
    case '.': return iError;
    case '1': iCode = kEcrStatus; break;
    case '2': iCode = kEcrHistory; break;
    case '3': iCode = kEcrNoReading; break;
    case '4': iCode = kEcrNoReport; break;
    case '9': iCode = kEcrInstruction; break;
    default: iCode = kEcrUnknown; break;
    }
    iECRError = iCode;
    iError = kErrRegister;
    return iError;
}

// An empty answer passes untested. cMask must hold at least iLen characters; a short answer reads
// as 0 past its end and fails at a non-blank position.
std::int16_t iOnBadAnswer(const char* cAnswer, const char* cMask, std::int16_t iLen) {
    if (cAnswer[0] == 0) return 0;
    if (iOnError(cAnswer) < 0) return iError;
    for (std::int16_t i = 0; i < iLen; ++i) {
        const char cWant = cMask[i];
        const char cHave = cAt(cAnswer, static_cast<std::size_t>(i));
        if (cWant == ' ' || cHave == cWant) continue;
        // Against a mask starting "B  ." the answer "P  .." gives kEcrNotLocked, while a '.' in
        // place of the 'B' gives kEcrBadAnswer.
        iECRError = (cWant == 'B' && cHave != '.') ? kEcrNotLocked : kEcrBadAnswer;
        iError = kErrRegister;
        return iError;
    }
    return 0;
}

// iLevel 0 means the opening frame has not arrived; it outranks iError and also clears bGoOn.
std::int16_t bSetError() {
    if (iLevel == 0) {
        putstr("Brak odpowiedzi z kasy"_cp, 1);
        bGoOn = 0;
        return 1;
    }
    switch (iError) {
    case kErrNoAnswer:
        putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1);
        return 1;
    case kErrSend:
        putstr("Błąd transmisji do kasy"_cp, 1);
        return 1;
    case kErrWrite:  // the writer has written its error line
        return 1;
    case kErrEscape:
        // A load stopped before its records were all sent is no success.
        if (DrvDesc > 0 && dos::eof(DrvDesc) == 0) putstr("Nie wszystkie rekordy wysłano do kasy"_cp, 1);
        return 1;
    case kErrRegister:
        for (const EcrMessage& m : kEcrMessages)
            if (m.iCode == iECRError) {
                putstr(m.cText, 1);
                return m.bStop;
            }
        return 1;
    default:
        return 1;
    }
}
