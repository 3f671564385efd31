// trevok under faults of the line, the process and the disk, against the
// simulated register: each row ends in bounded time with the error line
// and exit status that fit, every record the register acknowledged in
// status.dat and none it did not, only whole records in the exchange file,
// and the line's and the terminal's settings as they were before the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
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
        char code[24];  // 13 digits for every count the tests use
        std::snprintf(code, sizeof code, "0000000%06d", i);
        r.push_back(article(code, "Art", "00000100", "A1"));
    }
    return r;
}

// What plays the register.
enum class Peer {
    sim,      // the simulated register, with the row's fault
    garbage,  // answers every message with bytes that mean nothing
    flood,    // sends bytes without pause, whatever it is sent
    embedded, // the driver's own simulated register (PORT=sim): no line time
};
// Files of the run that stand on a full disk.
enum Full : unsigned { kNone = 0, kStatus = 1, kExchange = 2, kErrors = 4 };

struct Row {
    const char* name;
    bool load;                   // U 1 of six PLU records, else U 0 of thirty
    Reg::Fault fault{};          // the simulated register's fault
    Peer peer = Peer::sim;
    int signal = 0;              // sent once the register has seen fault.window.nth messages
    int fsize_blocks = 0;        // RLIMIT_FSIZE in 512-byte blocks
    unsigned full = kNone;       // files that are /dev/full
    std::optional<std::string> com{};  // the exchange file when not the job's usual one
    std::optional<std::string> ini{};  // drv.ini when not the usual one ("{port}" for PORT=)
    bool lock_port = false;      // another program holds the line
    int status = 1;
    std::string error{};         // a line error.dat must hold ("" none at all)
    std::string acked{};         // status.dat as it must be
};

