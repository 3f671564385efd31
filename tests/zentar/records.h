#pragma once
// What zentar's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: the host's article records.
#include <string>

#include "../../wspolne/records.h"  // the host's layout (a header of the same name)

namespace zentar_test {

// An article record of the exchange file, 68 characters without the line
// end: the code, the ten-place price, a name of up to 14 characters padded
// with blanks, the 'T' mark and the VAT code; `fill` stands between them.
inline std::string article(const std::string& code, const std::string& price, const std::string& name, char mark,
                           const std::string& vat, char fill = kFill) {
    std::string r(kArtLen, fill);
    r.replace(kArtCode, code.size(), code);
    r.replace(kArtPriceField, price.size(), price);
    std::string n = name;
    n.resize(14, ' ');
    r.replace(kArtName, n.size(), n);
    r[kArtMark] = mark;
    r.replace(kArtVat, vat.size(), vat);
    return r;
}

// An article record as a read writes it, with its line end.
inline std::string read_back(const std::string& code, const std::string& price8, const std::string& name,
                             const std::string& vat) {
    return article(code, "00" + price8, name, kFill, vat) + "\r\n";
}

}  // namespace zentar_test
