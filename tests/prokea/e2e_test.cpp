// End-to-end runs: prokea as a child process in a temporary directory, the
// simulated ADAX-FASY register served on a pty in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "result_text.h"
#include "records.h"
#include "prokea_register.h"
#include "pty_presence.h"

namespace {

using namespace std::chrono_literals;
using sim::ProkeaFault;
using Kind = ProkeaFault::Kind;

using e2e::error_line;

// Cuts as well as fills: a text longer than n loses its end.
std::string pad(const std::string& s, std::size_t n) {
    std::string r = s;
    r.resize(n, ' ');
    return r;
}

using prokea_test::article;

// Report lines as the register words them (42 characters).
std::string line(const std::string& kind, const std::string& code, const std::string& value) {
    // The parts after kProkeaReady take 5 + 3 + 13 + 1 + 10 = 32 characters, which leaves 10 for
    // kProkeaReady itself.
    return std::string(sim::kProkeaReady) + "     " + pad(kind, 3) + pad(code, 13) + " " + pad(value, 10);
}
const std::string kXF = pad(std::string(sim::kProkeaReady) + "     XF", 42);
const std::string kOther = line("X99", "", "");

// The trace the driver must have written for what went over the line.
std::string trace_of(const std::vector<sim::ProkeaWire>& wire) {
    // Entries are joined in the order they crossed the line, so a comparison with scr checks the
    // order and the direction as well as the bytes.
    std::string t;
    for (const sim::ProkeaWire& w : wire) {
        t += w.from_driver ? e2e::pc_entry(w.bytes) : e2e::ecr_entry(w.bytes);
    }
    return t;
}

const char* const kOk = "<OPERACJA OK>\r\n";

// One run's world: a directory, the register on a pty.
struct Bench {
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    // Takes the line out of pty, whose master_fd and slave_path stay in use; pty therefore has to
    // be declared before reg.
    std::unique_ptr<sim::ProkeaRegister> reg = std::make_unique<sim::ProkeaRegister>(std::move(pty.line));

    Bench() { reg->set_presence(sim::pty_presence(pty.master_fd)); }
    // Ends the register while the pty and the directory still exist.
    ~Bench() { reg.reset(); }

    std::string port() const { return "PORT=" + pty.slave_path + "\r\n"; }
    // drv.ini with every key an exchange needs, `extra` before the "*".
    void ini(const std::string& extra = "") const {
        // The IRQ behind the star differs from the one before it, so a driver that read on past
        // the star would pick up another value.
        dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\n" + port() + extra +
                                 "*\r\nIRQ=7 after the star\r\n");
    }
    // Has to come before the driver starts. run() calls it; tests that start the child themselves
    // call it first.
    void go() {
        pty.release_slave();  // the register waits until the driver opens the line
        reg->start();
    }
    // The register has read all the run sent when it returns: the last
    // frame of a job is awaited by nobody (the driver may be gone before the
    // register has taken it in).
    int run(std::vector<std::string> args) {
        go();
        // The third field asks for a terminal: false here, true in the tests that send keys.
        const int status = e2e::run(DRIVER_EXE, {dir.path(), std::move(args), false, {}}, 60s);
        EXPECT_TRUE(reg->wait_sessions_ended(10s));
        return status;
    }
    std::string read(const char* name) const { return dir.read(name); }
    int count(const std::string& command) const {
        int n = 0;
        // The comparison counts as 1 or 0, so n is the number of exact matches.
        for (const std::string& c : reg->commands()) n += c == command;
        return n;
    }
    // Call it after the run, when both the wire log and scr are complete. It also checks that the
    // register found no fault in the driver's frames.
    void expect_trace() const {
        EXPECT_EQ(read("scr"), trace_of(reg->wire()));
        EXPECT_EQ(reg->bad_frames(), 0);
    }
};

TEST(LinkTest, EveryForm) {
    // No argument, T in either case, an unknown letter and U with the digit 2 all end in the same
    // link test: a single "*I" and a success line.
    const std::vector<std::vector<std::string>> forms = {{}, {"T"}, {"t", "1"}, {"U", "2"}, {"x"}};
    for (const auto& args : forms) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments" << (args.empty() ? "" : ", " + args[0]));
        Bench b;
        b.ini();
        EXPECT_EQ(b.run(args), 0);
        EXPECT_EQ(b.read("status.dat"), kOk);
        EXPECT_EQ(b.read("error.dat"), "");
        EXPECT_EQ(b.read("name.dat"), "");
        EXPECT_EQ(b.reg->commands(), std::vector<std::string>{"*I"});
        b.expect_trace();
        // These seven characters head an entry of the register, so the trace opens with the
        // register's side and not the driver's.
        EXPECT_EQ(b.read("scr").substr(0, 7), "\r\nECR: ");
    }
}

