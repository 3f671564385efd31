// The run frame's shared decisions: the prefix against the path limit, the
// record and result-line writer, and the cut after a read.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "run_common.h"

namespace {

class RunCommon : public ::testing::Test {
protected:
    void SetUp() override {
        vResetRunFrame();
        ASSERT_TRUE(bSetPrefix((dir.path() + "/").c_str()));
        iErrorHandle = open("error.dat", dos::CREAT | dos::TRUNC | dos::RDWR);
    }
    void TearDown() override { dos::close(iErrorHandle); }
    std::int16_t open(const std::string& name, unsigned flags) {
        return static_cast<std::int16_t>(dos::open(dir.file(name).c_str(), flags));
    }
    e2e::TempDir dir;
};

TEST_F(RunCommon, PrefixWithinThePathLimit) {
    const std::size_t room = kPathMax - kLongestName - 1;  // the longest prefix taken
    for (std::size_t length : {std::size_t{0}, room - 1, room, room + 1, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string prefix(length, 'p');
        EXPECT_EQ(bSetPrefix(prefix.c_str()), length <= room ? 1 : 0);
        // A refused prefix leaves the one before.
        EXPECT_EQ(std::string(cPath), length <= room ? prefix : std::string(room, 'p'));
    }
    EXPECT_TRUE(bFitsPath(0));
    EXPECT_FALSE(bFitsPath(kPathMax));
}

TEST_F(RunCommon, WriteFailureGivesOneErrorLineAndStops) {
    const std::int16_t h = open("status.dat", dos::CREAT | dos::RDONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(bWriteLine(h, "<OPERACJA OK>", 13), 0);
    EXPECT_EQ(bWriteRecord(h, "0000000000001", 13), 0);
    dos::close(h);
    EXPECT_EQ(bWriteFailed, 1);
    EXPECT_EQ(lRecordsWritten, 0);
    std::string line(cp852::from_utf8("Błąd zapisu zbioru komunikacyjnego"));
    line.resize(60, ' ');
    EXPECT_EQ(dir.read("error.dat"), line + "\r\n");
}

TEST_F(RunCommon, ReadCutBehindTheLastWholeRecord) {
    const std::string stale = "AN OLDER AND LONGER RECORD OF A READ BEFORE\r\n";
    dir.write("COM.DAT", stale + stale);
    const std::int16_t h = open("COM.DAT", dos::RDWR);
    ASSERT_GE(h, 0);
    ASSERT_EQ(bWriteRecord(h, "RECORD 1", 8), 1);
    ASSERT_EQ(bWriteRecord(h, "RECORD 2", 8), 1);
    // The piece of a record that went wrong, and the cut from every end of
    // the run: only whole records are kept, whatever the file position.
    ASSERT_EQ(dos::write(h, "RECO", 4), 4);
    vCutAfterRead(h);
    vCutAfterRead(h);
    dos::close(h);
    EXPECT_EQ(lRecordsWritten, 2);
    EXPECT_EQ(dir.read("COM.DAT"), "RECORD 1\r\nRECORD 2\r\n");
}

TEST_F(RunCommon, ReadWithoutRecordsLeavesTheFile) {
    const std::string old = "0123456789ABCDEFGH\r\n";
    dir.write("COM.DAT", old);
    const std::int16_t h = open("COM.DAT", dos::RDWR);
    ASSERT_GE(h, 0);
    ASSERT_EQ(bWriteLine(h, "NOT A RECORD", 12), 1);  // a result line is no record
    vCutAfterRead(h);
    dos::close(h);
    EXPECT_EQ(dir.read("COM.DAT"), "NOT A RECORD\r\nEFGH\r\n");  // not cut
}

}  // namespace
