// trevok under faults of the line, the process and the disk, against the
// simulated register: each row ends in bounded time with the error line
// and exit status that fit, every record the register acknowledged in
// status.dat and none it did not, and only whole records in the exchange
// file.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "trevok_register.h"

namespace {

using namespace std::chrono_literals;
using Reg = sim::TrevokRegister;
using namespace trevok_test;

constexpr std::size_t kReadRecord = 68 + 2;  // an article as a read writes it, CR LF
const std::string kStale = "STALE RECORD OF AN EARLIER RUN\r\n";

std::string plu_memory_record(int number) {
    char code[7];
    std::snprintf(code, sizeof code, "%06d", number);
    std::string name = "4172";  // "Ar"
    while (name.size() < 32) name += "20";
    return std::string(code) + "A1" + "00000103000000" + "00000100" + name;
}

std::vector<std::string> plu_records(int count) {
    std::vector<std::string> r;
    for (int i = 1; i <= count; ++i) {
        char code[14];
        std::snprintf(code, sizeof code, "0000000%06d", i);
        r.push_back(article(code, "Art", "00000100", "A1"));
    }
    return r;
}

struct Row {
    const char* name;
    bool load;          // U 1 of six PLU records, else U 0 of thirty
    int silent_from;    // register silent from this message on (0: never)
    int signal;         // sent once the register has seen silent_from messages
    int fsize_blocks;   // RLIMIT_FSIZE in 512-byte blocks (0: none)
    int status;         // exit status
    std::string error;  // a line error.dat must hold
    std::string acked;  // status.dat as it must be
};

class TrevokFaults : public ::testing::TestWithParam<Row> {};

TEST_P(TrevokFaults, NothingLostAndTheFailureNamed) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    Reg::Options options;
    options.number = 1;
    Reg reg(std::move(pty.line), options);
    sim::TrevokMemory memory;
    if (!row.load)
        for (int i = 1; i <= 30; ++i) memory.plu[plu_memory_record(i).substr(0, 6)] = plu_memory_record(i);
    reg.set_memory(memory);
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\n"
                         "ARTICLE=0000000000000\r\nREPEAT=9\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    std::string stale;
    for (int i = 0; i < 400; ++i) stale += kStale;
    dir.write("COM.DAT", row.load ? crlf_lines(plu_records(6)) : stale);
    if (row.silent_from > 0) reg.set_fault({Reg::FaultKind::silence, {row.silent_from, 0}, -1});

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
        while (reg.received().size() < static_cast<std::size_t>(row.silent_from) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        child.signal(row.signal);
    }
    ASSERT_EQ(child.wait(30s), row.status);

    const std::string errors = dir.read("error.dat");
    EXPECT_NE(errors.find(error_line(cp852::from_utf8(row.error))), std::string::npos) << errors;
    EXPECT_EQ(dir.read("status.dat"), row.acked);
    const std::string com = dir.read("COM.DAT");
    if (row.load) {
        EXPECT_EQ(com, crlf_lines(plu_records(6)));
    } else {
        EXPECT_EQ(com.find("STALE"), std::string::npos) << "records of an earlier run left behind";
        EXPECT_GT(com.size(), 0u);
        EXPECT_EQ(com.size() % kReadRecord, 0u) << "a partial record at the end";
    }
    if (row.signal) {
        const auto got = reg.received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), kEOT) << "the dialogue was not ended";
    }
}

std::string acked(int count) {
    std::vector<std::string> codes;
    for (const std::string& r : plu_records(count)) codes.push_back(r.substr(0, 13));
    return crlf_lines(codes);
}

// Load messages: selection 1, opening 2, header 3, record n at 3 + n; a
// read sends its own frames, each answered by one ACK from message 3 on.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrevokFaults,
    ::testing::Values(
        Row{"SigtermMidLoad", true, 6, SIGTERM, 0, 128 + SIGTERM, "Przerwano pracę sterownika", acked(2)},
        Row{"SigintMidLoad", true, 6, SIGINT, 0, 128 + SIGINT, "Przerwano pracę sterownika", acked(2)},
        Row{"SighupMidLoad", true, 6, SIGHUP, 0, 128 + SIGHUP, "Przerwano pracę sterownika", acked(2)},
        Row{"SigtermMidRead", false, 12, SIGTERM, 0, 128 + SIGTERM, "Przerwano pracę sterownika", ""},
        Row{"SighupMidRead", false, 12, SIGHUP, 0, 128 + SIGHUP, "Przerwano pracę sterownika", ""},
        Row{"FileSizeLimitMidRead", false, 0, 0, 2, 1, "Błąd zapisu zbioru komunikacyjnego", ""}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// --help, -h and --version answer on standard output and touch nothing: the
// files of an earlier run stay as they were and the line carries no byte.
TEST(TrevokInfo, AnsweredWithoutTouchingFilesOrLine) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    for (const Case& c : {Case{"--help", "usage: trevok"}, Case{"-h", "manual: man trevok"},
                          Case{"--version", "trevok " KASY_VERSION " (register protocol v.5.07 S)"}}) {
        SCOPED_TRACE(c.arg);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\nPORT=" +
                                 pty.slave_path + "\r\n*\r\n");
        for (const char* f : {"status.dat", "error.dat", "scr", "COM.DAT"}) dir.write(f, std::string("earlier ") + f);
        e2e::Options o;
        o.dir = dir.path();
        o.args = {c.arg, "1"};
        o.terminal = true;
        e2e::Child child(DRIVER_EXE, o);
        ASSERT_EQ(child.wait(10s), 0);
        EXPECT_NE(child.terminal_output().find(c.shown), std::string::npos) << child.terminal_output();
        for (const char* f : {"status.dat", "error.dat", "scr", "COM.DAT"})
            EXPECT_EQ(dir.read(f), std::string("earlier ") + f);
        EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
    }
}

}  // namespace

namespace {

// Keys typed while the first pass runs are the driver's: with a terminal
// the keyboard is in no-echo mode from the start of the run, so nothing
// typed shows on the progress line.
TEST(TrevokKeyboard, KeysTypedDuringThePassDoNotAppear) {
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    Reg::Options options;
    options.number = 1;
    Reg reg(std::move(pty.line), options);
    reg.set_fault({Reg::FaultKind::silence, {1, 0}, -1});
    reg.start();
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\nPORT=" +
                             pty.slave_path + "\r\n*\r\n");
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"T"};
    o.terminal = true;
    e2e::Child child(DRIVER_EXE, o);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (reg.received().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    child.send_keys("qwzx");
    EXPECT_EQ(child.wait(60s), 1);
    EXPECT_EQ(child.terminal_output().find("qwzx"), std::string::npos) << child.terminal_output();
}

}  // namespace
