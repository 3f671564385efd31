#include "error.h"

#include <cstring>

#include "console.h"
#include "cp852.h"
#include "runframe.h"
#include "link.h"

namespace {

// Register codes the driver accepts. Code 13 is a deletion refused, or,
// for an ordinary record, a name conflict (no line; the run frame handles it).
const ErrorRow kCodes[] = {
    {1, "Błąd krytyczny: Znacznik"_cp, 1},
    {2, "Nieprawidłowy numer kasy nadrzędnej"_cp, 1},
    {3, "Nieprawidłowy numer kasy"_cp, 0},
    {4, "Błąd krytyczny: Zadanie"_cp, 1},
    {5, "Błąd krytyczny: Rodzaj transmisji"_cp, 1},
    {6, "Błąd krytyczny: Długość bloku"_cp, 0},
    {7, "Błąd krytyczny: Ograniczenia"_cp, 0},
    {8, "Niedozwolona wartość-kasa nie może przyjąć danych"_cp, 0},
    {9, "Zbiór pełny-nie można załadować nowego towaru"_cp, 0},
    {10, "Nie ma takiego towaru"_cp, 0},
    {11, "Kasa jest w trakcie programowania"_cp, 0},
    {12, "Kasa drukuje raport Z"_cp, 0},
    {13, nullptr, 0},
    {14, "Nie można usunąć towaru-liczniki nie są wyzerowane"_cp, 1},
    {16, "Kasa drukuje raport X"_cp, 0},
    {21, "Błąd kryrtczny: Kasa podrzędna"_cp, 1},
};

// Two characters as a decimal number: leading blanks skipped, reading stops
// at the first character that is not a digit.
std::int16_t iTwoDigits(const char* p) {
    int i = 0;
    while (i < 2 && p[i] == ' ') ++i;
    std::int16_t iValue = 0;
    for (; i < 2 && p[i] >= '0' && p[i] <= '9'; ++i) iValue = iValue * 10 + (p[i] - '0');
    return iValue;
}

// EOT once, one answer awaited and not examined (iError is already negative,
// so the step ends after its first reception).
void vSendEotOnce() {
    const char cEot[2] = {EOT, 0};
    iWaitForAck(cEot, cEot);
}

}  // namespace

const ErrorRow* pFindCode(std::int16_t iCode) {
    for (const auto& row : kCodes)
        if (row.iCode == iCode) return &row;
    return nullptr;
}

void vErrorMessage(const char* cAnswer) {
    if (cAnswer[0] == EOT) return;
    if (cAnswer[0] != STX || cAnswer[1] != 'R') {
        iError = kErrAnswer;
        return;
    }
    // The answer buffer is zero-filled past what arrived, so a short frame
    // reads zeros here (no digits: code 0).
    const std::int16_t iCode = iTwoDigits(cAnswer + 7);
    iECRError = static_cast<std::int16_t>(-10 * iCode);
    if (!pFindCode(iCode)) {
        iError = kErrAnswer;
        iECRError = 0;
        return;
    }
    if (iCode == 3) iECRNumber = iTwoDigits(cAnswer + 2);
    if (iCode == 2) iMasterNumber = iTwoDigits(cAnswer + 2);
}

std::int16_t bSetError() {
    if (iLevel == 0) {
        putstr("Brak odpowiedzi z kasy"_cp, 1);
        vSendEotOnce();
        bContinue = 0;
        return 1;
    }
    switch (iError) {
    case kErrRegister: {
        if (iECRError == kEcrUniqueNumber) {
            putstr("Niezgodny numer unikatowy"_cp, 1);
            return 1;
        }
        if (iECRError == kEcrNameConflict && bDelPLU) {
            putstr("Nie można usunąć towaru, wykonaj raport fiskalny"_cp, 1);
            return 1;
        }
        const ErrorRow* row = pFindCode(static_cast<std::int16_t>(-iECRError / 10));
        if (iECRError == 0 || !row) return 0;
        if (row->cText) putstr(row->cText, 1);
        return row->bStop;
    }
    case kErrAnswer:
        putstr("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp, 1);
        break;
    case kErrNoAnswer:
        putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1);
        break;
    case kErrSend:
        putstr("Błąd transmisji do kasy"_cp, 1);
        break;
    default:
        break;
    }
    vSendEotOnce();
    return 1;
}
