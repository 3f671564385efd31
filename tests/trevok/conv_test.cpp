// Record conversion: register records, names, status lines, the pre-load scan.
#include <gtest/gtest.h>

#include <cstring>

#include "conv_s.h"
#include "cp852.h"
#include "driver_state.h"
#include "link.h"
#include "e2e.h"
#include "records.h"

using namespace trevok_test;

namespace {

// Repeats a piece of text n times and gives an empty string when n is 0 or less. For example,
// times("20", 12) is the 24 hex digits of twelve blanks, which fill a four-letter name up to the
// 16 characters of a register record.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Runs the record code in the test's own process on real files in a temporary directory. The
// driver keeps its state in globals such as DrvDesc, iRecLen, iArticleMode and the counts, so
// SetUp resets them and a test then sets those its pass depends on before it calls bRead, bWrite
// or vSetEndPos. A test that closes DrvDesc to look at the file puts -1 in it, or TearDown would
// close the same handle again.
class TrevokConv : public ::testing::Test {
protected:
    void SetUp() override {
        reset_state(dir.path());
        // error.dat is opened up front because the failure tests compare what the driver wrote
        // through this handle.
        iErrorHandle = static_cast<std::int16_t>(open_rw(dir.file("error.dat")));
    }
    void TearDown() override {
        if (DrvDesc >= 0) dos::close(DrvDesc);
        dos::close(iErrorHandle);
    }
    // The exchange file with these lines (CR LF), opened as DrvDesc.
    void exchange(const std::vector<std::string>& lines) {
        // An empty list makes an empty file, which the read-back tests use as the target of
        // bWrite.
        std::string bytes;
        for (const auto& l : lines) bytes += l + "\r\n";
        dir.write("COM.DAT", bytes);
        DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::RDWR));
        // A failed ASSERT in a helper returns from the helper alone; the test that called it still
        // runs on.
        ASSERT_GE(DrvDesc, 0);
    }
    std::string next_record(char job) {
        char rec[256] = {};
        // iRecLen decides how much is asked for: 62 for a PLU record, 68 for an EAN record and 78
        // for a raw line, plus two in each case. A false result means the pass has run out of
        // records.
        if (!bRead(DrvDesc, rec, static_cast<std::int16_t>(iRecLen + 2), job)) return "<none>";
        return rec;
    }
    e2e::TempDir dir;
};

