#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "zentar_register.h"

int main(int argc, char** argv) {
    if (!bTakeCommandLine(argc, argv)) return kExitInit;
    dos::close(1);
    dos::open(cFileName("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR);
    if (!bOpenResultFiles() || !bSetDefaults()) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        vCloseFiles();
        return kExitInit;
    }

    // Settings that allow no exchange open no device.
    const std::int16_t bExchange = bExchangeAllowed();
    std::int16_t bLine = 1;
    if (bExchange) bLine = bAttachLine(uPortBase, iIRQNumber, cPath.c_str(), make_zentar_sim_line);

    int iSignal = 0;
    try {
        if (bLine) {
            vOpenPort(iIRQNumber, uPortBase);
            vInitPort(12, 0x03, 0x18, 0);
            bSetDevice(iECRNumber, iDeviceCode, 1);
        }
        vSetJob(argc > 2 ? argv[2] : nullptr);
        while (bLine && bExchangeAllowed() && bContinue) {
            putstr("Proszę czekać lub nacisnąć <ESC>"_cp, 0);
            if (bDriverManager(cTot, cJob)) bContinue = 0;
            if (bDoneTest()) break;
            if (dos::kbhit() && dos::getch() == kEsc) break;
        }
        putstr(bErrors ? "UWAGA! Były błędy podczas transmisji!"_cp : "<OPERACJA OK>", 0);
    } catch (const dos::Interrupted& e) {
        iSignal = e.signal;
    }

    vCloseFiles();
    if (bLine) {
        bSetDevice(iECRNumber, iDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();
    if (iSignal) return 128 + iSignal;
    if (!bExchange) return kExitNoExchange;
    return bErrors ? kExitErrors : kExitOk;
}
