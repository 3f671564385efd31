// sulvan under faults of the process and the disk, against the simulated
// register: each row ends in bounded time with the error line and exit
// status that fit, every record the register acknowledged in status.dat and
// none it did not, only whole records in the exchange file, and the line's
// and the terminal's settings as they were before the run.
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
    bool load;                      // U 1 of six articles, else U 0 of thirty
    sim::SulvanFault fault{};
    Peer peer = Peer::sim;
    int signal = 0;                 // sent once the register has seen fault.window.nth messages
    int fsize_blocks = 0;           // RLIMIT_FSIZE in 512-byte blocks
    unsigned full = kNone;          // files that are /dev/full
    std::optional<std::string> com{};  // the exchange file when not the job's usual one
    std::optional<std::string> ini{};  // drv.ini when not the usual one ("{port}" for PORT=)
    bool lock_port = false;         // another program holds the line
    int status = 1;
    std::string error{};            // a line error.dat must hold ("" none at all)
    std::string acked{};            // status.dat as it must be
    std::chrono::seconds bound = 60s;
};

// The article numbers a memory holds, one a line as status.dat has them.
std::string numbers_held(const sim::SulvanMemory& memory) {
    std::string r;
    for (const auto& [number, article] : memory.articles) r += number + "\r\n";
    return r;
}
std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines = e2e::split_lines(text);
    std::sort(lines.begin(), lines.end());
    std::string r;
    for (const std::string& l : lines) r += l + "\r\n";
    return r;
}

std::string usual_ini() {
    return "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=5\r\n"
           "REPEAT=1\r\nPORT={port}\r\n*\r\n";
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class SulvanFaults : public ::testing::TestWithParam<Row> {};

TEST_P(SulvanFaults, NothingLostAndTheFailureNamed) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    const int master = pty.master_fd;
    const termios line_before = e2e::line_settings(pty.slave_fd);
    std::unique_ptr<sim::SulvanRegister> reg;
    std::atomic<bool> stop{false};
    std::thread noise;
    if (row.peer == Peer::sim) {
        reg = std::make_unique<sim::SulvanRegister>(std::move(pty.line));
        sim::SulvanMemory memory;
        if (!row.load)
            for (int i = 1; i <= 30; ++i) {
                sim::SulvanArticle a;
                a.name = "417274202020202020202020";
                a.price = "00000100";
                a.vat = "00";
                memory.articles[number(i)] = a;
            }
        reg->set_memory(memory);
        if (row.fault.kind != Kind::none) reg->set_fault(row.fault);
        reg->start();
    } else if (row.peer == Peer::embedded) {
        dir.write("sulvan-sim.dat", "capacity=100000\n");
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
    if (row.full & kExchange) ini.replace(ini.find("FILE=COM.DAT"), 12, "FILE=/dev/full");
    dir.write("drv.ini", ini);
    std::string stale;
    for (int i = 0; i < 400; ++i) stale += kStale;
    const std::string com = row.com.value_or(row.load ? load_file(6) : stale);
    dir.write("COM.DAT", com);
    for (const auto& [bit, name] : {std::pair{kStatus, "status.dat"}, std::pair{kErrors, "error.dat"}}) {
        if (row.full & bit) {
            ASSERT_EQ(::symlink("/dev/full", dir.file(name).c_str()), 0);
        }
    }

    e2e::Options o;
    o.dir = dir.path();
    o.terminal = true;
    o.hold_terminal = true;  // as the shell that started it would
    std::string exe = DRIVER_EXE;
    o.args = {"U", row.load ? "1" : "0"};
    if (row.fsize_blocks > 0) {
        o.args = {"-c", "ulimit -f " + std::to_string(row.fsize_blocks) + " && exec " + exe + " U 0"};
        exe = "/bin/sh";
    }
    e2e::Child child(exe, o);
    if (row.signal) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (reg->messages() < row.fault.window.nth && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        child.signal(row.signal);
    }
    const int status = child.wait(row.bound);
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
        if (row.error.empty()) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(e2e::error_line(cp852::from_utf8(row.error))), std::string::npos)
                << cp852::to_utf8(errors);
        }
    }
    if (!(row.full & kStatus)) {
        const std::string status_dat = dir.read("status.dat");
        EXPECT_EQ(status_dat, row.acked);
        // A load starts on an empty memory: the register holds exactly the
        // articles status.dat says it acknowledged.
        if (row.load && (reg || row.peer == Peer::embedded)) {
            sim::SulvanMemory memory;
            if (reg) memory = reg->memory();
            else EXPECT_TRUE(memory.load(dir.file("sulvan-sim.dat")));
            EXPECT_EQ(numbers_held(memory), sorted_lines(status_dat));
        }
    }
    const std::string after = dir.read("COM.DAT");
    if (row.load || (row.full & kExchange) || row.com) {
        EXPECT_EQ(after, com) << "the exchange file changed";
    } else if (after != stale) {
        EXPECT_EQ(after.find("STALE"), std::string::npos) << "records of an earlier run left behind";
        ASSERT_GT(after.size(), 0u);
        const std::size_t record = after.find("\r\n") + 2;
        EXPECT_EQ(after.size() % record, 0u) << "a partial record at the end";
    }
}

