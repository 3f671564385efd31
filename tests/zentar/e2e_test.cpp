// End-to-end runs: the zentar program as a child process in a temporary
// directory, the simulated Entry-01 register served on a pty in the test.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;
using sim::ZentarArticle;
using sim::ZentarFault;
using sim::ZentarStage;
using sim::ZentarTaking;
using Kind = ZentarFault::Kind;

// Packed BCD of a digit string (an even number of digits).
template <std::size_t N>
std::array<std::uint8_t, N> bcd(const std::string& digits) {
    std::array<std::uint8_t, N> out{};
    // Two digits make one byte: bcd<2>("0025") gives 0x00 0x25. A wrong length fails the test but
    // does not stop the loop, which indexes up to 2 * N.
    EXPECT_EQ(digits.size(), 2 * N);
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    return out;
}

// Builds an article as the register's memory holds it, so the name must already be in the
// register's letters. A 13-digit code gets a leading 0 to fill 7 bytes. The name may have at most
// 14 characters: the padding length is unsigned and would wrap for a longer one.
ZentarArticle article(const std::string& code, const std::string& name, const std::string& vat,
                      const std::string& price, std::uint8_t flag = 0) {
    ZentarArticle a;
    a.flag = flag;
    a.code = bcd<7>("0" + code);
    const std::string padded = name + std::string(14 - name.size(), ' ');
    std::copy(padded.begin(), padded.end(), a.name.begin());
    a.vat = bcd<1>(vat)[0];
    a.price = bcd<4>(price);
    return a;
}

ZentarTaking taking(const std::string& code, const std::string& first, const std::string& second) {
    return {bcd<7>("0" + code), bcd<2>(first), bcd<5>(second)};
}

// An article record of the exchange file (host side), with its line end.
std::string host_record(const std::string& code, const std::string& price, const std::string& name, char mark,
                        const std::string& vat) {
    return zentar_test::article(code, price, name, mark, vat) + "\r\n";
}

using zentar_test::read_back;

// How the PC traces a frame it sends: every byte and a blank, a doubling
// DLE as "E:" DLE blank, a traced line feed reaching the file as CR LF.
std::string sent_trace(char letter, const std::string& data, std::uint8_t closing) {
    std::string t = "\r\nPC : \x10 \x02 ";
    t += letter;
    t += ' ';
    // The closing DLE and the closing byte are summed in advance, the data follows in the loop.
    // The order does not matter to an XOR.
    std::uint8_t lrc = static_cast<std::uint8_t>(letter) ^ 0x10 ^ closing;
    auto put = [&t](std::uint8_t b) {
        if (b == '\n') t += '\r';
        t += static_cast<char>(b);
        t += ' ';
    };
    for (char c : data) {
        const auto b = static_cast<std::uint8_t>(c);
        put(b);
        lrc ^= b;
        // A DLE in the data goes out twice and both count, so they cancel in the LRC: 0x10 ^ 0x10
        // = 0.
        if (b == 0x10) {
            t += "E:\x10 ";
            lrc ^= 0x10;
        }
    }
    // The closing DLE and the LRC are not doubled, even when the LRC happens to be 0x10, so they
    // go through put() without the escape text.
    put(0x10);
    put(closing);
    put(lrc);
    return t;
}

// The 27 data bytes of a load frame in line order: flag, code, name, VAT, price. DLEs are left
// single, since sent_trace does the doubling.
std::string load_data(const ZentarArticle& a) {
    std::string d(1, static_cast<char>(a.flag));
    d.append(a.code.begin(), a.code.end());
    d.append(a.name.begin(), a.name.end());
    d += static_cast<char>(a.vat);
    d.append(a.price.begin(), a.price.end());
    return d;
}

// Overlapping finds count too, because the search resumes one character after the last hit.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Plain functions, so that EXPECT_PRED2 can take them and print both strings when a check fails.
bool starts_with(const std::string& text, const std::string& part) { return text.starts_with(part); }
bool ends_with(const std::string& text, const std::string& part) { return text.ends_with(part); }

