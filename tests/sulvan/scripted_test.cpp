// The sulvan program end to end against a scripted peer: the test plays the
// register itself, step by step (expect these exact bytes, then answer with
// these, or stay silent), and records every byte the driver sent. Each case
// writes down what must be on the line and in every file, independently of
// the simulated register.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using sulvan_test::read_line;
using sulvan_test::today;
using sulvan_test::with_lrc;

const std::string kStx = "\x02", kEtx = "\x03", kEot = "\x04", kEnq = "\x05", kAck = "\x06", kNak = "\x15";
const std::string kWait = "\x10,", kRvi = "\x10@";
const std::string kAll(13, '0');

// One step of the register's part: the bytes the driver must send next, the
// answer (empty: silence), and whether the driver listens after sending
// (false for its last EOT of a read or of the RVI procedure). An empty
// `expect` is a reception of the driver's with nothing sent before it.
struct Step {
    std::string expect;
    std::string reply;
    bool listens = true;
    std::chrono::milliseconds pause{0};  // before the reply
};

// The register's end of the pty plays the script with this.
std::vector<e2e::PeerStep> peer_steps(const std::vector<Step>& script) {
    std::vector<e2e::PeerStep> out;
    for (const Step& s : script) {
        out.push_back(e2e::PeerStep::expect(s.expect));
        if (s.pause.count() > 0) out.push_back(e2e::PeerStep::pause(s.pause));
        if (!s.reply.empty()) out.push_back(e2e::PeerStep::send(s.reply));
    }
    return out;
}

// ---- what the text fixes on the line and in the files

// MASTER=02, ECR=01 unless a case says otherwise.
std::string opening(char job, char type, const std::string& numbers = "0201", const std::string& from = kAll,
                    const std::string& to = kAll) {
    return with_lrc("S" + numbers + job + type + from + to + "1" + today());
}

std::string error_frame(const std::string& number, const std::string& code) {
    return with_lrc("R" + number + "000" + code + "0000");
}

std::string trace_of(const std::vector<Step>& script) {
    std::string s;
    for (const Step& st : script) {
        if (!st.expect.empty()) s += e2e::pc_entry(st.expect);
        if (st.listens) s += e2e::ecr_entry(st.reply);
    }
    return s;
}
std::string stream_of(const std::vector<Step>& script) {
    std::string s;
    for (const Step& st : script) s += st.expect;
    return s;
}

// Exchange-file article line (68 characters and CR LF) as the host writes
// it, with blanks between the fields.
std::string article(const std::string& number, const std::string& price, const std::string& name_cp852,
                    char mark, const std::string& vat) {
    return sulvan_test::article(number, price, name_cp852, mark, vat, ' ');
}

// Register-form article record of 62 characters, as sent in a load.
std::string plu_sent(char op, const std::string& number, const std::string& name_text, const std::string& price,
                     const std::string& vat) {
    std::string nt = name_text;
    while (nt.size() < 24) nt += "20";
    return std::string(1, op) + number + nt + "01" + price + "00" + vat + "0000000000";
}


struct Outcome {
    int status = -1;
    std::string sent;
    std::string failure;
    std::string terminal;
};

class Scripted : public ::testing::Test {
protected:
    void ini(const std::string& repeat = "2", const std::string& extra = "") {
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=02\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=5\r\nREPEAT=" +
                                 repeat + "\r\n" + extra + "PORT=" + pty.slave_path + "\r\n*\r\n");
    }
    Outcome play(const std::vector<Step>& script, std::vector<std::string> args, bool terminal = false) {
        e2e::ScriptedPeer peer(std::move(pty.line), peer_steps(script), {.step_limit = 12s});
        peer.start();
        e2e::Options o;
        o.dir = dir.path();
        o.args = std::move(args);
        o.terminal = terminal;
        e2e::Child child(DRIVER_EXE, o);
        Outcome r;
        r.status = child.wait(90s);
        peer.stop();
        r.sent = peer.sent();
        r.failure = peer.failure();
        r.terminal = child.terminal_output();
        return r;
    }
    // The whole run against the script: the line, the trace, the files.
    void check(const std::vector<Step>& script, std::vector<std::string> args, int exit_status,
               const std::string& status, const std::string& errors, const std::string& names = "") {
        const Outcome r = play(script, std::move(args));
        EXPECT_EQ(r.failure, "");
        EXPECT_EQ(e2e::hex(r.sent), e2e::hex(stream_of(script)));
        EXPECT_EQ(r.status, exit_status);
        EXPECT_EQ(dir.read("scr"), trace_of(script));
        EXPECT_EQ(dir.read("status.dat"), status);
        EXPECT_EQ(dir.read("error.dat"), errors);
        EXPECT_EQ(dir.read("name.dat"), names);
    }

    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
};

