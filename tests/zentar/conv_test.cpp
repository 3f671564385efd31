// Record conversion: packed BCD, the register's letters, the load frame
// built from an article record, records written from received frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conv_a.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "runframe.h"
#include "link.h"
#include "records.h"

namespace {

// Takes an explicit length because frames contain zero bytes, which would end a C string early.
std::string bytes(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The way back need not give the digits again: surplus leading digits are lost in packing, and
// non-digits come out as other characters. Hence a separate expected text.
struct BcdCase {
    const char* digits;
    int byteCount;
    std::vector<std::uint8_t> packed;
    const char* back;  // unpacked again to strlen(digits) characters
};

TEST(Bcd, PacksAndUnpacks) {
    const BcdCase cases[] = {
        {"5900000000017", 7, {0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17}, "5900000000017"},
        {"00012345", 4, {0x00, 0x01, 0x23, 0x45}, "00012345"},
        {"08", 1, {0x08}, "08"},
        {"12", 1, {0x12}, "12"},
        {"10", 1, {0x10}, "10"},
        // digits beyond the bytes are dropped at the front
        {"1200012345", 4, {0x00, 0x01, 0x23, 0x45}, "0000012345"},
        // non-digits go through the plain arithmetic
        {"5 ", 1, {0xF0}, "?0"},  // a blank low digit: 0xF0 whatever the high one
        {" 5", 1, {0x05}, "05"},  // a blank high digit counts as 0
    };
    for (const BcdCase& c : cases) {
        SCOPED_TRACE(c.digits);
        const int n = static_cast<int>(std::strlen(c.digits));
        std::uint8_t out[8];
        // The fill pattern exposes bytes the packer leaves alone; leading zeros have to be
        // written, not assumed. The buffer takes 8 bytes, so a case with a larger byteCount needs
        // a larger one.
        std::memset(out, 0xAA, sizeof out);
        vCharToBCD(out, c.byteCount, c.digits, n);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.byteCount), c.packed);
        std::string back(n, 'x');
        // Each half-byte becomes a character by adding '0', without a range check. For "5 " the
        // blank gives 0x20 - 0x30 = 0xF0, which covers the 5; unpacked, the half-bytes 15 and 0
        // become '?' (0x30 + 15) and '0'.
        vBCDToChar(c.packed.data(), c.byteCount, back.data(), n);
        EXPECT_EQ(back, c.back);
    }
}

// Digits are aligned at the right end: four bytes fill eight of ten characters and leave two
// leading zeros, while seven bytes hold fourteen half-bytes for thirteen characters and lose the
// first.
TEST(Bcd, UnpacksWiderAndNarrower) {
    const std::uint8_t price[] = {0x00, 0x01, 0x23, 0x45};
    char ten[10];
    vBCDToChar(price, 4, ten, 10);
    EXPECT_EQ(std::string(ten, 10), "0000012345");  // surplus characters stay "0"
    const std::uint8_t hex[] = {0xAB, 0xCD, 0xEF};
    char six[6];
    vBCDToChar(hex, 3, six, 6);
    EXPECT_EQ(std::string(six, 6), ":;<=>?");  // half-bytes 10-15
    const std::uint8_t code[] = {0x75, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17};
    char thirteen[13];
    vBCDToChar(code, 7, thirteen, 13);
    EXPECT_EQ(std::string(thirteen, 13), "5900000000017");  // the first half-byte is dropped
}