using e2e::error_line;

// Each constant is one complete line of error.dat. A run that fails in several passes is compared
// with the line repeated.
const std::string kNoAnswer = error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cp);
const std::string kBadAnswer = error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp);
const std::string kOk = "<OPERACJA OK>\r\n";

// The test process plays the register at one end of a pty while the driver runs as a child on the
// other. Faults and memory are set before a run, and the register's memory and session count are
// inspected after it. TearDown stops the register before the members are destroyed.
class Zentar : public ::testing::Test {
protected:
    void SetUp() override {
        reg = std::make_unique<sim::ZentarRegister>(std::move(pty.line));
        reg->start();
    }
    void TearDown() override { reg->stop(); }

    // drv.ini for the pty, with more keys in front of the "*".
    void ini(int repeat, const std::string& more = "") {
        // When a key appears twice the last one wins, so a DELAY= passed in more replaces the
        // DELAY=0 here. It has to stand before the "*", where reading ends.
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\nREPEAT=" +
                                 std::to_string(repeat) + "\r\nPORT=" + pty.slave_path + "\r\n" + more + "*\r\n");
    }
    // Blocks until the driver has exited, so the files in dir are complete when a test reads them.
    int run(const std::vector<std::string>& args, bool terminal = false) {
        e2e::Options o;
        o.dir = dir.path();
        o.args = args;
        o.terminal = terminal;
        return e2e::run(DRIVER_EXE, o, 90s);
    }
    // Takes the present memory and exchanges the articles alone, so takings and blocks set earlier
    // survive. An empty optional is a free slot.
    void set_articles(const std::vector<std::optional<ZentarArticle>>& articles) {
        sim::ZentarMemory m = reg->memory();
        m.articles = articles;
        reg->set_memory(m);
    }

    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::unique_ptr<sim::ZentarRegister> reg;
};

// The whole dialogue: ENQ and ACK, the opening frame and its ACK, then EOT hands the line to the
// register, which answers ENQ and EOT. The Q is the LRC of that frame: 'B' 0x42 ^ 0x10 ^ 0x03 =
// 0x51.
const std::string kLinkTrace =
    "\r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x10 \x02 B \x10 \x03 Q \r\nECR: \x06 "
    "\r\nPC : \x04 \r\nECR: \x05 \r\nECR: \x04 ";

TEST_F(Zentar, LinkTest) {
    // An unknown or absent job falls back to the link test, so the four runs must leave the same
    // files. They share one directory, and the exact comparison of scr also shows that a run
    // starts the trace anew.
    const std::vector<std::vector<std::string>> jobs = {{"T"}, {"?"}, {}, {"t", "1"}};
    for (const auto& args : jobs) {
        SCOPED_TRACE(args.empty() ? "(no job)" : args[0]);
        ini(10);
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(dir.read("scr"), kLinkTrace);
        EXPECT_EQ(dir.read("status.dat"), kOk);
        EXPECT_EQ(dir.read("error.dat"), "");
        EXPECT_TRUE(dir.exists("name.dat"));
        EXPECT_EQ(dir.read("name.dat"), "");
        EXPECT_EQ(dir.read("COM.DAT"), "");  // created, nothing in it
    }
}

// The register's side of the records in kComDat below; the two must be changed together. Flag 1
// comes from the mark 'T', and of the host price 1200012345 the last eight digits remain.
const ZentarArticle kKawa = article("5900000000017", "KAWA nigd", "22", "00012345", 1);
const ZentarArticle kMaslo = article("5901234101010", "MASgO", "10", "00001050");
const ZentarArticle kMleko = article("5900000000024", "MLEKO 2%", "07", "00000299");

const std::string kComDat = host_record("5900000000017", "1200012345", "Kawa żółć"_cp, 'T', "22") +
                            host_record("5901234101010", "0000001050", "Masło"_cp, '.', "10") +
                            host_record("5900000000024", "0000000299", "Mleko 2%", 'F', "07");

