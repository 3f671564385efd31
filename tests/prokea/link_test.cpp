// Frames to and from the register: bytes, sums, sequence characters, parsing by length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "link.h"

namespace {

std::string frame_of(const char* text) {
    char f[kFrameSize];
    const std::size_t n = uBuildFrame(text, f);
    return std::string(f, n);
}

TEST(OutgoingFrame, FirstFrameOfARun) {
    nro = 2;
    EXPECT_EQ(e2e::hex(frame_of("*I")), "03 28 22 2A 49 23 20 04");
}

TEST(OutgoingFrame, SumsStayBelow0x60) {
    // 12-bit sum of a long text of 0xFF bytes: both characters in 0x20-0x5F.
    nro = 0;
    const std::string text(200, '\xFF');
    const std::string f = frame_of(text.c_str());
    ASSERT_EQ(f.size(), 206u);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 203; ++i) sum += static_cast<unsigned char>(f[i]);
    sum &= 0xFFF;
    EXPECT_EQ(static_cast<unsigned char>(f[203]), 0x20 + (sum >> 6));
    EXPECT_EQ(static_cast<unsigned char>(f[204]), 0x20 + (sum & 0x3F));
    EXPECT_EQ(static_cast<unsigned char>(f[1]), 200 + 38);
}

TEST(OutgoingFrame, SequenceCharacters) {
    nro = 2;
    std::vector<int> seq;
    for (int i = 0; i < 17; ++i) seq.push_back(static_cast<unsigned char>(frame_of(" ")[2]));
    EXPECT_EQ(seq[0], 0x22);
    EXPECT_EQ(seq[16], 0x22);  // after 16 frames
    EXPECT_EQ(seq[13], 0x2F);
    EXPECT_EQ(seq[14], 0x20);

    nro = 129;  // the 128th frame of a run
    EXPECT_EQ(static_cast<unsigned char>(frame_of(" ")[2]), 0x21);

    nro = 255;  // the 8-bit counter wraps without a break
    EXPECT_EQ(static_cast<unsigned char>(frame_of(" ")[2]), 0x2F);
    EXPECT_EQ(nro, 0);
    EXPECT_EQ(static_cast<unsigned char>(frame_of(" ")[2]), 0x20);
    EXPECT_EQ(static_cast<unsigned char>(frame_of(" ")[2]), 0x21);
}

// Feeds bytes to the parser; each complete frame's text, and how many bytes
// it took.
struct Parsed {
    std::vector<std::string> texts;
    std::vector<std::size_t> ends;  // index after the byte that completed each frame
};

Parsed parse(const std::string& bytes) {
    Parsed p;
    FrameState s;
    vFrameReset(s);
    char buf[kMsgSize] = {};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bFrameByte(s, static_cast<std::uint8_t>(bytes[i]), buf)) {
            p.texts.emplace_back(buf);
            p.ends.push_back(i + 1);
            vFrameReset(s);
            std::fill(std::begin(buf), std::end(buf), 0);
        }
    }
    return p;
}

TEST(IncomingFrame, ByLengthCharacterOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> texts;
        std::vector<std::size_t> ends;
    };
    const Case cases[] = {
        {"empty text (0x26)", std::string("\x03\x26\x20xy\x04", 6), {""}, {6}},
        // Ten text characters; the next three are taken whatever they are.
        {"0x30: ten characters", std::string("\x03\x30\x21") + "0123456789" + "\x03\x03\x03" +
                                     std::string("\x03\x26\x22zz\x04", 6),
         {"0123456789", ""}, {16, 22}},
        {"noise before the start", std::string("ab\x04\x26\x03\x27\x20Q..\x04", 11), {"Q"}, {11}},
        {"sums and end byte unchecked", std::string("\x03\x28\x20OK\x7F\x7F\x7F", 8), {"OK"}, {8}},
        // Below 38 no text is kept; the frame still ends after one byte.
        {"length 0x25", std::string("\x03\x25\x20ZZ", 5), {""}, {5}},
        {"length 0x10", std::string("\x03\x10\x20Z", 4), {""}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.bytes);
        EXPECT_EQ(p.texts, c.texts);
        EXPECT_EQ(p.ends, c.ends);
    }
}

TEST(IncomingFrame, LongestAnswerFits) {
    const std::string text(217, 'x');
    const Parsed p = parse(std::string("\x03\xFF\x20", 3) + text + "ab\x04");
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_EQ(p.texts[0], text);
}

TEST(StartMessage, OnlyTheReportHasOne) {
    char buf[kMsgSize];
    EXPECT_STREQ(cStartMessage('C', buf), "*X8");
    EXPECT_STREQ(cStartMessage('U', buf), "");
}

}  // namespace
