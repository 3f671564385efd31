#pragma once
// What sulvan's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: framed messages, the date of an opening and
// exchange-file records.
#include <cstdio>
#include <ctime>
#include <string>

#include "cp852.h"

namespace sulvan_test {

// STX, the body, ETX and the XOR of all after STX.
inline std::string with_lrc(const std::string& body) {
    std::string f = "\x02" + body + "\x03";
    char l = 0;
    for (std::size_t i = 1; i < f.size(); ++i) l ^= f[i];
    return f + l;
}

// Today as DDMMYY, as an opening carries it.
inline std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_mday % 100, (t.tm_mon + 1) % 100, t.tm_year % 100);
    return buf;
}

// An article line of the exchange file: 68 characters and CR LF; `fill`
// stands between the fields.
inline std::string article(const std::string& number, const std::string& price, const std::string& name,
                           char mark, const std::string& vat, char fill = '.') {
    std::string s(68, fill);
    s.replace(0, 13, number);
    s.replace(23, 8, price);
    std::string n = name;
    n.resize(30, ' ');
    s.replace(32, 30, n);
    s[63] = mark;
    s.replace(66, 2, vat);
    return s + "\r\n";
}

// What U 0 writes for a register article.
inline std::string read_line(const std::string& number, const std::string& price, const std::string& name12,
                             const std::string& vat) {
    std::string n = name12;
    n.resize(12, ' ');
    return number + "........00" + price + "." + n + std::string(18, ' ') + ".F.." + vat + "\r\n";
}

}  // namespace sulvan_test
