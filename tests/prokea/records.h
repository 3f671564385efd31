#pragma once
// What prokea's tests write down by hand, shared by the unit, end-to-end
// and scripted tests.
#include <string>

namespace prokea_test {

// A 68-character article record of the host and its CR LF.
inline std::string article(const std::string& code, const std::string& price, const std::string& name,
                           const std::string& vat) {
    std::string r(68, ' ');
    r.replace(0, code.size(), code);
    r.replace(21, price.size(), price);
    r.replace(32, name.size(), name);
    r.replace(66, vat.size(), vat);
    return r + "\r\n";
}

}  // namespace prokea_test
