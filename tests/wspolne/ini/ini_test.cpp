// drv.ini: the text read whole, the value readers and the key scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos.h"
#include "e2e.h"
#include "ini.h"
#include "run_common.h"

namespace {

enum class Reader { decimal, hex, digits, word, rest };

// What a reader makes of the value, and where it stopped.
std::string read_value(Reader r, const std::string& t, std::size_t* end) {
    char out[32] = {};
    char buf[16];
    switch (r) {
    case Reader::decimal:
        return std::to_string(iReadDecimal(t.data(), t.size(), 0, end));
    case Reader::hex: {
        std::int16_t found = 0;
        const unsigned value = uReadHex(t.data(), t.size(), 0, &found, end);
        std::snprintf(buf, sizeof buf, "%X%s", value, found ? "" : "?");
        return buf;
    }
    case Reader::digits:
        vReadDigits(t.data(), t.size(), 0, out, 14, end);
        return out;
    case Reader::word:
        *end = uReadWord(t.data(), t.size(), 0, out);
        return out;
    case Reader::rest:
        uReadRest(t.data(), t.size(), 0, out, 11);
        *end = t.find('\n') == std::string::npos ? t.size() : t.find('\n');
        return out;
    }
    return {};
}

TEST(IniValues, EveryReader) {
    struct Case {
        Reader reader;
        std::string text;
        std::string value;  // hex: "?" behind when the line held no digit
        std::size_t end;
    };
    const std::string digits25 = "1234567890123456789012345";
    const Case cases[] = {
        {Reader::decimal, "05\n", "5", 2},
        {Reader::decimal, " x7y", "7", 3},               // skipped to the first digit
        {Reader::decimal, "\n5", "0", 0},                // not past the line end
        {Reader::decimal, "", "0", 0},
        {Reader::decimal, "65537", "1", 5},              // 16 bits, wrapping
        {Reader::decimal, "40000", "-25536", 5},
        {Reader::decimal, digits25, std::to_string(static_cast<std::int16_t>(12345678901234567890ull % 65536)), 20},
        {Reader::hex, "3F8\n", "3F8", 3},
        {Reader::hex, "2f8 ", "2F8", 3},
        {Reader::hex, "F8", "8", 2},                     // from the first decimal digit
        {Reader::hex, "0x2F8", "2F8", 5},                // as %x reads it
        {Reader::hex, "0xg", "0", 3},                    // the 0 alone
        {Reader::hex, "3G8", "3", 3},                    // up to the first non-hex digit
        {Reader::hex, "1FFFF", "FFFF", 5},
        {Reader::hex, "xyz\n1", "0?", 3},
        {Reader::digits, "=590123412345799", "5901234123457", 16},  // cut to the buffer
        {Reader::digits, "12", "12", 2},
        {Reader::word, "jjs1 x", "jjs1", 4},
        {Reader::word, " JJS", "", 0},                   // nothing skipped
        {Reader::word, digits25, digits25.substr(0, 20), 20},
        {Reader::rest, "AB 123456789XYZ\nX", "AB 12345678", 15},
        {Reader::rest, "A B\nC", "A B", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t end = 99;
        EXPECT_EQ(read_value(c.reader, c.text, &end), c.value);
        EXPECT_EQ(end, c.end);
    }
}

// A table of two decimal keys, to show where each step rule goes on.
std::int16_t g_a, g_b;
const IniKey kTwoKeys[] = {
    {"A=", [](const char* t, std::size_t n, std::size_t p) {
         g_a = iReadDecimal(t, n, p, &p);
         return p;
     }},
    {"B=", [](const char* t, std::size_t n, std::size_t p) {
         g_b = iReadDecimal(t, n, p, &p);
         return p;
     }},
};

TEST(IniScan, KeysAnywhereLastWinsAndTheStepRules) {
    struct Case {
        std::string text;
        IniStep step;
        std::int16_t a, b;
    };
    const Case cases[] = {
        {"A=1\nB=2\n", kStepEveryPosition, 1, 2},
        {"XA=5 a=6 A=7", kStepEveryPosition, 7, -1},  // inside a word, case counts, the last wins
        {"A=1B=2", kStepEveryPosition, 1, 2},
        {"A=1B=2", kStepAfterEachKey, 1, 2},           // B= tried where A='s value stopped
        {"B=2A=1", kStepAfterEachKey, -1, 2},          // A= is before B= in the table: skipped
        {"A=1B=2", kStepAfterFirstKey, 1, -1},         // one past the value: B= is passed over
        {"A= B=3", kStepEveryPosition, 3, 3},          // A= skips to the next digit on its line
        {"A= B=3", kStepAfterFirstKey, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " step " + std::to_string(c.step));
        g_a = g_b = -1;
        vScanIni(c.text.data(), c.text.size(), kTwoKeys, 2, c.step);
        EXPECT_EQ(g_a, c.a);
        EXPECT_EQ(g_b, c.b);
    }
}

class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        vResetRunFrame();
        ASSERT_TRUE(bSetPrefix((dir.path() + "/").c_str()));
    }
    e2e::TempDir dir;
};

TEST_F(IniFile, ReadWholeAndCutAtTheFirstStar) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ECR=1\r\nIRQ=4\r\n*ECR=2\r\n", "ECR=1\nIRQ=4\n"},  // CRs dropped
        {"*ECR=5", ""},
        {"ECR=5\r\nECR=6", "ECR=5\nECR=6"},                  // no "*": taken whole
        {std::string(100000, ' ') + "ECR=9*", std::string(100000, ' ') + "ECR=9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        dir.write("drv.ini", c.bytes);
        std::vector<char> text;
        std::size_t length = 99;
        ASSERT_EQ(bReadIni(text, length), 1);
        EXPECT_EQ(std::string(text.data(), length), c.text);
    }
    std::remove(dir.file("drv.ini").c_str());
    std::vector<char> text;
    std::size_t length = 99;
    EXPECT_EQ(bReadIni(text, length), 0);
}

TEST_F(IniFile, ExchangeFileUsedWholeUpToThePathLimit) {
    const std::string name = "exchange file with a long name.dat";
    std::string t = name + "\nECR=1";
    const std::int16_t h = iOpenExchange(t.data(), t.size(), 0, -1);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(dir.exists(name));
    EXPECT_EQ(dos::write(h, "x", 1), 1);

    // A later FILE= closes the file before: its handle, the lowest free
    // one, is taken again.
    t = "OTHER.DAT";
    const std::int16_t h2 = iOpenExchange(t.data(), t.size(), 0, h);
    EXPECT_EQ(h2, h);
    EXPECT_TRUE(dir.exists("OTHER.DAT"));
    EXPECT_EQ(dir.read(name), "x");

    // Nothing to open: empty, past the limit, or a directory that is not there.
    const std::string too_long(kPathMax - (dir.path().size() + 1), 'n');
    for (const std::string& value : {std::string(""), too_long, std::string("missing/X.DAT")}) {
        SCOPED_TRACE(value.size());
        EXPECT_EQ(iOpenExchange(value.data(), value.size(), 0, -1), -1);
    }
    dos::close(h2);
}

}  // namespace
