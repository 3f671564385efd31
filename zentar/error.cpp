#include "error.h"

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "link.h"

namespace {
constexpr unsigned kAfterEot = 500;  // ms
}

std::int16_t bSetError() {
    const std::uint8_t eot = EOT;
    if (iError == kErrWrite) {
        // Nothing more may be taken that cannot be kept: end the exchange
        // (the writer has written the error line).
        vSend(&eot, 1);
        return 1;
    }
    if (iLevel == 0) {
        putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1);
        vSend(&eot, 1);
        bContinue = 0;
        return 1;
    }
    std::int16_t verdict = 1;
    switch (iError) {
    case kErrAnswer:
        putstr("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp, 1);
        verdict = 0;
        break;
    case kErrNoAnswer:
        putstr("Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1);
        verdict = 0;
        break;
    case kErrSend:
        putstr("Błąd transmisji do kasy"_cp, 1);
        verdict = 1;
        break;
    default:
        break;
    }
    vSend(&eot, 1);
    dos::delay(kAfterEot);
    return verdict;
}