const std::string kOk = "<OPERACJA OK>\r\n";

// ---- the main job of each kind

TEST_F(Scripted, LinkTest) {
    ini();
    dir.write("COM.DAT", "keep\r\n");
    check({{kEnq, kAck}, {opening('A', '0'), kAck}, {kEot, kEot}}, {}, 0, kOk, "");
    EXPECT_EQ(dir.read("COM.DAT"), "keep\r\n");
}

TEST_F(Scripted, LoadThreeArticles) {
    ini();
    const std::string com = article("5900000000001", "00001250", "Zupa", 'F', "00") +
                            article("5900000000002", "00000099", std::string("ŁÓDŹ"_cpv), 'T', "03") +
                            article("5900000000003", "00000300", "A\tb", ' ', "01");
    dir.write("COM.DAT", com);
    const std::string r1 = plu_sent('0', "5900000000001", "5a757061", "00001250", "00");
    const std::string r2 = plu_sent('2', "5900000000002", "CBCD44CF", "00000099", "03");
    const std::string r3 = plu_sent('0', "5900000000003", "410962", "00000300", "01");
    ASSERT_EQ(r1.size(), 62u);
    check({{kEnq, kAck},
           {opening('U', '1'), kAck},
           {with_lrc("D01U" + r1), kAck},
           {with_lrc("D01U" + r2), kAck},
           {with_lrc("D01U" + r3), kAck},
           {kEot, kEot}},
          {"U", "1"}, 0, "5900000000001\r\n5900000000002\r\n5900000000003\r\n", "");
    EXPECT_EQ(dir.read("COM.DAT"), com);
}

TEST_F(Scripted, ReadArticlesCutsStaleRecords) {
    ini();
    dir.write("COM.DAT", std::string(70 * 3, 'x') + "tail\r\n");
    // Upper-case hex, a Polish letter code, a tab; not-examined header.
    const std::string f1 =
        with_lrc("D01U" + plu_sent('0', "5900000000001", "8EC5C377", "00000150", "02"));
    const std::string f2 = with_lrc("D01U" + plu_sent('0', "5900000000002", "5A0961", "00012345", "00"));
    check({{kEnq, kAck}, {opening('U', '0'), kAck}, {kEot, kEnq}, {kAck, f1}, {kAck, f2}, {kAck, kEot},
           {kEot, "", false}},
          {"U", "0"}, 0, kOk, "");
    EXPECT_EQ(dir.read("COM.DAT"),
              read_line("5900000000001", "00000150", std::string("Żółw"_cpv), "02") +
                  read_line("5900000000002", "00012345", "Z\ta", "00"));
}

TEST_F(Scripted, ReadTakings) {
    ini();
    const std::string t1 = "5900000000001F0000012X000004500";
    const std::string t2 = "5900000000002 1234567 987654321";
    ASSERT_EQ(t1.size(), 31u);
    check({{kEnq, kAck}, {opening('c', '0'), kAck}, {kEot, kEnq}, {kAck, with_lrc("D01c" + t1)},
           {kAck, with_lrc("D01c" + t2)}, {kAck, kEot}, {kEot, "", false}},
          {"C", "1"}, 0, kOk, "");
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000000120.0000004500.T\r\n"
                                   "5900000000002.0012345670.0987654321.F\r\n");
}

TEST_F(Scripted, Zeroings) {
    // c 2 ends without a key wait, d 2 with one (no terminal: at once);
    // both write "<OPERACJA OK>" and leave the exchange file alone.
    for (const char job : {'c', 'd'}) {
        SCOPED_TRACE(job);
        dir.write("COM.DAT", "keep\r\n");
        pty = e2e::open_register_pty();
        ini();
        check({{kEnq, kAck}, {opening(job, '2'), kAck}, {kEot, kEot}}, {std::string(1, job), "2"}, 0, kOk, "");
        EXPECT_EQ(dir.read("COM.DAT"), "keep\r\n");
    }
}