// The article codes a memory holds, sorted, as status.dat names them.
std::vector<std::string> codes_held(const sim::TrevokMemory& memory) {
    std::vector<std::string> r;
    for (const auto& [number, record] : memory.plu) r.push_back("0000000" + number);
    for (const auto& [code, record] : memory.ean) r.push_back(code);
    std::sort(r.begin(), r.end());
    return r;
}
std::vector<std::string> codes_acked(const std::string& status_dat) {
    std::vector<std::string> r;
    for (const std::string& line : e2e::split_lines(status_dat))
        if (line != "<OPERACJA OK>") r.push_back(line);
    std::sort(r.begin(), r.end());
    return r;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string usual_ini() {
    return "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\n"
           "ARTICLE=0000000000000\r\nREPEAT=1\r\nPORT={port}\r\n*\r\n";
}

class TrevokFaults : public ::testing::TestWithParam<Row> {};

TEST_P(TrevokFaults, NothingLostAndTheFailureNamed) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    const int master = pty.master_fd;
    const termios line_before = e2e::line_settings(pty.slave_fd);
    std::unique_ptr<Reg> reg;
    std::atomic<bool> stop{false};
    std::thread noise;
    if (row.peer == Peer::sim) {
        Reg::Options options;
        options.number = 1;
        reg = std::make_unique<Reg>(std::move(pty.line), options);
        sim::TrevokMemory memory;
        if (!row.load)
            for (int i = 1; i <= 30; ++i) memory.plu[plu_memory_record(i).substr(0, 6)] = plu_memory_record(i);
        reg->set_memory(memory);
        if (row.fault.kind != Reg::FaultKind::none) reg->set_fault(row.fault);
        reg->start();
    } else if (row.peer == Peer::embedded) {
        // its memory file is made by the run
    } else {
        noise = std::thread([&stop, master, flood = row.peer == Peer::flood] {
            char in[256];
            while (!stop) {
                pollfd p{master, static_cast<short>(flood ? POLLOUT : POLLIN), 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                if (flood) {
                    static const char bytes[] = "Z1~\x7f\x80\xff UNSOLICITED ";
                    (void)!::write(master, bytes, sizeof bytes - 1);
                } else if (::read(master, in, sizeof in) > 0) {
                    (void)!::write(master, "#?x!", 4);
                }
            }
        });
    }
    int lock_fd = -1;
    if (row.lock_port) {
        lock_fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }
    std::string ini = row.ini.value_or(usual_ini());
    if (const std::size_t at = ini.find("{port}"); at != std::string::npos)
        ini.replace(at, 6, row.peer == Peer::embedded ? std::string("sim") : pty.slave_path);
    dir.write("drv.ini", ini);
    std::string stale;
    for (int i = 0; i < 400; ++i) stale += kStale;
    const std::string com = row.com.value_or(row.load ? crlf_lines(plu_records(6)) : stale);
    dir.write("COM.DAT", com);
    for (const auto& [bit, name] : {std::pair{kStatus, "status.dat"}, std::pair{kErrors, "error.dat"}})
        if (row.full & bit) {
            ASSERT_EQ(::symlink("/dev/full", dir.file(name).c_str()), 0);
        }
    if (row.full & kExchange) {
        std::string text = dir.read("drv.ini");
        text.replace(text.find("FILE=COM.DAT"), 12, "FILE=/dev/full");
        dir.write("drv.ini", text);
    }

    e2e::Options o;
    o.dir = dir.path();
    o.terminal = true;
    o.hold_terminal = true;  // as the shell that started it would
    if (row.peer == Peer::embedded) o.env = {"KASY_SIM_CAPACITY=100000"};
    std::string exe = DRIVER_EXE;
    o.args = {"U", row.load ? "1" : "0"};
    if (row.fsize_blocks > 0) {
        o.args = {"-c", "ulimit -f " + std::to_string(row.fsize_blocks) + " && exec " + exe + " U 0"};
        exe = "/bin/sh";
    }
    e2e::Child child(exe, o);
    if (row.signal) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (reg->received().size() < static_cast<std::size_t>(row.fault.window.nth) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        child.signal(row.signal);
    }
    const int status = child.wait(60s);
    stop = true;
    if (noise.joinable()) noise.join();
    if (reg) reg->stop();
    if (lock_fd >= 0) ::close(lock_fd);
    ASSERT_EQ(status, row.status);

    const termios term_after = child.terminal_modes();
    const termios& term_before = child.terminal_modes_before();
    EXPECT_EQ(term_after.c_lflag, term_before.c_lflag) << "the terminal's modes were not given back";
    EXPECT_EQ(term_after.c_iflag, term_before.c_iflag) << "the terminal's modes were not given back";
    EXPECT_EQ(term_after.c_oflag, term_before.c_oflag) << "the terminal's modes were not given back";
    EXPECT_TRUE(e2e::same_line_settings(e2e::line_settings(pty.slave_fd), line_before)) << "the line's settings were not restored";

    if (!(row.full & kErrors)) {
        const std::string errors = dir.read("error.dat");
        if (row.error.empty())
            EXPECT_EQ(errors, "");
        else
            EXPECT_NE(errors.find(error_line(cp852::from_utf8(row.error))), std::string::npos) << cp852::to_utf8(errors);
    }
    if (!(row.full & kStatus)) {
        const std::string status_dat = dir.read("status.dat");
        EXPECT_EQ(status_dat, row.acked);
        // A load starts on an empty memory: the register holds exactly the
        // articles status.dat says it acknowledged.
        if (row.load && (reg || row.peer == Peer::embedded)) {
            sim::TrevokMemory memory;
            if (reg) memory = reg->memory();
            else EXPECT_TRUE(memory.load(dir.file("trevok-sim.dat")));
            EXPECT_EQ(codes_held(memory), codes_acked(status_dat));
        }
    }
    const std::string after = dir.read("COM.DAT");
    if (row.load || (row.full & kExchange) || row.com) {
        EXPECT_EQ(after, com) << "the exchange file changed";
    } else if (after != stale) {
        EXPECT_EQ(after.find("STALE"), std::string::npos) << "records of an earlier run left behind";
        EXPECT_EQ(after.size() % kReadRecord, 0u) << "a partial record at the end";
    }
    if (row.signal) {
        const std::vector<std::string> got = reg->received();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), kEOT) << "the dialogue was not ended";
    }
}

std::string acked(int count) {
    std::vector<std::string> codes;
    for (const std::string& r : plu_records(count)) codes.push_back(r.substr(0, 13));
    return crlf_lines(codes);
}

// EAN articles back to back in one line of a megabyte: read in records of
// 70 bytes, each 70 bytes are an article and two places no field uses.
constexpr int kMegabyteRecords = (1 << 20) / kArtRead + 1;
std::string megabyte_code(int i) {
    char code[14];
    std::snprintf(code, sizeof code, "59%011d", i);
    return code;
}
std::string megabyte_line() {
    std::string r;
    for (int i = 1; i <= kMegabyteRecords; ++i) r += article(megabyte_code(i), "Art", "00000100", "A1") + "..";
    r.resize(r.size() - 2);
    return r + "\r\n";
}
std::string megabyte_acked() {
    std::string r;
    for (int i = 1; i <= kMegabyteRecords; ++i) r += megabyte_code(i) + "\r\n";
    return r + "<OPERACJA OK>\r\n";
}