// The conversion works in place, one byte per letter, with 1 towards the register and 0 back. It
// loses the case: the register's small letters stand for Polish ones, so "ż" and "Ż" both become
// 'n', which returns as "Ż", and plain letters are capitalised on the way out.
TEST(Convert, NamesToTheRegisterAndBack) {
    struct Case {
        std::string name, towards, back;
    };
    const Case cases[] = {
        {"ŁÓDŹ żółć"_cp, "giDj nigd", "ŁÓDŹ ŻÓŁĆ"_cp},
        {"Kawa", "KAWA", "KAWA"},
        {"ĄąĘęŃńŚśĆ"_cp, "cceeffhhd", "ĄĄĘĘŃŃŚŚĆ"_cp},
        {"2% x-1"_cp, "2% X-1", "2% X-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.towards);
        std::string text = c.name;
        vConvert(text.data(), static_cast<int>(text.size()), 1);
        EXPECT_EQ(text, c.towards);
        vConvert(text.data(), static_cast<int>(text.size()), 0);
        EXPECT_EQ(text, c.back);
    }
}

// An article record as the host writes it.
using zentar_test::article;

// Gives each test a fresh status file and a temporary exchange file behind the module's global
// handles. open() may be called again in one test after vCloseAll, which also has to run before
// the written file is read back.
class ExchangeFile : public ::testing::Test {
protected:
    void SetUp() override {
        vResetState();
        iStatHandle = static_cast<std::int16_t>(dos::open(dir.file("status.dat").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
        bTookRecord = bWroteRecord = bBadFrame = 0;
    }
    void TearDown() override {
        vCloseAll();
        dos::close(iStatHandle);
    }
    void open(const std::string& content) {
        dir.write("COM.DAT", content);
        DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::CREAT | dos::RDWR));
        ASSERT_GT(DrvDesc, 0);
    }
    e2e::TempDir dir;
    std::uint8_t frame[kFrameMax];
};

TEST_F(ExchangeFile, LoadFramesFromArticleRecords) {
    iRecLen = 27;
    open(article("5900000000017", "1200012345", "Kawa żółć"_cp, 'T', "10") + "\r\n" +
         article("0000000000001", "0000000100", "ABC", 'F', "08") + "\r\n");

    ASSERT_TRUE(bPrepareSend('U', frame));
    // 33 bytes: DLE STX and the letter, 27 of data (flag 1, code 7, name 14, VAT 1, price 4), DLE
    // with the closing byte, and the LRC, left 0 here and computed below. The VAT byte 0x10 equals
    // DLE but stays single in the prepared frame; it is doubled when sent.
    const std::uint8_t first[33] = {
        0x10, 0x02, 'C', 0x01,                                   // flag: the 'T' mark
        0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17,                // code
        'K', 'A', 'W', 'A', ' ', 'n', 'i', 'g', 'd', ' ', ' ', ' ', ' ', ' ',  // name
        0x10,                                                    // VAT 10
        0x00, 0x01, 0x23, 0x45,                                  // the last 8 price digits
        0x10, 0x17, 0x00};                                       // more records follow: ETB
    std::uint8_t lrc = 0;
    // The sum starts at the letter, index 2, and includes the closing DLE and ETB; the leading DLE
    // STX stays out.
    for (int i = 2; i < 32; ++i) lrc ^= first[i];
    EXPECT_EQ(bytes(frame, 32), bytes(first, 32));
    EXPECT_EQ(frame[32], lrc);
    EXPECT_EQ(std::string(cMemFile, 13), "5900000000017");
    EXPECT_TRUE(bTookRecord);

    ASSERT_TRUE(bPrepareSend('U', frame));
    EXPECT_EQ(frame[3], 0x00);  // no 'T' mark
    EXPECT_EQ(frame[25], 0x08);
    EXPECT_EQ(frame[31], 0x03);  // the file is at its end: ETX
    EXPECT_FALSE(bPrepareSend('U', frame));
}

TEST_F(ExchangeFile, ShortLastRecordAndBlankLines) {
    iRecLen = 27;
    // The last record lacks its VAT code and line end; a blank line after it carries nothing.
    const std::string full = article("0000000000002", "0000000200", "X", '.', "07");
    // A whole record has 68 characters, so 66 cut off just the two VAT digits.
    open(full + "\r\n" + full.substr(0, 66));
    ASSERT_TRUE(bPrepareSend('U', frame));
    ASSERT_TRUE(bPrepareSend('U', frame));
    // A zero byte less '0' is 0xD0. Shifted up as the high digit it leaves nothing in the byte,
    // and as the low digit it gives 0xD0.
    EXPECT_EQ(frame[25], 0xD0);  // two zero bytes packed by the arithmetic
    EXPECT_EQ(frame[31], 0x03);
    EXPECT_FALSE(bPrepareSend('U', frame));

    vCloseAll();
    open(full + "\r\n\r\n");
    ASSERT_TRUE(bPrepareSend('U', frame));
    // Cleared by hand because the first record has set it; the refused call must not set it again
    // for a blank line.
    bTookRecord = 0;
    EXPECT_FALSE(bPrepareSend('U', frame));
    EXPECT_FALSE(bTookRecord);
}

TEST_F(ExchangeFile, BlockFramesCarryZeros) {
    iRecLen = 208;
    open(std::string(33, 'x') + "\r\n" + std::string(33, 'y') + "\r\n");
    ASSERT_TRUE(bPrepareSend('A', frame));
    // The text of the lines is not transferred: each line merely causes one block frame of 3 + 208
    // + 3 = 214 bytes, with the closing DLE at index 211 and the LRC at 213.
    EXPECT_EQ(frame[2], 'A');
    EXPECT_EQ(bytes(frame + 3, 208), std::string(208, '\0'));
    EXPECT_EQ(frame[211], 0x10);
    EXPECT_EQ(frame[212], 0x17);
    EXPECT_EQ(frame[213], cLRC(frame + 2, 211));
    ASSERT_TRUE(bPrepareSend('A', frame));
    EXPECT_EQ(frame[212], 0x03);
    EXPECT_FALSE(bPrepareSend('A', frame));
}

TEST_F(ExchangeFile, AcknowledgedArticlesGoToStatus) {
    iRecLen = 27;
    open(article("5900000000017", "0000000100", "A", '.', "07") + "\r\n");
    ASSERT_TRUE(bPrepareSend('U', frame));
    bAfterSend('U');
    dos::close(iStatHandle);
    // Marks the handle as closed, so that TearDown does not close a number that may have been
    // given to another file since.
    iStatHandle = -1;
    EXPECT_EQ(dir.read("status.dat"), "5900000000017\r\n");
}

// A frame as received, its LRC over the bytes from the letter on.
std::vector<std::uint8_t> received(char letter, const std::vector<std::uint8_t>& data, std::uint8_t closing) {
    std::vector<std::uint8_t> f;
    f.reserve(kFrameMax);
    for (std::uint8_t b : {std::uint8_t{0x10}, std::uint8_t{0x02}, static_cast<std::uint8_t>(letter)}) f.push_back(b);
    for (std::uint8_t b : data) f.push_back(b);
    f.push_back(0x10);
    f.push_back(closing);
    std::uint8_t lrc = 0;
    for (std::size_t i = 2; i < f.size(); ++i) lrc ^= f[i];
    f.push_back(lrc);
    // Padded to the full receive buffer, so the code under test may look anywhere in it. The true
    // length is told separately through iReceived.
    f.resize(kFrameMax);
    return f;
}

// The 26 data bytes of an article as the register sends it: code, name, VAT and price, without the
// flag byte of a load frame. The first code byte is a parameter so that a test can place a DLE
// there.
std::vector<std::uint8_t> article(std::uint8_t first) {
    const std::string name = "giDj nigd 2%  ";
    std::vector<std::uint8_t> d = {first, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17};
    d.reserve(d.size() + name.size() + 5);
    for (char c : name) d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0x08);
    for (std::uint8_t b : {0x00, 0x01, 0x23, 0x45}) d.push_back(b);
    return d;
}