TEST_F(Scripted, NameConflictAppendsTheRegistersName) {
    ini();
    const std::string com = article("5900000000001", "00001250", "Zupa", 'F', "00");
    dir.write("COM.DAT", com);
    const std::string sent = plu_sent('0', "5900000000001", "5a757061", "00001250", "00");
    const std::string back = plu_sent('0', "5900000000001", "4F4C44", "00000001", "00");
    const std::string again = plu_sent('0', "5900000000001", "4f4c44", "00001250", "00");
    check({{kEnq, kAck},
           {opening('U', '1'), kAck},
           {with_lrc("D01U" + sent), kRvi},
           {kEot, kEnq},
           {kAck, error_frame("01", "13")},
           {kAck, kEot},
           {kEot, "", false},
           // read-back of that one article
           {kEnq, kAck},
           {opening('U', '0', "0201", "5900000000001", "5900000000001"), kAck},
           {kEot, kEnq},
           {kAck, with_lrc("D01U" + back)},
           {kAck, kEot},
           {kEot, "", false},
           // the appended record, with the register's name
           {kEnq, kAck},
           {opening('U', '1'), kAck},
           {with_lrc("D01U" + again), kAck},
           {kEot, kEot}},
          {"U", "1"}, 0, kOk + "5900000000001\r\n", "", "5900000000001\r\n");
    EXPECT_EQ(dir.read("COM.DAT"), com + read_line("5900000000001", "00001250", "OLD", "00"));
}

TEST_F(Scripted, FlagsLoadThenRead) {
    const std::string f1 = "1" + std::string(76, '0') + "9";
    const std::string f2 = "2ABCDEFGHIJKL" + std::string(64, '1') + "Z";
    const std::string f0 = std::string(77, '0') + "7";  // its frame's LRC is 0
    ASSERT_EQ(f1.size(), 78u);
    ASSERT_EQ(with_lrc("D01A" + f0).back(), '\0');
    ini();
    dir.write("COM.DAT", f1 + "\r\n" + f2 + "\r\n" + f0 + "\r\n");
    check({{kEnq, kAck},
           {opening('A', '1'), kAck},
           {with_lrc("D01A" + f1), kAck},
           {with_lrc("D01A" + f2), kAck},
           {with_lrc("D01A" + f0), kAck},
           {kEot, kEot}},
          {"A", "1"}, 0, f1.substr(1, 13) + "\r\n" + f2.substr(1, 13) + "\r\n" + f0.substr(1, 13) + "\r\n", "");
    pty = e2e::open_register_pty();
    ini();
    dir.write("COM.DAT", std::string(300, 'x'));
    check({{kEnq, kAck}, {opening('A', '0'), kAck}, {kEot, kEnq}, {kAck, with_lrc("D01A" + f2)},
           {kAck, with_lrc("D01A" + f1)}, {kAck, with_lrc("D01A" + f0)}, {kAck, kEot}, {kEot, "", false}},
          {"A", "0"}, 0, kOk, "");
    EXPECT_EQ(dir.read("COM.DAT"), f2 + "\r\n" + f1 + "\r\n" + f0 + "\r\n");
}

TEST_F(Scripted, VatCodesOfAnOlderEprom) {
    // VER=2: 03 goes as 02, 04 as 01; 06 cannot be taken: reported, not
    // sent, and the load goes on in the same exchange.
    ini("2", "VER=2\r\n");
    dir.write("COM.DAT", article("5900000000001", "00000100", "A", 'F', "03") +
                             article("5900000000002", "00000200", "B", 'F', "06") +
                             article("5900000000003", "00000300", "C", 'F', "04"));
    check({{kEnq, kAck},
           {opening('U', '1'), kAck},
           {with_lrc("D01U" + plu_sent('0', "5900000000001", "41", "00000100", "02")), kAck},
           {with_lrc("D01U" + plu_sent('0', "5900000000003", "43", "00000300", "01")), kAck},
           {kEot, kEot}},
          {"U", "1"}, 1, "5900000000001\r\n5900000000003\r\n",
          e2e::error_line("Niedozwolona stawka VAT towaru 5900000000002"_cpv));
}

