// The fault matrix of zentar: one row per fault of the line, the disk, the
// process, the exchange file or drv.ini, each run end to end against the
// simulated Entry-01 register (or a raw peer where the register cannot make
// the fault). Every row checks the bound on the run's time, the error lines,
// the exit status, that status.dat holds the codes the register took and no
// other, that the exchange file holds whole records only, and that the line's
// and the terminal's settings are back as they were found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;
using sim::ZentarFault;
using sim::ZentarStage;
using Kind = ZentarFault::Kind;
using e2e::error_line;

const std::string kNoAnswer = error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cp);
const std::string kBadAnswer = error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp);
const std::string kSendFailed = error_line("Błąd transmisji do kasy"_cp);
const std::string kWriteFailed = error_line("Błąd zapisu zbioru komunikacyjnego"_cp);
const std::string kInterrupted = error_line("Przerwano pracę sterownika"_cp);
const std::string kPortFailed = error_line("Błąd otwarcia portu szeregowego"_cp);
const std::string kOk = "<OPERACJA OK>\r\n";

std::string host(const std::string& code, const std::string& name) {
    return zentar_test::article(code, "0000001234", name, '.', "07") + "\r\n";
}
const std::string kA = host("5900000000017", "KAWA");
const std::string kB = host("5900000000024", "MLEKO");
const std::string kC = host("5900000000031", "SER");
const std::string kLoad = kA + kB + kC;
const std::string kStale = std::string(300, 'S') + "\r\n";

// Packed BCD of an even number of digits.
template <std::size_t N>
std::array<std::uint8_t, N> bcd(const std::string& digits) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    return out;
}
sim::ZentarArticle stored(const std::string& code, const std::string& name) {
    sim::ZentarArticle a;
    a.code = bcd<7>("0" + code);
    const std::string padded = name + std::string(14 - name.size(), ' ');
    std::copy(padded.begin(), padded.end(), a.name.begin());
    a.vat = 0x07;
    a.price = bcd<4>("00001234");
    return a;
}
// What a read of the register's three articles writes.
std::string read_back(const std::string& code, const std::string& name) {
    return zentar_test::read_back(code, "00001234", name, "07");
}
const std::string kReadA = read_back("5900000000017", "KAWA");
const std::string kReadB = read_back("5900000000024", "MLEKO");
const std::string kReadC = read_back("5900000000031", "SER");

// Where a file of the run lands on a device that is always full.
enum class Full { none, status, exchange, error };

// A peer other than the register: it owns the master end for the run.
using RawPeer = std::function<void(pc::Line&, std::atomic<bool>& stop)>;

struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string keys = "";                  // drv.ini lines before PORT= ("" : the usual ones)
    std::optional<std::string> ini{};       // the whole drv.ini, PORT= appended
    std::optional<std::string> exchange{};  // COM.DAT before the run (none: not there)
    ZentarFault fault{};
    RawPeer peer{};
    int signal = 0;
    Full full = Full::none;
    long file_limit = 0;  // RLIMIT_FSIZE of the run, bytes
    bool port_locked = false;
    int status = 0;
    std::string errors = "";
    std::optional<std::string> status_dat = "";  // nullopt: only the codes checked
    std::optional<std::string> exchange_after{};
    std::chrono::seconds bound = 30s;
};

const std::string kKeys = "FILE=COM.DAT\r\nECR=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\n";
std::string keys(int repeat) { return kKeys + "REPEAT=" + std::to_string(repeat) + "\r\n"; }