std::string acked(int count) {
    std::string r;
    for (int i = 1; i <= count; ++i) r += number(i) + "\r\n";
    return r;
}

// Articles back to back in one line of a megabyte: read in records of 70
// bytes, each 70 bytes are an article and two places no field uses.
constexpr int kMegabyteRecords = (1 << 20) / kArtRead + 1;
std::string megabyte_line() {
    std::string r;
    for (int i = 1; i <= kMegabyteRecords; ++i) {
        const std::string a = article(number(i), "00000100", "Art", 'F', "00");
        r += i < kMegabyteRecords ? a.substr(0, kArtLen) + ".." : a;
    }
    return r;
}

// A load file whose byte at `at` is replaced by `bytes`.
std::string load_file_with(int count, std::size_t at, const std::string& bytes) {
    std::string r = load_file(count);
    r.replace(at, bytes.size(), bytes);
    return r;
}

constexpr bool kLoad = true;
constexpr bool kRead = false;
const std::string kNoAnswer = "Błąd krytyczny: Brak odpowiedzi z kasy";
const std::string kNoRegister = "Brak odpowiedzi z kasy";
const std::string kUnrecognised = "Błąd krytyczny: Nierozpoznana odpowiedź z kasy";
const std::string kInterrupted = "Przerwano pracę sterownika";
const std::string kWriteFailed = "Błąd zapisu zbioru komunikacyjnego";
const std::string kBadValue = "Niedozwolona wartość-kasa nie może przyjąć danych";

sim::SulvanFault fault(Kind kind, int at, int times = 0) {
    sim::SulvanFault f;
    f.kind = kind;
    f.window = {at, times};
    return f;
}
Row row(const char* name, bool load, sim::SulvanFault f, int status, std::string error, std::string acked_codes) {
    Row r{name, load};
    r.fault = f;
    r.status = status;
    r.error = std::move(error);
    r.acked = std::move(acked_codes);
    return r;
}
Row with_signal(const char* name, bool load, int at, int sig, std::string acked_codes) {
    Row r = row(name, load, fault(Kind::silence, at), 128 + sig, kInterrupted, std::move(acked_codes));
    r.signal = sig;
    return r;
}
template <typename F>
Row changed(Row r, F f) {
    f(r);
    return r;
}

