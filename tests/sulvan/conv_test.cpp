// Record conversion: name text, article records both ways, VAT codes,
// takings, flags and the unique-number check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conv_o.h"
#include "cp852.h"
#include "dos.h"
#include "result_text.h"
#include "runframe.h"
#include "unit_fixture.h"

namespace {

// Runs vConvert in direction 1, from raw bytes to hex text. Each character becomes two digits, so
// the result is 2 * count long and the 64-byte buffer holds at most 32 characters. The zeroed
// input gives a short name a zero byte at its end, which is what makes the rest come out as
// blanks.
std::string encode(const std::string& name, int count) {
    char buf[64] = {};
    char in[32] = {};
    std::memcpy(in, name.data(), std::min<std::size_t>(name.size(), sizeof in));
    vConvert(in, buf, 1, static_cast<std::int16_t>(count));
    return std::string(buf, 2 * count);
}

// Runs vConvert in direction 0. The raw side stays the first argument and the text the second, so
// here the first is the output. Filling it with X makes a byte that was never written show up in
// the comparison. The text must fit in 80 bytes and count must not exceed 32.
std::string decode(const std::string& text, int count) {
    char out[32];
    std::memset(out, 'X', sizeof out);
    char in[80] = {};
    std::memcpy(in, text.data(), text.size());
    vConvert(out, in, 0, static_cast<std::int16_t>(count));
    return std::string(out, count);
}

TEST(NameText, Encode) {
    struct Case {
        std::string name;
        int count;
        std::string text;
    };
    // Plain characters give lowercase hex digits, Polish letters give codes of their own in
    // uppercase. In ŁÓDŹ the D is the plain 44 between the codes CD and CF.
    const Case cases[] = {
        {"Zupa", 4, "5a757061"},
        {std::string("ŁÓDŹ"_cpv), 4, "CBCD44CF"},
        {std::string("żŻąę"_cpv), 4, "968EC0C2"},
        {"a\tb", 3, "610962"},                             // below 0x10: a leading 0
        {std::string("ab\0cd", 5), 5, "6162202020"},      // from a zero byte on: blanks
        {"Zupa", 6, "5a7570612020"},                       // a short name ends in blanks
        {"Chleb    ", 9, "43686c6562" "20202020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode(c.name, c.count), c.text);
    }
}

TEST(NameText, Decode) {
    struct Case {
        std::string text;
        int count;
        std::string name;
    };
    // The case of the digits matters for the Polish letters: C0 is the code of ą, while c0 is just
    // the byte 0xC0. For codes such as 5A, which stand for no such letter, both spellings give the
    // same byte.
    const Case cases[] = {
        {"5A757061", 4, "Zupa"},
        {"5a757061", 4, "Zupa"},                                     // a-f read like A-F
        {"C0", 1, std::string("ą"_cpv)},
        {"c0", 1, "\xC0"},                                           // letter codes as written
        {"CBCD44CF8E96", 6, std::string("ŁÓDŹŻż"_cpv)},
        {"5A75", 4, std::string("Zu\0\0", 4)},                       // text ends early: zero bytes
        {"ZZ!?", 2, std::string("\xAA\x1F", 2)},                      // not hex: some byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(c.text, c.count), c.name);
    }
}

// bRead turns lines of the exchange file into register records, and bWrite turns register records
// into lines of that file. The tests drive both through DrvDesc and compare against exact column
// positions.
class Records : public SulvanUnit {};

TEST_F(Records, ArticleLoadForm) {
    std::string zero_name = article("0000000000003", "00000300", "", 'F', "01");
    // The name starts at column 32 of the line. Three bytes replace three, so the later columns
    // keep their places, and the zero byte must turn the rest of the name into blanks.
    zero_name.replace(32, 3, std::string("Ab\0", 3));
    exchange(article("5900000000001", "00001250", "Zupa", 'F', "00") +
             article("5900000000002", "00000099", std::string("Łódź\tbułka"_cpv), 'T', "03") +
             zero_name + "0000000000004          00000400.Kawa");  // a short last line, no line end
    struct Case {
        const char* record;
        std::int16_t del;
    };
    // A record has 62 characters: a leading digit, 13 for the number, 24 of name text, 2, 8 for
    // the price, 2, 2 for the VAT code and 10 more. The line marked T gets the leading digit 2 and
    // sets bDelPLU. The last line ends before its VAT column, so that code comes out as two
    // blanks.
    const Case cases[] = {
        {"05900000000001" "5a7570612020202020202020" "01" "00001250" "00" "00" "0000000000", 0},
        {"25900000000002" "CBC564C7096275C36b612020" "01" "00000099" "00" "03" "0000000000", 1},
        {"00000000000003" "416220202020202020202020" "01" "00000300" "00" "01" "0000000000", 0},
        {"00000000000004" "4b6177612020202020202020" "01" "00000400" "00" "  " "0000000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        char rec[kRecBuf] = {};
        ASSERT_EQ(bRead(DrvDesc, rec, 64, 'U'), 1);
        EXPECT_EQ(std::string(rec), c.record);
        EXPECT_EQ(std::strlen(rec), 62u);
        EXPECT_EQ(bDelPLU, c.del);
    }
    // Past the last line bRead returns 0, whatever job letter is asked for.
    char rec[kRecBuf] = {};
    EXPECT_EQ(bRead(DrvDesc, rec, 64, 'U'), 0);
    EXPECT_EQ(bRead(DrvDesc, rec, 64, 'c'), 0);
}

TEST_F(Records, ArticleReadForm) {
    exchange("");
    bWrite(DrvDesc, "0" "5900000000001" "5A757061" "2020" "0909" "00000000" "01" "00001250" "00" "02" "0000000000", 62,
           'U', 0);
    bWrite(DrvDesc, "0" "5900000000002" "CBCD44CF" "8E96C0C2" "C3C4C5C6" "01" "00000099" "00" "08" "0000000000", 62, 'U',
           0);
    // The 8-digit price is widened to 10 with leading zeros. The 12 name characters are followed
    // by 18 blanks, so the VAT code falls at column 66. Zero bytes in the register's name are
    // written as they are.
    const std::string want =
        "5900000000001........0000001250.Zupa  \t\t" + std::string(4, '\0') + std::string(18, ' ') + ".F..02\r\n" +
        "5900000000002........0000000099." + std::string("ŁÓDŹŻżąęłńóś"_cpv) + std::string(18, ' ') + ".F..08\r\n";
    EXPECT_EQ(dir.read("COM.DAT"), want);
}

TEST_F(Records, VatCodesWithVersion2) {
    struct Case {
        char version;
        const char* file;
        const char* sent;     // nullptr: refused
        const char* read_back;
    };
    // The last two columns are separate conversions of the same code. With version 2, file code 01
    // is sent as 08, while register code 01 is read back as 04. A code without a counterpart is
    // refused on the way out but passes unchanged on the way back. Other versions, and no version,
    // change nothing.
    const Case cases[] = {
        {'2', "00", "00", "00"}, {'2', "01", "08", "04"}, {'2', "02", "04", "03"},
        {'2', "03", "02", "03"}, {'2', "04", "01", "02"}, {'2', "05", nullptr, "05"},
        {'2', "06", nullptr, "06"}, {'2', "08", nullptr, "01"}, {'2', "xy", nullptr, "xy"},
        {'3', "03", "03", "03"}, {'3', "06", "06", "06"}, {0, "02", "02", "02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.version ? c.version : '-') + c.file);
        cEpromVersion = c.version;
        char out[2];
        if (c.version == '2') {
            EXPECT_EQ(bVatToRegister(c.file, out), c.sent != nullptr);
            if (c.sent) {
                EXPECT_EQ(std::string(out, 2), c.sent);
            }
        }
        exchange(article("5900000000007", "00000100", "Ser", 'F', c.file));
        char rec[kRecBuf] = {};
        EXPECT_EQ(bRead(DrvDesc, rec, 64, 'U'), c.sent ? 1 : 0);
        if (c.sent) {
            // The VAT code sits at column 50 of the record, after 1 + 13 + 24 + 2 + 8 + 2
            // characters.
            EXPECT_EQ(std::string(rec + 50, 2), c.sent);
        }
        dos::close(DrvDesc);
        // Reading back: the register's code c.file written as the exchange file's.
        exchange("");
        std::string reg = "0" "5900000000007" "536572202020202020202020" "01" "00000100" "00" + std::string(c.file) +
                          "0000000000";
        bWrite(DrvDesc, reg.c_str(), 62, 'U', 0);
        EXPECT_EQ(dir.read("COM.DAT").substr(66, 2), c.read_back);
        dos::close(DrvDesc);
        // The descriptor was just closed, so it must not be left looking open.
        DrvDesc = -1;
    }
}

TEST_F(Records, RefusedVatCodeIsReportedAndTheLoadGoesOn) {
    cEpromVersion = '2';
    exchange(article("5900000000001", "00000100", "A", 'F', "06") + article("5900000000002", "00000200", "B", 'F', "03"));
    char rec[kRecBuf] = {};
    // One call skips the refused article and returns the next one, so the caller sees no failure;
    // error.dat is where the refusal shows.
    ASSERT_EQ(bRead(DrvDesc, rec, 64, 'U'), 1);
    EXPECT_EQ(std::string(rec, 14), "05900000000002");
    EXPECT_EQ(dir.read("error.dat"), e2e::error_line("Niedozwolona stawka VAT towaru 5900000000001"_cpv));
}

TEST_F(Records, TakingsAndFlags) {
    exchange("");
    bWrite(DrvDesc, "5900000000001F0001234 000567890", 31, 'c', 0);
    bWrite(DrvDesc, "5900000000002N0000010 000000100", 31, 'd', 0);
    const std::string flags(78, '7');
    bWrite(DrvDesc, flags.c_str(), 78, 'A', 0);
    // The 7-digit quantity gains two zeros in front and one behind: 0001234 becomes 0000012340.
    // The 9-digit value gains one in front. The register's F becomes T and its N becomes F, for
    // job c and job d alike.
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000012340.0000567890.T\r\n"
                                   "5900000000002.0000000100.0000000100.F\r\n" +
                                       flags + "\r\n");
}

TEST_F(Records, FlagsLoadOneRecordALine) {
    // The second line is 80 characters long. Its last two must be dropped and not be taken for the
    // start of the next record.
    const std::string a(78, 'a'), b80 = std::string(78, 'b') + "XY";
    exchange(a + "\r\n" + b80 + "\r\n" + "short\r\n");
    for (const std::string& want : {a, std::string(78, 'b'), std::string("short")}) {
        char rec[kRecBuf] = {};
        ASSERT_EQ(bRead(DrvDesc, rec, 80, 'A'), 1);
        EXPECT_EQ(std::string(rec), want);
    }
    char rec[kRecBuf] = {};
    EXPECT_EQ(bRead(DrvDesc, rec, 80, 'A'), 0);
}

TEST_F(Records, UniqueNumberCheck) {
    // 120 characters of text, the unique number at 48-58, as name text.
    auto record = [](const std::string& number) {
        // Builds 4 leading characters and 120 characters as hex pairs, 244 in all, the length
        // given to bWrite below.
        std::string text(48, 'K');
        text += number;
        text.resize(120, ' ');
        std::string hex;
        for (char c : text) {
            char pair[3] = {};
            char one[2] = {c, 0};
            vConvert(one, pair, 1, 1);
            // vConvert would turn a zero byte into a blank, so its pair is written by hand. The
            // cases below depend on telling the two apart.
            hex += c ? std::string(pair, 2) : std::string("00");
        }
        return "0001" + hex;
    };
    struct Case {
        std::string register_number;
        const char* fisk;
        bool passes;
    };
    // With an 11-character FISK= all characters must match. With 10, the register's eleventh must
    // be a zero byte: a blank there is a mismatch.
    const Case cases[] = {
        {"ABC12345678", "ABC12345678", true},
        {"ABC12345679", "ABC12345678", false},
        {"ABC1234567 ", "ABC1234567", false},                          // 10 characters: 58 must be a zero byte
        {std::string("ABC1234567\0", 11), "ABC1234567", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fisk);
        iError = iECRError = 0;
        std::memset(cFisk, 0, sizeof cFisk);
        std::strcpy(cFisk, c.fisk);
        const std::string rec = record(c.register_number);
        // bWrite returns 1 even on a mismatch; the refusal shows in iError and iECRError.
        EXPECT_EQ(bWrite(DrvDesc, rec.c_str(), 244, 'Z', 0), 1);
        EXPECT_EQ(iError, c.passes ? 0 : -5);
        EXPECT_EQ(iECRError, c.passes ? 0 : -400);
    }
    iError = 0;
    // This record begins with 0000 where the checked ones begin with 0001, so its nines raise no
    // error.
    bWrite(DrvDesc, ("0000" + std::string(22, '9')).c_str(), 26, 'Z', 0);  // not looked at
    EXPECT_EQ(iError, 0);
}

}  // namespace
