#pragma once
// What trevok's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: control bytes and exchange-file records (trace
// entries and result lines come from the shared support).
#include <string>
#include <string_view>
#include <vector>

#include "../../wspolne/records.h"  // the host's layout (a header of the same name)
#include "result_text.h"

namespace trevok_test {

inline const std::string kSTX = "\x02", kEOT = "\x04", kENQ = "\x05", kACK = "\x06", kNAK = "\x15", kCR = "\r";
// The selection of register 01 that opens every exchange.
inline const std::string kSelection = std::string("  \x04") + "000001" + "\x05";

using e2e::crlf_lines;
using e2e::ecr_entry;
using e2e::error_line;
using e2e::pc_entry;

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