// Answers every byte of the driver with one byte that means nothing.
RawPeer garbage_answers() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        while (!stop) {
            if (!line.wait_readable(10ms)) continue;
            while (line.read()) line.write('x');
        }
    };
}
// Sends bytes that start no frame, as fast as the line takes them.
RawPeer noise_flood() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        while (!stop) {
            while (line.read()) {
            }
            for (int i = 0; i < 64 && !stop; ++i)
                if (!line.write(0x7F)) std::this_thread::sleep_for(1ms);
        }
    };
}
// A register whose read never ends: ENQ and the opening taken, the line
// handed back, then a frame of the wrong letter for every ACK.
RawPeer endless_read() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        const std::string frame = sim::zentar_frame('Z', std::string(26, '\x01'), 0x17);
        int acks = 0;
        bool primed = false;
        while (!stop) {
            if (!line.wait_readable(10ms)) continue;
            while (auto b = line.read()) {
                const std::uint8_t v = b->value;
                std::string answer;
                if (v == 0x05) answer = "\x06";
                else if (v == 0x03 && acks++ == 0) answer = "\x06";  // the opening's ETX
                else if (v == 0x04) answer = "\x05";
                else if (v == 0x06) answer = frame;
                // Frames run ahead of the ACKs (twenty in flight, inside the
                // driver's receive ring), so the read goes at line speed.
                if (v == 0x06 && !primed) {
                    primed = true;
                    for (int i = 0; i < 20; ++i) answer += frame;
                }
                for (char c : answer) line.write(static_cast<std::uint8_t>(c));
            }
        }
    };
}
// A register that answers everything with "wait", a tenth of a second
// later: with the highest REPEAT= only the wait answers' total time ends it.
RawPeer only_waits() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        while (!stop) {
            if (!line.wait_readable(10ms)) continue;
            while (line.read()) {
            }
            std::this_thread::sleep_for(100ms);
            line.write(';');
        }
    };
}