TEST(Takings, TwoItemsAndStaleRecordsCut) {
    Bench b;
    b.ini();
    sim::ProkeaMemory m;
    m.takings = {{"      1234567", "     12.50", "      3.00"}, {"5900000000017", "    100.00", "     50.00"}};
    b.reg->set_memory(m);
    // The old file has 7 + 302 = 309 bytes, the two new records 2 * 39 = 78. Without a cut after
    // the last record, 231 old bytes would remain.
    b.dir.write("COM.DAT", std::string(5, 'x') + "\r\n" + std::string(300, 'y') + "\r\n");
    EXPECT_EQ(b.run({"C", "0"}), 0);
    // Leading blanks become zeros: "     12.50" is written as "0000012.50".
    EXPECT_EQ(b.read("COM.DAT"),
              "0000001234567.0000012.50.0000003.00.F\r\n"
              "5900000000017.0000100.00.0000050.00.F\r\n");
    EXPECT_EQ(b.read("status.dat"), kOk);
    EXPECT_EQ(b.read("error.dat"), "");
    // Each " " fetches one report line: X30 and X31 for two items make four, and the closing XF is
    // the fifth.
    EXPECT_EQ(b.reg->commands(),
              (std::vector<std::string>{"*I", "*LF", "*P", "*X8", " ", " ", " ", " ", " ", "*U"}));
    b.expect_trace();
}

TEST(Takings, ReportBounds) {
    const std::string a30 = line("X30", "0000000000001", "      1.00");
    const std::string a31 = line("X31", "0000000000001", "      2.00");
    const std::string record = "0000000000001.0000001.00.0000002.00.F\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string file;
    };
    // These three start from where the limits lie. An X31 that comes 11th after its X30 still
    // makes a record, but an X30 that comes as the 11th line of the report is no longer taken.
    std::vector<std::string> eleven_after(1, a30), ten_then_x31(1, a30), ten_then_x30;
    for (int i = 0; i < 11; ++i) eleven_after.push_back(kOther);
    for (int i = 0; i < 10; ++i) ten_then_x31.push_back(kOther);
    ten_then_x31.push_back(a31);
    for (int i = 0; i < 10; ++i) ten_then_x30.push_back(kOther);
    ten_then_x30.push_back(a30);
    ten_then_x30.push_back(a31);
    // A record needs both lines of an item. With a 41-character X30 the X31 that follows has no
    // partner and is dropped; other lines between the two do no harm within the limit.
    const Case cases[] = {
        {"11 lines without X31 after X30", eleven_after, ""},
        {"X31 after exactly 10 other lines", ten_then_x31, record},
        {"X30 after 10 other lines", ten_then_x30, ""},
        {"XF where X31 was due", {a30, kXF}, ""},
        {"an item line shorter than 42", {a30.substr(0, 41), a31, kXF}, ""},
        {"items after other lines", {kOther, a30, kOther, a31, a30, a31, kXF}, record + record},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.ini();
        ProkeaFault f;
        // The report comes from the fault's own lines, so no takings are put into the register's
        // memory.
        f.kind = Kind::report_lines;
        f.lines = c.lines;
        b.reg->set_fault(f);
        // Reaching a limit ends the report and not the job: the run still succeeds and still sends
        // "*U" last.
        EXPECT_EQ(b.run({"C", "0"}), 0);
        EXPECT_EQ(b.read("COM.DAT"), c.file);
        EXPECT_EQ(b.read("status.dat"), kOk);
        EXPECT_EQ(b.read("error.dat"), "");
        EXPECT_EQ(b.reg->commands().back(), "*U");
        b.expect_trace();
    }
}

TEST(Takings, LongLinesAreCutTo42) {
    Bench b;
    b.ini();
    sim::ProkeaMemory m;
    m.takings = {{"            7", "      1.50", "      0.50"}};
    b.reg->set_memory(m);
    ProkeaFault f;
    f.kind = Kind::long_lines;
    // Each 42-character line grows to 51; the record must come out as if the tail were not there.
    f.extra = 9;
    b.reg->set_fault(f);
    // "D" without a digit yields the same kind of record as "C" with 0.
    EXPECT_EQ(b.run({"D"}), 0);
    EXPECT_EQ(b.read("COM.DAT"), "0000000000007.0000001.50.0000000.50.F\r\n");
    EXPECT_EQ(b.read("status.dat"), kOk);
}

