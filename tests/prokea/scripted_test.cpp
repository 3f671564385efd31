// End-to-end runs of prokea against a scripted peer: a thread on the
// register's pty that expects exact frames from the driver, answers with
// frames of its own or stays silent, and records every byte the driver
// sent. The expected line bytes, the trace and the result files are built
// here from the protocol alone, not from the simulated register.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

constexpr char kStart = 0x03;
constexpr char kEnd = 0x04;
constexpr int kLengthBias = 38;

std::string cp(std::string_view utf8) { return cp852::from_utf8(utf8); }

// A frame: 0x03, length + 38, sequence, text, two sum characters, 0x04.
std::string frame(const std::string& text, std::uint8_t nro) {
    std::string f;
    f += kStart;
    f += static_cast<char>(text.size() + kLengthBias);
    f += static_cast<char>(0x20 + nro % 16);
    f += text;
    unsigned sum = 0;
    for (char c : f) sum += static_cast<unsigned char>(c);
    sum &= 0xFFF;
    f += static_cast<char>(0x20 + (sum >> 6));
    f += static_cast<char>(0x20 + (sum & 0x3F));
    f += kEnd;
    return f;
}


std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// What the peer does, in order, and what the driver must have sent and
// traced for it.
class Script {
public:
    // The register sends a frame with this text (its sequence is not checked).
    void ecr(const std::string& text) { ecr_raw(frame(text, 0x30)); }
    void ecr_raw(const std::string& bytes) {
        steps_.push_back(e2e::PeerStep::send(bytes));
        scr_ += e2e::ecr_entry(bytes);
    }
    // The driver must send a frame with this text, the next of its run.
    void pc(const std::string& text) {
        const std::string f = frame(text, nro_++);
        steps_.push_back(e2e::PeerStep::expect(f, 5s));
        wire_ += f;
        scr_ += e2e::pc_entry(f);
    }
    // The driver waits in vain for a frame (its receive times out).
    void silence() { scr_ += e2e::ecr_entry(""); }
    void wait(std::chrono::milliseconds ms) { steps_.push_back(e2e::PeerStep::pause(ms)); }

    const std::vector<e2e::PeerStep>& steps() const { return steps_; }
    const std::string& wire() const { return wire_; }
    const std::string& scr() const { return scr_; }

private:
    std::vector<e2e::PeerStep> steps_;
    std::uint8_t nro_ = 2;
    std::string wire_;
    std::string scr_;
};

// Answers: the status text is read by position (3: "A" for the register's
// own error, 4: "." or a status digit).
const std::string kLocked = "B. ...L   ";  // passes every mask but "P  .      "
const std::string kLoadOk = "P. ...L   ";
const std::string kHello = "B. ...L   HELLO";
const char* const kOk = "<OPERACJA OK>\r\n";

// A report line of the takings report, 42 characters.
std::string report(const std::string& kind, const std::string& code = "", const std::string& value = "") {
    return kLocked + "     " + pad(kind, 3) + pad(code, 13) + " " + pad(value, 10);
}

using prokea_test::article;

struct Session {
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    Script script;
    std::string wire;
    std::string fault;

    std::string ini_text(const std::string& extra = "") const {
        return "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\nPORT=" + pty.slave_path + "\r\n" +
               extra + "*\r\n";
    }
    void ini(const std::string& extra = "") const { dir.write("drv.ini", ini_text(extra)); }
    int run(std::vector<std::string> args, const std::string& cwd = "") {
        pty.release_slave();
        // The peer speaks only once the driver has opened and set up its line.
        e2e::ScriptedPeer peer(*pty.line, script.steps(), {.wait_for_open = true, .settle = 300ms});
        peer.start();
        const int status = e2e::run(DRIVER_EXE, {cwd.empty() ? dir.path() : cwd, std::move(args), false, {}}, 60s);
        peer.stop();
        wire = peer.sent();
        fault = peer.failure();
        return status;
    }
    std::string read(const std::string& name) const { return dir.read(name); }
    // The line and the trace exactly as the script says.
    void expect_line() const {
        EXPECT_EQ(fault, "");
        EXPECT_EQ(e2e::hex(wire), e2e::hex(script.wire()));
        EXPECT_EQ(read("scr"), script.scr());
    }
};

// The opening of every pass: the register speaks first, the driver asks "*I".
void opening(Script& s) {
    s.ecr(kHello);
    s.pc("*I");
}