std::vector<Row> rows() {
    std::vector<Row> r;
    const ZentarFault silent{Kind::silence, ZentarStage::any, {1, 0}};
    // The register's line.
    r.push_back({.name = "SilentFromTheStart", .args = {"T"}, .keys = keys(1), .fault = silent, .status = 1,
                 .errors = kNoAnswer});
    r.push_back({.name = "SilentMidLoad", .args = {"U", "1"}, .keys = keys(0), .exchange = kLoad,
                 .fault = {Kind::silence, ZentarStage::frame, {2, 0}}, .status = 1, .errors = kNoAnswer + kNoAnswer,
                 .status_dat = "5900000000017\r\n", .exchange_after = kLoad});
    r.push_back({.name = "SilentMidRead", .args = {"U", "0"}, .keys = keys(0), .exchange = kStale,
                 .fault = {Kind::silence_after, ZentarStage::frame, {2, 0}}, .status = 1, .errors = kBadAnswer,
                 .exchange_after = kReadA + kReadB});
    r.push_back({.name = "NakToEverything", .args = {"U", "1"}, .keys = keys(2), .exchange = kLoad,
                 .fault = {Kind::nak, ZentarStage::any, {1, 0}}, .status = 1, .errors = kNoAnswer,
                 .exchange_after = kLoad});
    r.push_back({.name = "GarbageAnswers", .args = {"U", "1"}, .keys = keys(2), .exchange = kLoad,
                 .peer = garbage_answers(), .status = 1, .errors = kNoAnswer, .exchange_after = kLoad});
    r.push_back({.name = "FloodOfUnsolicitedBytes", .args = {"C", "0"}, .keys = keys(2), .exchange = kStale,
                 .peer = noise_flood(), .status = 1, .errors = kNoAnswer, .exchange_after = kStale});
    r.push_back({.name = "ReadThatNeverEnds", .args = {"U", "0"}, .keys = keys(0), .exchange = kStale,
                 .peer = endless_read(), .status = 1, .errors = kBadAnswer, .exchange_after = kStale,
                 .bound = 100s});
    r.push_back({.name = "WaitAnswersWithoutEnd", .args = {"T"}, .keys = keys(32767), .peer = only_waits(),
                 .status = 1, .errors = kNoAnswer, .bound = 100s});
    r.push_back({.name = "BadChecksumFromTheRegister", .args = {"U", "0"}, .keys = keys(0), .exchange = kStale,
                 .fault = {Kind::bad_lrc, ZentarStage::frame, {2, 1}}, .status = 1, .errors = kBadAnswer,
                 .exchange_after = kReadA + kReadC});
    r.push_back({.name = "BadChecksumToTheRegister", .args = {"U", "1"}, .keys = keys(1), .exchange = kLoad,
                 .fault = {Kind::nak, ZentarStage::frame, {2, 1}}, .status = 0,
                 .status_dat = "5900000000017\r\n5900000000024\r\n5900000000031\r\n", .exchange_after = kLoad});
    // A register that lets go of the line answers no more: the pass and the
    // next one find no answer.
    r.push_back({.name = "FarEndClosedMidLoad", .args = {"U", "1"}, .keys = keys(0), .exchange = kLoad,
                 .fault = {Kind::drop, ZentarStage::frame, {2, 1}}, .status = 1, .errors = kNoAnswer + kNoAnswer,
                 .status_dat = "5900000000017\r\n", .exchange_after = kLoad});
    r.push_back({.name = "FarEndClosedMidRead", .args = {"U", "0"}, .keys = keys(1), .exchange = kStale,
                 .fault = {Kind::drop, ZentarStage::frame, {3, 1}}, .status = 1, .errors = kBadAnswer,
                 .exchange_after = kReadA + kReadB});
    // The process: a signal while the register keeps the driver waiting.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string s = sig == SIGTERM ? "Sigterm" : sig == SIGINT ? "Sigint" : "Sighup";
        r.push_back({.name = s + "MidLoad", .args = {"U", "1"}, .keys = keys(10), .exchange = kLoad,
                     .fault = {Kind::silence, ZentarStage::frame, {2, 0}}, .signal = sig, .status = 128 + sig,
                     .errors = kInterrupted, .status_dat = "5900000000017\r\n", .exchange_after = kLoad});
        r.push_back({.name = s + "MidRead", .args = {"U", "0"}, .keys = keys(10), .exchange = kStale,
                     .fault = {Kind::silence_after, ZentarStage::frame, {2, 0}}, .signal = sig,
                     .status = 128 + sig, .errors = kInterrupted, .exchange_after = kReadA + kReadB});
    }
    // The disk.
    r.push_back({.name = "StatusDatOnAFullDisk", .args = {"U", "1"}, .keys = keys(1), .exchange = kLoad,
                 .full = Full::status, .status = 1, .errors = kWriteFailed, .exchange_after = kLoad});
    r.push_back({.name = "ExchangeFileOnAFullDisk", .args = {"U", "0"}, .full = Full::exchange, .status = 1,
                 .errors = kWriteFailed});
    r.push_back({.name = "ErrorDatOnAFullDisk", .args = {"T"}, .keys = keys(0), .fault = silent,
                 .full = Full::error, .status = 1});
    r.push_back({.name = "FileSizeLimit", .args = {"U", "0"}, .keys = keys(1), .exchange = "", .file_limit = 150,
                 .status = 1, .errors = kWriteFailed, .exchange_after = kReadA + kReadB});
    r.push_back({.name = "PortInUse", .args = {"U", "1"}, .exchange = kLoad, .port_locked = true, .status = 1,
                 .errors = kPortFailed, .exchange_after = kLoad});
    // The exchange file of a load.
    const std::string a = kA.substr(0, kA.size() - 2);
    r.push_back({.name = "ExchangeFileEmpty", .args = {"U", "1"}, .exchange = "", .exchange_after = ""});
    r.push_back({.name = "ExchangeFileShort", .args = {"U", "1"}, .exchange = kA.substr(0, 20) + "\r\n",
                 .status_dat = "5900000000017\r\n", .exchange_after = kA.substr(0, 20) + "\r\n"});
    r.push_back({.name = "ExchangeFileWithoutFinalCrLf", .args = {"U", "1"}, .exchange = kB + a,
                 .status_dat = "5900000000024\r\n5900000000017\r\n", .exchange_after = kB + a});
    const std::string odd = std::string("59000\0\xFF", 7) + kA.substr(7);
    r.push_back({.name = "ExchangeFileWithZeroAndFfBytes", .args = {"U", "1"}, .exchange = odd + kB,
                 .status_dat = std::string("59000 \xFF", 7) + "000017\r\n5900000000024\r\n",
                 .exchange_after = odd + kB});
    r.push_back({.name = "ExchangeFileEndedBy1A", .args = {"U", "1"}, .exchange = kA + "\x1a" + kB,
                 .status_dat = "5900000000017\r\n", .exchange_after = kA + "\x1a" + kB});
    const std::string huge = "5900000000024" + std::string(1 << 20, 'M') + "\r\n";
    // Read in records of 70 bytes, the line is many records; each that the
    // register took is in status.dat.
    r.push_back({.name = "ExchangeFileWithOneMegabyteLine", .args = {"U", "1"}, .keys = keys(1),
                 .exchange = kA + huge, .status = 0, .status_dat = std::nullopt, .bound = 100s});
    // drv.ini.
    const std::vector<std::string> no_line = {"T"};
    r.push_back({.name = "IniEmpty", .args = no_line, .ini = "", .status = 3});
    r.push_back({.name = "IniBinary", .args = no_line, .ini = std::string("\x01\x00\xff\xfe\x1a\x00" "ECR", 9),
                 .status = 3});
    r.push_back({.name = "IniOfOneMegabyte", .args = no_line, .ini = kKeys + std::string(1 << 20, '#') + "\r\n",
                 .status = 0, .status_dat = kOk});
    r.push_back({.name = "IniKeysWithoutEquals", .args = no_line,
                 .ini = "FILE COM.DAT\r\nECR 01\r\nIRQ 04\r\nADDR 3F8\r\n", .status = 3});
    r.push_back({.name = "IniFortyDigitNumbers", .args = no_line,
                 .ini = "FILE=COM.DAT\r\nECR=" + std::string(40, '9') + "\r\nIRQ=" + std::string(39, '0') +
                        "4\r\nADDR=3F8\r\nREPEAT=" + std::string(40, '7') + "\r\n",
                 .status = 3});
    r.push_back({.name = "IniEveryKeyTwice", .args = no_line,
                 .ini = "FILE=NONE/X.DAT\r\nECR=0\r\nIRQ=99\r\nADDR=20\r\nVECT=XYZ\r\nDELAY=9999\r\nREPEAT=99\r\n" +
                        kKeys + "REPEAT=1\r\n",
                 .status = 0, .status_dat = kOk});
    r.push_back({.name = "IniIrq99", .args = no_line, .ini = "FILE=COM.DAT\r\nECR=01\r\nIRQ=99\r\nADDR=3F8\r\n",
                 .status = 3});
    return r;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, RunEndsInBoundWithWhatTheRegisterTook) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    const int slave = pty.slave_fd;
    const termios before = e2e::line_settings(slave);

    std::string ini = row.ini ? *row.ini : (row.keys.empty() ? keys(1) : row.keys);
    if (row.full == Full::exchange) ini.replace(ini.find("FILE=COM.DAT"), 12, "FILE=/dev/full");
    dir.write("drv.ini", ini + "PORT=" + pty.slave_path + "\r\n*\r\n");
    if (row.exchange) dir.write("COM.DAT", *row.exchange);
    if (row.full == Full::status) {
        ASSERT_EQ(::symlink("/dev/full", dir.file("status.dat").c_str()), 0);
    }
    if (row.full == Full::error) {
        ASSERT_EQ(::symlink("/dev/full", dir.file("error.dat").c_str()), 0);
    }
    int lock_fd = -1;
    if (row.port_locked) {
        lock_fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }

    std::unique_ptr<sim::ZentarRegister> reg;
    std::atomic<bool> stop{false};
    std::thread raw;
    if (row.peer) {
        raw = std::thread([&] { row.peer(*pty.line, stop); });
    } else {
        reg = std::make_unique<sim::ZentarRegister>(std::move(pty.line));
        sim::ZentarMemory m;
        m.articles = {stored("5900000000017", "KAWA"), stored("5900000000024", "MLEKO"),
                      stored("5900000000031", "SER")};
        m.takings = {};
        reg->set_memory(m);
        reg->set_fault(row.fault);
        reg->start();
    }

    std::string exe = DRIVER_EXE;
    std::vector<std::string> args = row.args;
    if (row.file_limit > 0) {
        args.insert(args.begin(), {"--fsize=" + std::to_string(row.file_limit), exe});
        exe = "/usr/bin/prlimit";
    }
    const auto start = std::chrono::steady_clock::now();
    // On a terminal the shell keeps open, as a user's run is.
    e2e::Child child(exe, {.dir = dir.path(), .args = args, .terminal = true, .hold_terminal = true});
    if (row.signal) {
        std::this_thread::sleep_for(1500ms);  // the register has fallen silent
        child.signal(row.signal);
    }
    const int status = child.wait(row.bound);
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    if (raw.joinable()) raw.join();
    if (reg) reg->stop();
    if (lock_fd >= 0) ::close(lock_fd);

    EXPECT_EQ(status, row.status);
    EXPECT_LT(took, row.bound);
    const termios term_after = child.terminal_modes();
    const termios& term_before = child.terminal_modes_before();
    EXPECT_EQ(term_after.c_lflag, term_before.c_lflag) << "the terminal's modes were not given back";
    EXPECT_EQ(term_after.c_iflag, term_before.c_iflag) << "the terminal's modes were not given back";
    EXPECT_EQ(term_after.c_oflag, term_before.c_oflag) << "the terminal's modes were not given back";
    if (row.full != Full::error) {
        EXPECT_EQ(dir.read("error.dat"), row.errors);
    }
    if (row.full != Full::status && row.status_dat) {
        EXPECT_EQ(dir.read("status.dat"), *row.status_dat);
    }
    if (row.exchange_after) {
        EXPECT_EQ(e2e::hex(dir.read("COM.DAT")), e2e::hex(*row.exchange_after));
    }
    if (reg && row.full != Full::status && row.args.size() >= 2 && row.args[0] == "U" && row.args[1] == "1") {
        // Every code in status.dat is an article the register holds.
        const sim::ZentarMemory m = reg->memory();
        for (const std::string& code : e2e::split_lines(dir.read("status.dat"))) {
            bool held = false;
            for (const auto& a : m.articles)
                if (a && code.size() == 13 && a->code == bcd<7>("0" + code)) held = true;
            EXPECT_TRUE(held) << code;
        }
    }
    EXPECT_TRUE(e2e::same_line_settings(e2e::line_settings(slave), before)) << "the line's settings were not restored";
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// --help, -h and --version answer on standard output and touch nothing: an
// earlier run's files stay byte for byte, no byte reaches the line.
TEST(ZentarInfo, AnsweredWithoutTouchingFilesOrLine) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    for (const Case& c : {Case{"--help", "usage: zentar [JOB [DIGIT [PREFIX]]]"}, Case{"-h", "manual: man zentar"},
                          Case{"--version", "zentar " KASY_VERSION " (register protocol v.5.00 A)"}}) {
        SCOPED_TRACE(c.arg);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        dir.write("drv.ini", kKeys + "PORT=" + pty.slave_path + "\r\n*\r\n");
        const std::vector<std::string> files = {"status.dat", "error.dat", "name.dat", "scr", "COM.DAT", "drv.ini"};
        std::vector<std::string> earlier;
        for (const std::string& f : files) {
            if (f != "drv.ini") dir.write(f, "earlier " + f + "\r\n");
            earlier.push_back(dir.read(f));
        }
        e2e::Child child(DRIVER_EXE, {dir.path(), {c.arg, "1"}, true, {}});
        ASSERT_EQ(child.wait(10s), 0);
        EXPECT_NE(child.terminal_output().find(c.shown), std::string::npos) << child.terminal_output();
        for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(dir.read(files[i]), earlier[i]) << files[i];
        EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
    }
}

