// drv.ini: keys anywhere in the text before the first "*", later ones winning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos.h"
#include "e2e.h"
#include "runframe.h"
#include "multipl.h"

namespace {

// Checks how drv.ini text, the command-line words and the path prefix turn into the driver's
// global settings. Those globals outlive a test, so the fixture resets them through fresh() and
// points file names at its own directory. scan() hands a text straight to the parser, while
// read_file() goes through drv.ini on disk and the opening of the exchange file. The job and
// prefix tests at the end do without the fixture.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override {
        if (DrvDesc > 0) dos::close(DrvDesc);
    }
    // The run's initial state, its files in the test's directory.
    void fresh() {
        // Comes before the reset, while DrvDesc still holds the number of the open file.
        if (DrvDesc > 0) dos::close(DrvDesc);
        vResetState();
        ASSERT_TRUE(bSetPrefix((dir.path() + "/").c_str()));
    }
    void scan(const std::string& text) {
        if (DrvDesc > 0) dos::close(DrvDesc);
        vScanSettings(text.c_str(), text.size());
    }
    // bSetDefaults over a drv.ini of these bytes.
    std::int16_t read_file(const std::string& bytes) {
        dir.write("drv.ini", bytes);
        if (DrvDesc > 0) dos::close(DrvDesc);
        return bSetDefaults();
    }
    e2e::TempDir dir;
};

TEST_F(Settings, Numbers) {
    struct Case {
        const char* text;
        std::int16_t irq, ecr, repeat;
    };
    // -1 and 10 are what a key that did not match leaves behind. ECR=40000 wraps in 16 bits: 40000
    // - 65536 = -25536.
    const Case cases[] = {
        {"IRQ=04\nECR=01\n", 4, 1, 10},
        {"IRQ=4\nIRQ=3\n", 3, -1, 10},             // the later line wins
        {"irq=4\necr=1\nrepeat=3\n", -1, -1, 10},  // lower case is no key
        {"ECR=40000\n", -1, -25536, 10},
        {"REPEAT=0\n", -1, -1, 0},
        {"xxIRQ=9 ECR=2 REPEAT=1", 9, 2, 1},        // keys at any position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fresh();
        scan(c.text);
        EXPECT_EQ(iIRQNumber, c.irq);
        EXPECT_EQ(iECRNumber, c.ecr);
        EXPECT_EQ(iRepeatMax, c.repeat);
    }
}

TEST_F(Settings, AddressAndSwitch) {
    struct Case {
        const char* text;
        std::uint16_t addr, dev;
    };
    // The address is read as hexadecimal. The value of VECT= may be in lower case, but a blank
    // before it prevents the match and leaves 0.
    const Case cases[] = {
        {"ADDR=3F8\nVECT=COM\n", 0x3F8, kDevCOM},
        {"ADDR=2F8\nADDR=xyz\n", 0x2F8, 0},          // no digit: the address stays
        {"VECT=jjs\n", 0, kDevJJS},
        {"VECT= JJS\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fresh();
        scan(c.text);
        EXPECT_EQ(uPortBase, c.addr);
        EXPECT_EQ(uDeviceCode, c.dev);
    }
}

TEST_F(Settings, ExchangeFile) {
    dir.write("COM.DAT", "old records\r\n");
    EXPECT_EQ(read_file("FILE=COM.DAT*\nIRQ=4\n"), 1);
    ASSERT_GT(DrvDesc, 0);
    EXPECT_EQ(dos::tell(DrvDesc), 0);
    EXPECT_EQ(dir.read("COM.DAT"), "old records\r\n");  // not truncated
    EXPECT_EQ(iIRQNumber, -1);                            // after the "*"

    // Used whole, blanks included; created when missing.
    EXPECT_EQ(read_file("FILE=ABCDEFGHIJ KLMNOPQRSTUVWXY\n"), 1);
    EXPECT_GT(DrvDesc, 0);
    EXPECT_TRUE(dir.exists("ABCDEFGHIJ KLMNOPQRSTUVWXY"));

    EXPECT_EQ(read_file("FILE=\nIRQ=4\n"), 1);  // no name: nothing opened
    // read_file() closes the old file but leaves its number in DrvDesc, so the -1 must come from
    // bSetDefaults itself.
    EXPECT_EQ(DrvDesc, -1);
}

TEST_F(Settings, FileWithoutStarIsTakenWhole) {
    EXPECT_EQ(read_file("IRQ=4\r\nECR=2\r\nFILE=X.DAT\r\nVER=7"), 1);
    EXPECT_EQ(iIRQNumber, 4);
    EXPECT_EQ(iECRNumber, 2);
    EXPECT_EQ(cEpromVersion, '7');
    EXPECT_GT(DrvDesc, 0);
}

TEST_F(Settings, MissingFile) {
    EXPECT_EQ(bSetDefaults(), 0);
}

TEST(JobTable, LettersAndDigits) {
    struct Case {
        std::vector<std::string> args;
        char digit, letter;
        std::int16_t reclen;
    };
    // For C and D, a missing digit or one other than 2 counts as 0. U keeps 1 and 2; otherwise its
    // letter becomes the character code 1, not '1'.
    const Case cases[] = {
        {{}, ' ', ' ', 0},
        {{"c", "1"}, '0', 'C', 85},
        {{"D"}, '0', 'C', 85},
        {{"d", "2"}, '2', 'C', 85},
        {{"C", "7"}, '0', 'C', 85},
        {{"u", "1"}, '1', 'U', 55},
        {{"U", "2"}, '2', 'U', 55},
        {{"U"}, ' ', 1, 55},
        {{"U", "0"}, ' ', 1, 55},
        {{"t"}, ' ', 'T', 0},
        {{"]"}, ' ', ']', 0},
        {{"x", "1"}, ' ', ' ', 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"prokea"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // words must be complete by now: growing it later could move the strings and leave these
        // pointers dangling.
        for (std::string& w : words) argv.push_back(w.data());
        SCOPED_TRACE(testing::Message() << words.size() - 1 << " arguments");
        iRecLen = 0;
        char d = '?', l = '?';
        EXPECT_EQ(bSetJob(static_cast<int>(argv.size()), argv.data(), &d, &l), 0);
        EXPECT_EQ(d, c.digit);
        EXPECT_EQ(l, c.letter);
        EXPECT_EQ(iRecLen, c.reclen);
    }
}

TEST(Prefix, RefusedWhenTooLongForThePathLimit) {
    vResetState();
    // The prefix and the longest name together must stay below kPathMax: with 100 and 12, 87
    // characters would pass and 88 would not.
    EXPECT_EQ(bSetPrefix(std::string(kPathMax - kLongestName - 1, 'a').c_str()), 1);
    EXPECT_EQ(bSetPrefix(std::string(kPathMax - kLongestName, 'a').c_str()), 0);
}

}  // namespace
