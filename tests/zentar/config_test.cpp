// drv.ini: keys found anywhere, the last one winning, numbers after the key
// on its line, ADDR= from the first decimal digit, the text ending at "*".
#include <gtest/gtest.h>

#include <string>

#include "dos.h"
#include "e2e.h"
#include "runframe.h"

namespace {

// The run's initial state, files in `dir` (the current directory when empty).
void vReset(const std::string& dir = "") {
    vCloseAll();
    vResetState();
    ASSERT_TRUE(bSetPrefix(dir.c_str()));
}

TEST(Config, KeysAndValues) {
    struct Case {
        const char* text;
        std::int16_t ecr, irq;
        std::uint16_t addr, vect;
        std::int16_t delay, repeat;
    };
    const Case cases[] = {
        {"ECR=01\nIRQ=04\nADDR=3F8\nVECT=COM\n", 1, 4, 0x3F8, 0xFF0, 20, 10},
        {"ECR=01\nremark: ECR=05 is the other one\n", 5, -1, 0, 0, 20, 10},  // found anywhere
        {"ADDR=2f8 ", -1, -1, 0x2F8, 0, 20, 10},
        {"IRQ=\n5\nECR=7", 7, 0, 0, 0, 20, 10},  // no digit on the key's line: 0
        {"REPEAT=70000 DELAY=65537", -1, -1, 0, 0, 1, 4464},  // 16-bit stores
        {"VECT=300\nVECT=\nVECT= JJS", -1, -1, 0, 0x300, 20, 10},  // nothing collected keeps the code
        {"ecr=3 Irq=4", -1, -1, 0, 0, 20, 10},  // case-sensitive
        {"DELAY=0REPEAT=2", -1, -1, 0, 0, 0, 10},  // the scan steps one past a value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vReset();
        const std::string text = c.text;
        vScanConfig(text.data(), text.size());
        EXPECT_EQ(iECRNumber, c.ecr);
        EXPECT_EQ(iIRQNumber, c.irq);
        EXPECT_EQ(uPortBase, c.addr);
        EXPECT_EQ(uDeviceCode, c.vect);
        EXPECT_EQ(iShortDelay, c.delay);
        EXPECT_EQ(iRepeatMax, c.repeat);
    }
}

TEST(Config, ReadsDrvIniUpToTheStarAndOpensTheExchangeFile) {
    e2e::TempDir dir;
    vReset(dir.path() + "/");
    dir.write("COM.DAT", "kept");
    dir.write("drv.ini", "ECR=01\r\nFILE=COM.DAT\r\nIRQ=4\r\n*\r\nECR=07\r\nFILE=OTHER.DAT\r\n");
    ASSERT_TRUE(bSetDefaults());
    EXPECT_EQ(iECRNumber, 1);
    EXPECT_EQ(iIRQNumber, 4);
    ASSERT_GT(DrvDesc, 0);
    EXPECT_TRUE(bContinue);
    EXPECT_TRUE(bExchangePossible());
    EXPECT_EQ(dos::filelength(DrvDesc), 4);  // not truncated
    EXPECT_FALSE(dir.exists("OTHER.DAT"));

    // No "*": the whole text; the name is the rest of its line, used whole.
    vReset(dir.path() + "/");
    dir.write("drv.ini", "IRQ=4\nFILE=ABCDEFGHIJKLMNOPQRSTUVWXYZ\nECR=2");
    ASSERT_TRUE(bSetDefaults());
    EXPECT_EQ(iECRNumber, 2);
    EXPECT_TRUE(dir.exists("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));

    // Settings without ECR= allow no exchange; a missing drv.ini fails.
    vReset(dir.path() + "/");
    dir.write("drv.ini", "FILE=COM.DAT\nIRQ=4\nECR=0\n");
    ASSERT_TRUE(bSetDefaults());
    EXPECT_FALSE(bExchangePossible());
    vReset(dir.path() + "/nowhere/");
    EXPECT_FALSE(bSetDefaults());
}

TEST(Config, JobTable) {
    struct Case {
        const char* job;
        const char* digit;
        char cJob, cTot;
        std::int16_t recLen;
    };
    const Case cases[] = {
        {"U", nullptr, 'U', '0', 26}, {"u", "2", 'U', '2', 27}, {"U", "1", 'U', '1', 27},
        {"U", "7", 'U', '0', 26},     {"c", "2", 'C', '0', 14}, {"D", "1", 'C', '0', 14},
        {"A", "0", 'A', '0', 208},    {"a", "1", 'A', '1', 208}, {"T", "1", 'T', ' ', 99},
        {"?", nullptr, ' ', ' ', 99}, {nullptr, nullptr, ' ', ' ', 99}, {"x", "0", ' ', ' ', 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.job ? c.job : "(none)") + " " + (c.digit ? c.digit : "(none)"));
        std::string prog = "zentar", job = c.job ? c.job : "", digit = c.digit ? c.digit : "";
        char* argv[] = {prog.data(), job.data(), digit.data(), nullptr};
        const int argc = c.job ? (c.digit ? 3 : 2) : 1;
        vReset();
        iRecLen = 99;
        ASSERT_TRUE(bTakeCommandLine(argc, argv));
        vSetJob(argc > 2 ? argv[2] : nullptr);
        EXPECT_EQ(cJob, c.cJob);
        EXPECT_EQ(cTot, c.cTot);
        EXPECT_EQ(iRecLen, c.recLen);
    }
}

TEST(Config, DirectoryOnlyWithThreeArguments) {
    std::string prog = "zentar", job = "U", digit = "0", dir = "/tmp/kasa/", extra = "x";
    char* three[] = {prog.data(), job.data(), digit.data(), dir.data(), nullptr};
    vReset();
    ASSERT_TRUE(bTakeCommandLine(4, three));
    EXPECT_EQ(cFileName("drv.ini"), "/tmp/kasa/drv.ini");
    char* four[] = {prog.data(), job.data(), digit.data(), dir.data(), extra.data(), nullptr};
    vReset();
    ASSERT_TRUE(bTakeCommandLine(5, four));
    EXPECT_EQ(cFileName("drv.ini"), "drv.ini");
    std::string huge(5000, 'a');
    char* too_long[] = {prog.data(), job.data(), digit.data(), huge.data(), nullptr};
    EXPECT_FALSE(bTakeCommandLine(4, too_long));
}

}  // namespace