// The digit follows the number of leading zeros, but not in rising order: none gives 0, one or two
// give 4, five or six give 1, seven give 5 and eight give 1 again. An EAN record carries this
// digit in front of its 13-digit code.
TEST(TrevokCodeKind, FromLeadingZeros) {
    const struct {
        const char* code;
        char digit;
    } cases[] = {
        {"5901234123457", '0'}, {"0012345678905", '4'}, {"0901234567890", '4'},
        {"0000012345678", '1'}, {"0000001234567", '1'}, {"0000000123456", '5'},
        {"0000000012345", '1'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(cCodeKind(c.code), c.digit);
    }
}

// Name conversion with the run's initial name length.
class TrevokNames : public ::testing::Test {
protected:
    void SetUp() override { vResetState(); }
};

// The third argument of vConvert is the direction: 1 turns characters into pairs of hex digits, 0
// turns the pairs back. Polish letters go through codes of the register's own, so Ł becomes CA and
// not its code page 852 value. A small value keeps its leading zero, as the tab does in 0941.
TEST_F(TrevokNames, EncodeAndDecode) {
    const struct {
        std::string name;  // code page 852
        std::string hex;
    } cases[] = {
        {std::string("ŁÓDŹ"_cpv) + std::string(12, ' '), "CAC644C9" + times("20", 12)},
        {"\tA", "0941"},
        {std::string("ąćęłńóśźż"_cpv), "CDCED0D3D5CFD4D2D1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        char name[32] = {};
        std::memcpy(name, c.name.data(), c.name.size());
        char hex[40] = {};
        vConvert(name, hex, 1);
        EXPECT_EQ(std::string(hex, c.hex.size()), c.hex);
        // The digits after the name must stay zero up to the 32 of a full name: "\tA" fills 4 and
        // leaves 28. The first case fills all 32, so this loop does not run for it.
        for (std::size_t i = c.hex.size(); i < 32; ++i) EXPECT_EQ(hex[i], 0) << i;
        char back[20] = {};
        vConvert(back, hex, 0);
        EXPECT_EQ(std::string(back), c.name);
    }
}

// D3 has to come back as ł through the letter table and not as the plain byte 0xD3. The last check
// gives the code page 852 value of ł as a number, so it does not depend on the _cpv literal.
TEST_F(TrevokNames, LetterTableBeforeHex) {
    char hex[40] = "D3C4";
    char name[20] = {};
    vConvert(name, hex, 0);
    EXPECT_EQ(std::string(name), std::string("łĄ"_cpv));
    EXPECT_EQ(static_cast<unsigned char>(name[0]), 0x88);
}

// The same file is read once per mode, and each mode passes over the records of the other kind.
TEST_F(TrevokConv, LoadRecordsPerPass) {
    // 16th name character (position 47) is not a blank and the name goes on.
    const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    exchange({
        article("5901234123457", std::string("ŁÓDŹ"_cpv), "00001234", "A1"),
        article("0000000000123", long_name, "00000250", "B2"),
    });
    // A PLU record is 6 digits of number, 2 characters of VAT, 14 fixed digits, 8 of price and 32
    // of name, 62 together.
    iRecLen = 62;
    iArticleMode = 0;
    // The long name is cut to its first 15 letters, A to O (41 to 4F). The 16th place would hold P
    // but is sent as a blank, 20.
    EXPECT_EQ(next_record('U'),
              "000123B2" "00000103000000" "00000250" "4142434445464748494A4B4C4D4E4F20");
    EXPECT_EQ(next_record('U'), "<none>");

    // The first pass has left the file at its end, so without this seek the EAN pass would find
    // nothing. Its record is 1 + 13 + 2 + 12 + 8 + 32 = 68 characters.
    dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
    iRecLen = 68;
    iArticleMode = 1;
    EXPECT_EQ(next_record('U'),
              "0" "5901234123457" "A1" "000001010000" "00001234" "CAC644C9" + times("20", 12));
    EXPECT_EQ(next_record('U'), "<none>");
}

// A raw line is taken as it stands: with iRecLen 78 the read asks for 80 characters, and YZ at the
// very end shows that the last two arrive as well.
TEST_F(TrevokConv, RawLoadTakesLinesOf80) {
    const std::string line(80, 'x');
    exchange({line.substr(0, 78) + "YZ"});
    iRecLen = 78;
    EXPECT_EQ(next_record('A').substr(0, 80), line.substr(0, 78) + "YZ");
    EXPECT_EQ(next_record('A'), "<none>");
}

TEST_F(TrevokConv, ReadBackArticles) {
    exchange({});
    const std::string name_hex = "CAC644C9" "202020202020202020202020" "2020202020202020";
    iArticleMode = 0;
    // The six-digit number is widened to 13 digits with zeros in front, so 000123 becomes
    // 0000000000123. The length passed has to match iArticleMode, 62 here and 68 for the EAN
    // records below.
    bWrite(DrvDesc, ("000123B200000103000000" "00000250" + name_hex.substr(0, 32)).c_str(), 62, 'U', 0);
    iArticleMode = 1;
    bWrite(DrvDesc, ("05901234123457A1000001010000" "00001234" + name_hex.substr(0, 32)).c_str(), 68, 'U', 0);
    // The prefix in force after the reset leaves this code out because it begins with 28. The
    // record count at the end covers the two lines written and not this one.
    bWrite(DrvDesc, ("02800123000000A1000001010000" "00000999" + name_hex.substr(0, 32)).c_str(), 68, 'U', 0);
    dos::close(DrvDesc);
    DrvDesc = -1;
    const std::string name = std::string("ŁÓDŹ"_cpv) + std::string(26, ' ');
    const std::string plu = "0000000000123" "........" "00" "00000250" "." + name + ".F..B2";
    const std::string ean = "5901234123457" "........" "00" "00001234" "." + name + ".F..A1";
    EXPECT_EQ(dir.read("COM.DAT"), plu + "\r\n" + ean + "\r\n");  // the weighted code is left out
    EXPECT_EQ(lRecordsWritten, 2);
}

TEST_F(TrevokConv, ReadBackKeepsWeightedCodesWithBlankPrefix) {
    exchange({});
    // A prefix of two blanks switches the rule off, so the same kind of code is now kept.
    std::strcpy(cWBarPref, "  ");
    iArticleMode = 1;
    std::string rec = "02800123000000A1000001010000000009994142";
    // The record ends after two name characters: 40 characters of text, then zero bytes up to 68.
    // The length is passed separately, so bWrite gets the zeros too.
    rec.resize(68, '\0');
    bWrite(DrvDesc, rec.c_str(), 68, 'U', 0);
    dos::close(DrvDesc);
    DrvDesc = -1;
    const std::string got = dir.read("COM.DAT");
    ASSERT_EQ(got.size(), 70u);
    EXPECT_EQ(got.substr(0, 13), "2800123000000");
    // A name shorter than 16 characters leaves blanks, never zero bytes.
    EXPECT_EQ(got.substr(32, 30), "AB" + std::string(28, ' '));
}

// A takings line turns the order round: the quantity comes first, widened from 7 to 10 digits,
// then the 10-digit amount, and D or N becomes T or F. So 0000012345D0000007 ends as
// 0000000007.0000012345.T. The code that begins with 28 is dropped here as well.
TEST_F(TrevokConv, ReadBackTakings) {
    exchange({});
    iArticleMode = 0;
    bWrite(DrvDesc, "000123 0000012345D0000007 ", 26, 'C', 0);
    bWrite(DrvDesc, "000124 0000000100N0000001 ", 26, 'C', 0);
    iArticleMode = 1;
    bWrite(DrvDesc, "05901234123457 0000099999D0000042 ", 34, 'C', 0);
    bWrite(DrvDesc, "02801234000000 0000099999D0000042 ", 34, 'C', 0);
    dos::close(DrvDesc);
    DrvDesc = -1;
    EXPECT_EQ(dir.read("COM.DAT"),
              "0000000000123.0000000007.0000012345.T\r\n"
              "0000000000124.0000000001.0000000100.F\r\n"
              "5901234123457.0000000042.0000099999.T\r\n");
}

// With the last argument 1, bWrite writes a status line of 13 characters. A prefix of one digit is
// matched on that digit alone, so 5 leaves out 5900000000017, while the prefix 02 does not leave
// out a code that begins with 02.
TEST_F(TrevokConv, StatusLinesAndThePrefixRule) {
    const struct {
        const char* prefix;
        const char* text;
        bool written;
    } cases[] = {
        {"28", "2800001000000", false}, {"28", "5900000000017", true}, {"02", "0200000000001", true},
        {"  ", "<OPERACJA OK>", true},  {"5", "5900000000017", false}, {"  ", "2800001000000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.text);
        const int h = open_rw(dir.file("status.dat"));
        std::strcpy(cWBarPref, c.prefix);
        // A line left out still returns 1, so a caller must not read the result as proof that
        // something was written.
        EXPECT_EQ(bWrite(static_cast<std::int16_t>(h), c.text, 13, 'U', 1), 1);
        dos::close(h);
        EXPECT_EQ(dir.read("status.dat"), c.written ? std::string(c.text) + "\r\n" : "");
    }
}

TEST_F(TrevokConv, WriteFailureStopsTheJobWithOneLine) {
    // A handle opened for reading makes the write fail without any need to fill a disk.
    const int h = dos::open(dir.file("ro.dat").c_str(), dos::RDONLY | dos::CREAT);
    ASSERT_GE(h, 0);
    EXPECT_EQ(bWrite(static_cast<std::int16_t>(h), "0000000000001", 13, 'U', 1), 0);
    // The second failure returns 0 like the first but must add no further line to error.dat.
    EXPECT_EQ(bWrite(static_cast<std::int16_t>(h), "0000000000002", 13, 'U', 1), 0);
    dos::close(h);
    EXPECT_EQ(bWriteFailed, 1);
    std::string line = std::string("Błąd zapisu zbioru komunikacyjnego"_cpv);
    line.resize(60, ' ');
    EXPECT_EQ(dir.read("error.dat"), line + "\r\n");
}

TEST_F(TrevokConv, WeightedCopyThatCannotBeWrittenStopsTheJob) {
    const std::string weighted = article("0000000001234", "SER", "00000990", "A1", 'W');
    dir.write("COM.DAT", weighted + "\r\n");
    // The scan can read this file but cannot append the weighted copy, which is the failure wanted
    // here.
    DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::RDONLY));
    ASSERT_GE(DrvDesc, 0);
    vSetEndPos();
    EXPECT_EQ(bWriteFailed, 1);
    std::string line = std::string("Błąd zapisu zbioru komunikacyjnego"_cpv);
    line.resize(60, ' ');
    EXPECT_EQ(dir.read("error.dat"), line + "\r\n");
    // The failed append must leave the exchange file as it was.
    EXPECT_EQ(dir.read("COM.DAT"), weighted + "\r\n");
}

TEST_F(TrevokConv, ScanCountsAndAppendsWeightedCopiesOnce) {
    const std::string weighted = article("0000000001234", "SER", "00000990", "A1", 'W');
    exchange({
        weighted,
        article("0000000000007", "MLEKO", "00000300", "A1"),
        article("5901234123457", "PIWO", "00000399", "B2"),
    });
    // The result 0 means that no record is marked. The scan also has to leave the file at its
    // start, because the pass that follows reads from the current position.
    EXPECT_EQ(vSetEndPos(), 0);
    EXPECT_EQ(iPLUCount, 2);
    EXPECT_EQ(iEANCount, 2);  // the copy is counted as an EAN record
    EXPECT_EQ(dos::tell(DrvDesc), 0);
    std::string copy = weighted;
    // The copy's code is 28, the last five digits of the PLU number and six zeros: 0000000001234
    // gives 2801234000000. The rest of the line is the same.
    copy.replace(0, 13, "2801234000000");
    const std::string first = dir.read("COM.DAT");
    EXPECT_EQ(first.substr(3 * 70), copy + "\r\n");

    // A second load of the same file does not grow it.
    iPLUCount = iEANCount = 0;
    // The counts are cleared first so that they show this scan alone. The copy is now an ordinary
    // line of the file and brings the EAN count to 2 without being appended again.
    vSetEndPos();
    EXPECT_EQ(dir.read("COM.DAT"), first);
    EXPECT_EQ(iEANCount, 2);
}

// Records are found by their fixed length of 70 bytes with the line end, so a copy appended after
// a short or empty line would be out of step. The scan therefore pads a short last line with
// blanks, drops empty ones and adds a missing line end before it appends.
TEST_F(TrevokConv, WeightedCopiesGoInStepAfterAShortOrEmptyLastLine) {
    const std::string weighted = article("0000000001234", "SER", "00000990", "A1", 'W');
    const std::string ean = article("5901234123457", "PIWO", "00000399", "B2");
    const std::string cut = ean.substr(0, kArtName + 4);  // ends after its name
    std::string copy = weighted;
    copy.replace(kArtCode, kArtCodeLen, "2801234000000");
    std::string padded = cut + std::string(kArtLen - cut.size(), ' ');
    std::string weighted_cut = weighted.substr(0, kArtName + 3);
    std::string weighted_padded = weighted_cut + std::string(kArtLen - weighted_cut.size(), ' ');
    // The copy is made from the padded line, so it has the full length even when the weighted line
    // itself was cut.
    std::string copy_of_cut = weighted_padded;
    copy_of_cut.replace(kArtCode, kArtCodeLen, "2801234000000");
    struct Case {
        const char* name;
        std::string file;
        std::string after;  // the file after the scan
        std::vector<std::string> ean_pass;  // codes the EAN pass then sends
    };
    const std::string w = weighted + "\r\n";
    const Case cases[] = {
        {"short last line", w + cut + "\r\n", w + padded + "\r\n" + copy + "\r\n", {ean.substr(0, 13), copy.substr(0, 13)}},
        {"empty last line", w + ean + "\r\n\r\n", w + ean + "\r\n" + copy + "\r\n", {ean.substr(0, 13), copy.substr(0, 13)}},
        {"empty last lines", w + ean + "\r\n\r\n\r\n\r\n", w + ean + "\r\n" + copy + "\r\n",
         {ean.substr(0, 13), copy.substr(0, 13)}},
        {"last line without its line end", w + ean, w + ean + "\r\n" + copy + "\r\n", {ean.substr(0, 13), copy.substr(0, 13)}},
        {"the weighted line is the short last one", weighted_cut + "\r\n",
         weighted_padded + "\r\n" + copy_of_cut + "\r\n", {copy.substr(0, 13)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("COM.DAT", c.file);
        DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::RDWR));
        iPLUCount = iEANCount = 0;
        vSetEndPos();
        EXPECT_EQ(dir.read("COM.DAT"), c.after);
        EXPECT_EQ(iPLUCount, 1);
        EXPECT_EQ(iEANCount, static_cast<int>(c.ean_pass.size()));
        iArticleMode = 1;
        std::vector<std::string> sent;
        // The first character of an EAN record is the code kind digit, so the code starts at 1.
        // Reading the records back through bRead shows that the appended copy is really found by
        // the pass.
        for (std::string r; (r = next_record('U')) != "<none>";) sent.push_back(r.substr(1, 13));
        EXPECT_EQ(sent, c.ean_pass);
        // The mode is put back because the next case scans a new file from the same globals.
        iArticleMode = 0;
        dos::close(DrvDesc);
        DrvDesc = -1;
    }
}

// A single T is enough, even on the last record and on an EAN article, to make the scan return 1
// for the whole file.
TEST_F(TrevokConv, OneMarkedRecordMakesAMarkedLoad) {
    exchange({article("0000000000001", "A", "00000100", "A1"),
              article("5901234123457", "B", "00000100", "A1", ' ', 'T')});
    EXPECT_EQ(vSetEndPos(), 1);
}

}  // namespace