TEST_F(Scripted, RviAtTheClosingStepOfAZeroing) {
    // Reported like any register error; code 12 lets the zeroing be
    // repeated by the next pass.
    ini();
    check({{kEnq, kAck},
           {opening('c', '2'), kAck},
           {kEot, kRvi},
           {kEot, kEnq},
           {kAck, error_frame("01", "12")},
           {kAck, kEot},
           {kEot, "", false},
           {kEnq, kAck},
           {opening('c', '2'), kAck},
           {kEot, kEot}},
          {"c", "2"}, 1, kOk, e2e::error_line("Kasa drukuje raport Z"_cpv));
}

TEST_F(Scripted, UniqueNumberCheckBeforeTakings) {
    std::string text(120, 'A');
    text.replace(48, 11, "12345678901");
    std::string hex;
    for (unsigned char c : text) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    const std::string head = with_lrc("D01Z" + std::string("0000") + std::string(22, '5'));
    const std::string ident = with_lrc("D01Z" + std::string("0001") + hex);
    const std::string rec = "5900000000001F0000012X000004500";
    struct Case {
        std::string fisk;
        bool passes;
    };
    for (const Case& c : {Case{"12345678901", true}, Case{"1234567890", false}}) {
        SCOPED_TRACE(c.fisk);
        pty = e2e::open_register_pty();
        ini("2", "FISK=" + c.fisk + "\r\n");
        dir.write("COM.DAT", "");
        // The "0001" record ends the read at once: no ACK for it, the
        // driver's EOT, then one reception that drops what still comes.
        std::vector<Step> s = {{kEnq, kAck},  {opening('Z', '0'), kAck}, {kEot, kEnq},
                               {kAck, head}, {kAck, ident}};
        if (c.passes) {
            s.push_back({kEot, kEot});
            for (const Step& st : std::vector<Step>{{kEnq, kAck},
                                                    {opening('c', '0'), kAck},
                                                    {kEot, kEnq},
                                                    {kAck, with_lrc("D01c" + rec)},
                                                    {kAck, kEot},
                                                    {kEot, "", false}})
                s.push_back(st);
            check(s, {"c", "0"}, 0, kOk + kOk, "");
            EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000000120.0000004500.T\r\n");
        } else {
            s.push_back({"", kEot});
            check(s, {"c", "0"}, 1, "", e2e::error_line("Niezgodny numer unikatowy"_cpv));
            EXPECT_EQ(dir.read("COM.DAT"), "");
        }
    }
}

// ---- failures: each verdict's error line, and whether EOT follows