TEST(Takings, NoiseAndWrongSumsPass) {
    for (Kind k : {Kind::noise, Kind::bad_checksum}) {
        SCOPED_TRACE(k == Kind::noise ? "noise" : "wrong sums and end byte");
        Bench b;
        b.ini();
        sim::ProkeaMemory m;
        m.takings = {{"0000000000003", "      3.00", "      4.00"}};
        b.reg->set_memory(m);
        ProkeaFault f;
        f.kind = k;
        f.window = {1, 0};  // every frame
        f.text = std::string("\x04\x30zz\x1A\n", 6);
        b.reg->set_fault(f);
        // The lower-case letter selects the same job as "C".
        EXPECT_EQ(b.run({"c", "0"}), 0);
        EXPECT_EQ(b.read("COM.DAT"), "0000000000003.0000003.00.0000004.00.F\r\n");
        EXPECT_EQ(b.read("status.dat"), kOk);
        // Noise and wrong sums are on the register's side only; the driver's own frames must still
        // arrive without fault.
        b.expect_trace();
    }
}

TEST(Takings, Zeroing) {
    Bench b;
    b.ini();
    sim::ProkeaMemory m;
    m.takings = {{"0000000000001", "      1.00", "      1.00"}};
    b.reg->set_memory(m);
    // The digit 2 turns the job from reading into zeroing: no report is asked for, the register's
    // takings are gone afterwards and no record is written.
    EXPECT_EQ(b.run({"C", "2"}), 0);
    EXPECT_TRUE(b.reg->memory().takings.empty());
    EXPECT_EQ(b.reg->commands(), (std::vector<std::string>{"*I", "*SZZk2020Q", "*SZi"}));
    EXPECT_EQ(b.read("status.dat"), kOk);
    EXPECT_EQ(b.read("COM.DAT"), "");
    b.expect_trace();
}

TEST(Bracket, UnlockExchange) {
    Bench b;
    b.ini();
    // A job of its own: after "*I" it sends only the two unlocking commands and reads no report.
    EXPECT_EQ(b.run({"]"}), 0);
    EXPECT_EQ(b.reg->commands(), (std::vector<std::string>{"*I", "*U", "*SZZZ"}));
    EXPECT_EQ(b.read("status.dat"), kOk);
    b.expect_trace();
}

// The set covers the conversion's edge cases: zeros in front, Polish letters, a price of zeros, a
// name over 18 characters, short codes, and the VAT codes 01, 08 and 09.
std::string six_articles() {
    return article("0000000000007", "0000001.00", "Kawa", "01") +
           article("5900000000017", "0000012.50", std::string("żółć"_cpv), "02") +
           article("0000000000123", "0000000000", "Chleb razowy krojony duzy", "08") +
           article("4", "2.00", "Mleko", "09") + article("5", "3.00", "Ser", "04") +
           article("6", "4.00", "Woda", "07");
}