TEST_F(Zentar, LoadsArticles) {
    ini(10);
    dir.write("COM.DAT", kComDat);
    EXPECT_EQ(run({"U", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), "5900000000017\r\n5901234101010\r\n5900000000024\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
    // Loading reads the exchange file and must not alter it; the end-of-read cut belongs to the
    // other direction.
    EXPECT_EQ(dir.read("COM.DAT"), kComDat);
    EXPECT_EQ(reg->memory().articles, (std::vector<std::optional<ZentarArticle>>{kKawa, kMaslo, kMleko}));
    const std::string scr = dir.read("scr");
    EXPECT_PRED2(starts_with, scr, "\r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x10 \x02 C \x10 \x03 P \r\nECR: \x06 ");
    EXPECT_NE(scr.find(sent_trace('C', load_data(kKawa), 0x17)), std::string::npos);
    EXPECT_NE(scr.find(sent_trace('C', load_data(kMleko), 0x03)), std::string::npos);  // the last: ETX
    EXPECT_PRED2(ends_with, scr, "\r\nECR: \x06 \r\nPC : \x04 ");  // EOT, no answer awaited
}

TEST_F(Zentar, LoadDoublesDlesAndResendsTheSameFrameAfterNak) {
    ini(10);
    dir.write("COM.DAT", host_record("5901234101010", "0000001050", "Masło"_cp, '.', "10"));
    // Here and in the other faults the first number of the pair is the occurrence at which the
    // fault sets in, the second how many times it strikes, with 0 for no end.
    reg->set_fault({Kind::nak, ZentarStage::frame, {1, 1}});
    EXPECT_EQ(run({"u", "2"}), 0);
    EXPECT_EQ(dir.read("status.dat"), "5901234101010\r\n");
    // The register checks the LRC over the line bytes, doubling DLEs included.
    EXPECT_EQ(reg->memory().articles, (std::vector<std::optional<ZentarArticle>>{kMaslo}));
    const std::string frame = sent_trace('C', load_data(kMaslo), 0x03);
    EXPECT_EQ(count(dir.read("scr"), frame), 2u);
    EXPECT_EQ(count(frame, "E:\x10 "), 5u);  // 10 10 10 in the code, VAT 10, 10 in the price
    // After the NAK the PC goes straight to the DLE of the repeated frame, without a new ENQ in
    // between.
    EXPECT_NE(dir.read("scr").find(frame + "\r\nECR: \x15 " "\r\nPC : \x10"), std::string::npos);
}

// A frame the register does not answer goes out again after 3-4 s of
// silence, the same bytes; with DELAY= in front the try comes past 4 s.
TEST_F(Zentar, UnansweredFrameIsSentAgain) {
    ini(1, "DELAY=1000\r\n");
    dir.write("COM.DAT", host_record("5901234101010", "0000001050", "Masło"_cp, '.', "10"));
    reg->set_fault({Kind::silence, ZentarStage::frame, {1, 1}});
    EXPECT_EQ(run({"U", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), "5901234101010\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(reg->memory().articles, (std::vector<std::optional<ZentarArticle>>{kMaslo}));
    const std::string frame = sent_trace('C', load_data(kMaslo), 0x03);
    // The empty "ECR: " between the two copies is the silence: the wait was traced, but no byte
    // came.
    EXPECT_NE(dir.read("scr").find(frame + "\r\nECR: " + frame + "\r\nECR: \x06 \r\nPC : \x04 "),
              std::string::npos);
}

TEST_F(Zentar, RefusedFrameFailsThePassAndTheNextPassGoesOn) {
    ini(1);
    dir.write("COM.DAT", kComDat);
    // With REPEAT=1 a frame gets two tries, and both are refused. The first pass fails there, and
    // the second takes up the file behind the refused record. The butter is therefore missing from
    // status.dat as well as from the register, and the exit code stays 1.
    reg->set_fault({Kind::nak, ZentarStage::frame, {2, 2}});  // REPEAT+1 tries of the second record
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(dir.read("status.dat"), "5900000000017\r\n5900000000024\r\n");
    EXPECT_EQ(dir.read("error.dat"), kNoAnswer);
    EXPECT_EQ(reg->memory().articles, (std::vector<std::optional<ZentarArticle>>{kKawa, kMleko}));
    EXPECT_EQ(reg->sessions(), 2);
}

TEST_F(Zentar, ReadsArticlesOverStaleRecords) {
    ini(10);
    set_articles({kKawa, std::nullopt, kMaslo, kMleko});
    const std::string stale(68, 'X');
    // Five old records of 70 bytes, more than the three that will be read, so anything left behind
    // the new ones would show that the file had not been cut.
    dir.write("COM.DAT", stale + "\r\n" + stale + "\r\n" + stale + "\r\n" + stale + "\r\n" + stale + "\r\n");
    EXPECT_EQ(run({"U"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), read_back("5900000000017", "00012345", "KAWA ŻÓŁĆ"_cp, "22") +
                                       read_back("5901234101010", "00001050", "MASŁO"_cp, "10") +
                                       read_back("5900000000024", "00000299", "MLEKO 2%", "07"));
    EXPECT_EQ(dir.read("status.dat"), kOk);
    EXPECT_EQ(dir.read("error.dat"), "");
    const std::string scr = dir.read("scr");
    EXPECT_PRED2(starts_with, scr, "\r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x10 \x02 D \x10 \x03 W \r\nECR: \x06 \r\nPC : \x04 \r\nECR: \x05 ");
    EXPECT_EQ(count(scr, "\r\nPC : \x06 "), 6u);  // four slots, the ETX frame, the EOT
    EXPECT_PRED2(ends_with, scr, "\r\nPC : \x06 \r\nECR: \x04 ");
}

TEST_F(Zentar, ReadsTakings) {
    const std::vector<std::vector<std::string>> jobs = {{"C", "0"}, {"c", "2"}, {"D"}};
    sim::ZentarMemory m;
    // The second entry consists of DLE bytes in both its numbers, so the driver must remove the
    // doubling from every one of them to get 1010 and 1010101010 back.
    m.takings = {taking("5900000000017", "0025", "0000015000"), taking("5901234101010", "1010", "1010101010")};
    reg->set_memory(m);
    // All three spellings select the reading of takings; the digit plays no part for this job.
    // Reading leaves the register's memory as it is, so one setup serves the three runs.
    for (const auto& args : jobs) {
        SCOPED_TRACE(args[0]);
        ini(10);
        dir.write("COM.DAT", std::string(200, 'X'));
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(dir.read("COM.DAT"),
                  "5900000000017.0000025000.0000015000.F\r\n5901234101010.0001010000.1010101010.F\r\n");
        EXPECT_EQ(dir.read("status.dat"), kOk);
        EXPECT_EQ(dir.read("error.dat"), "");
        const std::string scr = dir.read("scr");
        EXPECT_NE(scr.find("\x10 \x02 E \x10 \x03 V "), std::string::npos);
        EXPECT_NE(scr.find("E:\x10 \x10 E:\x10 \x10 "), std::string::npos);  // the escape traced before its DLE
    }
}

TEST_F(Zentar, WaitAnswersGetEnqAndNoResend) {
    struct Case {
        ZentarStage stage;
        std::vector<std::string> args;
        std::string trace;  // what the wait answer is followed by
    };
    // Each case holds up a different step once with the answer ';'. The PC has to reply with ENQ,
    // not with the bytes it sent last, and then carry on from the same step. In the last case it
    // follows the ENQ with its ACK again, and the register goes on with the next frame.
    const Case cases[] = {
        {ZentarStage::enq, {"U", "0"}, "\r\nPC : \x05 \r\nECR: ; \r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x10 \x02 D "},
        {ZentarStage::opening, {"U", "0"}, "\x10 \x03 W \r\nECR: ; \r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x04 "},
        {ZentarStage::handover, {"C", "0"}, "\r\nPC : \x04 \r\nECR: ; \r\nPC : \x05 \r\nECR: \x05 \r\nPC : \x06 "},
        {ZentarStage::frame, {"U", "1"}, "\r\nECR: ; \r\nPC : \x05 \r\nECR: \x06 \r\nPC : \x04 "},
        {ZentarStage::frame, {"U", "0"}, "\r\nPC : \x06 \r\nECR: ; \r\nPC : \x05 \r\nPC : \x06 \r\nECR: \x10 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stage));
        ini(10);
        set_articles({kMleko});
        // Some cases load and some read, so both the exchange file and the register's memory get
        // the article.
        dir.write("COM.DAT", host_record("5900000000024", "0000000299", "Mleko 2%", 'F', "07"));
        reg->set_fault({Kind::wait, c.stage, {1, 1}});
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(dir.read("error.dat"), "");
        const std::string scr = dir.read("scr");
        EXPECT_NE(scr.find(c.trace), std::string::npos) << e2e::hex(scr);
    }
}

TEST_F(Zentar, SilentRegisterWithRepeatZero) {
    ini(0);
    reg->set_fault({Kind::silence, ZentarStage::enq, {1, 0}});
    // REPEAT=0 still allows one try and one pass, so a single error line is expected.
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(dir.read("scr"), "\r\nPC : \x05 \r\nECR: \r\nPC : \x04 ");  // one ENQ, 3-4 s, EOT
    EXPECT_EQ(dir.read("error.dat"), kNoAnswer);
    EXPECT_EQ(dir.read("status.dat"), "");
}

// A read that fails after storing records keeps them and ends the run:
// another pass would write the register's list again behind them.
TEST_F(Zentar, PartialReadKeepsWhatCameAndEnds) {
    sim::ZentarMemory m;
    m.articles = {kKawa, kMaslo, kMleko};
    m.blocks = {sim::ZentarBlock{}, sim::ZentarBlock{}, sim::ZentarBlock{}};
    reg->set_memory(m);
    struct Case {
        std::vector<std::string> args;
        int repeat;
        ZentarFault fault;
        std::string kept;
    };
    const Case cases[] = {
        {{"U", "0"}, 0, {Kind::silence_after, ZentarStage::frame, {2, 1}},
         read_back("5900000000017", "00012345", "KAWA ŻÓŁĆ"_cp, "22") +
             read_back("5901234101010", "00001050", "MASŁO"_cp, "10")},
        // The block job's done test looks at nothing but the verdict.
        {{"A", "0"}, 10, {Kind::bad_lrc, ZentarStage::frame, {2, 1}}, "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ini(c.repeat);
        dir.write("COM.DAT", std::string(500, 'X'));
        reg->set_fault(c.fault);
        // One register serves both cases and its count runs on, so the check is made against the
        // value before the run. One session more proves that no second pass took place, even with
        // REPEAT=10.
        const int sessions = reg->sessions();
        EXPECT_EQ(run(c.args), 1);
        // A block record is written as an empty line. Of three blocks the second is damaged, so
        // two line ends remain out of the 500 old characters.
        EXPECT_EQ(dir.read("COM.DAT"), c.kept);
        EXPECT_EQ(dir.read("error.dat"), kBadAnswer);
        EXPECT_EQ(dir.read("status.dat"), "");
        EXPECT_EQ(reg->sessions(), sessions + 1);
    }
}

TEST_F(Zentar, DamagedFramesAreAcknowledgedButNotStored) {
    for (Kind kind : {Kind::bad_lrc, Kind::short_frame}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ini(10);
        set_articles({kKawa, kMaslo, kMleko});
        dir.write("COM.DAT", "");
        // The damaged second frame is acknowledged, so the register moves on and does not send it
        // again. Its record is missing from COM.DAT, and the exit code and error.dat are what tell
        // the host.
        reg->set_fault({kind, ZentarStage::frame, {2, 1}});
        EXPECT_EQ(run({"U", "0"}), 1);
        EXPECT_EQ(dir.read("COM.DAT"), read_back("5900000000017", "00012345", "KAWA ŻÓŁĆ"_cp, "22") +
                                           read_back("5900000000024", "00000299", "MLEKO 2%", "07"));
        EXPECT_EQ(dir.read("error.dat"), kBadAnswer);
        EXPECT_EQ(dir.read("status.dat"), "");
        EXPECT_EQ(count(dir.read("scr"), "\r\nPC : \x06 "), 5u);  // the dialogue went on to the EOT
    }
}

TEST_F(Zentar, FailedPassesEndTheRun) {
    ini(1);
    // Every opening frame is refused, so nothing is ever stored. Without records in the file a
    // further pass is allowed, unlike after a partial read.
    reg->set_fault({Kind::nak, ZentarStage::opening, {1, 0}});
    EXPECT_EQ(run({"C", "0"}), 1);
    EXPECT_EQ(dir.read("error.dat"), kNoAnswer + kNoAnswer);  // REPEAT+1 passes
    EXPECT_EQ(reg->sessions(), 2);
    EXPECT_EQ(dir.read("status.dat"), "");
}

TEST_F(Zentar, BlockJobs) {
    ini(10);
    dir.write("COM.DAT", std::string(33, 'a') + "\r\n" + std::string(33, 'b') + "\r\n");
    EXPECT_EQ(run({"A", "1"}), 0);
    EXPECT_EQ(reg->memory().blocks, (std::vector<sim::ZentarBlock>(2, sim::ZentarBlock{})));
    // Block loads name no article codes, and a load writes no OK line either, so the status file
    // stays empty even on success.
    EXPECT_EQ(dir.read("status.dat"), "");

    sim::ZentarMemory m = reg->memory();
    sim::ZentarBlock block{};
    // Filled with DLE, so all 208 bytes travel doubled, 416 on the line. A driver that counted
    // line bytes instead of data bytes would take the frame for damaged.
    block.fill(0x10);
    m.blocks = {block, block, sim::ZentarBlock{}};
    reg->set_memory(m);
    EXPECT_EQ(run({"A", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), "\r\n\r\n\r\n");
    EXPECT_EQ(dir.read("status.dat"), kOk);
    EXPECT_EQ(dir.read("error.dat"), "");
}

TEST_F(Zentar, UnwritableExchangeFileStopsAtOnce) {
    ini(10);
    // /dev/full can be opened, so the run gets as far as the first received record before the
    // write fails. The driver then ends the dialogue with EOT instead of taking the second
    // article.
    dir.write("drv.ini", "FILE=/dev/full\nECR=1\nIRQ=4\nADDR=3F8\nDELAY=0\nPORT=" + pty.slave_path + "\n");
    set_articles({kKawa, kMaslo});
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd zapisu zbioru komunikacyjnego"_cp));
    EXPECT_EQ(dir.read("status.dat"), "");
    const std::string scr = dir.read("scr");
    EXPECT_EQ(count(scr, "\r\nPC : \x06 "), 1u);  // no ACK after the frame that could not be kept
    EXPECT_PRED2(ends_with, scr, "PC : \x04 ");
}

TEST_F(Zentar, PortThatCannotOpen) {
    dir.write("drv.ini", "FILE=COM.DAT\nECR=1\nIRQ=4\nADDR=3F8\nPORT=" + dir.file("no-such-tty") + "\n*");
    // A port failure exits with 1 like a failed dialogue; a missing drv.ini gives 2, and settings
    // that allow no exchange give 3.
    EXPECT_EQ(run({"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd otwarcia portu szeregowego"_cp));
    EXPECT_EQ(dir.read("status.dat"), "");
    EXPECT_EQ(dir.read("scr"), "");
}

TEST_F(Zentar, NoDrvIni) {
    EXPECT_EQ(run({"T"}), 2);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd:Inicjacja sterownika"_cp));
    EXPECT_EQ(reg->sessions(), 0);
}

TEST_F(Zentar, SettingsWithoutExchange) {
    const std::string port = "PORT=" + pty.slave_path + "\n";
    const std::string cases[] = {
        "FILE=COM.DAT\nIRQ=4\n" + port,                  // no ECR=
        "FILE=COM.DAT\nECR=0\nIRQ=4\n" + port,           // register 0
        "FILE=COM.DAT\nECR=1\nIRQ=0\n" + port,           // IRQ 0
        "FILE=COM.DAT\nECR=1\n" + port,                  // no IRQ=
        "ECR=1\nIRQ=4\n" + port,                         // no FILE=
        "FILE=no/such/dir/COM.DAT\nECR=1\nIRQ=4\n" + port,  // cannot be opened
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        dir.write("drv.ini", text);
        // This exit is silent: the code 3 is the one sign of it, with error.dat and the trace both
        // empty.
        EXPECT_EQ(run({"U", "0"}), 3);
        EXPECT_EQ(dir.read("error.dat"), "");
        EXPECT_EQ(dir.read("scr"), "");
    }
    // Checked once after all the cases, since the count would keep a contact made in any of them.
    EXPECT_EQ(reg->sessions(), 0);
}

TEST_F(Zentar, EscBetweenPassesEndsTheRun) {
    // REPEAT=5 would allow six passes, each adding an error line, so the single line and single
    // session below can only come from the key.
    ini(5);
    reg->set_fault({Kind::nak, ZentarStage::opening, {1, 0}});
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"C", "0"};
    o.terminal = true;
    e2e::Child child(DRIVER_EXE, o);
    // The wait follows the register's own count of EOTs, not a fixed time, so the key is sent once
    // the first pass has finished its dialogue. The child needs a terminal to receive it.
    ASSERT_TRUE(reg->wait_for_eots(1, 30s));  // the first pass has ended
    child.send_keys("\x1b");
    EXPECT_EQ(child.wait(60s), 1);
    EXPECT_EQ(dir.read("error.dat"), kNoAnswer);
    EXPECT_EQ(reg->sessions(), 1);
}

TEST_F(Zentar, SignalEndsTheRunInOrder) {
    ini(10);
    reg->set_fault({Kind::silence, ZentarStage::enq, {1, 0}});
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    e2e::Child child(DRIVER_EXE, o);
    // Long enough for the driver to send its ENQ, and well inside the 3-4 s it waits for an
    // answer, so the signal arrives in the middle of that wait.
    std::this_thread::sleep_for(500ms);
    child.signal(SIGTERM);
    // The shell's convention for a run ended by a signal: 128 + 15 = 143.
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
    // The dialogue ended as the protocol ends one, the interruption said.
    EXPECT_EQ(dir.read("scr"), "\r\nPC : \x05 \r\nECR: \r\nPC : \x04 ");
    EXPECT_EQ(dir.read("error.dat"), e2e::error_line("Przerwano pracę sterownika"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

TEST(ZentarSim, LoadThenReadInTheEmbeddedRegister) {
    e2e::TempDir dir;
    // PORT=sim puts the register inside the driver process, so this test needs neither the fixture
    // nor a pty.
    dir.write("drv.ini", "FILE=COM.DAT\nECR=1\nIRQ=4\nADDR=3F8\nVECT=COM\nDELAY=0\nPORT=sim\n*\n");
    dir.write("COM.DAT", kComDat);
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o), 0);
    // The embedded register ends with its process; this file carries the loaded articles over to
    // the second run, which reads them back.
    EXPECT_TRUE(dir.exists("zentar-sim.dat"));
    o.args = {"U", "0"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o), 0);
    // The second run replaces the host's records in COM.DAT with what the register kept: names in
    // capitals and the price cut to eight digits.
    EXPECT_EQ(dir.read("COM.DAT"), read_back("5900000000017", "00012345", "KAWA ŻÓŁĆ"_cp, "22") +
                                       read_back("5901234101010", "00001050", "MASŁO"_cp, "10") +
                                       read_back("5900000000024", "00000299", "MLEKO 2%", "07"));
    EXPECT_EQ(dir.read("status.dat"), kOk);
}

}  // namespace
