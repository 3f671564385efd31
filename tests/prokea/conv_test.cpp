// conv_f: article records into "*WH0"/"*WH1" messages, takings items into records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conv_f.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "records.h"
#include "runframe.h"

namespace {

using prokea_test::article;

std::string pad(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }
std::string blanks(std::size_t n) { return std::string(n, ' '); }

struct Converted {
    std::string first;   // "*WH0" message
    std::string second;  // "*WH1" message, up to its first zero byte
    std::string plu;
};

class ReadRecords : public ::testing::Test {
protected:
    // Converts every record of the file; the last element is the bRead
    // result that ended the loop (always 0).
    std::vector<Converted> read_all(const std::string& bytes) {
        dir.write("COM.DAT", bytes);
        const int h = dos::open(dir.file("COM.DAT").c_str(), dos::RDONLY);
        EXPECT_GE(h, 0);
        std::vector<Converted> out;
        for (int guard = 0; guard < 100; ++guard) {
            char buf[257] = {};
            if (!bRead(static_cast<std::int16_t>(h), buf, 55, 'U')) break;
            out.push_back({std::string(buf, 31), std::string(buf + 31), cPLU});
        }
        dos::close(h);
        return out;
    }
    e2e::TempDir dir;
};

TEST_F(ReadRecords, MessagesOfAnArticle) {
    const auto r = read_all(article("0000000000007", "0000000000", "Kawa", "03") +
                            article("5900000000123", "0000012.50", std::string("żółć"_cpv), "09") +
                            article("12", "1.00", "Herbata zielona liściasta duża"_cp, "  "));
    ASSERT_EQ(r.size(), 3u);
    // Leading zeros of code and price become blanks on the line; cPLU keeps them.
    EXPECT_EQ(r[0].first, "*WH0" + blanks(12) + "7" + blanks(10) + "0000");
    EXPECT_EQ(r[0].plu, "0000000000007");
    EXPECT_EQ(r[0].second, "*WH1" + pad("KAWA", 18) + "A2");
    EXPECT_EQ(r[1].first, "*WH05900000000123     12.500000");
    // VAT 09 sends no digit: the message ends after the "A" (23 characters).
    EXPECT_EQ(r[1].second, "*WH1" + pad("}vso", 18) + "A");
    EXPECT_EQ(r[2].first, "*WH0" + pad("12", 13) + pad("1.00", 10) + "0000");
    // The name is cut to 18 characters after conversion.
    EXPECT_EQ(r[2].second, "*WH1HERBATA ZIELONA LIA");
    EXPECT_EQ(r[2].plu, "12           ");
}

TEST_F(ReadRecords, VatCodes) {
    const char* const codes[] = {"01", "02", "03", "04", "05", "06", "07", "08"};
    std::string file;
    for (const char* c : codes) file += article("1", "1", "A", c);
    const auto r = read_all(file);
    ASSERT_EQ(r.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_EQ(r[i].second.size(), 24u);
        EXPECT_EQ(r[i].second.back(), '0' + i);
    }
}

TEST_F(ReadRecords, PolishLettersBothCases) {
    const std::string name = std::string("ĄąĆćĘęŁłŃńÓóŚśŹźŻż"_cpv);
    const auto r = read_all(article("1", "1", name, "01"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].second, "*WH1nnoorrssuuvvyyZZ}}A0");
}

TEST_F(ReadRecords, ShortFinalRecordHasBlanksAfterItsText) {
    // The second record ends early: nothing of the first record, no zero
    // byte; without a VAT code no digit is sent.
    const std::string full = article("1111111111111", "0000099.99", "Pierwszy", "05");
    const auto r = read_all(full + "22\r\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].plu, "22           ");
    EXPECT_EQ(r[1].first, "*WH0" + pad("22", 13) + blanks(10) + "0000");
    EXPECT_EQ(r[1].second, "*WH1" + blanks(18) + "A");
}

TEST_F(ReadRecords, ShortLineMidFileIsReadAsItComes) {
    // Fixed reads: the first read holds "ab", its line end and 66 bytes of
    // the next record, all used by position; only the end of the file cuts a
    // record at its line end.
    const std::string next = article("5900000000017", "0000012.50", "Kawa", "03");
    const auto r = read_all("ab\r\n" + next);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].plu, "ab\n" + next.substr(0, 10));
    EXPECT_EQ(r[0].first, "*WH0ab\n" + next.substr(0, 10) + next.substr(18, 10) + "0000");
    EXPECT_EQ(r[0].second, "*WH1" + pad("50 KAWA", 18) + "A");
    // The rest of the next record: its VAT code.
    EXPECT_EQ(r[1].plu, "03" + blanks(11));
}