// A load of two records (the first a deletion) whose first record the
// register refuses with an RVI and the given error frame.
TEST_F(Scripted, RegisterCodesInALoad) {
    struct Case {
        std::string frame;
        std::string line;  // "" none
        enum { stop, goes_on, unreadable } verdict;
        std::string numbers_after = "0201";
    };
    const std::vector<Case> cases = {
        {error_frame("01", "01"), "Błąd krytyczny: Znacznik", Case::stop},
        {error_frame("05", "02"), "Nieprawidłowy numer kasy nadrzędnej", Case::stop},
        {error_frame("07", "03"), "Nieprawidłowy numer kasy", Case::goes_on, "0207"},
        {error_frame("01", "04"), "Błąd krytyczny: Zadanie", Case::stop},
        {error_frame("01", "05"), "Błąd krytyczny: Rodzaj transmisji", Case::stop},
        {error_frame("01", "06"), "Błąd krytyczny: Długość bloku", Case::goes_on},
        {error_frame("01", "07"), "Błąd krytyczny: Ograniczenia", Case::goes_on},
        {error_frame("01", "08"), "Niedozwolona wartość-kasa nie może przyjąć danych", Case::goes_on},
        {error_frame("01", "09"), "Zbiór pełny-nie można załadować nowego towaru", Case::goes_on},
        {error_frame("01", "10"), "Nie ma takiego towaru", Case::goes_on},
        {error_frame("01", "11"), "Kasa jest w trakcie programowania", Case::goes_on},
        {error_frame("01", "12"), "Kasa drukuje raport Z", Case::goes_on},
        {error_frame("01", "13"), "Nie można usunąć towaru, wykonaj raport fiskalny", Case::stop},
        {error_frame("01", "14"), "Nie można usunąć towaru-liczniki nie są wyzerowane", Case::stop},
        {error_frame("01", "16"), "Kasa drukuje raport X", Case::goes_on},
        {error_frame("01", "21"), "Błąd kryrtczny: Kasa podrzędna", Case::stop},
        {error_frame("01", " 9"), "Zbiór pełny-nie można załadować nowego towaru", Case::goes_on},
        {error_frame("01", "15"), "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", Case::unreadable},
        {error_frame("01", "00"), "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", Case::unreadable},
        {error_frame("01", "xx"), "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", Case::unreadable},
        {with_lrc("D0101"), "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", Case::unreadable},
        {kEot, "", Case::goes_on},  // no error frame to give
    };
    const std::string com = article("5900000000001", "00000100", "Zupa", 'T', "00") +
                            article("5900000000002", "00000200", "Ser", 'F', "01");
    const std::string r1 = plu_sent('2', "5900000000001", "5a757061", "00000100", "00");
    const std::string r2 = plu_sent('0', "5900000000002", "536572", "00000200", "01");
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::hex(c.frame));
        pty = e2e::open_register_pty();
        ini();
        dir.write("COM.DAT", com);
        std::vector<Step> s = {{kEnq, kAck}, {opening('U', '1'), kAck}, {with_lrc("D01U" + r1), kRvi},
                               {kEot, kEnq}, {kAck, c.frame}};
        if (c.verdict == Case::unreadable) {
            s.push_back({kEot, kEot});  // the verdict's one EOT
        } else {
            s.push_back({kAck, kEot});
            s.push_back({kEot, "", false});
        }
        if (c.verdict == Case::goes_on) {
            const std::string ecr = c.numbers_after.substr(2);
            s.push_back({kEnq, kAck});
            s.push_back({opening('U', '1', c.numbers_after), kAck});
            s.push_back({with_lrc("D" + ecr + "U" + r2), kAck});
            s.push_back({kEot, kEot});
        }
        check(s, {"U", "1"}, c.line.empty() ? 0 : 1, c.verdict == Case::goes_on ? "5900000000002\r\n" : "",
              c.line.empty() ? "" : e2e::error_line(cp852::from_utf8(c.line)));
    }
}

// A register that refuses every read with a code after which another pass
// may follow (a Z report in print): the job gives up after five passes that
// moved no record, each with its line, instead of bidding for ever.
TEST_F(Scripted, ReadsRefusedForEverEndAfterFivePasses) {
    ini();
    std::vector<Step> s;
    for (int i = 0; i < 5; ++i) {
        const std::vector<Step> pass = {{kEnq, kAck},  {opening('U', '0'), kRvi},
                                        {kEot, kEnq},  {kAck, error_frame("01", "12")},
                                        {kAck, kEot}, {kEot, "", false}};
        s.insert(s.end(), pass.begin(), pass.end());
    }
    std::string lines;
    for (int i = 0; i < 5; ++i) lines += e2e::error_line("Kasa drukuje raport Z"_cpv);
    check(s, {"U", "0"}, 1, "", lines);
}

TEST_F(Scripted, RviToTheBidIsAMissingRegister) {
    ini();
    check({{kEnq, kRvi},
           {kEot, kEnq},
           {kAck, error_frame("01", "09")},
           {kAck, kEot},
           {kEot, "", false},
           {kEot, kEot}},
          {}, 1, "", e2e::error_line("Brak odpowiedzi z kasy"_cpv));
}

// ---- retries: a message goes out at most REPEAT= + 1 times

