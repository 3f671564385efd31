// drv.ini: keys, defaults, the scanning rules, and the exchange file it opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos.h"
#include "runframe.h"
#include "multipl.h"
#include "unit_fixture.h"

namespace {

// Passes settings text straight to vScanConfig, without a file. The results land in globals, which
// the tests then compare, so a test running several unrelated cases has to reset that state
// itself.
class Config : public SulvanUnit {
protected:
    void scan(const std::string& text) { vScanConfig(text.data(), text.size()); }
};

// Empty text shows the values a missing key leaves: -1 for a number or descriptor not given, but 0
// for the port base and device code.
TEST_F(Config, Defaults) {
    scan("");
    EXPECT_EQ(DrvDesc, -1);
    EXPECT_EQ(iECRNumber, -1);
    EXPECT_EQ(iMasterNumber, -1);
    EXPECT_EQ(iIRQNumber, -1);
    EXPECT_EQ(uPortBase, 0);
    EXPECT_EQ(uDeviceCode, 0);
    EXPECT_EQ(iShortDelay, 50);
    EXPECT_EQ(iRepeatMax, 10);
    EXPECT_STREQ(cFrom, "0000000000000");
    EXPECT_STREQ(cTo, "0000000000000");
    EXPECT_EQ(cFisk[0], 0);
    EXPECT_EQ(cEpromVersion, 0);
    EXPECT_EQ(bContinue, 1);
}

TEST_F(Config, Values) {
    struct Case {
        const char* text;
        std::int16_t ecr, master, irq, delay, repeat;
        std::uint16_t addr, vect;
    };
    // ADDR= is read as hexadecimal, so 3F8 gives 0x3F8, and VECT= takes either a device name or a
    // hexadecimal number: 300 gives 0x300. ECR=05 is decimal 5.
    const Case cases[] = {
        {"ECR=05\nMASTER=01\nIRQ=04\nADDR=3F8\nVECT=COM\nDELAY=10\nREPEAT=2\n", 5, 1, 4, 10, 2, 0x3F8, kDevCOM},
        {"ECR = 05\n", -1, -1, -1, 50, 10, 0, 0},             // not the key's text
        {"ECR=1 ECR=7", 7, -1, -1, 50, 10, 0, 0},             // later wins, keys anywhere
        {"xxIRQ=3yyECR=2ADDR=2f8 VECT=jjs1", 2, -1, 3, 50, 10, 0x2F8, kDevJJS},
        {"VECT= JJS\n", -1, -1, -1, 50, 10, 0, 0},            // VECT= skips no blank
        {"VECT=300 MASTER=123", -1, 123, -1, 50, 10, 0, 0x300},
        {"REPEAT=0 DELAY=0", -1, -1, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without the reset a value from an earlier case could pass for a result of this one.
        vResetState();
        scan(c.text);
        EXPECT_EQ(iECRNumber, c.ecr);
        EXPECT_EQ(iMasterNumber, c.master);
        EXPECT_EQ(iIRQNumber, c.irq);
        EXPECT_EQ(iShortDelay, c.delay);
        EXPECT_EQ(iRepeatMax, c.repeat);
        EXPECT_EQ(uPortBase, c.addr);
        EXPECT_EQ(uDeviceCode, c.vect);
    }
}

TEST_F(Config, TextValues) {
    // VER= takes the one character right after the equals sign, here a blank. ARTICLE= keeps the
    // first 13 of the 17 digits for both ends of the range, and FISK= keeps 11 characters, the
    // inner blank included.
    scan("VER= 2\nARTICLE=59000000000012345\nFISK=AB 123456789XYZ\n");
    EXPECT_EQ(cEpromVersion, ' ');  // treated as version 3
    EXPECT_STREQ(cFrom, "5900000000001");
    EXPECT_STREQ(cTo, "5900000000001");
    EXPECT_STREQ(cFisk, "AB 12345678");
    vResetState();
    // No separator is needed: ARTICLE= is found directly behind the single character of VER=.
    scan("VER=2ARTICLE=123");
    EXPECT_EQ(cEpromVersion, '2');
    EXPECT_STREQ(cFrom, "123");  // a shorter value is used as it stands
}

TEST_F(Config, ExchangeFileNameUsedWhole) {
    // The name has 26 characters, and the whole of it must reach the file system.
    scan("FILE=ABCDEFGHIJKLMNOPQRSTUVWXY\nECR=1");
    EXPECT_GT(DrvDesc, 0);
    EXPECT_TRUE(dir.exists("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    EXPECT_EQ(iECRNumber, 1);
    // Past the path limit: no exchange file, no exchange.
    scan("FILE=" + std::string(kPathMax, 'F') + "\nECR=1");
    EXPECT_EQ(DrvDesc, -1);
    EXPECT_FALSE(bExchangePossible());
}

TEST_F(Config, ReadFromFile) {
    struct Case {
        std::string text;
        std::int16_t ecr;
    };
    const Case cases[] = {
        {"ECR=5\r\n*ECR=6\r\n", 5},                   // the text ends at the first "*"
        {"ECR=5\r\nECR=6\r\n", 6},                    // no "*": taken whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        vResetState();
        // The settings file is looked up under cPath, which therefore needs its closing slash.
        std::strcpy(cPath, (dir.path() + "/").c_str());
        dir.write("drv.ini", c.text);
        ASSERT_EQ(bSetDefaults(), 1);
        EXPECT_EQ(iECRNumber, c.ecr);
    }
    std::strcpy(cPath, (dir.path() + "/missing/").c_str());
    EXPECT_EQ(bSetDefaults(), 0);
}

}  // namespace
