// Code page 852 texts: the compile-time literals and the conversion for
// the terminal.
#include <gtest/gtest.h>

#include <string>

#include "cp852.h"

namespace {

// Both literal forms are checked against spelled-out bytes: _cp as a C string, _cpv as a view with
// its own length.
TEST(Cp852, LiteralsHaveTheirCodePageBytes) {
    // The expected text is split after \xA5 because a hex escape takes in every hex digit that
    // follows, and the next letter, d, is one.
    EXPECT_EQ(std::string("Błąd:Inicjacja sterownika"_cp),
              "B\x88\xA5" "d:Inicjacja sterownika");
    EXPECT_EQ(std::string("Proszę czekać lub nacisnąć <ESC>"_cp),
              "Prosz\xA9 czeka\x86 lub nacisn\xA5\x86 <ESC>");
    constexpr std::string_view v = "ąę"_cpv;
    // In UTF-8 these two letters take four bytes, so size 2 proves the conversion was done by the
    // compiler.
    static_assert(v.size() == 2 && v[0] == '\xA5' && v[1] == '\xA9');
}

TEST(Cp852, EveryPolishLetter) {
    struct Case {
        std::string_view encoded;
        const char* utf8;
        unsigned char byte;
    } cases[] = {
        {"ą"_cpv, "ą", 0xA5}, {"ć"_cpv, "ć", 0x86}, {"ę"_cpv, "ę", 0xA9},
        {"ł"_cpv, "ł", 0x88}, {"ń"_cpv, "ń", 0xE4}, {"ó"_cpv, "ó", 0xA2},
        {"ś"_cpv, "ś", 0x98}, {"ź"_cpv, "ź", 0xAB}, {"ż"_cpv, "ż", 0xBE},
        {"Ą"_cpv, "Ą", 0xA4}, {"Ć"_cpv, "Ć", 0x8F}, {"Ę"_cpv, "Ę", 0xA8},
        {"Ł"_cpv, "Ł", 0x9D}, {"Ń"_cpv, "Ń", 0xE3}, {"Ó"_cpv, "Ó", 0xE0},
        {"Ś"_cpv, "Ś", 0x97}, {"Ź"_cpv, "Ź", 0x8D}, {"Ż"_cpv, "Ż", 0xBD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Must hold before encoded[0] is read.
        ASSERT_EQ(c.encoded.size(), 1u);
        // Where char is signed, 0xA5 would compare as -91 without the cast.
        EXPECT_EQ(static_cast<unsigned char>(c.encoded[0]), c.byte);
        EXPECT_EQ(cp852::to_utf8(c.encoded), c.utf8);
        EXPECT_EQ(cp852::from_utf8(c.utf8), c.encoded);
    }
}

TEST(Cp852, EveryByteSurvivesTheWayToUtf8AndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Succeeds only if no two bytes share one UTF-8 text.
    EXPECT_EQ(cp852::from_utf8(cp852::to_utf8(all)), all);
    EXPECT_EQ(cp852::from_utf8("€"), "?");  // no byte for it at run time
}

}  // namespace