TEST_F(Scripted, NakToTheLimitShowsRepetitions) {
    ini("2");
    // "Powtórzenie" stays on screen while the register takes its time over
    // the last answer: long enough for a person, so the view must show it
    // (a message replaced within milliseconds may be skipped by the view).
    const std::vector<Step> s = {{kEnq, kAck},
                                 {opening('A', '0'), kNak},
                                 {opening('A', '0'), kNak},
                                 {opening('A', '0'), kNak, true, std::chrono::milliseconds(600)},
                                 {kEot, kEot}};
    const Outcome r = play(s, {}, true);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(e2e::hex(r.sent), e2e::hex(stream_of(s)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("scr"), trace_of(s));
    EXPECT_EQ(dir.read("error.dat"), e2e::error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
    EXPECT_NE(r.terminal.find("Powtórzenie"), std::string::npos);
}

TEST_F(Scripted, RetriedAnswersThatStillSucceed) {
    const std::string com = article("5900000000001", "00001250", "Zupa", 'F', "00");
    const std::string frame = with_lrc("D01U" + plu_sent('0', "5900000000001", "5a757061", "00001250", "00"));
    struct Case {
        const char* what;
        std::string repeat;
        std::vector<Step> middle;  // between the opening's ACK and the closing EOT
    };
    const std::vector<Case> cases = {
        {"NAK three times, then ACK", "3",
         {{frame, kNak}, {frame, kNak}, {frame, kNak}, {frame, kAck}}},
        {"a stray byte before ACK is a failed attempt", "1", {{frame, "X" + kAck}, {frame, kAck}}},
        {"wait answers cost no attempt", "0", {{frame, kWait}, {kEnq, kWait}, {kEnq, kAck}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pty = e2e::open_register_pty();
        ini(c.repeat);
        dir.write("COM.DAT", com);
        std::vector<Step> s = {{kEnq, kAck}, {opening('U', '1'), kAck}};
        s.insert(s.end(), c.middle.begin(), c.middle.end());
        s.push_back({kEot, kEot});
        check(s, {"U", "1"}, 0, "5900000000001\r\n", "");
    }
}

TEST_F(Scripted, RviToEverythingNestsAtMostRepeatPlusOne) {
    // REPEAT=1: two RVI procedures nest; the third RVI ends the exchange
    // as an answer not understood, and the verdict sends its EOT.
    ini("1");
    check({{kEnq, kAck}, {opening('A', '0'), kRvi}, {kEot, kRvi}, {kEot, kRvi}, {kEot, kEot}}, {}, 1, "",
          e2e::error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cpv));
}

TEST_F(Scripted, SilenceAtTheBid) {
    ini("0");
    check({{kEnq, ""}, {kEot, kEot}}, {}, 1, "", e2e::error_line("Brak odpowiedzi z kasy"_cpv));
}

// ---- the read's own counter

TEST_F(Scripted, ReadWithRefusedFrames) {
    const std::string rec = "5900000000001F0000012X000004500";
    const std::string good = with_lrc("D01c" + rec);
    std::string bad = good;
    bad.back() ^= 0x01;
    const std::string line = "5900000000001.0000000120.0000004500.T\r\n";
    const std::string unrecognised = e2e::error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cpv);
    const std::vector<Step> head = {{kEnq, kAck}, {opening('c', '0'), kAck}, {kEot, kEnq}};
    struct Case {
        const char* what;
        std::string repeat;
        std::vector<Step> rest;
        std::string status, errors, com;
    };
    const std::vector<Case> cases = {
        {"a bad LRC once is asked for again", "0",
         {{kAck, bad}, {kNak, good}, {kAck, kEot}, {kEot, "", false}}, kOk, "", line},
        {"a bad LRC for ever ends after one NAK", "0",
         {{kAck, bad}, {kNak, bad}, {kEot, kEot}}, "", unrecognised, "old\r\n"},
        {"NAKs in a row are counted past an accepted frame", "1",
         {{kAck, bad}, {kNak, good}, {kAck, bad}, {kNak, bad}, {kNak, bad}, {kEot, kEot}}, "", unrecognised,
         line},
        {"a read without its EOT", "0", {{kAck, good}, {kAck, ""}, {kEot, kEot}}, "", unrecognised, line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pty = e2e::open_register_pty();
        ini(c.repeat);
        dir.write("COM.DAT", "old\r\n");
        std::vector<Step> s = head;
        s.insert(s.end(), c.rest.begin(), c.rest.end());
        check(s, {"c", "0"}, c.errors.empty() ? 0 : 1, c.status, c.errors);
        EXPECT_EQ(dir.read("COM.DAT"), c.com);
    }
}

}  // namespace
