// prokea: one job with the ADAX-FASY register per run.
#include <cstdio>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"

int main(int argc, char** argv) {
    char cDigit = '0';
    char cLetter = ' ';
    if (argc == 4 && !bSetPath(argv[3])) {
        std::fputs("prokea: the directory prefix is too long for the system's path limit\n", stderr);
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        return 2;
    }
    if (!bOpenFiles()) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        vFinish();
        return 2;
    }
    const std::int16_t bUsable = bSettingsUsable();
    try {
        vOpenLine(bUsable);
        std::int16_t bDone = bSetJob(argc, argv, &cDigit, &cLetter);
        tTimer = dos::time();
        std::int16_t iGoOnPasses = 0;
        while (!bDone) {
            if (bUsable && bLineOk && bGoOn == 1) {
                putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
                const std::int16_t bStop = bDriverManager(cDigit, cLetter);
                if (bStop) bGoOn = 0;
                bDone = bDoneTest(cDigit, cLetter);
                // A pass that failed but may go on is followed by at most
                // REPEAT= further passes.
                if (!bStop && ++iGoOnPasses > static_cast<std::uint16_t>(iRepeatMax)) bDone = 1;
                if (dos::kbhit() && dos::getch() == 27) bDone = 1;
            } else {
                bDone = 1;
            }
        }
        if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
        vFinish();
    } catch (const dos::Interrupted& e) {
        vFinish();
        return 128 + e.signal;
    }
    if (!bUsable) return 3;
    return bErrors ? 1 : 0;
}
