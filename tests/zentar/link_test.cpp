// Link protocol pieces: opening messages, frame lengths, DLE doubling on
// the way out (with the LRC adjusted) and undoubling on the way in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conv_a.h"
#include "e2e.h"
#include "runframe.h"
#include "link.h"

namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
    return e2e::hex(std::string(reinterpret_cast<const char*>(p), n));
}

TEST(Opening, MessagePerJob) {
    struct Case {
        char tot, job;
        const char* bytes;
    };
    const Case cases[] = {
        {'0', 'U', "10 02 44 10 03 57"},  // article list read
        {'0', 'C', "10 02 45 10 03 56"},  // takings read
        {'1', 'U', "10 02 43 10 03 50"},  // article list load
        {'2', 'U', "10 02 43 10 03 50"},
        {'0', 'A', "10 02 42 10 03 51"},
        {'1', 'A', "10 02 41 10 03 52"},
        {' ', 'T', "10 02 42 10 03 51"},  // link test
        {' ', ' ', "10 02 42 10 03 51"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.job) + c.tot);
        std::uint8_t buffer[kFrameMax];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        cStartMessage(c.tot, c.job, buffer);
        EXPECT_EQ(hex(buffer, kStartLen), c.bytes);
        EXPECT_EQ(buffer[kStartLen], 0);  // the rest cleared
        EXPECT_EQ(buffer[kFrameMax - 1], 0);
    }
}

TEST(Frames, LengthsAndDoublingPositions) {
    EXPECT_EQ(iDataLen('0', 'U'), 32);
    EXPECT_EQ(iDataLen('1', 'U'), 33);
    EXPECT_EQ(iDataLen('0', 'C'), 20);
    EXPECT_EQ(iDataLen('0', 'A'), 214);
    EXPECT_EQ(iDataLen(' ', 'T'), 1);
    EXPECT_EQ(iDataLen(' ', ' '), 0);

    struct Case {
        int length, position;
        std::uint8_t byte;
        int doubled;
    };
    const Case cases[] = {
        {1, 0, 0x10, 1},   {1, 0, 0x06, 0},  {6, 3, 0x10, 0},  // the opening: never
        {33, 0, 0x10, 0},  {33, 3, 0x10, 1}, {33, 25, 0x10, 1}, {33, 30, 0x10, 0}, {33, 32, 0x10, 0},
        {32, 2, 0x10, 1},  {32, 28, 0x10, 1}, {32, 29, 0x10, 0},
        {20, 16, 0x10, 1}, {20, 17, 0x10, 0}, {20, 5, 0x11, 0},
        {214, 1, 0x10, 0}, {214, 2, 0x10, 1}, {214, 210, 0x10, 1}, {214, 211, 0x10, 0},
        {33, 40, 0x10, 0},  // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.position));
        EXPECT_EQ(bDLE(c.length, c.position, c.byte), c.doubled);
    }
}

// A load frame with the given VAT byte, LRC over letter..ETX.
std::vector<std::uint8_t> load_frame(std::uint8_t vat, std::uint8_t first_price) {
    std::vector<std::uint8_t> f(33, 0x20);
    f[0] = 0x10;
    f[1] = 0x02;
    f[2] = 'C';
    f[3] = 0;
    for (int i = 4; i < 11; ++i) f[i] = 0x00;
    f[25] = vat;
    f[26] = first_price;
    f[27] = f[28] = f[29] = 0;
    f[30] = 0x10;
    f[31] = 0x03;
    f[32] = cLRC(f.data() + 2, 30);
    return f;
}

TEST(Sending, DoublesDataDlesAndFlipsTheLrc) {
    auto f = load_frame(0x10, 0x00);  // VAT code 10
    const std::vector<std::uint8_t> before = f;
    std::uint8_t line[2 * kFrameMax];
    std::uint8_t escape[2 * kFrameMax];
    const int n = iLineBytes(f.data(), 33, line, escape);
    ASSERT_EQ(n, 34);
    EXPECT_EQ(hex(line + 24, 4), "20 10 10 00");
    EXPECT_EQ(escape[26], 1);
    EXPECT_EQ(escape[25], 0);
    EXPECT_EQ(line[33], f[32] ^ 0x10);
    EXPECT_EQ(f, before);  // the message is untouched: a resend goes out the same
    std::uint8_t again[2 * kFrameMax];
    ASSERT_EQ(iLineBytes(f.data(), 33, again, escape), 34);
    EXPECT_EQ(hex(again, 34), hex(line, 34));

    // Two doubling DLEs flip the LRC back; the closing DLE is never doubled.
    f = load_frame(0x10, 0x10);
    ASSERT_EQ(iLineBytes(f.data(), 33, line, escape), 35);
    EXPECT_EQ(line[34], f[32]);
    EXPECT_EQ(hex(line + 32, 2), "10 03");
}

TEST(Sending, AnLrcOfDleIsSentOnce) {
    auto f = load_frame(0x00, 0x00);
    f[26] = f[32] ^ 0x10;  // makes the LRC 0x10
    f[32] = cLRC(f.data() + 2, 30);
    ASSERT_EQ(f[32], 0x10);
    std::uint8_t line[2 * kFrameMax];
    std::uint8_t escape[2 * kFrameMax];
    ASSERT_EQ(iLineBytes(f.data(), 33, line, escape), 33);
    EXPECT_EQ(line[32], 0x10);
}

TEST(Receiving, UndoublesAndEndsByLengthOrEot) {
    std::uint8_t buffer[kFrameMax] = {};
    ReceiveState s{buffer, 32};
    const std::vector<std::uint8_t> line = {0x10, 0x02, 'D', 0x10, 0x10, 0x90};
    std::vector<bool> dropped;
    for (std::uint8_t b : line) {
        bool d = false;
        EXPECT_EQ(bTakeByte(s, b, &d), 0);
        dropped.push_back(d);
    }
    EXPECT_EQ(hex(buffer, s.stored), "10 02 44 10 90");
    EXPECT_EQ(s.doubled, 1);
    EXPECT_EQ(dropped, (std::vector<bool>{false, false, false, true, false, false}));

    std::uint8_t one[kFrameMax] = {};
    ReceiveState eot{one, 32};
    bool d = false;
    EXPECT_EQ(bTakeByte(eot, 0x04, &d), 1);  // EOT first: the answer is over

    ReceiveState ack{one, 1};
    EXPECT_EQ(bTakeByte(ack, 0x06, &d), 1);

    // A frame ends by its length, the LRC position is never an escape.
    std::uint8_t frame[kFrameMax] = {};
    ReceiveState full{frame, 20};
    int done = 0;
    for (int i = 0; i < 19; ++i) done = bTakeByte(full, i == 0 ? 0x10 : 0x01, &d);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(bTakeByte(full, 0x10, &d), 1);
    EXPECT_FALSE(d);
    EXPECT_EQ(full.stored, 20);
}

TEST(Receiving, NeverStoresPastTheBuffer) {
    std::uint8_t buffer[kFrameMax + 8] = {};
    ReceiveState s{buffer, 1000};
    bool d = false;
    int done = 0;
    for (int i = 0; i < kFrameMax && !done; ++i) done = bTakeByte(s, 0x41, &d);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.stored, kFrameMax);
    EXPECT_EQ(buffer[kFrameMax], 0);
}

}  // namespace