TEST(ScriptedLink, EveryFormOfTheTest) {
    const std::vector<std::vector<std::string>> forms = {{}, {"T"}, {"t", "1"}, {"U", "2"}, {"u", "2"}, {"q"}};
    for (const auto& args : forms) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments" << (args.empty() ? "" : ": " + args[0]));
        Session r;
        r.ini();
        opening(r.script);
        r.script.ecr(kLocked);
        EXPECT_EQ(r.run(args), 0);
        r.expect_line();
        EXPECT_EQ(r.read("status.dat"), kOk);
        EXPECT_EQ(r.read("error.dat"), "");
        EXPECT_EQ(r.read("name.dat"), "");
        EXPECT_TRUE(r.dir.exists("COM.DAT"));
        EXPECT_EQ(r.read("COM.DAT"), "");
    }
}

// The takings report: two items, the file cut after them; the prefix form
// puts every file in the prefix directory.
TEST(ScriptedTakings, TwoItemsWrittenAndStaleRecordsCut) {
    for (bool prefixed : {false, true}) {
        SCOPED_TRACE(prefixed ? "d 1 with a prefix" : "C 0");
        Session r;
        const std::string sub = r.dir.path() + "/";
        std::vector<std::string> args = {"C", "0"};
        std::string cwd;
        if (prefixed) {
            args = {"d", "1", sub};
            cwd = "/";
        }
        r.ini();
        const std::string stale = "OLD RECORD OF A PREVIOUS READ, LONGER THAN THE NEW\r\n";
        r.dir.write("COM.DAT", stale + stale + stale);
        Script& s = r.script;
        opening(s);
        s.ecr(kLocked);
        s.pc("*LF");
        s.ecr("LF DONE");
        s.pc("*P");
        s.ecr(kLocked);
        s.pc("*X8");
        for (const std::string& l : {report("X30", "        12345", "     12.50"), report("X31", "        12345", "      3.00"),
                                     report("X30", "2000000000001", "    100.00"), report("X31", "2000000000001", "      1.50"),
                                     report("XF")}) {
            s.ecr(l);
            s.pc(" ");
        }
        s.ecr(kLocked);
        s.pc("*U");
        s.ecr(kLocked);
        EXPECT_EQ(r.run(args, cwd), 0);
        r.expect_line();
        EXPECT_EQ(r.read("COM.DAT"),
                  "0000000012345.0000012.50.0000003.00.F\r\n"
                  "2000000000001.0000100.00.0000001.50.F\r\n");
        EXPECT_EQ(r.read("status.dat"), kOk);
        EXPECT_EQ(r.read("error.dat"), "");
        EXPECT_EQ(r.read("name.dat"), "");
    }
}

// Where the report loop stops: XF where X31 was due; ten other lines before
// an X30; an X30 followed by eleven other lines. Each ends in the closing.
TEST(ScriptedTakings, ReportBounds) {
    const std::string item1 = "1111111111111.0000012.50.0000003.00.F\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // after the first item
        std::string file;
    };
    std::vector<std::string> ten_others(10, report("X99"));
    std::vector<std::string> after_x30 = {report("X30", "2222222222222", "1.00")};
    for (int i = 0; i < 11; ++i) after_x30.push_back(report("X99"));
    std::vector<std::string> before_x30 = ten_others;
    before_x30.push_back(report("X30", "2222222222222", "1.00"));
    const std::vector<Case> cases = {
        {"XF where X31 was due", {report("X30", "2222222222222", "1.00"), report("XF")}, item1},
        {"ten other lines, then X30", before_x30, item1},
        {"X30, then eleven other lines", after_x30, item1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session r;
        r.ini();
        Script& s = r.script;
        opening(s);
        s.ecr(kLocked);
        s.pc("*LF");
        s.ecr("");
        s.pc("*P");
        s.ecr(kLocked);
        s.pc("*X8");
        std::vector<std::string> lines = {report("X30", "1111111111111", "     12.50"),
                                          report("X31", "1111111111111", "      3.00")};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        for (const std::string& l : lines) {
            s.ecr(l);
            s.pc(" ");
        }
        s.ecr(kLocked);
        s.pc("*U");
        s.ecr(kLocked);
        EXPECT_EQ(r.run({"C"}), 0);
        r.expect_line();
        EXPECT_EQ(r.read("COM.DAT"), c.file);
        EXPECT_EQ(r.read("status.dat"), kOk);
        EXPECT_EQ(r.read("error.dat"), "");
    }
}