// A start that fails: exit 2, a sentence naming the file, no line touched.
TEST(ZentarStart, FailuresNameTheFile) {
    struct Case {
        const char* what;
        std::function<void(const e2e::TempDir&)> make;
        bool long_prefix;
        std::string named;  // after the program's name
    };
    const std::vector<Case> cases = {
        {"no drv.ini", [](const e2e::TempDir& d) { ::unlink(d.file("drv.ini").c_str()); }, false,
         "drv.ini: No such file or directory"},
        {"status.dat a directory", [](const e2e::TempDir& d) { ::mkdir(d.file("status.dat").c_str(), 0700); }, false,
         "status.dat: Is a directory"},
        {"error.dat a directory", [](const e2e::TempDir& d) { ::mkdir(d.file("error.dat").c_str(), 0700); }, false,
         "error.dat: Is a directory"},
        {"a prefix past the path limit", [](const e2e::TempDir&) {}, true, "passes the system's path limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        dir.write("drv.ini", kKeys + "PORT=" + pty.slave_path + "\r\n*\r\n");
        c.make(dir);
        const std::string prefix = c.long_prefix ? dir.path() + "/" + std::string(5000, 'p') + "/" : dir.path() + "/";
        e2e::Child child(DRIVER_EXE, {"/", {"T", "0", prefix}, true, {}});
        EXPECT_EQ(child.wait(10s), 2);
        const std::string& said = child.terminal_output();
        EXPECT_EQ(said.rfind("zentar: ", 0), 0u) << said;  // the sentence comes first
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
    }
}

}  // namespace
