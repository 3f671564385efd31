// The trevok program as a child process against a scripted peer on a pty:
// the peer expects exact bytes, answers with fixed bytes or stays silent, and
// records everything the driver sent. The expectations are written out here
// from the protocol and file formats, independent of the simulated register.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace trevok_test;

// Two's complement of the 8-bit sum, as two upper-case hex digits.
std::string checksum(const std::string& covered) {
    unsigned sum = 0;
    for (unsigned char c : covered) sum += c;
    char out[3];
    std::snprintf(out, sizeof out, "%02X", (256 - sum % 256) % 256);
    return out;
}
std::string frame(char seq, const std::string& body) {
    std::string covered = std::string(1, seq) + body;
    return kSTX + covered + checksum(covered) + kCR;
}

// Control bytes by name, for readable failure messages.
std::string show(const std::string& bytes) {
    static const char* names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF",
                                    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 32) {
            out += '<';
            out += names[c];
            out += '>';
            if (c == '\r' || c == '\n') out += '\n';
        } else if (c >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One turn of the dialogue: the driver sends `expect`; the peer answers
// `reply` (nothing: silence). `receives` tells whether the driver collects an
// answer after this message (so the trace gets its "ECR: " line).
struct Step {
    std::string expect;
    std::string reply;
    bool receives = true;
    std::optional<std::string> heard{};  // what the driver's reception holds, when not all of `reply`
};

// The script for the peer on the register's end of the pty; a silent
// register lets the driver wait 3-4 s before it sends again.
std::vector<e2e::PeerStep> peer_steps(const std::vector<Step>& steps) {
    std::vector<e2e::PeerStep> out;
    for (const auto& s : steps) {
        out.push_back(e2e::PeerStep::expect(s.expect));
        if (!s.reply.empty()) out.push_back(e2e::PeerStep::send(s.reply));
    }
    return out;
}
std::string expected_line(const std::vector<Step>& steps) {
    std::string out;
    for (const auto& s : steps) out += s.expect;
    return out;
}
std::string expected_trace(const std::vector<Step>& steps) {
    std::string out;
    for (const auto& s : steps) {
        out += pc_entry(s.expect);
        if (s.receives) out += ecr_entry(s.heard ? *s.heard : s.reply);
    }
    return out;
}

// The register's letter codes for the Polish letters of code page 852.
struct Letter {
    unsigned char byte;
    const char* code;
};
const Letter kLetters[] = {{0xA4, "C4"}, {0x8F, "C5"}, {0xE0, "C6"}, {0xA8, "C7"}, {0xBD, "C8"}, {0x8D, "C9"},
                           {0x9D, "CA"}, {0x97, "CB"}, {0xE3, "CC"}, {0xA5, "CD"}, {0x86, "CE"}, {0xA2, "CF"},
                           {0xA9, "D0"}, {0xBE, "D1"}, {0xAB, "D2"}, {0x88, "D3"}, {0x98, "D4"}, {0xE4, "D5"}};
// A name of 16 characters as the register's 32 hexadecimal characters.
std::string encode(std::string_view name16) {
    std::string out;
    for (unsigned char c : name16) {
        const char* code = nullptr;
        for (const auto& l : kLetters)
            if (l.byte == c) code = l.code;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        out += code ? code : hex;
    }
    return out;
}
// The 16 name characters a load sends: positions 32-46 and a blank.
std::string sent_name(const std::string& rec) { return rec.substr(32, 15) + " "; }

std::string plu_register_record(const std::string& rec) {
    return rec.substr(7, 6) + rec.substr(66, 2) + "00000103000000" + rec.substr(23, 8) + encode(sent_name(rec));
}
std::string ean_register_record(const std::string& rec, char kind) {
    return std::string(1, kind) + rec.substr(0, 13) + rec.substr(66, 2) + "000001010000" + rec.substr(23, 8) +
           encode(sent_name(rec));
}
std::string data_frame(char seq, bool last, const std::string& record) {
    return frame(seq, std::string("000001") + (last ? "01" : "00") + record);
}
std::string header(const std::string& file, const std::string& kinds) {
    return frame('1', "/HDR1/" + file + "00" + "0000" + "000000" + "0101" + kinds + "0004" + "1" +
                          std::string(87, '0'));
}

// The register error query answered with `code`.
std::vector<Step> query(const std::string& code) {
    return {{kSelection, kACK}, {frame('0', "/99-00/"), kACK}, {kEOT, kENQ},
            {kACK, frame('0', code)}, {kACK, kEOT}};
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Scripted : public ::testing::Test {
protected:
    void ini(const std::string& extra = "") {
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nVECT=COM\r\n"
                             "BAUD=9600\r\nPORT=" + pty.slave_path + "\r\n" + extra + "*\r\n");
    }
    // Run the driver against `steps`; the whole byte stream it sent and the
    // trace file must be exactly the script's.
    int play(const std::vector<Step>& steps, std::vector<std::string> args, bool terminal = false) {
        peer = std::make_unique<e2e::ScriptedPeer>(std::move(pty.line), peer_steps(steps),
                                                   e2e::PeerOptions{.step_limit = 10s, .show = show});
        peer->start();
        e2e::Options o;
        o.dir = dir.path();
        o.args = std::move(args);
        o.terminal = terminal;
        child = std::make_unique<e2e::Child>(DRIVER_EXE, o);
        int status = child->wait(120s);
        peer->stop();
        EXPECT_EQ(peer->failure(), "");
        EXPECT_EQ(show(peer->sent()), show(expected_line(steps)));
        EXPECT_EQ(show(dir.read("scr")), show(expected_trace(steps)));
        return status;
    }
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::unique_ptr<e2e::ScriptedPeer> peer;
    std::unique_ptr<e2e::Child> child;
};

TEST_F(Scripted, LinkTest) {
    ini();
    dir.write("COM.DAT", "");
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/93-00/"), kACK},
                               {frame('0', "TEST"), frame('0', "OK")},
                               {kEOT, "", false}};
    EXPECT_EQ(steps[2].expect, kSTX + "0TEST90" + kCR);
    EXPECT_EQ(steps[1].expect, kSTX + "0/93-00/79" + kCR);
    EXPECT_EQ(play(steps + query("0000"), {"T"}), 0);
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), "");
    EXPECT_FALSE(dir.exists("name.dat"));
}

