#pragma once
// What trevok's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: control bytes and exchange-file records (trace
// entries and result lines come from the shared support).
#include <string>
#include <string_view>
#include <vector>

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
    std::string r(68, '.');
    r.replace(0, 13, code);
    r[14] = weighted;
    r.replace(21, 2, "00");
    r.replace(23, 8, price);
    std::string field(name);
    field.resize(30, ' ');
    r.replace(32, 30, field);
    r[63] = mark;
    r.replace(66, 2, vat);
    return r;
}

}  // namespace trevok_test
