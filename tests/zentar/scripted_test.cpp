// zentar against a scripted peer on a pty: the peer expects the exact bytes
// the driver must send, answers with bytes of its own or stays silent, and
// records everything. Each case checks the whole byte stream, the result
// files, the exchange file and the trace "scr" byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "scripted_peer.h"

using namespace std::chrono_literals;

namespace {

constexpr char ENQ = 0x05, ACK = 0x06, NAK = 0x15, EOT = 0x04, DLE = 0x10, STX = 0x02, ETX = 0x03, ETB = 0x17;
constexpr char WAIT = ';';

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// One transmission or reception: what crosses the line and how the trace
// shows it ("\n" still unexpanded; the file gets CR LF).
struct Msg {
    std::string line;
    std::string trace;
};

// Templates of the doubling rule: '*' positions are never doubled.
const std::string kReadTemplate = "**JIIIIIIITTTTTTTTTTTTTTNNNNN***";
const std::string kLoadTemplate = "**JDIIIIIIITTTTTTTTTTTTTTNNNNN***";
const std::string kTakingsTemplate = "**JIIIIIIINNNNNNN***";
const std::string kNoDoubling;

bool doubled(const std::string& tmpl, std::size_t len, std::size_t pos, char b) {
    if (b != DLE) return false;
    if (len == 1) return true;
    if (len == 214) return pos >= 2 && pos + 3 < len;
    if (tmpl.size() == len) return tmpl[pos] != '*';
    return false;
}

// A transmission of the PC: doubled DLEs follow the byte, each flips the LRC.
Msg pc(const std::string& raw, const std::string& tmpl = kNoDoubling) {
    Msg m{"", "\nPC : "};
    int flips = 0;
    for (std::size_t p = 0; p < raw.size(); ++p)
        if (doubled(tmpl, raw.size(), p, raw[p])) ++flips;
    std::string out = raw;
    if (flips % 2) out.back() = static_cast<char>(out.back() ^ 0x10);
    for (std::size_t p = 0; p < out.size(); ++p) {
        m.line += out[p];
        m.trace += std::string(1, out[p]) + " ";
        if (doubled(tmpl, out.size(), p, raw[p])) {
            m.line += DLE;
            m.trace += std::string("E:") + DLE + " ";
        }
    }
    return m;
}

// A reception: the register's doubling DLE comes before the byte, and its
// LRC covers the doubling DLEs (flipped by 0x10 for each).
Msg ecr(const std::string& raw, const std::string& tmpl = kNoDoubling, bool flip_lrc = true) {
    Msg m{"", "\nECR: "};
    std::string out = raw;
    int flips = 0;
    for (std::size_t p = 0; p < raw.size(); ++p)
        if (doubled(tmpl, raw.size(), p, raw[p])) ++flips;
    if (flip_lrc && flips % 2) out.back() = static_cast<char>(out.back() ^ 0x10);
    for (std::size_t p = 0; p < out.size(); ++p) {
        if (doubled(tmpl, out.size(), p, raw[p])) {
            m.line += DLE;
            m.trace += std::string("E:") + DLE + " ";
        }
        m.line += out[p];
        m.trace += std::string(1, out[p]) + " ";
    }
    return m;
}

// A reception that got nothing (the driver waited out the silence).
Msg quiet() { return Msg{"", "\nECR: "}; }

char lrc(const std::string& frame, std::size_t from, std::size_t to) {  // positions from..to inclusive
    char x = 0;
    for (std::size_t p = from; p <= to; ++p) x = static_cast<char>(x ^ frame[p]);
    return x;
}

std::string opening(char letter) { return bytes({DLE, STX, letter, DLE, ETX, letter ^ 0x13}); }

// Packed BCD of a digit string, right-aligned in n bytes.
std::string bcd(const std::string& digits, std::size_t n) {
    std::string out(n, '\0');
    std::size_t d = digits.size();
    for (std::size_t i = n; i-- > 0 && d > 0;) {
        int lo = digits[--d] - '0';
        int hi = d > 0 ? digits[--d] - '0' : 0;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// Article record of the exchange file: code, price (10), name (14), 'T' mark, VAT.
std::string article_record(const std::string& code, const std::string& price, const std::string& name, char mark,
                           const std::string& vat) {
    return zentar_test::article(code, price, name, mark, vat, ' ') + "\r\n";
}

// The PC's load frame, 33 bytes before doubling.
std::string load_frame(bool taxed, const std::string& code, const std::string& reg_name, const std::string& vat,
                       const std::string& price10, char end) {
    std::string f = bytes({DLE, STX, 'C', taxed ? 1 : 0});
    f += bcd(code, 7);
    std::string name = reg_name;
    name.resize(14, ' ');
    f += name + bcd(vat, 1) + bcd(price10.substr(2), 4);
    f += bytes({DLE, end});
    f += lrc(f, 2, 31);
    return f;
}

// The register's article frame, 32 bytes before doubling.
std::string read_frame(const std::string& code, const std::string& reg_name, const std::string& vat,
                       const std::string& price8, char end = ETB) {
    std::string f = bytes({DLE, STX, 'D'});
    f += bcd(code, 7);
    std::string name = reg_name;
    name.resize(14, ' ');
    f += name + bcd(vat, 1) + bcd(price8, 4);
    f += bytes({DLE, end});
    f += lrc(f, 2, 30);
    return f;
}

// The register's takings frame, 20 bytes.
std::string takings_frame(const std::string& code, const std::string& first4, const std::string& second10,
                          char end = ETB) {
    std::string f = bytes({DLE, STX, 'E'});
    f += bcd(code, 7) + bcd(first4, 2) + bcd(second10, 5);
    f += bytes({DLE, end});
    f += lrc(f, 2, 18);
    return f;
}

// A frame with no record: 0xFF data (an empty slot) or closed by ETX.
std::string filler_frame(char letter, std::size_t len, char first, char end) {
    std::string f = bytes({DLE, STX, letter});
    f += std::string(len - 6, '\0');
    f[3] = first;
    f += bytes({DLE, end});
    f += lrc(f, 2, len - 2);
    return f;
}

std::string text_mode(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

using e2e::error_line;
const std::string kNoAnswer = error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cp);
const std::string kBadAnswer = error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp);
const std::string kWriteFailed = error_line("Błąd zapisu zbioru komunikacyjnego"_cp);
const std::string kOk = "<OPERACJA OK>\r\n";

// One step of the peer's script.
struct Step {
    enum class Kind { expect, send, note, pause } kind;
    Msg msg;
    std::chrono::milliseconds pause{0};
};
Step X(const Msg& m) { return {Step::Kind::expect, m}; }         // the driver must send this
Step S(const Msg& m) { return {Step::Kind::send, m}; }           // the peer sends this
Step Q() { return {Step::Kind::note, quiet()}; }                 // the driver hears nothing
Step P(std::chrono::milliseconds ms) { return {Step::Kind::pause, {}, ms}; }  // the peer waits
Step X(const std::string& raw) { return X(pc(raw)); }
Step S(const std::string& raw) { return S(ecr(raw)); }
Step X(char b) { return X(std::string(1, b)); }
Step S(char b) { return S(std::string(1, b)); }

// What the peer on the master end of the pty plays for a script.
std::vector<e2e::PeerStep> peer_steps(const std::vector<Step>& script) {
    std::vector<e2e::PeerStep> out;
    for (const Step& st : script) {
        if (st.kind == Step::Kind::expect) out.push_back(e2e::PeerStep::expect(st.msg.line));
        if (st.kind == Step::Kind::send) out.push_back(e2e::PeerStep::send(st.msg.line));
        if (st.kind == Step::Kind::pause) out.push_back(e2e::PeerStep::pause(st.pause));
    }
    return out;
}
// What the whole script expects on the line and in the trace.
std::string expected_line(const std::vector<Step>& script) {
    std::string s;
    for (const Step& st : script)
        if (st.kind == Step::Kind::expect) s += st.msg.line;
    return s;
}
std::string expected_trace(const std::vector<Step>& script) {
    std::string s;
    for (const Step& st : script) s += st.msg.trace;
    return text_mode(s);
}

class Scripted : public ::testing::Test {
protected:
    void ini(int repeat, const std::string& file = "COM.DAT") {
        dir.write("drv.ini", "FILE=" + file + "\r\nECR=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\nREPEAT=" +
                                 std::to_string(repeat) + "\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    }
    // Runs the driver against the script; returns its exit status.
    int play(const std::vector<std::string>& args, std::vector<Step> script, bool terminal = false) {
        played = std::move(script);
        peer = std::make_unique<e2e::ScriptedPeer>(std::move(pty.line), peer_steps(played),
                                                   e2e::PeerOptions{.step_limit = 8s, .linger = 100ms});
        peer->start();
        e2e::Options o;
        o.dir = dir.path();
        o.args = args;
        o.terminal = terminal;
        e2e::Child child(DRIVER_EXE, o);
        int status = child.wait(90s);
        terminal_output = child.terminal_output();
        peer->stop();
        return status;
    }
    // The line and the trace exactly as the script has them.
    void check_line_and_trace() {
        EXPECT_EQ(peer->failure(), "");
        EXPECT_EQ(e2e::hex(peer->sent()), e2e::hex(expected_line(played)));
        EXPECT_EQ(e2e::hex(dir.read("scr")), e2e::hex(expected_trace(played)));
    }
    void check_files(const std::string& status, const std::string& errors, const std::string& exchange) {
        EXPECT_EQ(dir.read("status.dat"), status);
        EXPECT_EQ(dir.read("error.dat"), errors);
        EXPECT_TRUE(dir.exists("name.dat"));
        EXPECT_EQ(dir.read("name.dat"), "");
        EXPECT_EQ(e2e::hex(dir.read("COM.DAT")), e2e::hex(exchange));
    }

    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::vector<Step> played;
    std::unique_ptr<e2e::ScriptedPeer> peer;
    std::string terminal_output;
};

// ---- main jobs -------------------------------------------------------------

// "T" ends at once; no job and "?" wait for a key, which with no terminal
// returns at once: all three are the same link test.
class LinkTest : public Scripted, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(LinkTest, Passes) {
    ini(2);
    int status = play(GetParam(), {X(ENQ), S(ACK), X(opening('B')), S(ACK), X(EOT), S(ENQ), S(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "", "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, LinkTest,
                         ::testing::Values(std::vector<std::string>{"T"}, std::vector<std::string>{"?"},
                                           std::vector<std::string>{}));

TEST_F(Scripted, LoadOfThreeArticles) {
    const std::string poland = "ŁÓDŹ żółć"_cp;
    dir.write("COM.DAT", article_record("5900000000017", "0000012345", "Kawa", 'T', "10") +
                             article_record("0000000000123", "1200001000", poland, 'F', "08") +
                             article_record("2000000000456", "0000000099", "Herbata zielon", ' ', "22"));
    ini(2);
    // VAT 10 and the price byte 0x10 go out doubled; the first frame is
    // written out by hand, the others built.
    const std::string first = bytes({DLE, STX, 'C', 0x01, 0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17, 'K', 'A', 'W',
                                     'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10, 0x00, 0x01, 0x23,
                                     0x45, DLE, ETB, 0xAC});
    ASSERT_EQ(first, load_frame(true, "5900000000017", "KAWA", "10", "0000012345", ETB));
    Msg first_line = pc(first, kLoadTemplate);
    EXPECT_EQ(e2e::hex(first_line.line.substr(25, 2)), "10 10");
    EXPECT_EQ(static_cast<unsigned char>(first_line.line.back()), 0xBC);
    int status = play({"U", "1"}, {X(ENQ), S(ACK), X(opening('C')), S(ACK), X(first_line), S(ACK),
                                   X(pc(load_frame(false, "0000000000123", "giDj nigd", "08", "1200001000", ETB),
                                        kLoadTemplate)),
                                   S(ACK),
                                   X(pc(load_frame(false, "2000000000456", "HERBATA ZIELON", "22", "0000000099", ETX),
                                        kLoadTemplate)),
                                   S(ACK), X(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files("5900000000017\r\n0000000000123\r\n2000000000456\r\n", "", dir.read("COM.DAT"));
}

TEST_F(Scripted, ReadOfArticlesOverStaleRecords) {
    dir.write("COM.DAT", std::string(5 * 70, 'x'));
    ini(2);
    const std::string kawa = read_frame("5900000000017", "KAWA", "10", "00012345");
    // This one's LRC leaves out its doubling DLE: accepted too.
    const std::string poland = read_frame("0000000000123", "giDj nigd", "08", "00001000");
    std::string takings = read_frame("2000000000456", "OBCY", "22", "00000099");  // wrong letter: skipped
    takings[2] = 'E';
    takings.back() = lrc(takings, 2, 30);
    int status = play({"U", "0"}, {X(ENQ), S(ACK), X(opening('D')), S(ACK), X(EOT), S(ENQ), X(ACK),
                                   S(ecr(kawa, kReadTemplate)), X(ACK),
                                   S(ecr(filler_frame('D', 32, '\xFF', ETB), kReadTemplate)), X(ACK),
                                   S(ecr(poland, kReadTemplate, false)), X(ACK), S(ecr(takings, kReadTemplate)), X(ACK),
                                   S(ecr(read_frame("2000000000789", "ETX", "22", "00000001", ETX), kReadTemplate)),
                                   X(ACK), S(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    const std::string dots17(17, '.');
    check_files(kOk, "",
                "5900000000017........0000012345.KAWA          " + dots17 + "...10\r\n" +
                    "0000000000123........0000001000." + "ŁÓDŹ ŻÓŁĆ"_cp + "     " + dots17 + "...08\r\n");
}

// The takings read: "D" and "c 2" read exactly like "C 0".
class TakingsRead : public Scripted, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TakingsRead, TwoRecords) {
    dir.write("COM.DAT", std::string(200, 'x'));
    ini(2);
    const std::string first = takings_frame("5900000000017", "0025", "0000015000");
    const std::string second = takings_frame("0000000000010", "1000", "0000000010");  // 0x10 in code and numbers
    int status = play(GetParam(), {X(ENQ), S(ACK), X(opening('E')), S(ACK), X(EOT), S(ENQ), X(ACK),
                                   S(ecr(first, kTakingsTemplate)), X(ACK), S(ecr(second, kTakingsTemplate)), X(ACK),
                                   S(ecr(filler_frame('E', 20, 0, ETX), kTakingsTemplate)), X(ACK), S(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "",
                "5900000000017.0000025000.0000015000.F\r\n"
                "0000000000010.0001000000.0000000010.F\r\n");
}

INSTANTIATE_TEST_SUITE_P(Jobs, TakingsRead,
                         ::testing::Values(std::vector<std::string>{"C", "0"}, std::vector<std::string>{"c", "2"},
                                           std::vector<std::string>{"D"}));

// A blank last line sends no frame; the record before it went out with ETB.
TEST_F(Scripted, LoadSkipsABlankLastLine) {
    const std::string records = article_record("0000000000123", "0000000500", "Chleb", ' ', "05") + "\r\n";
    dir.write("COM.DAT", records);
    ini(2);
    int status = play({"U", "2"}, {X(ENQ), S(ACK), X(opening('C')), S(ACK),
                                   X(pc(load_frame(false, "0000000000123", "CHLEB", "05", "0000000500", ETB),
                                        kLoadTemplate)),
                                   S(ACK), X(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files("0000000000123\r\n", "", records);
}

// ---- the 'A' job -----------------------------------------------------------

TEST_F(Scripted, BlockLoadSendsZeroFrames) {
    const std::string records = std::string(33, '1') + "\r\n" + std::string(33, '2') + "\r\n";
    dir.write("COM.DAT", records);
    ini(2);
    const std::string zeros(208, '\0');
    const std::string f1 = bytes({DLE, STX, 'A'}) + zeros + bytes({DLE, ETB, 'A' ^ DLE ^ ETB});
    const std::string f2 = bytes({DLE, STX, 'A'}) + zeros + bytes({DLE, ETX, 'A' ^ DLE ^ ETX});
    int status = play({"A", "1"}, {X(ENQ), S(ACK), X(opening('A')), S(ACK), X(f1), S(ACK), X(f2), S(ACK), X(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files("", "", records);
}

TEST_F(Scripted, BlockReadStoresALineEndPerBlock) {
    dir.write("COM.DAT", std::string(100, 'x'));
    ini(2);
    const std::string block = filler_frame('B', 214, DLE, ETB);  // a DLE in the data comes doubled
    int status = play({"A", "0"}, {X(ENQ), S(ACK), X(opening('B')), S(ACK), X(EOT), S(ENQ), X(ACK), S(ecr(block)),
                                   X(ACK), S(ecr(block)), X(ACK), S(ecr(filler_frame('B', 214, 0, ETX))), X(ACK),
                                   S(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "", "\r\n\r\n");
}

// ---- failed passes -----------------------------------------------------------

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int repeat;
    std::string before;  // exchange file at the start
    std::vector<Step> script;
    std::string status;
    std::string errors;
    std::string after;  // exchange file at the end
    std::size_t pause_before = 0;  // a byte sent at least 500 ms after the one before it
};

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::string kKawaRecord = article_record("5900000000017", "0000012345", "Kawa", 'T', "10");
const std::string kTeaRecord = article_record("2000000000456", "0000000099", "Herbata", ' ', "22");
const std::string kKawaRead =
    "5900000000017........0000012345.KAWA          " + std::string(17, '.') + "...10\r\n";
const std::string kKawaFrame = read_frame("5900000000017", "KAWA", "10", "00012345");

std::vector<Step> read_start(char letter) {
    return {X(ENQ), S(ACK), X(opening(letter)), S(ACK), X(EOT), S(ENQ), X(ACK)};
}

const FailureCase kFailures[] = {
    // No ACK to the first ENQ: one line, EOT, the run ends whatever the job.
    {"LinkEnqRefused", {"T"}, 1, "", {X(ENQ), S(NAK), X(ENQ), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    {"ReadEnqRefused", {"U", "0"}, 1, "", {X(ENQ), S(NAK), X(ENQ), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    {"ReadEnqRefusedOnceWithRepeat0", {"U", "0"}, 0, "", {X(ENQ), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    {"LoadEnqWaitsThenRefused", {"U", "1"}, 1, kKawaRecord,
     {X(ENQ), S(WAIT), X(ENQ), S(NAK), X(EOT)}, "", kNoAnswer, kKawaRecord},
    // The link test fails the same way at its opening: no second pass.
    {"LinkOpeningRefused", {"T"}, 1, "",
     {X(ENQ), S(ACK), X(opening('B')), S(NAK), X(opening('B')), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    // Past the ENQ: the same line, EOT; an empty exchange file is at its end, so the read ends.
    {"ReadOpeningRefused", {"U", "0"}, 1, "",
     {X(ENQ), S(ACK), X(opening('D')), S(NAK), X(opening('D')), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    {"ReadNoEnqAfterEot", {"U", "0"}, 1, "",
     {X(ENQ), S(ACK), X(opening('D')), S(ACK), X(EOT), S(NAK), X(EOT), S(NAK), X(EOT)}, "", kNoAnswer, ""},
    // A takings read that stored nothing is tried again, REPEAT+1 passes in all.
    {"TakingsPassesEnd", {"C", "0"}, 1, "",
     concat({{X(ENQ), S(ACK), X(opening('E')), S(NAK), X(opening('E')), S(NAK), X(EOT)},
             {X(ENQ), S(ACK), X(opening('E')), S(NAK), X(opening('E')), S(NAK), X(EOT)}}),
     "", kNoAnswer + kNoAnswer, "", 14},
    // A refused frame goes out again identical (doubling and LRC too); the
    // next pass goes on with the next record.
    {"LoadFrameRefusedNextPass", {"U", "1"}, 1, kKawaRecord + kTeaRecord,
     concat({{X(ENQ), S(ACK), X(opening('C')), S(ACK)},
             {X(pc(load_frame(true, "5900000000017", "KAWA", "10", "0000012345", ETB), kLoadTemplate)), S(NAK),
              X(pc(load_frame(true, "5900000000017", "KAWA", "10", "0000012345", ETB), kLoadTemplate)), S(NAK),
              X(EOT)},
             {X(ENQ), S(ACK), X(opening('C')), S(ACK),
              X(pc(load_frame(false, "2000000000456", "HERBATA", "22", "0000000099", ETX), kLoadTemplate)), S(ACK),
              X(EOT)}}),
     "2000000000456\r\n", kNoAnswer, kKawaRecord + kTeaRecord, 76},
    // Refused records do not end the run: each pass took one, so the next goes on.
    {"LoadRefusedPassesGoOn", {"U", "1"}, 0, kKawaRecord + kTeaRecord,
     concat({{X(ENQ), S(ACK), X(opening('C')), S(ACK),
              X(pc(load_frame(true, "5900000000017", "KAWA", "10", "0000012345", ETB), kLoadTemplate)), S(NAK),
              X(EOT)},
             {X(ENQ), S(ACK), X(opening('C')), S(ACK),
              X(pc(load_frame(false, "2000000000456", "HERBATA", "22", "0000000099", ETX), kLoadTemplate)), S(NAK),
              X(EOT)}}),
     "", kNoAnswer + kNoAnswer, kKawaRecord + kTeaRecord},
    // A bad answer to an ACK while receiving (REPEAT=0: one is enough): the
    // stored record stays, the file is cut after it, the run ends.
    {"PartialRead", {"U", "0"}, 0, std::string(300, 'x'),
     concat({read_start('D'), {S(ecr(kKawaFrame, kReadTemplate)), X(ACK), S(NAK), X(EOT)}}), "", kBadAnswer,
     kKawaRead},
    // A frame whose LRC is wrong is acknowledged but not stored; the
    // register's EOT then ends a failed pass.
    {"BadLrcNotStored", {"U", "0"}, 2, "",
     concat({read_start('D'),
             {S(ecr(kKawaFrame, kReadTemplate)), X(ACK),
              S(ecr(read_frame("0000000000123", "X", "08", "00000001"), kReadTemplate, false).line.substr(0, 31) +
                "\x7F"),
              X(ACK), S(ecr(filler_frame('D', 32, 0, ETX), kReadTemplate)), X(ACK), S(EOT), X(EOT)}}),
     "", kBadAnswer, kKawaRead},
    // A short frame: after 3-4 s of silence it is taken as it came, and not stored.
    {"ShortFrameNotStored", {"U", "0"}, 2, "",
     concat({read_start('D'),
             {S(ecr(kKawaFrame, kReadTemplate)), X(ACK), S(kKawaFrame.substr(0, 24)), X(ACK),
              S(ecr(filler_frame('D', 32, 0, ETX), kReadTemplate)), X(ACK), S(EOT), X(EOT)}}),
     "", kBadAnswer, kKawaRead},
    // A record that cannot be written: EOT at once, one line, the run ends.
    {"WriteFails", {"U", "0"}, 2, "",
     concat({read_start('D'), {S(ecr(kKawaFrame, kReadTemplate)), X(EOT)}}), "", kWriteFailed, ""},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedPass : public Scripted, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedPass, LineFilesAndTrace) {
    const FailureCase& c = GetParam();
    dir.write("COM.DAT", c.before);
    ini(c.repeat, std::string(c.name) == "WriteFails" ? "/dev/full" : "COM.DAT");
    int status = play(c.args, c.script);
    EXPECT_EQ(status, 1);
    check_line_and_trace();
    check_files(c.status, c.errors, c.after);
    if (c.pause_before > 0 && peer->sent().size() > c.pause_before) {
        EXPECT_GE(peer->arrival(c.pause_before) - peer->arrival(c.pause_before - 1), 490ms);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedPass, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- retries -------------------------------------------------------------------

// REPEAT=2: a third try still counts; ";" gets ENQ at once and is listened
// to again without a resend; each try after the first shows "Powtórzenie".
TEST_F(Scripted, RetriesUpToRepeatPlusOne) {
    ini(2);
    int status = play({"T"},
                      {X(ENQ), S(NAK), X(ENQ), S(NAK), X(ENQ), P(500ms), S(ACK), X(opening('B')), S(WAIT), X(ENQ), S(WAIT),
                       X(ENQ), S(ACK), X(EOT), S(ENQ), S(EOT)},
                      true);
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "", "");
    EXPECT_NE(terminal_output.find("Powtórzenie"), std::string::npos) << terminal_output;
}

// A wait answer while receiving gets ENQ, then the next ACK.
TEST_F(Scripted, WaitAnswerWhileReceiving) {
    ini(1);
    int status = play({"U", "0"}, concat({read_start('D'), {S(WAIT), X(ENQ), X(ACK), S(ecr(kKawaFrame, kReadTemplate)),
                                                            X(ACK), S(EOT)}}));
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "", kKawaRead);
}

// Silence: the message goes out again after 3-4 s.
TEST_F(Scripted, SilenceThenResend) {
    ini(1);
    int status = play({"T"}, {X(ENQ), Q(), X(ENQ), S(ACK), X(opening('B')), S(ACK), X(EOT), S(ENQ), S(EOT)});
    EXPECT_EQ(status, 0);
    check_line_and_trace();
    check_files(kOk, "", "");
    ASSERT_GE(peer->sent().size(), 2u);
    EXPECT_GE(peer->arrival(1) - peer->arrival(0), 2900ms);
}

}  // namespace
