#pragma once
// What sulvan's tests write down by hand, shared by the unit, end-to-end
// and scripted tests: framed messages, the date of an opening and
// exchange-file records.
#include <cstdio>
#include <ctime>
#include <string>

#include "../../wspolne/records.h"  // the host's layout (a header of the same name)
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
    std::string s(kArtLen, fill);
    s.replace(kArtCode, kArtCodeLen, number);
    s.replace(kArtPrice8, kArtPrice8Len, price);
    std::string n = name;
    n.resize(kArtNameLen, ' ');
    s.replace(kArtName, kArtNameLen, n);
    s[kArtMark] = mark;
    s.replace(kArtVat, kArtVatLen, vat);
    return s + "\r\n";
}

// What U 0 writes for a register article.
inline std::string read_line(const std::string& number, const std::string& price, const std::string& name12,
                             const std::string& vat) {
    std::string r(kArtLen, kFill);
    r.replace(kArtCode, kArtCodeLen, number);
    r.replace(kArtPriceField, kArtPriceFieldLen, "00" + price);
    std::string n = name12;
    n.resize(kArtNameLen, ' ');
    r.replace(kArtName, kArtNameLen, n);
    r[kArtMark] = kMarkF;
    r.replace(kArtVat, kArtVatLen, vat);
    return r + "\r\n";
}

}  // namespace sulvan_test