namespace {

// Record counts past 16 bits: the pass is not skipped, and only the very
// last frame of the pass is marked last.
TEST_F(TrevokConv, CountsPastSixteenBitsMarkOnlyTheLastFrame) {
    // The counts are chosen for what 16 bits would make of them: 32768 turns negative when signed,
    // which would skip the pass, and 65537 wraps to 1, which would mark the first frame as the
    // last.
    for (const int count : {32768, 65537}) {
        SCOPED_TRACE(count);
        std::string bytes;
        const std::string line = article("0000000000001", "A", "00000100", "A1") + "\r\n";
        bytes.reserve(line.size() * static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) bytes += line;
        if (DrvDesc >= 0) dos::close(DrvDesc);
        dir.write("COM.DAT", bytes);
        DrvDesc = static_cast<std::int16_t>(dos::open(dir.file("COM.DAT").c_str(), dos::RDWR));
        ASSERT_GE(DrvDesc, 0);
        iPLUCount = iEANCount = 0;
        vSetEndPos();
        ASSERT_EQ(iPLUCount, count);
        std::strcpy(cJob, "U");
        iRecLen = 62;
        iArticleMode = 0;
        // bPrepareSend needs the number of records of the pass to know which frame is the last, so
        // it is set after the scan has counted them.
        iRecordsCount = iPLUCount;
        dos::lseek(DrvDesc, 0, dos::SEEK_FROM_START);
        char frame[kBufSize];
        int frames = 0;
        int marked_last = 0;
        while (bPrepareSend(frame, 2)) {
            ++frames;
            // The frame begins with STX, the sequence digit and six digits of record count, which
            // puts the last-frame mark at 8: 01 for the last, 00 otherwise.
            if (std::string(frame + 8, 2) == "01") {
                ++marked_last;
                EXPECT_EQ(frames, count) << "a frame marked last while others follow";
            }
        }
        EXPECT_EQ(frames, count);
        EXPECT_EQ(marked_last, 1);
    }
}

}  // namespace