// Zeroing and the "]" exchange: a command, its check, a last command that is
// not answered; the exchange file is left alone.
TEST(ScriptedShortJobs, ZeroingAndBracket) {
    struct Case {
        std::vector<std::string> args;
        const char* command;
        const char* last;
    };
    for (const Case& c : {Case{{"C", "2"}, "*SZZk2020Q", "*SZi"}, Case{{"d", "2"}, "*SZZk2020Q", "*SZi"},
                          Case{{"]"}, "*U", "*SZZZ"}}) {
        SCOPED_TRACE(c.args[0]);
        Session r;
        r.ini();
        r.dir.write("COM.DAT", "KEEP ME\r\n");
        Script& s = r.script;
        opening(s);
        s.ecr(kLocked);
        s.pc(c.command);
        s.ecr("   ..     ");
        s.pc(c.last);
        EXPECT_EQ(r.run(c.args), 0);
        r.expect_line();
        EXPECT_EQ(r.read("status.dat"), kOk);
        EXPECT_EQ(r.read("error.dat"), "");
        EXPECT_EQ(r.read("name.dat"), "");
        EXPECT_EQ(r.read("COM.DAT"), "KEEP ME\r\n");
    }
}

// Three articles and what the driver must make of them.
struct Article {
    std::string record, wh0, wh1, code;
};
std::vector<Article> three_articles() {
    auto wh0 = [](const std::string& code, const std::string& price) {
        return "*WH0" + pad(code, 13) + pad(price, 10) + "0000";
    };
    auto wh1 = [](const std::string& name, const std::string& vat) { return "*WH1" + pad(name, 18) + "A" + vat; };
    return {
        {article("0000000000007", "0000012.50", cp("żółć"), "03"), wh0("            7", "     12.50"),
         wh1("}vso", "2"), "0000000000007"},
        {article("5901234123457", "0000000000", "Kawa Mielona Extra F", "09"), wh0("5901234123457", ""),
         wh1("KAWA MIELONA EXTRA", ""), "5901234123457"},
        {article("100", "0000001.00", cp("Ąąęł Ńśźż Ó"), "08"), wh0("100", "      1.00"),
         wh1("nnrs uyZ} v", "7"), "100          "},
    };
}

// From the greeting to the first article.
void load_start(Script& s, int pages) {
    opening(s);
    for (int p = 1; p < pages; ++p) {
        s.ecr("B  PAGE " + std::to_string(p));
        s.pc(" ");
    }
    s.ecr("B. LAST PAGE");
    s.pc(" ");
    s.ecr("READY");
    s.pc("*SZZl11Q");
}

void load_articles(Script& s, const std::vector<Article>& articles, int refused = -1) {
    for (int i = 0; i < static_cast<int>(articles.size()); ++i) {
        s.pc(articles[i].wh0);
        s.ecr("WH0 TAKEN");
        s.pc(articles[i].wh1);
        s.ecr(i == refused ? "P  .4     " : kLoadOk);
    }
    s.pc("*SK");
    s.ecr("SK DONE");
    s.pc("*SZi");
}

std::string file_of(const std::vector<Article>& articles) {
    std::string f;
    for (const Article& a : articles) f += a.record;
    return f;
}

TEST(ScriptedLoad, ThreeArticlesOverThreeGreetingPages) {
    Session r;
    r.ini();
    const auto articles = three_articles();
    r.dir.write("COM.DAT", file_of(articles));
    load_start(r.script, 3);
    r.script.ecr(kLoadOk);
    load_articles(r.script, articles);
    EXPECT_EQ(r.run({"U", "1"}), 0);
    r.expect_line();
    EXPECT_EQ(r.read("status.dat"), "0000000000007\r\n5901234123457\r\n100          \r\n");
    EXPECT_EQ(r.read("error.dat"), "");
    EXPECT_EQ(r.read("name.dat"), "");
    EXPECT_EQ(r.read("COM.DAT"), file_of(articles));
}

TEST(ScriptedLoad, StatusFourToAnArticleIsNotedAndTheLoadGoesOn) {
    Session r;
    r.ini();
    const auto articles = three_articles();
    r.dir.write("COM.DAT", file_of(articles));
    load_start(r.script, 1);
    r.script.ecr(kLoadOk);
    load_articles(r.script, articles, 1);
    EXPECT_EQ(r.run({"U", "1"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("status.dat"), "0000000000007\r\n100          \r\n");
    EXPECT_EQ(r.read("name.dat"), "5901234123457\r\n");
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv));
}

