// drv.ini scanning and the job tables.
#include <gtest/gtest.h>

#include "driver_state.h"
#include "e2e.h"
#include "multipl.h"

using namespace trevok_test;

namespace {

// What the globals must hold after bSetDefaults(). A key that is absent leaves -1 in the first
// three and 0 in the next three.
struct Settings {
    int ecr, master, irq;
    unsigned addr, vect, baud;
    const char* pref;
    int repeat;
    const char* to;
};

TEST(TrevokDrvIni, Keys) {
    // The scan stops at '*', so the IRQ=3 behind it is ignored, and of two ECR keys the last one
    // wins. A key is also found inside a longer word (XECR=5 gives 5), but not in lower case. An
    // empty ECR= gives 0, not the -1 of an absent key. ADDR and VECT are read as hex, and
    // BAUD=9600 becomes the divisor 115200 / 9600 = 12. Values too long are cut: DELAY=123 to
    // "12", ARTICLE to 13 digits.
    const struct {
        const char* text;
        Settings want;
    } cases[] = {
        {"ECR=01\nMASTER=1\nIRQ=04\nADDR=3F8\nVECT=COM\nBAUD=9600\n*",
         {1, 1, 4, 0x3F8, kDevCOM, 12, "28", 3, "0000000000000"}},
        {"ECR=\nIRQ=4\n*", {0, -1, 4, 0, 0, 0, "28", 3, "0000000000000"}},
        {"XECR=5 IRQ= 7\n*\nIRQ=3\n", {5, -1, 7, 0, 0, 0, "28", 3, "0000000000000"}},
        {"ECR=1\nECR=2\n", {2, -1, -1, 0, 0, 0, "28", 3, "0000000000000"}},  // no '*': taken whole
        {"BAUD=19200\n*", {-1, -1, -1, 0, 0, 6, "28", 3, "0000000000000"}},
        {"BAUD=4800\n*", {-1, -1, -1, 0, 0, 6, "28", 3, "0000000000000"}},
        {"baud=9600\n*", {-1, -1, -1, 0, 0, 0, "28", 3, "0000000000000"}},
        {"DELAY=0\n*", {-1, -1, -1, 0, 0, 0, "  ", 3, "0000000000000"}},
        {"DELAY=5\n*", {-1, -1, -1, 0, 0, 0, "5", 3, "0000000000000"}},
        {"DELAY=123\n*", {-1, -1, -1, 0, 0, 0, "12", 3, "0000000000000"}},
        {"DELAY=\n*", {-1, -1, -1, 0, 0, 0, "  ", 3, "0000000000000"}},
        {"REPEAT=01\nARTICLE=0000000000123\n*", {-1, -1, -1, 0, 0, 0, "28", 1, "0000000000123"}},
        {"ARTICLE=590123412345799\n*", {-1, -1, -1, 0, 0, 0, "28", 3, "5901234123457"}},
        {"ADDR= 2F8\nVECT=300\n*", {-1, -1, -1, 0x2F8, 0x300, 0, "28", 3, "0000000000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        e2e::TempDir dir;
        // The settings are globals shared by all cases; without the reset, a key absent here could
        // show the value of the case before.
        reset_state(dir.path());
        dir.write("drv.ini", c.text);
        ASSERT_EQ(bSetDefaults(), 1);
        EXPECT_EQ(iECRNumber, c.want.ecr);
        EXPECT_EQ(iMasterNumber, c.want.master);
        EXPECT_EQ(iIRQNumber, c.want.irq);
        EXPECT_EQ(uPortBase, c.want.addr);
        EXPECT_EQ(uDeviceCode, c.want.vect);
        EXPECT_EQ(iBaudDivisor, c.want.baud);
        EXPECT_STREQ(cWBarPref, c.want.pref);
        EXPECT_EQ(iRepeatMax, c.want.repeat);
        EXPECT_STREQ(cTo, c.want.to);
        // None of the texts has a FILE key, so no exchange file may be open.
        EXPECT_EQ(DrvDesc, -1);
    }
}

TEST(TrevokDrvIni, FileKeyOpensTheExchangeFile) {
    e2e::TempDir dir;
    reset_state(dir.path());
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=1\r\n*");
    ASSERT_EQ(bSetDefaults(), 1);
    EXPECT_GT(DrvDesc, 0);
    EXPECT_TRUE(dir.exists("COM.DAT"));
    // Closing also puts DrvDesc back to -1, so the next check cannot see the old descriptor.
    vCloseAll();
    EXPECT_EQ(DrvDesc, -1);

    dir.write("drv.ini", "FILE=missing/dir/X.DAT\n*");
    // A file that cannot be opened does not make the settings fail: the result is still 1, and
    // only DrvDesc tells.
    ASSERT_EQ(bSetDefaults(), 1);
    EXPECT_EQ(DrvDesc, -1);

    // The name is used whole, however long; past the path limit no file.
    const std::string longName = "exchange file of the shop's back office.dat";
    dir.write("drv.ini", "FILE=" + longName + "\nECR=1\n*");
    ASSERT_EQ(bSetDefaults(), 1);
    EXPECT_GT(DrvDesc, 0);
    EXPECT_TRUE(dir.exists(longName));
    vCloseAll();
    dir.write("drv.ini", "FILE=" + std::string(kPathMax, 'n') + "\nECR=1\n*");
    ASSERT_EQ(bSetDefaults(), 1);
    EXPECT_EQ(DrvDesc, -1);
}

TEST(TrevokDrvIni, MissingFileIsRefused) {
    e2e::TempDir dir;
    reset_state(dir.path());
    EXPECT_EQ(bSetDefaults(), 0);
}

TEST(TrevokJobs, LetterAndDigitTables) {
    // With 'U' the digit picks the job type: '0' read, '1' load, '2' zeroing, none a read. 'C' has
    // no load, so its '1' is a read too, and 'D' runs as job "C". Letters without a job fall back
    // to "A" as a link test with record length 0 and a single try.
    const struct {
        char letter, digit;
        const char* job;
        int reclen, type, repeat;
    } cases[] = {
        {'U', '0', "U", 62, kRead, 10},      {'U', '1', "U", 62, kLoad, 5},
        {'U', 0, "U", 62, kRead, 5},         {'U', '2', "U", 62, kZeroing, 10},
        {'C', '0', "C", 26, kRead, 10},      {'C', '2', "C", 26, kZeroing, 10},
        {'C', '1', "C", 26, kRead, 5},       {'D', '0', "C", 26, kRead, 10},
        {'A', '1', "A", 78, kLoad, 5},       {'A', '0', "A", 78, kRead, 10},
        {'=', '1', "=", 0, kLinkTest, 5},    {'T', '0', "T", 0, kLinkTest, 1},
        {' ', 0, "A", 0, kLinkTest, 1},      {'X', '1', "A", 0, kLinkTest, 1},
    };
    for (const auto& c : cases) {
        // A digit of 0 is a NUL character, shown as '-' to keep the trace readable.
        SCOPED_TRACE(std::string(1, c.letter) + std::string(1, c.digit ? c.digit : '-'));
        e2e::TempDir dir;
        reset_state(dir.path());
        // Differs from the 10 and 1 that some jobs set, so a 5 in the table means the job left the
        // configured count alone.
        iRepeatMax = 5;
        EXPECT_EQ(iJobSettings(c.letter, c.digit), c.type);
        EXPECT_STREQ(cJob, c.job);
        EXPECT_EQ(iRecLen, c.reclen);
        EXPECT_EQ(iRepeatMax, c.repeat);
        EXPECT_EQ(bContinue, 1);
    }
}

}  // namespace
