// sulvan under faults of the process and the disk, against the simulated
// register: each row ends in bounded time with the error line and exit
// status that fit, every record the register acknowledged in status.dat and
// none it did not, and only whole records in the exchange file.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "sulvan_register.h"

namespace {

using namespace std::chrono_literals;
using namespace sulvan_test;
using Kind = sim::SulvanFault::Kind;

const std::string kStale = "STALE RECORD OF AN EARLIER RUN\r\n";

std::string number(int i) {
    char code[14];
    std::snprintf(code, sizeof code, "59000000%05d", i);
    return code;
}

std::string load_file(int count) {
    std::string r;
    for (int i = 1; i <= count; ++i) r += article(number(i), "00000100", "Art", 'F', "00");
    return r;
}

struct Row {
    const char* name;
    bool load;          // U 1 of six articles, else U 0 of thirty
    int silent_from;    // register silent from this message on (0: never)
    int signal;         // sent once the register has seen silent_from messages
    int fsize_blocks;   // RLIMIT_FSIZE in 512-byte blocks (0: none)
    int status;         // exit status
    std::string error;  // a line error.dat must hold
    std::string acked;  // status.dat as it must be
};

class SulvanFaults : public ::testing::TestWithParam<Row> {};

TEST_P(SulvanFaults, NothingLostAndTheFailureNamed) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::SulvanRegister reg(std::move(pty.line));
    sim::SulvanMemory memory;
    if (!row.load)
        for (int i = 1; i <= 30; ++i) {
            sim::SulvanArticle a;
            a.name = "417274202020202020202020";
            a.price = "00000100";
            a.vat = "00";
            memory.articles[number(i)] = a;
        }
    reg.set_memory(memory);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=5\r\n"
                         "REPEAT=9\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    std::string stale;
    for (int i = 0; i < 400; ++i) stale += kStale;
    dir.write("COM.DAT", row.load ? load_file(6) : stale);
    if (row.silent_from > 0) {
        sim::SulvanFault f;
        f.kind = Kind::silence;
        f.window = {row.silent_from, 0};
        reg.set_fault(f);
    }

    e2e::Options o;
    o.dir = dir.path();
    std::string exe = DRIVER_EXE;
    o.args = {"U", row.load ? "1" : "0"};
    if (row.fsize_blocks > 0) {
        o.args = {"-c", "ulimit -f " + std::to_string(row.fsize_blocks) + " && exec " + exe + " U 0"};
        exe = "/bin/sh";
    }
    e2e::Child child(exe, o);
    if (row.signal) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (reg.messages() < row.silent_from && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        child.signal(row.signal);
    }
    ASSERT_EQ(child.wait(30s), row.status);

    const std::string errors = dir.read("error.dat");
    EXPECT_NE(errors.find(e2e::error_line(cp852::from_utf8(row.error))), std::string::npos) << errors;
    EXPECT_EQ(dir.read("status.dat"), row.acked);
    const std::string com = dir.read("COM.DAT");
    if (row.load) {
        EXPECT_EQ(com, load_file(6));
    } else {
        EXPECT_EQ(com.find("STALE"), std::string::npos) << "records of an earlier run left behind";
        ASSERT_GT(com.size(), 0u);
        const std::size_t record = com.find("\r\n") + 2;
        EXPECT_EQ(com.size() % record, 0u) << "a partial record at the end";
    }
}

std::string acked(int count) {
    std::string r;
    for (int i = 1; i <= count; ++i) r += number(i) + "\r\n";
    return r;
}

// Messages: ENQ 1, opening 2, then a load's data frames (3 on) or the ACKs
// of a read's frames.
INSTANTIATE_TEST_SUITE_P(
    Rows, SulvanFaults,
    ::testing::Values(
        Row{"SigtermMidLoad", true, 5, SIGTERM, 0, 128 + SIGTERM, "Przerwano pracę sterownika", acked(2)},
        Row{"SigintMidLoad", true, 5, SIGINT, 0, 128 + SIGINT, "Przerwano pracę sterownika", acked(2)},
        Row{"SighupMidLoad", true, 5, SIGHUP, 0, 128 + SIGHUP, "Przerwano pracę sterownika", acked(2)},
        Row{"SigtermMidRead", false, 12, SIGTERM, 0, 128 + SIGTERM, "Przerwano pracę sterownika", ""},
        Row{"SigintMidRead", false, 12, SIGINT, 0, 128 + SIGINT, "Przerwano pracę sterownika", ""},
        Row{"FileSizeLimitMidRead", false, 0, 0, 2, 1, "Błąd zapisu zbioru komunikacyjnego", ""}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// --help, -h and --version answer on standard output and touch nothing.
TEST(SulvanInfo, AnsweredWithoutTouchingFilesOrLine) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    for (const Case& c : {Case{"--help", "usage: sulvan"}, Case{"-h", "manual: man sulvan"},
                          Case{"--version", "sulvan " KASY_VERSION " (register protocol v.5.04 O)"}}) {
        SCOPED_TRACE(c.arg);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nADDR=3F8\r\nPORT=" + pty.slave_path +
                                 "\r\n*\r\n");
        for (const char* f : {"status.dat", "error.dat", "name.dat", "scr", "COM.DAT"})
            dir.write(f, std::string("earlier ") + f);
        e2e::Options o;
        o.dir = dir.path();
        o.args = {c.arg, "1"};
        o.terminal = true;
        e2e::Child child(DRIVER_EXE, o);
        ASSERT_EQ(child.wait(10s), 0);
        EXPECT_NE(child.terminal_output().find(c.shown), std::string::npos) << child.terminal_output();
        for (const char* f : {"status.dat", "error.dat", "name.dat", "scr", "COM.DAT"})
            EXPECT_EQ(dir.read(f), std::string("earlier ") + f);
        EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
    }
}

}  // namespace

namespace {

// A register that answers "wait" for ever, a wait answer every 100 ms: the
// driver gives up after a minute of them, as with a register that does not
// answer, instead of listening for ever.
TEST(SulvanWaitAnswers, ForEverEndAfterAMinute) {
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    sim::SulvanRegister reg(std::move(pty.line));
    sim::SulvanFault f;
    f.kind = Kind::wait;
    f.window = {2, 1};  // the opening
    f.waits = 100000;
    f.pace = 100ms;
    reg.set_fault(f);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nADDR=3F8\r\nREPEAT=0\r\nPORT=" +
                             pty.slave_path + "\r\n*\r\n");
    dir.write("COM.DAT", load_file(2));
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e2e::run(DRIVER_EXE, o, 110s), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 59s);
    EXPECT_EQ(dir.read("error.dat"), e2e::error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

}  // namespace