// Status 4 before the articles: the pass ends, another starts from the same
// place in the file; the sequence runs on over the whole run. A register
// that keeps refusing gets REPEAT= further passes.
TEST(ScriptedLoad, RefusalBeforeTheArticlesStartsFurtherPasses) {
    const std::string refusal = "P  .4     ";
    const std::string refused_line = e2e::error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv);
    const auto articles = three_articles();
    {
        SCOPED_TRACE("refused once, then loaded");
        Session r;
        r.ini();
        r.dir.write("COM.DAT", file_of(articles));
        load_start(r.script, 1);
        r.script.ecr(refusal);
        load_start(r.script, 2);
        r.script.ecr(kLoadOk);
        load_articles(r.script, articles);
        EXPECT_EQ(r.run({"U", "1"}), 1);
        r.expect_line();
        EXPECT_EQ(r.read("status.dat"), "0000000000007\r\n5901234123457\r\n100          \r\n");
        EXPECT_EQ(r.read("name.dat"), "");
        EXPECT_EQ(r.read("error.dat"), refused_line);
    }
    for (int repeat : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "always refused, REPEAT=" << repeat);
        Session r;
        r.ini("REPEAT=" + std::to_string(repeat) + "\r\n");
        r.dir.write("COM.DAT", file_of(articles));
        std::string errors;
        for (int pass = 0; pass <= repeat; ++pass) {
            load_start(r.script, 1);
            r.script.ecr(refusal);
            errors += refused_line;
        }
        EXPECT_EQ(r.run({"U", "1"}), 1);
        r.expect_line();
        EXPECT_EQ(r.read("status.dat"), "");
        EXPECT_EQ(r.read("name.dat"), "");
        EXPECT_EQ(r.read("error.dat"), errors);
    }
}

// Every verdict on an answer: the error line, nothing sent after it, no OK.
TEST(ScriptedErrors, EachVerdictOnAnAnswer) {
    struct Case {
        const char* job;        // "T": the link test's check; "C": the takings' first check
        std::string answer;
        const char* message;    // nullptr: the answer passes
    };
    const std::vector<Case> cases = {
        {"T", "B. .1     ", "Status kasy niezgodny z wymogami transmisji"},
        {"T", "B. .2     ", "Nieprawidłowe ustawienie obsługi HISTORII w kasie"},
        {"T", "B. .3     ", "Niemożliwy odczyt kasy"},
        {"T", "B. .4     ", "Nie wykonano raportu fiskalnego i odczytu kasy"},
        {"T", "B. .9     ", "Nierozpoznana instrukcja"},
        {"T", "B. .X     ", "Nieznany błąd"},
        {"T", "B. ", "Nieznany błąd"},
        {"T", "B. A.     ", "Błąd w kasie. Patrz instrukcja kasy"},
        {"T", "B. A9     ", "Nierozpoznana instrukcja"},
        {"T", "", nullptr},
        {"C", "X  ..     ", "Kasa nie jest w pozycji zablokowanej"},
        {"C", ".  ..     ", "Nieprawidłowa odpowiedź kasy"},
        {"C", "B  .X     ", "Nieznany błąd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " answered \"" + c.answer + "\"");
        Session r;
        r.ini();
        opening(r.script);
        r.script.ecr(c.answer);
        if (c.message == nullptr) {
            EXPECT_EQ(r.run({c.job}), 0);
            EXPECT_EQ(r.read("status.dat"), kOk);
            EXPECT_EQ(r.read("error.dat"), "");
        } else {
            EXPECT_EQ(r.run({c.job}), 1);
            EXPECT_EQ(r.read("status.dat"), "");
            EXPECT_EQ(r.read("error.dat"), e2e::error_line(cp(c.message)));
        }
        r.expect_line();
        EXPECT_EQ(r.read("name.dat"), "");
    }
}