TEST(Load, SixArticlesOverThreeGreetingPages) {
    Bench b;
    b.ini();
    // The first two pages have a blank in second place, the last one a dot. The driver has to page
    // through them with " " before it may open the load.
    b.reg->set_greeting({"B  ...L   KASA 1/3", "B  ...L   KASA 2/3", "B. ...L   KASA 3/3"});
    b.dir.write("COM.DAT", six_articles());
    EXPECT_EQ(b.run({"u", "1"}), 0);
    // status.dat repeats the codes as they stood in COM.DAT, with their zeros, each filled to 13
    // characters.
    EXPECT_EQ(b.read("status.dat"),
              "0000000000007\r\n5900000000017\r\n0000000000123\r\n4            \r\n5            \r\n"
              "6            \r\n");
    EXPECT_EQ(b.read("name.dat"), "");
    EXPECT_EQ(b.read("error.dat"), "");
    const auto arts = b.reg->memory().articles;
    ASSERT_EQ(arts.size(), 6u);
    // The register knows the article by the code as sent: leading zeros have become blanks, so
    // "0000000000007" is found under 12 blanks and a 7. VAT code 01 is sent as digit 0.
    EXPECT_EQ(arts.at("            7"), (sim::ProkeaArticle{"            7", "      1.00", pad("KAWA", 18), '0'}));
    EXPECT_EQ(arts.at("5900000000017").name, pad("}vso", 18));
    // A price of ten zeros turns wholly into blanks, the name is cut to 18 characters, and VAT
    // code 08 is sent as 7.
    EXPECT_EQ(arts.at("          123"), (sim::ProkeaArticle{"          123", "          ", "CHLEB RAZOWY KROJO", '7'}));
    // VAT code 09 sends no digit, which the register keeps as a blank.
    EXPECT_EQ(arts.at("4            ").vat, ' ');
    const auto cmds = b.reg->commands();
    // "*I", three " " and the opening command are 5, six articles with two messages each are 12,
    // and the two closing commands bring it to 19.
    ASSERT_EQ(cmds.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 5),
              (std::vector<std::string>{"*I", " ", " ", " ", "*SZZl11Q"}));
    EXPECT_EQ(std::vector<std::string>(cmds.end() - 2, cmds.end()), (std::vector<std::string>{"*SK", "*SZi"}));
    // 19 frames: the sequence characters run from 0x22 through 0x2F and on from 0x20.
    const auto seq = b.reg->sequences();
    // i = 13 gives 0x2F, i = 14 wraps to 0x20, and the last frame, i = 18, has 0x24.
    for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], 0x20 + (2 + i) % 16) << "frame " << i;
    b.expect_trace();
}

TEST(Load, StatusFourToAnArticle) {
    Bench b;
    b.ini();
    b.dir.write("COM.DAT", article("1", "1.00", "A", "01") + article("2", "2.00", "B", "01") +
                               article("3", "3.00", "C", "01"));
    ProkeaFault f;
    f.kind = Kind::answer;
    f.command = "*WH1";
    // The window is the first frame hit and how many: here the second "*WH1", once, which belongs
    // to article 2. A count of 0, as used elsewhere, has no end.
    f.window = {2, 1};
    f.text = "P  .4     ";
    b.reg->set_fault(f);
    // One refused article is enough for exit code 1, although the load goes on: 1 and 3 are listed
    // in status.dat, 2 in name.dat.
    EXPECT_EQ(b.run({"U", "1"}), 1);
    EXPECT_EQ(b.read("error.dat"), error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv));
    EXPECT_EQ(b.read("status.dat"), "1            \r\n3            \r\n");
    EXPECT_EQ(b.read("name.dat"), "2            \r\n");
    // A single closing command shows that a refused article does not start another pass.
    EXPECT_EQ(b.count("*SK"), 1);
}

TEST(Load, RefusalThenSecondPass) {
    Bench b;
    b.ini();
    b.dir.write("COM.DAT", article("1", "1.00", "A", "01") + article("2", "2.00", "B", "01"));
    b.reg->set_speak_after_refusal(true);
    ProkeaFault f;
    f.kind = Kind::answer;
    f.command = "*SZZl11Q";
    // Only the first opening command is refused, so the second pass finds the register willing.
    f.window = {1, 1};
    f.text = "P  .4     ";
    b.reg->set_fault(f);
    // The second pass loads both articles, yet the refusal of the first one stays in error.dat and
    // in the exit code.
    EXPECT_EQ(b.run({"U", "1"}), 1);
    EXPECT_EQ(b.read("error.dat"), error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv));
    EXPECT_EQ(b.read("status.dat"), "1            \r\n2            \r\n");
    // Each pass begins with its own "*I", so their number is the number of passes. drv.ini has no
    // REPEAT= here, and a second pass is still made.
    EXPECT_EQ(b.count("*I"), 2);
    EXPECT_EQ(b.reg->memory().articles.size(), 2u);
}

TEST(Load, RegisterThatKeepsRefusing) {
    struct Case {
        const char* repeat;
        int passes;
    };
    // REPEAT= counts the passes after the first: 1 gives two in all, 0 gives one.
    for (const Case& c : {Case{"REPEAT=1\r\n", 2}, Case{"REPEAT=0\r\n", 1}}) {
        SCOPED_TRACE(c.repeat);
        Bench b;
        b.ini(c.repeat);
        b.dir.write("COM.DAT", article("1", "1.00", "A", "01"));
        b.reg->set_speak_after_refusal(true);
        ProkeaFault f;
        f.kind = Kind::answer;
        f.command = "*SZZl11Q";
        f.window = {1, 0};  // every time
        f.text = "P  .4     ";
        b.reg->set_fault(f);
        EXPECT_EQ(b.run({"U", "1"}), 1);
        std::string lines;
        // Every refused pass adds its own line to error.dat.
        for (int i = 0; i < c.passes; ++i) lines += error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv);
        EXPECT_EQ(b.read("error.dat"), lines);
        EXPECT_EQ(b.count("*I"), c.passes);
        EXPECT_EQ(b.read("status.dat"), "");
    }
}

