#pragma once
// What prokea's tests write down by hand, shared by the unit, end-to-end
// and scripted tests.
#include <string>

#include "../../wspolne/records.h"  // the host's layout (a header of the same name)
#include "cp852.h"

namespace prokea_test {

// A 68-character article record of the host and its CR LF.
inline std::string article(const std::string& code, const std::string& price, const std::string& name,
                           const std::string& vat) {
    std::string r(kArtLen, ' ');
    r.replace(kArtCode, code.size(), code);
    r.replace(kArtPriceField, price.size(), price);
    r.replace(kArtName, name.size(), name);
    r.replace(kArtVat, vat.size(), vat);
    return r + "\r\n";
}

// The help text of `?`, as "scr" holds it.
inline const std::string kHelpText(
    " HELP - lista dostępnych operacji:\r\n"
    " prokea.exe                test komunikacji\r\n"
    " prokea.exe U 1            ładowanie PLU\r\n"
    " prokea.exe c 0            odczyt utargów\r\n"
    " prokea.exe c 2            zerowanie licznika utargów\r\n"
    " Opis pliku drv.ini (tylko to co dotyczy komunikacji z ADAX-FASY:\r\n"
    " FILE= nazwa pliku do wymiany danych (np FILE=COM.DAT)\r\n"
    " IRQ= numer przerwania IRQ           (np dla COM1 IRQ=04)\r\n"
    " ADDR= adres bazowy portu            (np dla COM1 ADDR=3F8)\r\n"
    " VECT= typ urządzenia                (np dla COM VECT=COM)\r\n"_cpv);

}  // namespace prokea_test