using K = Reg::FaultKind;
constexpr bool kLoad = true;
constexpr bool kRead = false;
const std::string kNoAnswer = "Błąd krytyczny: Brak odpowiedzi z kasy";
const std::string kUnrecognised = "Nierozpoznana odpowiedź z kasy";
const std::string kInterrupted = "Przerwano pracę sterownika";
const std::string kWriteFailed = "Błąd zapisu zbioru komunikacyjnego";
const std::string kAllRead = "<OPERACJA OK>\r\n<OPERACJA OK>\r\n";  // both passes of a read

Row row(const char* name, bool load, Reg::Fault fault, int status, std::string error, std::string acked_codes) {
    Row r{name, load};
    r.fault = fault;
    r.status = status;
    r.error = std::move(error);
    r.acked = std::move(acked_codes);
    return r;
}
Row with_signal(const char* name, bool load, int at, int sig, std::string acked_codes) {
    Row r = row(name, load, {K::silence, {at, 0}, -1}, 128 + sig, kInterrupted, std::move(acked_codes));
    r.signal = sig;
    return r;
}
template <typename F>
Row changed(Row r, F f) {
    f(r);
    return r;
}

// Load messages: selection 1, opening 2, header 3, record n at 3 + n; a
// read's frames are each answered by one ACK from message 4 on.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrevokFaults,
    ::testing::Values(
        row("SilentFromTheStart", kLoad, {K::silence, {1, 0}, -1}, 1, kNoAnswer, ""),
        row("SilentMidLoad", kLoad, {K::silence, {6, 0}, -1}, 1, kNoAnswer, acked(2)),
        row("SilentMidRead", kRead, {K::no_read_eot, {1, 1}, -1}, 1, kUnrecognised, ""),
        row("NakToEverything", kLoad, {K::nak, {1, 0}, -1}, 1, kNoAnswer, ""),
        row("BadChecksumFromTheRegister", kRead, {K::bad_checksum, {1, 0}, -1}, 1, kUnrecognised, ""),
        // A register NAKs a frame that reached it with a bad checksum.
        row("BadChecksumToTheRegister", kLoad, {K::nak, {5, 0}, -1}, 1, kUnrecognised, acked(1)),
        row("FarEndClosedMidLoad", kLoad, {K::drop, {6, 1}, -1}, 1, kNoAnswer, acked(2)),
        // The drop comes in the second pass of the read (its ACKs are not counted).
        row("FarEndClosedMidRead", kRead, {K::drop, {8, 1}, -1}, 1, kNoAnswer, "<OPERACJA OK>\r\n"),
        changed(row("GarbageAnswers", kLoad, {}, 1, kNoAnswer, ""), [](Row& r) { r.peer = Peer::garbage; }),
        changed(row("FloodOfUnsolicitedBytes", kLoad, {}, 1, kNoAnswer, ""), [](Row& r) { r.peer = Peer::flood; }),
        with_signal("SigtermMidLoad", kLoad, 6, SIGTERM, acked(2)),
        with_signal("SigintMidLoad", kLoad, 6, SIGINT, acked(2)),
        with_signal("SighupMidLoad", kLoad, 6, SIGHUP, acked(2)),
        with_signal("SigtermMidRead", kRead, 12, SIGTERM, ""),
        with_signal("SigintMidRead", kRead, 12, SIGINT, ""),
        with_signal("SighupMidRead", kRead, 12, SIGHUP, ""),
        changed(row("FullDiskForStatusDat", kLoad, {}, 1, kWriteFailed, ""), [](Row& r) { r.full = kStatus; }),
        changed(row("FullDiskForTheExchangeFile", kRead, {}, 1, kWriteFailed, ""), [](Row& r) { r.full = kExchange; }),
        changed(row("FullDiskForErrorDat", kLoad, {K::silence, {1, 0}, -1}, 1, "", ""),
                [](Row& r) { r.full = kErrors; }),
        changed(row("FileSizeLimitMidRead", kRead, {}, 1, kWriteFailed, ""), [](Row& r) { r.fsize_blocks = 2; }),
        changed(row("PortInUse", kLoad, {}, 1, "Błąd otwarcia portu szeregowego", ""),
                [](Row& r) { r.lock_port = true; }),
        changed(row("ExchangeFileEmpty", kLoad, {}, 0, "", ""), [](Row& r) { r.com = ""; }),
        changed(row("ExchangeFileShort", kLoad, {}, 0, "", "0000000000001\r\n<OPERACJA OK>\r\n"),
                [](Row& r) { r.com = plu_records(1)[0].substr(0, 30) + "\r\n"; }),
        changed(row("ExchangeFileWithoutFinalCrLf", kLoad, {}, 0, "", acked(2) + "<OPERACJA OK>\r\n"),
                [](Row& r) { r.com = plu_records(2)[0] + "\r\n" + plu_records(2)[1]; }),
        changed(row("ExchangeFileWithNulSubAndFfBytes", kLoad, {}, 0, "", "0000000000001\r\n<OPERACJA OK>\r\n"),
                [](Row& r) {
                    std::string rec = plu_records(1)[0];
                    rec[35] = '\0';
                    rec[36] = '\xff';
                    r.com = rec + "\r\n" + "\x1a" + plu_records(2)[1] + "\r\n";
                }),
        changed(row("ExchangeFileWithOneMegabyteLine", kLoad, {}, 0, "", megabyte_acked()),
                [](Row& r) {
                    r.peer = Peer::embedded;
                    r.com = megabyte_line();
                }),
        changed(row("DrvIniEmpty", kLoad, {}, 3, "", ""), [](Row& r) { r.ini = ""; }),
        changed(row("DrvIniBinary", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    std::string bin;
                    for (int i = 0; i < 4096; ++i) bin += static_cast<char>((i * 131 + 7) % 256);
                    r.ini = bin;
                }),
        changed(row("DrvIniOneMegabyte", kLoad, {}, 0, "", acked(6) + "<OPERACJA OK>\r\n"),
                [](Row& r) { r.ini = std::string(1 << 20, ' ') + "\r\n" + usual_ini(); }),
        changed(row("DrvIniKeysWithoutEquals", kLoad, {}, 3, "", ""),
                [](Row& r) { r.ini = "FILE COM.DAT\r\nECR 01\r\nMASTER 1\r\nIRQ 4\r\nBAUD 9600\r\nPORT={port}\r\n"; }),
        changed(row("DrvIniFortyDigitNumbers", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    const std::string n40(40, '9');
                    r.ini = "FILE=COM.DAT\r\nECR=" + n40 + "\r\nMASTER=" + n40 + "\r\nIRQ=" + n40 +
                            "\r\nBAUD=9600\r\nPORT={port}\r\n";
                }),
        changed(row("DrvIniEveryKeyTwice", kLoad, {}, 0, "", acked(6) + "<OPERACJA OK>\r\n"),
                [](Row& r) { r.ini = "IRQ=9\r\nECR=7\r\nFILE=OTHER.DAT\r\nBAUD=19200\r\n" + usual_ini(); }),
        changed(row("DrvIniIrq99", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    std::string ini = usual_ini();
                    ini.replace(ini.find("IRQ=4"), 5, "IRQ=99");
                    r.ini = ini;
                })),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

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
// typed shows on the progress line, nothing typed is left for the shell,
// and the terminal's modes are given back. (The driver reads these keys
// into its own queue at its key check; keyboard_test.cpp has keys it never
// reads, which only the flush at the end takes away.)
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
    o.hold_terminal = true;  // as the shell that started it would
    e2e::Child child(DRIVER_EXE, o);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (reg.received().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    child.send_keys("qwzx");
    EXPECT_EQ(child.wait(60s), 1);
    EXPECT_EQ(child.terminal_output().find("qwzx"), std::string::npos) << child.terminal_output();
    // Nothing typed during the run is left for the shell, and the modes are
    // the terminal's own again.
    EXPECT_EQ(child.terminal_unread(), 0);
    const termios after = child.terminal_modes();
    EXPECT_EQ(after.c_lflag, child.terminal_modes_before().c_lflag);
    EXPECT_EQ(after.c_iflag, child.terminal_modes_before().c_iflag);
    EXPECT_EQ(after.c_oflag, child.terminal_modes_before().c_oflag);
}

}  // namespace