// A mask that fails further on: the "*P" check wants "B. ...L".
TEST(ScriptedErrors, MaskFailsAfterTheOpening) {
    Session r;
    r.ini();
    Script& s = r.script;
    opening(s);
    s.ecr(kLocked);
    s.pc("*LF");
    s.ecr("");
    s.pc("*P");
    s.ecr("B. ...X   ");
    EXPECT_EQ(r.run({"C", "0"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Nieprawidłowa odpowiedź kasy"_cpv));
    EXPECT_EQ(r.read("status.dat"), "");
    EXPECT_EQ(r.read("COM.DAT"), "");
}

TEST(ScriptedSilence, NoRegisterAtTheStart) {
    Session r;
    r.ini();
    r.script.silence();
    EXPECT_EQ(r.run({"T"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(r.read("status.dat"), "");
}

// Noise before a frame is skipped; silence in the middle of the report is
// the critical line, and the file keeps what it had.
TEST(ScriptedSilence, RegisterStopsMidReport) {
    Session r;
    r.ini();
    r.dir.write("COM.DAT", "KEEP ME\r\n");
    Script& s = r.script;
    s.ecr_raw("\x7f\x01noise" + frame(kHello, 0));
    s.pc("*I");
    s.ecr(kLocked);
    s.pc("*LF");
    s.ecr("");
    s.pc("*P");
    s.ecr(kLocked);
    s.pc("*X8");
    s.ecr(report("X30", "1", "1.00"));
    s.pc(" ");
    s.silence();
    EXPECT_EQ(r.run({"C", "0"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(r.read("status.dat"), "");
    EXPECT_EQ(r.read("COM.DAT"), "KEEP ME\r\n");
}

// Frames read by their length character only: no text below 38, the longest
// text, sums and end byte unexamined, three bytes taken after the text.
TEST(ScriptedErrors, AnswersReadByTheirLength) {
    auto raw = [](std::string bytes) { return bytes; };
    std::string wrong_tail = frame(kLocked, 0);
    wrong_tail.replace(wrong_tail.size() - 3, 3, "\x7f\x7f\x05");
    std::string longest = kLocked + std::string(207, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty text", raw("\x03\x26\x21  \x04"), nullptr},
        {"length below 38", raw("\x03\x24\x21" "a"), nullptr},
        {"217 characters", frame(longest, 1), nullptr},
        {"wrong sums and end byte", wrong_tail, nullptr},
        {"ten characters, any three after", raw("\x03\x30\x21" "B. .1     " "\x03\x03\x03"),
         "Status kasy niezgodny z wymogami transmisji"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session r;
        r.ini();
        opening(r.script);
        r.script.ecr_raw(c.bytes);
        EXPECT_EQ(r.run({"T"}), c.message ? 1 : 0);
        r.expect_line();
        EXPECT_EQ(r.read("status.dat"), c.message ? "" : kOk);
        EXPECT_EQ(r.read("error.dat"), c.message ? e2e::error_line(cp(c.message)) : "");
    }
}

// From the opening to "*X8".
void takings_start(Script& s) {
    opening(s);
    s.ecr(kLocked);
    s.pc("*LF");
    s.ecr("");
    s.pc("*P");
    s.ecr(kLocked);
    s.pc("*X8");
}

void takings_lines(Script& s, const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        s.ecr(l);
        s.pc(" ");
    }
}

void takings_close(Script& s) {
    s.ecr(kLocked);
    s.pc("*U");
    s.ecr(kLocked);
}

// An item is joined from lines cut to 42: longer lines still give the
// record, a short line or a second code that differs gives none (and the
// file is left as it was).
TEST(ScriptedTakings, ItemLines) {
    const std::string x30 = report("X30", "3333333333333", "     12.50");
    const std::string x31 = report("X31", "3333333333333", "      3.00");
    const std::string record = "3333333333333.0000012.50.0000003.00.F\r\n";
    struct Case {
        const char* name;
        std::string first, second, file;
    };
    const std::vector<Case> cases = {
        {"lines over 42", x30 + "LONGER", x31 + "LONGER LINE", record},
        {"a line of 41", x30, x31.substr(0, 41), "KEEP ME\r\n"},
        {"codes differ", x30, report("X31", "3333333333334", "      3.00"), "KEEP ME\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session r;
        r.ini();
        r.dir.write("COM.DAT", "KEEP ME\r\n");
        takings_start(r.script);
        takings_lines(r.script, {c.first, c.second, report("XF")});
        takings_close(r.script);
        EXPECT_EQ(r.run({"C", "0"}), 0);
        r.expect_line();
        EXPECT_EQ(r.read("COM.DAT"), c.file);
        EXPECT_EQ(r.read("status.dat"), kOk);
        EXPECT_EQ(r.read("error.dat"), "");
    }
}

// A report that fails after an item: the item stays, the stale rest is cut.
TEST(ScriptedTakings, FailureAfterAnItemKeepsIt) {
    Session r;
    r.ini();
    r.dir.write("COM.DAT", std::string(200, 'S') + "\r\n");
    takings_start(r.script);
    takings_lines(r.script, {report("X30", "            4", "      1.00"), report("X31", "            4", "      2.00")});
    r.script.ecr("B. .3L   X30");
    EXPECT_EQ(r.run({"C", "0"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("COM.DAT"), "0000000000004.0000001.00.0000002.00.F\r\n");
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Niemożliwy odczyt kasy"_cpv));
    EXPECT_EQ(r.read("status.dat"), "");
}

// A record that cannot be written stops the job at once, without the OK.
TEST(ScriptedTakings, WriteFailureStopsTheJob) {
    Session r;
    r.dir.write("drv.ini", "FILE=/dev/full\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nPORT=" + r.pty.slave_path + "\r\n*\r\n");
    takings_start(r.script);
    takings_lines(r.script, {report("X30", "5", "1.00"), report("X31", "5", "2.00")});
    EXPECT_EQ(r.run({"C", "0"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Błąd zapisu zbioru komunikacyjnego"_cpv));
    EXPECT_EQ(r.read("status.dat"), "");
}

// Runs that put nothing on the line: the help, U 0, settings that allow no
// exchange. The register's first words go unread.
TEST(ScriptedQuiet, NothingSent) {
    const std::string& help = prokea_test::kHelpText;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string ini_extra;  // replaces ECR= when set
        int status;
        std::string scr;
    };
    const std::vector<Case> cases = {
        {"help", {"?"}, "", 0, help},
        {"U 0", {"U", "0"}, "", 0, ""},
        {"U with another digit", {"u", "7"}, "", 0, ""},
        {"no ECR=", {"T"}, "ECR=none", 3, ""},
        {"ECR=0", {"C", "0"}, "ECR=0", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session r;
        std::string ini = r.ini_text();
        if (!c.ini_extra.empty()) ini.replace(ini.find("ECR=01"), 6, c.ini_extra);
        r.dir.write("drv.ini", ini);
        r.script.ecr_raw(frame(kHello, 0));
        EXPECT_EQ(r.run(c.args), c.status);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(e2e::hex(r.wire), "");
        EXPECT_EQ(r.read("scr"), c.scr);
        EXPECT_EQ(r.read("status.dat"), "");
        EXPECT_EQ(r.read("error.dat"), "");
        EXPECT_EQ(r.read("name.dat"), "");
    }
}

// Any other refusal of an article ends the load there.
TEST(ScriptedLoad, OtherRefusalOfAnArticleEndsTheLoad) {
    Session r;
    r.ini();
    const auto articles = three_articles();
    r.dir.write("COM.DAT", file_of(articles));
    load_start(r.script, 1);
    r.script.ecr(kLoadOk);
    r.script.pc(articles[0].wh0);
    r.script.ecr("");
    r.script.pc(articles[0].wh1);
    r.script.ecr(kLoadOk);
    r.script.pc(articles[1].wh0);
    r.script.ecr("");
    r.script.pc(articles[1].wh1);
    r.script.ecr("P  .9     ");
    EXPECT_EQ(r.run({"U", "1"}), 1);
    r.expect_line();
    EXPECT_EQ(r.read("status.dat"), "0000000000007\r\n");
    EXPECT_EQ(r.read("name.dat"), "");
    EXPECT_EQ(r.read("error.dat"), e2e::error_line("Nierozpoznana instrukcja"_cpv));
}

// A short final record: its text up to the line end, blanks after it.
TEST(ScriptedLoad, ShortFinalRecord) {
    Session r;
    r.ini();
    const auto articles = three_articles();
    r.dir.write("COM.DAT", articles[0].record + "0000000000009        0000000001 Ser\r\n");
    load_start(r.script, 1);
    r.script.ecr(kLoadOk);
    load_articles(r.script, {articles[0], {"", "*WH0            9         10000", "*WH1SER               A",
                                           "0000000000009"}});
    EXPECT_EQ(r.run({"U", "1"}), 0);
    r.expect_line();
    EXPECT_EQ(r.read("status.dat"), "0000000000007\r\n0000000000009\r\n");
    EXPECT_EQ(r.read("error.dat"), "");
}

}  // namespace