TEST(Verdicts, StatusAndMaskOfTheFirstAnswer) {
    struct Case {
        std::string answer;
        bool raw;
        std::string_view message;  // empty: the job succeeds
    };
    // Counting from 0, the status stands at position 4 and the mask at position 3: "B  .1" is
    // status 1 with a clear mask, "B  A." a set mask. The first character is judged too, as the X
    // and dot rows show. "B. " ends before the status and gets the message of an unknown one.
    const Case cases[] = {
        {"B  .1     ", false, "Status kasy niezgodny z wymogami transmisji"_cpv},
        {"B  .2     ", false, "Nieprawidłowe ustawienie obsługi HISTORII w kasie"_cpv},
        {"B  .3     ", false, "Niemożliwy odczyt kasy"_cpv},
        {"B  .4     ", false, "Nie wykonano raportu fiskalnego i odczytu kasy"_cpv},
        {"B  .9     ", false, "Nierozpoznana instrukcja"_cpv},
        {"B  .7     ", false, "Nieznany błąd"_cpv},
        {"B. ", false, "Nieznany błąd"_cpv},
        {"B  A.     ", false, "Błąd w kasie. Patrz instrukcja kasy"_cpv},
        {"X  ..     ", false, "Kasa nie jest w pozycji zablokowanej"_cpv},
        {".  ..     ", false, "Nieprawidłowa odpowiedź kasy"_cpv},
        {"", false, ""},  // an empty answer passes
        // Raw bytes: a frame found after noise, its end bytes not examined.
        {std::string("\x01\x02\x03\x30\x2F") + "B. ...L   " + "\xFF\xFF\xFF", true, ""},
    };
    for (const Case& c : cases) {
        // Shown as hex, since the raw case holds bytes that cannot be printed.
        SCOPED_TRACE(e2e::hex(c.answer));
        Bench b;
        b.ini();
        ProkeaFault f;
        f.kind = Kind::answer;
        f.command = "*I";
        f.text = c.answer;
        f.raw = c.raw;
        b.reg->set_fault(f);
        // The register has no takings, so a passed verdict leads to a job that succeeds without
        // records.
        const int status = b.run({"C", "0"});
        if (c.message.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(b.read("status.dat"), kOk);
            EXPECT_EQ(b.read("error.dat"), "");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(b.read("error.dat"), error_line(c.message));
            EXPECT_EQ(b.read("status.dat"), "");
            // A bad verdict stops the job before any command after "*I" is sent.
            EXPECT_EQ(b.reg->commands(), std::vector<std::string>{"*I"});
        }
    }
}