TEST_F(ReadRecords, EmptyLastLineIsNoRecord) {
    const auto r = read_all(article("1", "1", "A", "01") + "\r\n");
    EXPECT_EQ(r.size(), 1u);
}

TEST_F(ReadRecords, OtherJobsReadNothing) {
    dir.write("COM.DAT", article("1", "1", "A", "01"));
    const int h = dos::open(dir.file("COM.DAT").c_str(), dos::RDONLY);
    char buf[257] = {};
    EXPECT_EQ(bRead(static_cast<std::int16_t>(h), buf, 55, 'C'), 0);
    dos::close(h);
}

// Two 42-character report lines of one item.
std::string report_item(const std::string& code1, const std::string& value1, const std::string& code2,
                        const std::string& value2) {
    auto line = [](const char* kind, const std::string& code, const std::string& value) {
        std::string l = "B. ...L        ";
        l += kind;
        l += code;
        l += " ";
        l += value;
        return l;
    };
    return line("X30", code1, value1) + line("X31", code2, value2);
}

class WriteRecords : public ::testing::Test {
protected:
    void SetUp() override {
        vResetState();
        h = static_cast<std::int16_t>(
            dos::open(dir.file("OUT.DAT").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
        ASSERT_GE(h, 0);
    }
    std::string contents() {
        dos::close(h);
        return dir.read("OUT.DAT");
    }
    e2e::TempDir dir;
    std::int16_t h = -1;
};

TEST_F(WriteRecords, TakingsRecord) {
    const std::string item = report_item("      1234567", "     12.50", "      1234567", "      3.00");
    ASSERT_EQ(item.size(), 84u);
    EXPECT_EQ(bWrite(h, item.c_str(), 85, 'C', 0), 1);
    EXPECT_EQ(contents(), "0000001234567.0000012.50.0000003.00.F\r\n");
}

TEST_F(WriteRecords, MismatchedCodesWriteNothing) {
    const std::string item = report_item("0000000000001", "      1.00", "0000000000002", "      2.00");
    EXPECT_EQ(bSameItem(item.c_str()), 0);
    EXPECT_EQ(bWrite(h, item.c_str(), 85, 'C', 0), 0);
    EXPECT_EQ(bWrite(h, item.c_str(), 85, 'U', 0), 0);
    EXPECT_EQ(contents(), "");
}

TEST_F(WriteRecords, ResultLine) {
    EXPECT_EQ(bWrite(h, "0000000000007", 13, 'U', 1), 1);
    EXPECT_EQ(bWrite(h, "<OPERACJA OK>", 13, 'C', 1), 1);
    EXPECT_EQ(contents(), "0000000000007\r\n<OPERACJA OK>\r\n");
}

TEST(WriteFailure, FullDeviceGivesZero) {
    const int h = dos::open("/dev/full", dos::RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(bWrite(static_cast<std::int16_t>(h), "<OPERACJA OK>", 13, 'C', 1), 0);
    dos::close(h);
}

TEST(LeadingCharacters, OnlyTheLeadingRunChanges) {
    char a[] = "  1 2";
    vSpaceToZero(a, 5);
    EXPECT_STREQ(a, "001 2");
    char b[] = "00102";
    vZeroToSpace(b, 3);
    EXPECT_STREQ(b, "  102");
    char c[] = "0000";
    vZeroToSpace(c, 2);  // only within the count
    EXPECT_STREQ(c, "  00");
}

}  // namespace