TEST_F(ExchangeFile, RecordsFromReceivedFrames) {
    open("");
    iRecLen = 26;
    // The frame length without doubling DLEs: 3 in front, 26 of data, 3 behind. The 14-byte
    // takings frame below makes 20 in the same way.
    iReceived = 32;
    iDoubled = 0;
    auto f = received('D', article(0x05), 0x17);
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    // Not stored: closed by ETX, an empty slot, another job's letter.
    f = received('D', article(0x05), 0x03);
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    f = received('D', std::vector<std::uint8_t>(26, 0xFF), 0x17);
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    f = received('E', article(0x05), 0x17);
    EXPECT_FALSE(bAfterGet(f.data(), 'U'));

    iRecLen = 14;
    iReceived = 20;
    // The two-byte field 0025 is written as 0000025000, with three zeros appended, while the
    // five-byte field gives its ten digits unchanged.
    f = received('E', {0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17, 0x00, 0x25, 0x00, 0x00, 0x01, 0x50, 0x00}, 0x17);
    EXPECT_TRUE(bAfterGet(f.data(), 'C'));
    EXPECT_FALSE(bBadFrame);
    EXPECT_TRUE(bWroteRecord);
    vCloseAll();
    const std::string name = "ŁÓDŹ ŻÓŁĆ 2%  "_cp;
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000017" + std::string(8, '.') + "0000012345." + name +
                                       std::string(20, '.') + "08\r\n" +
                                       "5900000000017.0000025000.0000015000.F\r\n");
}

TEST_F(ExchangeFile, DamagedFramesAreNotStored) {
    open("");
    iRecLen = 26;
    iDoubled = 0;
    auto f = received('D', article(0x05), 0x17);
    // A return of true for a damaged frame means that the dialogue goes on; the damage is reported
    // through bBadFrame alone, which is why the test clears it between the cases.
    iReceived = 25;  // a short frame
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    EXPECT_TRUE(bBadFrame);
    bBadFrame = 0;
    iReceived = 32;
    f[31] ^= 0x01;  // a wrong LRC
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    EXPECT_TRUE(bBadFrame);
    bBadFrame = 0;
    // The LRC over the line bytes, with one doubling DLE, and the plain XOR are both right.
    f = received('D', article(0x10), 0x17);
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    iDoubled = 1;
    // The doubling DLE enters the line sum once more, so the LRC differs from the plain one by
    // exactly 0x10.
    f[31] ^= 0x10;
    EXPECT_TRUE(bAfterGet(f.data(), 'U'));
    EXPECT_FALSE(bBadFrame);
    vCloseAll();
    EXPECT_EQ(dir.read("COM.DAT").size(), 2u * 70u);
}

TEST_F(ExchangeFile, WriteFailureIsReported) {
    // On Linux /dev/full opens normally but fails every write for lack of space, so the error
    // arises in storing the record, not in opening the file.
    DrvDesc = static_cast<std::int16_t>(dos::open("/dev/full", dos::RDWR));
    ASSERT_GT(DrvDesc, 0);
    iRecLen = 26;
    iReceived = 32;
    iDoubled = 0;
    auto f = received('D', article(0x05), 0x17);
    bAfterGet(f.data(), 'U');
    EXPECT_EQ(iError, kErrWrite);
    EXPECT_EQ(bWriteFailed, 1);
    EXPECT_FALSE(bWroteRecord);
}

}  // namespace