TEST(Silence, AtTheStart) {
    Bench b;
    b.ini();
    ProkeaFault f;
    f.kind = Kind::silence;
    f.window = {1, 0};
    b.reg->set_fault(f);
    EXPECT_EQ(b.run({"T"}), 1);
    EXPECT_EQ(b.read("error.dat"), error_line("Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(b.read("status.dat"), "");
    // The heading is written before the answer is awaited, so it stands alone when nothing comes.
    EXPECT_EQ(b.read("scr"), "\r\nECR: ");
}

TEST(Silence, MidReport) {
    Bench b;
    b.ini();
    sim::ProkeaMemory m;
    m.takings = {{"0000000000001", "      1.00", "      1.00"}};
    b.reg->set_memory(m);
    ProkeaFault f;
    f.kind = Kind::silence;
    f.window = {6, 0};  // the X30 line is the last frame
    b.reg->set_fault(f);
    // X30 alone makes no record, so the run must fail without touching what the file held before.
    b.dir.write("COM.DAT", "kept\r\n");
    EXPECT_EQ(b.run({"C", "0"}), 1);
    EXPECT_EQ(b.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(b.read("status.dat"), "");
    EXPECT_EQ(b.read("COM.DAT"), "kept\r\n");
    // After the traced frames stands one more heading, for the answer that never came.
    EXPECT_EQ(b.read("scr"), trace_of(b.reg->wire()) + "\r\nECR: ");
}

TEST(Silence, SignalEndsTheRunInOrder) {
    Bench b;
    b.ini();
    ProkeaFault f;
    f.kind = Kind::silence;
    f.window = {1, 0};
    b.reg->set_fault(f);
    b.go();
    e2e::Child c(DRIVER_EXE, {b.dir.path(), {"C", "0"}, false, {}});
    // Gives the driver time to start and to be waiting for an answer when the signal arrives.
    std::this_thread::sleep_for(1s);
    c.signal(SIGTERM);
    // SIGTERM is 15, so the exit code is 143: the driver ends by its own exit, in the shell's
    // notation for a signal.
    EXPECT_EQ(c.wait(30s), 128 + SIGTERM);
    EXPECT_EQ(b.read("scr"), "\r\nECR: ");  // the family has no end of dialogue to send
    EXPECT_EQ(b.read("error.dat"), error_line("Przerwano pracę sterownika"_cpv));
    EXPECT_EQ(b.read("status.dat"), "");
}

TEST(Jobs, HelpIntoTheTrace) {
    Bench b;
    b.ini();
    EXPECT_EQ(b.run({"?"}), 0);
    const std::string& help = prokea_test::kHelpText;
    // Without a terminal the help goes to scr alone, and the run ends without waiting for a key.
    EXPECT_EQ(b.read("scr"), help);
    EXPECT_EQ(b.read("status.dat"), "");
    EXPECT_TRUE(b.reg->commands().empty());
}

// With a terminal the help is shown there too, in its encoding, and the
// key it waits for ends the run.
TEST(Jobs, HelpOnTheTerminal) {
    Bench b;
    b.ini();
    b.go();
    e2e::Child c(DRIVER_EXE, {b.dir.path(), {"?"}, true, {}});
    // Lets the help appear first, so that the key answers the wait and does not come before it.
    std::this_thread::sleep_for(500ms);
    c.send_keys("x");
    EXPECT_EQ(c.wait(30s), 0);
    EXPECT_EQ(b.read("scr"), prokea_test::kHelpText);
    for (const char* line : {" HELP - lista dostępnych operacji:", " prokea.exe U 1            ładowanie PLU",
                             " VECT= typ urządzenia                (np dla COM VECT=COM)"})
        EXPECT_NE(c.terminal_output().find(line), std::string::npos) << line;
    EXPECT_TRUE(b.reg->commands().empty());
}

TEST(Jobs, LoadWithoutDigitIsNotAvailable) {
    // U loads with the digit 1 only. With 0 or no digit the run does nothing and still exits 0,
    // unlike U with 2, which runs the link test.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"U", "0"}, {"U"}}) {
        Bench b;
        b.ini();
        b.dir.write("COM.DAT", article("1", "1.00", "A", "01"));
        EXPECT_EQ(b.run(args), 0);
        EXPECT_EQ(b.read("status.dat"), "");
        EXPECT_EQ(b.read("error.dat"), "");
        EXPECT_EQ(b.read("scr"), "");
        EXPECT_TRUE(b.reg->commands().empty());
    }
}

TEST(Settings, NoExchangeExitsThree) {
    // 40000 does not fit a signed 16-bit number and becomes 40000 - 65536 = -25536; like 0, it
    // does not count as a register number.
    const char* const variants[] = {
        "IRQ=4\r\nECR=1\r\n",                     // no FILE=
        "FILE=\r\nIRQ=4\r\nECR=1\r\n",            // a name that cannot be opened
        "FILE=COM.DAT\r\nIRQ=4\r\n",              // no ECR=
        "FILE=COM.DAT\r\nIRQ=4\r\nECR=0\r\n",
        "FILE=COM.DAT\r\nECR=1\r\n",              // no IRQ=
        "FILE=COM.DAT\r\nirq=4\r\nECR=1\r\n",     // lower case is no key
        "FILE=COM.DAT\r\nIRQ=4\r\nECR=40000\r\n", // 16 bits: negative
    };
    for (const char* v : variants) {
        SCOPED_TRACE(v);
        Bench b;
        // Each variant gets a working port, so the exit code can only come from the key under
        // test.
        b.dir.write("drv.ini", std::string(v) + b.port() + "*");
        EXPECT_EQ(b.run({"T"}), 3);
        for (const char* f : {"status.dat", "error.dat", "name.dat", "scr"}) {
            // The four files are created even though no exchange takes place, and they stay empty.
            EXPECT_TRUE(b.dir.exists(f)) << f;
            EXPECT_EQ(b.read(f), "") << f;
        }
        EXPECT_TRUE(b.reg->commands().empty());
    }
}

TEST(Settings, MissingDrvIniIsAnInitialisationFailure) {
    e2e::TempDir dir;
    // Exit code 2 stands for a failed start, 3 for settings that allow no exchange; here the
    // message still reaches error.dat.
    EXPECT_EQ(e2e::run(DRIVER_EXE, {dir.path(), {"T"}, false, {}}, 30s), 2);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd:Inicjacja sterownika"_cpv));
}

TEST(Settings, PrefixBeyondThePathLimitIsRefused) {
    e2e::TempDir dir;
    // 5000 characters exceed the 4096 that Linux allows for a path.
    const std::string prefix = dir.path() + "/" + std::string(5000, 'a') + "/";
    EXPECT_EQ(e2e::run(DRIVER_EXE, {dir.path(), {"C", "0", prefix}, false, {}}, 30s), 2);
    // The driver must not fall back to its working directory when the prefix is refused.
    EXPECT_FALSE(dir.exists("scr"));
    EXPECT_FALSE(dir.exists("error.dat"));
}

TEST(Settings, PortThatCannotBeOpened) {
    e2e::TempDir dir;
    dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nECR=1\r\nPORT=/nonexistent/ttyX\r\n*");
    // The settings are complete, so this is a failed job with exit code 1; nothing was exchanged
    // and scr stays empty.
    EXPECT_EQ(e2e::run(DRIVER_EXE, {dir.path(), {"C", "0"}, false, {}}, 30s), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd otwarcia portu szeregowego"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
    EXPECT_EQ(dir.read("scr"), "");
}

TEST(WriteFailure, ResultLineAndRecord) {
    const std::string msg = error_line("Błąd zapisu zbioru komunikacyjnego"_cpv);
    {
        SCOPED_TRACE("status.dat on a full device");
        Bench b;
        b.ini();
        // Opening /dev/full succeeds but every write to it fails, so the failure comes at the
        // result line, after a good exchange.
        ASSERT_EQ(::symlink("/dev/full", b.dir.file("status.dat").c_str()), 0);
        EXPECT_EQ(b.run({"T"}), 1);
        EXPECT_EQ(b.read("error.dat"), msg);
    }
    {
        SCOPED_TRACE("exchange file on a full device");
        Bench b;
        // Written by hand instead of with ini(), because FILE= has to name the full device.
        b.dir.write("drv.ini", "FILE=/dev/full\r\nIRQ=4\r\nECR=1\r\n" + b.port() + "*");
        sim::ProkeaMemory m;
        // Two items, so that a driver that went on after the first failed record would show it by
        // finishing the report and sending "*U".
        m.takings = {{"0000000000001", "      1.00", "      1.00"}, {"0000000000002", "      1.00", "      1.00"}};
        b.reg->set_memory(m);
        EXPECT_EQ(b.run({"C", "0"}), 1);
        EXPECT_EQ(b.read("error.dat"), msg);
        EXPECT_EQ(b.read("status.dat"), "");
        EXPECT_EQ(b.count("*X8"), 1);
        EXPECT_EQ(b.count("*U"), 0);  // the job stopped at the first record
    }
}

TEST(Jobs, DirectoryPrefix) {
    Bench b;
    e2e::TempDir cwd;
    b.ini();
    b.go();
    // The driver runs in cwd, while drv.ini lies in the bench's directory: it can find its
    // settings, and place its files, through the third argument only.
    EXPECT_EQ(e2e::run(DRIVER_EXE, {cwd.path(), {"c", "1", b.dir.path() + "/"}, false, {}}, 60s), 0);
    EXPECT_EQ(b.read("status.dat"), kOk);
    EXPECT_TRUE(b.dir.exists("scr"));
    EXPECT_TRUE(b.dir.exists("COM.DAT"));
    EXPECT_FALSE(cwd.exists("status.dat"));
    EXPECT_FALSE(cwd.exists("scr"));
}

TEST(Keys, EscInTheGreetingLoop) {
    Bench b;
    b.ini();
    b.dir.write("COM.DAT", article("1", "1.00", "A", "01"));
    b.reg->set_greeting({"B  ...L   1/3", "B  ...L   2/3", "B. ...L   3/3"});
    // Atomic because the register's callback and the test body both use it. It stays null until
    // the child exists.
    std::atomic<e2e::Child*> child{nullptr};
    b.reg->on_command([&](const std::string& cmd) {
        if (cmd != " ") return;
        // exchange() hands the pointer out once, so Esc is sent a single time; while the pointer
        // is still null, the callback does nothing.
        if (e2e::Child* c = child.exchange(nullptr)) {
            c->send_keys("\x1b");
            std::this_thread::sleep_for(500ms);  // the key is waiting before page 2 is answered
        }
    });
    b.go();
    e2e::Child c(DRIVER_EXE, {b.dir.path(), {"U", "1"}, true, {}});
    child = &c;
    // The load stopped with its record unsent: no success.
    EXPECT_EQ(c.wait(60s), 1);
    // No opening command follows the greeting pages, so the key stopped the load before the
    // article was sent.
    EXPECT_EQ(b.reg->commands(), (std::vector<std::string>{"*I", " ", " "}));
    EXPECT_EQ(b.read("error.dat"), error_line("Nie wszystkie rekordy wysłano do kasy"_cpv));
    EXPECT_EQ(b.read("status.dat"), "");
}

TEST(Keys, EscBetweenPasses) {
    Bench b;
    b.ini();
    b.dir.write("COM.DAT", article("1", "1.00", "A", "01"));
    b.reg->set_speak_after_refusal(true);
    ProkeaFault f;
    f.kind = Kind::answer;
    f.command = "*SZZl11Q";
    // The refusal never ends, so it is the key and not a willing register that keeps the second
    // pass away.
    f.window = {1, 0};
    f.text = "P  .4     ";
    b.reg->set_fault(f);
    std::atomic<e2e::Child*> child{nullptr};
    b.reg->on_command([&](const std::string& cmd) {
        if (cmd != "*SZZl11Q") return;
        if (e2e::Child* c = child.exchange(nullptr)) {
            c->send_keys("\x1b");
            std::this_thread::sleep_for(500ms);  // the key is waiting when the pass ends
        }
    });
    b.go();
    e2e::Child c(DRIVER_EXE, {b.dir.path(), {"U", "1"}, true, {}});
    child = &c;
    EXPECT_EQ(c.wait(60s), 1);
    // Without the key a second pass would begin with another "*I", as it does in
    // RefusalThenSecondPass.
    EXPECT_EQ(b.count("*I"), 1);
    EXPECT_EQ(b.read("error.dat"), error_line("Nie wykonano raportu fiskalnego i odczytu kasy"_cpv));
}

TEST(EmbeddedRegister, LoadAndReadsSeeTheSameMemory) {
    e2e::TempDir dir;
    // PORT=sim makes the driver use its built-in register, so no pty is needed. That register
    // keeps its memory in prokea-sim.dat, which carries it from one run to the next.
    dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\nPORT=sim\r\n*");
    sim::ProkeaMemory seed;
    seed.takings = {{"0000000000009", "      9.00", "      1.00"}};
    // The memory file has to exist before the first run, or the later read would find no takings.
    ASSERT_TRUE(seed.save(dir.file("prokea-sim.dat")));
    auto run = [&](std::vector<std::string> args) {
        return e2e::run(DRIVER_EXE, {dir.path(), std::move(args), false, {}}, 60s);
    };
    // The same file is the input of the load and the output of the read, so the record below
    // replaces this article.
    dir.write("COM.DAT", article("0000000000001", "0000002.00", "Kawa", "01"));
    ASSERT_EQ(run({"U", "1"}), 0);
    EXPECT_EQ(dir.read("status.dat"), "0000000000001\r\n");
    sim::ProkeaMemory after;
    ASSERT_TRUE(after.load(dir.file("prokea-sim.dat")));
    EXPECT_EQ(after.articles.size(), 1u);
    ASSERT_EQ(run({"C", "0"}), 0);
    const std::string record = "0000000000009.0000009.00.0000001.00.F\r\n";
    EXPECT_EQ(dir.read("COM.DAT"), record);
    // Empties the takings, so the read after it has nothing to write.
    ASSERT_EQ(run({"C", "2"}), 0);
    ASSERT_EQ(run({"C", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), record);  // a read of nothing leaves the file as it was
    EXPECT_EQ(dir.read("status.dat"), kOk);
    ASSERT_TRUE(after.load(dir.file("prokea-sim.dat")));
    EXPECT_TRUE(after.takings.empty());
    // Zeroing removes the takings only; the loaded article is still there.
    EXPECT_EQ(after.articles.size(), 1u);
}

}  // namespace
