// trevok: moves article lists and takings between the host's exchange file
// and an S-family register on a serial line.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "conv_s.h"
#include "cp852.h"
#include "dos.h"
#include "runframe.h"
#include "multipl.h"
#include "port.h"
#include "rmcom.h"
#include "trevok_register.h"

int main(int argc, char** argv) {
    constexpr unsigned kCreate = dos::CREAT | dos::TRUNC | dos::RDWR;
    constexpr unsigned kPerm = dos::PERM_READ | dos::PERM_WRITE;
    char cLetter = ' ';
    if (argc == 4) {
        if (std::strlen(argv[3]) > static_cast<std::size_t>(kPathSize - kMaxFileName - 1)) {
            std::fputs("trevok: the directory prefix is longer than the system's path limit\n", stderr);
            return 2;
        }
        std::strcpy(cPath, argv[3]);
    }
    if (argc >= 2) cLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
    const char cDigit = argc >= 3 ? argv[2][0] : 0;

    dos::close(1);
    if (dos::open(cFileName("scr"), kCreate, kPerm) < 0) {
        std::fprintf(stderr, "trevok: cannot create the trace file %s: %s\n", cFileName("scr"),
                     dos::last_error());
        return 2;
    }
    iStatHandle = static_cast<std::int16_t>(dos::open(cFileName("status.dat"), kCreate, kPerm));
    if (iStatHandle < 0) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        std::fprintf(stderr, "trevok: cannot create %s: %s\n", cFileName("status.dat"), dos::last_error());
        return 2;
    }
    iErrorHandle = static_cast<std::int16_t>(dos::open(cFileName("error.dat"), kCreate, kPerm));
    if (iErrorHandle < 0) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        std::fprintf(stderr, "trevok: cannot create %s: %s\n", cFileName("error.dat"), dos::last_error());
        return 2;
    }
    if (!bSetDefaults()) {
        putstr("Błąd:Inicjacja sterownika"_cp, 1);
        std::fprintf(stderr, "trevok: cannot read %s: %s\n", cFileName("drv.ini"), dos::last_error());
        dos::close(iStatHandle);
        vCloseAll();
        dos::close(iErrorHandle);
        return 2;
    }

    // Settings that describe no line or register: nothing is opened at all.
    const bool bExchange = bExchangePossible();
    bool bLineOpen = false;
    if (bExchange && bAttachLine(uPortBase, iIRQNumber, cPath, make_trevok_sim_line)) {
        vOpenPort(iIRQNumber, uPortBase);
        vInitPort(iBaudDivisor, 0x02, 0x08, 0x00);
        bSetDevice(iECRNumber, iDeviceCode, 1);
        bLineOpen = true;
    }

    int iSignal = 0;
    std::int16_t iType = kLinkTest;
    try {
        iType = iJobSettings(cLetter, cDigit);
        if (bLineOpen && cJob[0] == 'U' && iType == kLoad && vSetEndPos()) iType = kMarkedLoad;
        tTimer = dos::time();
        if (bLineOpen && bContinue && !bWriteError) vRunJob(iType);
    } catch (const dos::Interrupted& e) {
        iSignal = e.signal;
    }

    if (bErrors) putstr("UWAGA! Były błędy podczas transmisji!"_cp, 0);
    // A read leaves exactly what the register sent.
    if (iType == kRead && lRecordsWritten > 0 && DrvDesc >= 0) dos::chsize(DrvDesc, dos::tell(DrvDesc));
    dos::close(iStatHandle);
    vCloseAll();
    if (bResetError && dos::rename(cFileName("status.dat"), cFileName("name.dat")) != 0)
        putstr("Błąd tworzenia zbioru komunikacyjnego"_cp, 1);
    dos::close(iErrorHandle);
    dos::close(1);
    if (bLineOpen) {
        bSetDevice(iECRNumber, iDeviceCode, 0);
        vClosePort();
    }
    vDetachLine();

    if (iSignal) return 128 + iSignal;
    if (!bExchange) return 3;
    return bErrors ? 1 : 0;
}
