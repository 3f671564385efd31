// Link protocol pieces: checksums, the selection, opening messages, the
// header frame and the handling of received frames.
#include <gtest/gtest.h>

#include "driver_state.h"
#include "e2e.h"
#include "link.h"

using namespace trevok_test;

namespace {

// An independent checksum: the byte that makes the covered sum 0 mod 256.
std::string sum_of(const std::string& covered) {
    unsigned s = 0;
    for (unsigned char c : covered) s += c;
    char out[3];
    // The outer % 256 handles a sum that is already a multiple of 256: empty text gives 256 - 0 =
    // 256, which must come out as "00" and not as three digits cut to "10".
    std::snprintf(out, sizeof out, "%02X", (256 - s % 256) % 256);
    return out;
}

// The checksum covers the sequence character and the body, but neither STX nor CR. An empty body
// with sequence '0' sums to 0x30, so the frame is STX, "0D0", CR.
std::string framed(char seq, const std::string& body) {
    const std::string covered = std::string(1, seq) + body;
    return "\x02" + covered + sum_of(covered) + "\r";
}

TEST(TrevokChecksum, Examples) {
    // Worked for "abc": 97 + 98 + 99 = 294, which is 38 mod 256, and 256 - 38 = 218 = DA. The
    // empty text and "\x01" are the two ends of the range, 00 and FF.
    const struct {
        const char* text;
        const char* sum;
    } cases[] = {{"0TEST", "90"}, {"0/93-00/", "79"}, {"abc", "DA"}, {"", "00"}, {"\x01", "FF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[3];
        EXPECT_STREQ(cCheckSum(out, c.text), c.sum);
    }
}

// The pieces built from the run's state, fresh for every test.
class TrevokState : public ::testing::Test {
protected:
    void SetUp() override { vResetState(); }
};

TEST_F(TrevokState, SelectionOfRegisterSeven) {
    iECRNumber = 7;
    char buf[kBufSize];
    // The literal is split after \x04 because a hex escape takes in every hex digit that follows
    // it, so the zeros of the number would become part of the escape.
    EXPECT_EQ(std::string(cIDENQ(buf)), std::string("  \x04" "000007\x05"));
}

TEST_F(TrevokState, OpeningBodiesOfEveryJobAndPass) {
    // In the article reads, mode 0 asks for file 11 and mode 1 for file 31. An all-zero cTo leaves
    // the code field empty. File 11 takes the last six digits of the code; file 31 takes all 13
    // behind one more digit, 0 for 5901234123457 but 1 for 0000012345678, which has five leading
    // zeros.
    const struct {
        std::int16_t type;
        const char* job;
        int mode;
        const char* to;
        const char* body;
    } cases[] = {
        {kLinkTest, "A", 0, "0000000000000", "/93-00/"},
        {kLoad, "U", 0, "0000000000000", "/10-00/"},
        {kLoad, "A", 0, "0000000000000", "/10-00/"},
        {kMarkedLoad, "U", 1, "0000000000000", "/10-02/"},
        {kRead, "U", 0, "0000000000000", "/20-00/11///B00000000000/"},
        {kRead, "U", 0, "0000000000123", "/20-00/11//000123/B00000000000/"},
        {kRead, "U", 1, "0000000000000", "/20-00/31///B00000000000/"},
        {kRead, "U", 1, "5901234123457", "/20-00/31//05901234123457/B00000000000/"},
        {kRead, "U", 1, "0000012345678", "/20-00/31//10000012345678/B00000000000/"},
        {kRead, "C", 0, "0000000000000", "/20-02/11///010000000000/010000000000/"},
        {kRead, "C", 1, "0000000000000", "/20-02/31///010000000000/010000000000/"},
        {kRead, "A", 0, "0000000000000", ""},
        {kRead, "%", 0, "0000000000000", "/99-00/"},
        {kZeroing, "C", 0, "0000000000000", "/32-01/0120/"},
        {kZeroing, "C", 1, "0000000000000", "/32-01/0109/"},
        {kZeroing, "A", 0, "0000000000000", "/32-01/0120/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " " + std::to_string(c.type) + "/" + std::to_string(c.mode) + " " + c.to);
        // cStartMessage gets only the type and the buffer; job, mode and code reach it through
        // these globals. Each row sets all three, so nothing carries over from the row before.
        std::strcpy(cJob, c.job);
        iArticleMode = static_cast<std::int16_t>(c.mode);
        std::strcpy(cTo, c.to);
        char buf[kBufSize];
        EXPECT_EQ(std::string(cStartMessage(c.type, buf)), framed('0', c.body));
    }
}

TEST_F(TrevokState, HeaderFramesOfALoad) {
    // The lengths add up as STX 1, sequence 1, "/HDR1/" 6, file 2, fixed fields 16, item4 4, tail
    // 92, checksum 2 and CR 1: 125. Job A has neither file nor item4, hence 119.
    const struct {
        const char* job;
        int mode;
        std::size_t length;
        const char* file;
        const char* item4;
    } cases[] = {{"U", 0, 125, "11", "0308"}, {"U", 1, 125, "31", "0707"}, {"A", 0, 119, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.job) + std::to_string(c.mode));
        std::strcpy(cJob, c.job);
        iArticleMode = static_cast<std::int16_t>(c.mode);
        char buf[kBufSize];
        vPrepareHeader(buf);
        const std::string h = buf;
        // This has to stop the test on a wrong length, since the fixed offsets below reach up to
        // index 124.
        ASSERT_EQ(h.size(), c.length);
        const std::string body = std::string("/HDR1/") + c.file + "00" "0000" "000000" "0101" + c.item4 +
                                 "0004" "1" + std::string(87, '0');
        EXPECT_EQ(h, framed('1', body));
        // These offsets hold only with both optional fields present; a job A header ends at index
        // 118.
        if (c.job[0] == 'U') {
            EXPECT_EQ(h.substr(2, 6), "/HDR1/");
            EXPECT_EQ(h.substr(8, 2), c.file);
            EXPECT_EQ(h.substr(26, 4), c.item4);
            EXPECT_EQ(h[124], '\r');
        }
    }
}

class TrevokReceived : public ::testing::Test {
protected:
    void SetUp() override {
        reset_state(dir.path());
        DrvDesc = static_cast<std::int16_t>(open_rw(dir.file("COM.DAT")));
        std::strcpy(cJob, "A");
        iRecLen = 6;  // short raw records keep the frames readable
    }
    // Closes the descriptor before reading the file back, so call it once, after the last
    // bAfterGet of a test.
    std::string written() {
        dos::close(DrvDesc);
        DrvDesc = -1;
        return dir.read("COM.DAT");
    }
    e2e::TempDir dir;
};

// A data body is six digits of record count, two digits more, then the records of iRecLen
// characters each with nothing between them; CR LF is added on writing.
TEST_F(TrevokReceived, RecordsOfAFrame) {
    // Announces 3 and holds 3; announces 3 and holds 2: only whole records.
    EXPECT_EQ(bAfterGet(framed('2', "000003" "00" "AAAAAABBBBBBCCCCCC").c_str()), 1);
    EXPECT_EQ(bAfterGet(framed('3', "000003" "01" "DDDDDDEEEEEE").c_str()), 1);
    EXPECT_EQ(written(), "AAAAAA\r\nBBBBBB\r\nCCCCCC\r\nDDDDDD\r\nEEEEEE\r\n");
}

// Returns 1 for what is passed over and 0 for what is rejected; neither kind may write to the
// file.
TEST_F(TrevokReceived, FramesPassedOverOrRejected) {
    EXPECT_EQ(bAfterGet(framed('1', "/HDR1/" + std::string(20, '0')).c_str()), 1);
    EXPECT_EQ(bAfterGet("\x04"), 1);
    EXPECT_EQ(bAfterGet(""), 1);
    EXPECT_EQ(bAfterGet(framed('2', "0000").c_str()), 1);  // too short for a record
    std::string bad = framed('2', "000001" "01" "ZZZZZZ");
    // The CR is last, so size - 2 is the final checksum digit. Choosing between '0' and '1' makes
    // sure the digit really changes.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(bAfterGet(bad.c_str()), 0);
    std::string cut = framed('2', "000001" "01" "YYYYYY");
    cut.pop_back();  // no CR: the reception timed out
    EXPECT_EQ(bAfterGet(cut.c_str()), 0);
    const std::string no_stx = framed('2', "000001" "01" "XXXXXX").substr(1);  // its STX was lost
    EXPECT_EQ(bAfterGet(no_stx.c_str()), 0);
    EXPECT_EQ(written(), "");
}

// The count 00000B is hexadecimal for 11. Each record takes 2 characters plus CR LF in the file,
// so 11 * 4 = 44 bytes.
TEST_F(TrevokReceived, HexadecimalRecordCount) {
    iRecLen = 2;
    std::string records;
    for (int i = 0; i < 11; ++i) records += static_cast<char>('a' + i) + std::string(1, 'x');
    EXPECT_EQ(bAfterGet(framed('2', "00000B" "01" + records).c_str()), 1);
    EXPECT_EQ(written().size(), 11u * 4);
}

}  // namespace
