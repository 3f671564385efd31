#pragma once
// Code page 852 (Central European DOS). Texts are written in the source as
// UTF-8 and become their code page 852 bytes at compile time:
//
//     putstr("Błąd:Inicjacja sterownika"_cp, 1);
//
// A character without a code page 852 byte does not compile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp852 {

// Unicode code points of bytes 0x80-0xFF; bytes 0x00-0x7F are ASCII.
inline constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// The code page 852 byte of a code point; -1 when it has none.
constexpr int from_unicode(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
    return -1;
}

constexpr char32_t to_unicode(std::uint8_t byte) {
    return byte < 0x80 ? char32_t{byte} : char32_t{kHigh[byte - 0x80]};
}

// A string literal as a template argument.
template <std::size_t N>
struct Utf8Literal {
    char bytes[N]{};
    consteval Utf8Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
    }
};

// Not constexpr: calling it in a constant expression stops the compilation.
void no_code_page_852_byte_for_this_character();

template <std::size_t N>
struct Encoded {
    char data[N]{};  // zero-terminated code page 852 text
    std::size_t size = 0;
};

template <std::size_t N>
consteval Encoded<N> encode(const char (&s)[N]) {
    Encoded<N> out{};
    std::size_t i = 0;
    while (i + 1 < N) {  // s[N-1] is the terminator
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (b0 < 0x80) { cp = b0; }
        else if ((b0 & 0xE0) == 0xC0) { cp = b0 & 0x1F; len = 2; }
        else if ((b0 & 0xF0) == 0xE0) { cp = b0 & 0x0F; len = 3; }
        else if ((b0 & 0xF8) == 0xF0) { cp = b0 & 0x07; len = 4; }
        else no_code_page_852_byte_for_this_character();
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k + 1 >= N) no_code_page_852_byte_for_this_character();
            const auto bk = static_cast<unsigned char>(s[i + k]);
            if ((bk & 0xC0) != 0x80) no_code_page_852_byte_for_this_character();
            cp = (cp << 6) | (bk & 0x3F);
        }
        const int byte = from_unicode(cp);
        if (byte < 0) no_code_page_852_byte_for_this_character();
        out.data[out.size++] = static_cast<char>(byte);
        i += len;
    }
    return out;
}

template <Utf8Literal S>
struct Holder {
    static constexpr Encoded<sizeof(S.bytes)> value = encode(S.bytes);
};

// UTF-8 text of code page 852 bytes (for the terminal and for people).
std::string to_utf8(std::string_view cp852_text);
// Code page 852 bytes of UTF-8 text at run time; characters without a byte become '?'.
std::string from_utf8(std::string_view utf8_text);

}  // namespace cp852

// "tekst"_cp: the zero-terminated code page 852 bytes of a UTF-8 literal.
template <cp852::Utf8Literal S>
constexpr const char* operator""_cp() {
    return cp852::Holder<S>::value.data;
}
// "tekst"_cpv: the same as a string_view (length without the terminator).
template <cp852::Utf8Literal S>
constexpr std::string_view operator""_cpv() {
    return {cp852::Holder<S>::value.data, cp852::Holder<S>::value.size};
}