// Messages: ENQ 1, opening 2, then a load's data frames (3 on) or the ACKs
// of a read's frames.
INSTANTIATE_TEST_SUITE_P(
    Rows, SulvanFaults,
    ::testing::Values(
        row("SilentFromTheStart", kLoad, fault(Kind::silence, 1), 1, kNoRegister, ""),
        row("SilentMidLoad", kLoad, fault(Kind::silence, 5), 1, kNoAnswer, acked(2)),
        row("SilentMidRead", kRead, fault(Kind::silence, 8), 1, kUnrecognised, ""),
        row("NakToEverything", kLoad, fault(Kind::nak, 1), 1, kNoRegister, ""),
        row("NoiseForAnswers", kLoad, fault(Kind::noise, 3), 1, kNoAnswer, ""),
        row("BadChecksumFromTheRegister", kRead, fault(Kind::bad_checksum, 1), 1, kUnrecognised, ""),
        // A register NAKs a frame that reached it with a bad checksum.
        row("BadChecksumToTheRegister", kLoad, fault(Kind::nak, 5), 1, kNoAnswer, acked(2)),
        row("FarEndClosedMidLoad", kLoad, fault(Kind::drop, 5, 1), 1, kNoAnswer, acked(2)),
        // A read that ends without the register's EOT is an unrecognised answer.
        row("FarEndClosedMidRead", kRead, fault(Kind::drop, 8, 1), 1, kUnrecognised, ""),
        changed(row("GarbageAnswers", kLoad, {}, 1, kNoRegister, ""), [](Row& r) { r.peer = Peer::garbage; }),
        changed(row("FloodOfUnsolicitedBytes", kLoad, {}, 1, kNoRegister, ""), [](Row& r) { r.peer = Peer::flood; }),
        with_signal("SigtermMidLoad", kLoad, 5, SIGTERM, acked(2)),
        with_signal("SigintMidLoad", kLoad, 5, SIGINT, acked(2)),
        with_signal("SighupMidLoad", kLoad, 5, SIGHUP, acked(2)),
        with_signal("SigtermMidRead", kRead, 12, SIGTERM, ""),
        with_signal("SigintMidRead", kRead, 12, SIGINT, ""),
        with_signal("SighupMidRead", kRead, 12, SIGHUP, ""),
        changed(row("FullDiskForStatusDat", kLoad, {}, 1, kWriteFailed, ""), [](Row& r) { r.full = kStatus; }),
        changed(row("FullDiskForTheExchangeFile", kRead, {}, 1, kWriteFailed, ""), [](Row& r) { r.full = kExchange; }),
        changed(row("FullDiskForErrorDat", kLoad, fault(Kind::silence, 1), 1, "", ""),
                [](Row& r) { r.full = kErrors; }),
        changed(row("FileSizeLimitMidRead", kRead, {}, 1, kWriteFailed, ""), [](Row& r) { r.fsize_blocks = 2; }),
        changed(row("PortInUse", kLoad, {}, 1, "Błąd otwarcia portu szeregowego", ""),
                [](Row& r) { r.lock_port = true; }),
        changed(row("ExchangeFileEmpty", kLoad, {}, 0, "", ""), [](Row& r) { r.com = ""; }),
        changed(row("ExchangeFileWithoutFinalCrLf", kLoad, {}, 0, "", acked(2)),
                [](Row& r) {
                    r.com = load_file(2);
                    r.com->resize(r.com->size() - 2);
                }),
        // The last record cut in its name: the places it lacks go as blanks,
        // and the register refuses an article without its VAT code.
        changed(row("ExchangeFileShort", kLoad, {}, 1, kBadValue, acked(2)),
                [](Row& r) { r.com = load_file(3).substr(0, 2 * kArtRead + kArtName + 4); }),
        // A zero byte would end the frame's text: it goes as a blank.
        changed(row("ExchangeFileWithZeroAndFfBytes", kLoad, {}, 0, "",
                    std::string("59000 \xFF", 7) + "000001\r\n" + number(2) + "\r\n"),
                [](Row& r) { r.com = load_file_with(2, 5, std::string("\0\xFF", 2)); }),
        // 0x1A ends the data of a text file: the record it cuts is the last,
        // the article after it never goes.
        changed(row("ExchangeFileWith1AInsideARecord", kLoad, {}, 1, kBadValue, acked(1)),
                [](Row& r) { r.com = load_file_with(3, kArtRead + kArtName + 4, "\x1a"); }),
        changed(row("ExchangeFileWithOneMegabyteLine", kLoad, {}, 0, "", acked(kMegabyteRecords)),
                [](Row& r) {
                    r.peer = Peer::embedded;
                    r.com = megabyte_line();
                    r.ini = usual_ini();
                    r.ini->replace(r.ini->find("DELAY=5"), 7, "DELAY=0");
                }),
        changed(row("DrvIniEmpty", kLoad, {}, 3, "", ""), [](Row& r) { r.ini = ""; }),
        changed(row("DrvIniBinary", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    std::string bin;
                    for (int i = 0; i < 4096; ++i) bin += static_cast<char>((i * 131 + 7) % 256);
                    r.ini = bin;
                }),
        changed(row("DrvIniOneMegabyte", kLoad, {}, 0, "", acked(6)),
                [](Row& r) { r.ini = std::string(1 << 20, ' ') + "\r\n" + usual_ini(); }),
        changed(row("DrvIniKeysWithoutEquals", kLoad, {}, 3, "", ""),
                [](Row& r) { r.ini = "FILE COM.DAT\r\nECR 01\r\nMASTER 01\r\nIRQ 04\r\nPORT={port}\r\n"; }),
        changed(row("DrvIniFortyDigitNumbers", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    const std::string n40(40, '9');
                    r.ini = "FILE=COM.DAT\r\nECR=" + n40 + "\r\nMASTER=" + n40 + "\r\nIRQ=" + n40 + "\r\nPORT={port}\r\n";
                }),
        changed(row("DrvIniEveryKeyTwice", kLoad, {}, 0, "", acked(6)),
                [](Row& r) { r.ini = "IRQ=9\r\nECR=7\r\nFILE=OTHER.DAT\r\nREPEAT=0\r\n" + usual_ini(); }),
        changed(row("DrvIniIrq99", kLoad, {}, 3, "", ""),
                [](Row& r) {
                    std::string ini = usual_ini();
                    ini.replace(ini.find("IRQ=04"), 6, "IRQ=99");
                    r.ini = ini;
                })),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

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
