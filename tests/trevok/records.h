#pragma once
// What trevok's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: control bytes, trace entries, result-file lines and
// exchange-file records.
#include <string>
#include <string_view>
#include <vector>

#include "../../wspolne/records.h"  // the host's layout (a header of the same name)

namespace trevok_test {

inline const std::string kSTX = "\x02", kEOT = "\x04", kENQ = "\x05", kACK = "\x06", kNAK = "\x15", kCR = "\r";
// The selection of register 01 that opens every exchange.
inline const std::string kSelection = std::string("  \x04") + "000001" + "\x05";

// The trace shows each byte followed by a blank.
inline std::string spaced(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        out += ' ';
    }
    return out;
}
inline std::string pc(const std::string& bytes) { return "\r\nPC : " + spaced(bytes); }
inline std::string ecr(const std::string& bytes) { return "\r\nECR: " + spaced(bytes); }

// An error.dat line: the text cut or padded to 60 characters.
inline std::string error_line(std::string_view text) {
    std::string line(text.substr(0, 60));
    line.resize(60, ' ');
    return line + "\r\n";
}
// Lines of a result file, each ended by CR LF.
inline std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\r\n";
    return out;
}

// A job "U" exchange record of 68 characters (the price of 8 digits).
inline std::string article(const std::string& code, std::string_view name, const std::string& price,
                           const std::string& vat, char weighted = ' ', char mark = '.') {
    std::string r(kArtLen, kFill);
    r.replace(kArtCode, kArtCodeLen, code);
    r[kArtWeighted] = weighted;
    r.replace(kArtPriceField, kArtPrice8 - kArtPriceField, "00");
    r.replace(kArtPrice8, kArtPrice8Len, price);
    std::string field(name);
    field.resize(kArtNameLen, ' ');
    r.replace(kArtName, kArtNameLen, field);
    r[kArtMark] = mark;
    r.replace(kArtVat, kArtVatLen, vat);
    return r;
}

}  // namespace trevok_test