// Two PLU articles (one weighted) and one EAN: the PLU pass, then the EAN
// pass with the EAN article and the weighted copy, each pass with its query.
TEST_F(Scripted, LoadOfPluAndEanWithWeightedCopy) {
    ini();
    const std::string a = article("0000000000123", "ŁÓDŹ"_cpv, "00001250", "A1", '.');
    const std::string b = article("0000000001234", "Ser\tżółty i długa nazwa"_cpv, "00000399", "B2", 'W');
    const std::string c = article("5901234123457", "Woda"_cpv, "00000199", "C3", '.');
    const std::string d = "2801234000000" + b.substr(13);  // the weighted copy
    dir.write("COM.DAT", crlf_lines({a, b, c}));
    EXPECT_EQ(encode(sent_name(a)), "CAC644C9202020202020202020202020");
    EXPECT_EQ(encode(sent_name(b)).substr(0, 8), "53657209");

    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-00/"), kACK},
                                                {header("11", "0308"), kACK},
                                                {data_frame('2', false, plu_register_record(a)), kACK},
                                                {data_frame('3', true, plu_register_record(b)), kACK},
                                                {kEOT, "", false}} +
                              query("0000") +
                              std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-00/"), kACK},
                                                {header("31", "0707"), kACK},
                                                {data_frame('2', false, ean_register_record(c, '0')), kACK},
                                                {data_frame('3', true, ean_register_record(d, '0')), kACK},
                                                {kEOT, "", false}} +
                              query("0000");
    EXPECT_EQ(steps[2].expect.size(), 125u);
    EXPECT_EQ(play(steps, {"U", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000000123", "0000000001234", "<OPERACJA OK>", "5901234123457",
                                             "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({a, b, c, d}));
    EXPECT_FALSE(dir.exists("name.dat"));
}

// A register that refuses every opening with a code after which another
// pass may follow: the load gives up after five passes that moved no
// record, each with its line, instead of bidding for ever.
TEST_F(Scripted, OpeningsRefusedForEverEndAfterFivePasses) {
    ini();
    dir.write("COM.DAT", crlf_lines({article("0000000000123", "A", "00001250", "A1", '.')}));
    std::vector<Step> steps;
    for (int i = 0; i < 5; ++i)
        steps = steps + std::vector<Step>{{kSelection, kACK}, {frame('0', "/10-00/"), kEOT}} + query("0405");
    EXPECT_EQ(play(steps, {"U", "1"}), 1);
    std::string lines;
    for (int i = 0; i < 5; ++i) lines += error_line("Zbiór pełny. Nie można załadować nowego towaru"_cpv);
    EXPECT_EQ(dir.read("error.dat"), lines);
    EXPECT_EQ(dir.read("status.dat"), "");
}

TEST_F(Scripted, MarkedLoad) {
    ini();
    const std::string a = article("0000000000007", "Mąka"_cpv, "00000250", "A1", '.');
    const std::string b = article("0000000000008", "Cukier"_cpv, "00000310", "A1", '.', 'T');
    dir.write("COM.DAT", crlf_lines({a, b}));
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-02/"), kACK},
                                                {header("11", "0308"), kACK},
                                                {data_frame('2', false, plu_register_record(a)), kACK},
                                                {data_frame('3', true, plu_register_record(b)), kACK},
                                                {kEOT, "", false}} +
                              query("0000");
    EXPECT_EQ(play(steps, {"U", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000000007", "0000000000008", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({a, b}));
}

// The register's header frame is passed over; a frame of two records writes
// two; weighted codes are left out; the stale tail of the file is cut.
TEST_F(Scripted, ReadOfArticles) {
    ini();
    dir.write("COM.DAT", crlf_lines(std::vector<std::string>(6, std::string(68, 'x'))));
    const std::string n1 = "Jab\x88ka          ", n2 = "Chleb           ", n3 = "Woda \xA5\xA9         ";
    const std::string r1 = "000101A1" + std::string("00000103000000") + "00000450" + encode(n1);
    const std::string r2 = "000102B2" + std::string("00000103000000") + "00001299" + encode(n2);
    ASSERT_EQ(r1.size(), 62u);
    const std::string e1 = "05901234123457C3000001010000" + std::string("00000199") + encode(n3);
    const std::string ew = "02812345000000C3000001010000" + std::string("00000500") + encode(n2);
    ASSERT_EQ(e1.size(), 68u);
    const std::string hdr = frame('1', "/HDR1/11" + std::string(60, '0'));
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/20-00/11///B00000000000/"), kACK},
                                                {kEOT, kENQ},
                                                {kACK, hdr},
                                                {kACK, frame('2', "000002" "01" + r1 + r2)},
                                                {kACK, kEOT}} +
                              query("0000") +
                              std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/20-00/31///B00000000000/"), kACK},
                                                {kEOT, kENQ},
                                                {kACK, frame('2', "000002" "01" + e1 + ew)},
                                                {kACK, kEOT}} +
                              query("0000");
    EXPECT_EQ(play(steps, {"U", "0"}), 0);
    auto back = [](const std::string& code, const std::string& price, const std::string& name,
                   const std::string& vat) {
        return code + "........" + "00" + price + "." + name + std::string(14, ' ') + ".F.." + vat;
    };
    EXPECT_EQ(show(dir.read("COM.DAT")),
              show(crlf_lines({back("0000000000101", "00000450", n1, "A1"), back("0000000000102", "00001299", n2, "B2"),
                          back("5901234123457", "00000199", n3, "C3")})));
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"<OPERACJA OK>", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
}

TEST_F(Scripted, TakingsRead) {
    ini();
    dir.write("COM.DAT", "");
    const std::string p1 = "000101." "0000123456" "D" "0001500" ".";
    const std::string p2 = "000102." "0000000990" "N" "0000250" ".";
    const std::string e1 = "05901234123457." "0000004500" "D" "0000030" ".";
    ASSERT_EQ(p1.size(), 26u);
    ASSERT_EQ(e1.size(), 34u);
    std::vector<Step> steps =
        std::vector<Step>{{kSelection, kACK},
                          {frame('0', "/20-02/11///010000000000/010000000000/"), kACK},
                          {kEOT, kENQ},
                          {kACK, frame('2', "000002" "01" + p1 + p2)},
                          {kACK, kEOT}} +
        query("0000") +
        std::vector<Step>{{kSelection, kACK},
                          {frame('0', "/20-02/31///010000000000/010000000000/"), kACK},
                          {kEOT, kENQ},
                          {kACK, frame('2', "000001" "01" + e1)},
                          {kACK, kEOT}} +
        query("0000");
    EXPECT_EQ(play(steps, {"c", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({"0000000000101.0000001500.0000123456.T",
                                          "0000000000102.0000000250.0000000990.F",
                                          "5901234123457.0000000030.0000004500.T"}));
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"<OPERACJA OK>", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
}

TEST_F(Scripted, ZeroingInTwoPasses) {
    ini();
    dir.write("COM.DAT", "unchanged\r\n");
    std::vector<Step> steps =
        std::vector<Step>{{kSelection, kACK}, {frame('0', "/32-01/0120/"), kACK}, {kEOT, "", false}} +
        query("0000") +
        std::vector<Step>{{kSelection, kACK}, {frame('0', "/32-01/0109/"), kACK}, {kEOT, "", false}} +
        query("0000");
    EXPECT_EQ(play(steps, {"c", "2"}), 0);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"<OPERACJA OK>", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), "unchanged\r\n");
}

// The verdicts by the register's code after a clean link test.
struct CodeCase {
    const char* code;
    std::string_view line;  // "" for none
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.code; }
class RegisterCode : public Scripted, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(RegisterCode, ErrorLineWithoutEot) {
    const CodeCase& c = GetParam();
    ini();
    dir.write("COM.DAT", "");
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/93-00/"), kACK},
                               {frame('0', "TEST"), frame('0', "OK")},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps + query(c.code), {"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line(c.line));
    const bool not_zeroed = std::string(c.code) == "0701";
    EXPECT_EQ(dir.exists("name.dat"), not_zeroed);
    EXPECT_EQ(dir.exists("status.dat"), !not_zeroed);
    EXPECT_EQ(dir.read(not_zeroed ? "name.dat" : "status.dat"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterCode,
    ::testing::Values(CodeCase{"0701", "Brak zerowania kasy. Dane zostały odrzucone"_cpv},
                      CodeCase{"0405", "Zbiór pełny. Nie można załadować nowego towaru"_cpv},
                      CodeCase{"0404", "Brak towaru"_cpv},
                      CodeCase{"0402", "Brak zbioru w kasie. Należy zaprogramować kasę"_cpv},
                      CodeCase{"0107", "Niprawidłowo zaprogramowane zbiory w kasie"_cpv},
                      CodeCase{"0999", "Błąd kasy: kod 0999"_cpv}),
    [](const auto& test) { return std::string("Code") + test.param.code; });

// Failures of the exchange itself, each with its line and whether EOT follows.
TEST_F(Scripted, SelectionRefusedIsNoAnswerFromTheRegister) {
    ini();
    dir.write("COM.DAT", "");
    // EOT at once: no retry; the query still runs, then the verdict and EOT.
    std::vector<Step> steps = std::vector<Step>{{kSelection, kEOT}} + query("0000") +
                              std::vector<Step>{{kEOT, "", false}};
    EXPECT_EQ(play(steps, {"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
}

TEST_F(Scripted, WrongAnswerUntilTheLimit) {
    ini();
    dir.write("COM.DAT", "");
    // Job T retries once; no query after -6; EOT ends the dialogue.
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/93-00/"), "?\r"},
                               {frame('0', "/93-00/"), "?\r"},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps, {"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

TEST_F(Scripted, ReadWithoutEot) {
    ini("REPEAT=1\r\n");
    dir.write("COM.DAT", "kept\r\n");
    std::string bad = frame('2', "000001" "01" + std::string(62, '0'));
    bad[bad.size() - 2] ^= 1;  // wrong checksum
    // Two rejected frames (REPEAT=1): the first answered NAK, then -7; no
    // query, no EAN pass.
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/20-00/11///B00000000000/"), kACK},
                               {kEOT, kENQ},
                               {kACK, bad},
                               {kNAK, bad},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps, {"U"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Nierozpoznana odpowiedź z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), "kept\r\n");
}

TEST_F(Scripted, RefusedQueryIsUnrecognised) {
    ini();
    dir.write("COM.DAT", "");
    // Every step of the query is still sent once after the refusal.
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/93-00/"), kACK},
                               {frame('0', "TEST"), frame('0', "OK")},
                               {kEOT, "", false},
                               {kSelection, kEOT},
                               {frame('0', "/99-00/"), kEOT},
                               {kEOT, kEOT},
                               {kACK, kEOT},
                               {kACK, kEOT},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps, {"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Nierozpoznana odpowiedź z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

// A query that gets no usable answer after a clean link test: no
// "<OPERACJA OK>", the missing register's line and EOT.
TEST_F(Scripted, UnansweredQueryIsNoSuccess) {
    ini();
    dir.write("COM.DAT", "");
    const std::string junk = "?\r";
    std::vector<Step> steps = {{kSelection, kACK},
                               {frame('0', "/93-00/"), kACK},
                               {frame('0', "TEST"), frame('0', "OK")},
                               {kEOT, "", false},
                               {kSelection, junk},
                               {kSelection, junk},
                               {frame('0', "/99-00/"), junk},
                               {kEOT, junk},
                               {kACK, junk},
                               {kACK, junk},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps, {"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

// A data frame refused with NAK is sent REPEAT+1 times, then EOT once; the
// register's 0405 lets the load go on with the next record in a new pass.
TEST_F(Scripted, NakUntilTheLimitThenFullMemory) {
    ini("REPEAT=2\r\n");
    const std::string a = article("0000000000001", "Jeden"_cpv, "00000100", "A1", '.');
    const std::string b = article("0000000000002", "Dwa"_cpv, "00000200", "A1", '.');
    const std::string c = article("0000000000003", "Trzy"_cpv, "00000300", "A1", '.');
    dir.write("COM.DAT", crlf_lines({a, b, c}));
    const std::string fb = data_frame('3', false, plu_register_record(b));
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-00/"), kACK},
                                                {header("11", "0308"), kACK},
                                                {data_frame('2', false, plu_register_record(a)), kACK},
                                                {fb, kNAK},
                                                {fb, kNAK},
                                                {fb, kNAK},
                                                {kEOT, kEOT}} +
                              query("0405") +
                              std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-00/"), kACK},
                                                {header("11", "0308"), kACK},
                                                {data_frame('2', true, plu_register_record(c)), kACK},
                                                {kEOT, "", false}} +
                              query("0000");
    EXPECT_EQ(play(steps, {"U", "1"}, true), 1);
    EXPECT_NE(child->terminal_output().find("Powtórzenie"), std::string::npos);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000000001", "0000000000003", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), error_line("Zbiór pełny. Nie można załadować nowego towaru"_cpv));
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({a, b, c}));
}

// Silence: the selection goes out REPEAT+1 times, 3-4 s apart; no query.
TEST_F(Scripted, RegisterThatNeverAnswers) {
    ini("REPEAT=1\r\n");
    dir.write("COM.DAT", "");
    std::vector<Step> steps = {{kSelection, ""}, {kSelection, ""}, {kEOT, "", false}};
    EXPECT_EQ(play(steps, {"U"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

// Zeroing in a job other than C ends with the link-test dialogue.
TEST_F(Scripted, ZeroingOfArticlesWithTheTestMessage) {
    ini();
    dir.write("COM.DAT", "");
    auto pass = [](const std::string& command) {
        return std::vector<Step>{{kSelection, kACK},
                                 {frame('0', command), kACK},
                                 {frame('0', "TEST"), frame('0', "OK")},
                                 {kEOT, "", false}} +
               query("0000");
    };
    EXPECT_EQ(play(pass("/32-01/0120/") + pass("/32-01/0109/"), {"U", "2"}), 0);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"<OPERACJA OK>", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
}

// Job A: lines of 80 characters go out as their first 78, each frame marked
// last; the header has neither file nor kinds.
TEST_F(Scripted, RawLoad) {
    ini();
    const std::string l1 = "ABCDEF" + std::string(72, '1') + "zz", l2 = "GHIJKL" + std::string(72, '2') + "zz";
    dir.write("COM.DAT", crlf_lines({l1, l2}));
    std::vector<Step> steps =
        std::vector<Step>{{kSelection, kACK},
                          {frame('0', "/10-00/"), kACK},
                          {frame('1', "/HDR1/" "00" "0000" "000000" "0101" "0004" "1" + std::string(87, '0')), kACK},
                          {data_frame('2', true, l1.substr(0, 78)), kACK},
                          {data_frame('3', true, l2.substr(0, 78)), kACK},
                          {kEOT, "", false}} +
        query("0000");
    EXPECT_EQ(play(steps, {"A", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000ABCDEF", "0000000GHIJKL", "<OPERACJA OK>"}));
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({l1, l2}));
}

// Job A read: an empty opening body; a frame announcing three records but
// holding two writes the two, unchanged; the stale tail is cut.
TEST_F(Scripted, RawRead) {
    ini();
    dir.write("COM.DAT", crlf_lines(std::vector<std::string>(4, std::string(80, 'o'))));
    const std::string r1(78, 'a'), r2 = std::string(77, 'b') + "~";
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', ""), kACK},
                                                {kEOT, kENQ},
                                                {kACK, frame('2', "000003" "00" + r1 + r2)},
                                                {kACK, kEOT}} +
                              query("0000");
    EXPECT_EQ(steps[1].expect, kSTX + "0D0" + kCR);
    EXPECT_EQ(play(steps, {"A", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({r1, r2}));
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
}

// NAK where ENQ was expected (REPEAT=0: no retry): EOT once, one answer, the
// query's code gives the line; the EAN pass still runs after -5, and a read
// that wrote nothing leaves the file as it was.
TEST_F(Scripted, NakBeforeAReadThenRegisterCode) {
    ini("REPEAT=0\r\n");
    dir.write("COM.DAT", "kept\r\n");
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/20-00/11///B00000000000/"), kACK},
                                                {kEOT, kNAK},
                                                {kEOT, kEOT}} +
                              query("0404") +
                              std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/20-00/31///B00000000000/"), kACK},
                                                {kEOT, kENQ},
                                                {kACK, kEOT}} +
                              query("0000");
    EXPECT_EQ(play(steps, {"U"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Brak towaru"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("COM.DAT"), "kept\r\n");
}

// ',' ends an answer: the ACK behind it is the answer to the next attempt.
// No arguments: a link test with one retry.
TEST_F(Scripted, CommaEndsAnAnswer) {
    ini();
    dir.write("COM.DAT", "");
    std::vector<Step> steps = {{kSelection, "," + kACK, true, ","},
                               {kSelection, "", true, kACK},
                               {frame('0', "/93-00/"), kACK},
                               {frame('0', "TEST"), "@"},
                               {kEOT, "", false}};
    EXPECT_EQ(play(steps + query("0000"), {}), 0);
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
}

// EOT to a data frame: no retry, no EOT from the driver; 0701 keeps the codes
// acknowledged so far as name.dat.
TEST_F(Scripted, EotToADataFrameThenNotZeroed) {
    ini();
    const std::string a = article("0000000000001", "Jeden"_cpv, "00000100", "A1", '.');
    const std::string b = article("0000000000002", "Dwa"_cpv, "00000200", "A1", '.');
    dir.write("COM.DAT", crlf_lines({a, b}));
    std::vector<Step> steps = std::vector<Step>{{kSelection, kACK},
                                                {frame('0', "/10-00/"), kACK},
                                                {header("11", "0308"), kACK},
                                                {data_frame('2', false, plu_register_record(a)), kACK},
                                                {data_frame('3', true, plu_register_record(b)), kEOT}} +
                              query("0701");
    EXPECT_EQ(play(steps, {"U", "1"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Brak zerowania kasy. Dane zostały odrzucone"_cpv));
    EXPECT_FALSE(dir.exists("status.dat"));
    EXPECT_EQ(dir.read("name.dat"), "0000000000001\r\n");
}

}  // namespace
