// The fault matrix of prokea: one row per fault of the line, the disk, the
// process, the exchange file or drv.ini, each run end to end against the
// simulated ADAX-FASY register (or a raw peer where the register cannot make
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
#include "prokea_register.h"
#include "pty_presence.h"
#include "records.h"
#include "result_text.h"

namespace {

using namespace std::chrono_literals;
using sim::ProkeaFault;
using Kind = ProkeaFault::Kind;
using e2e::error_line;
using prokea_test::article;

// The whole of error.dat is compared with one of these, so a second line in the file fails the
// row. A peer that never gets through a greeting gives kNoRegister; one lost in the middle of a
// job gives kNoAnswer.
const std::string kNoRegister = error_line("Brak odpowiedzi z kasy"_cp);
const std::string kNoAnswer = error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cp);
const std::string kBadAnswer = error_line("Nieprawidłowa odpowiedź kasy"_cp);
const std::string kRefused = error_line("Nierozpoznana instrukcja"_cp);
const std::string kSendFailed = error_line("Błąd transmisji do kasy"_cp);
const std::string kWriteFailed = error_line("Błąd zapisu zbioru komunikacyjnego"_cp);
const std::string kInterrupted = error_line("Przerwano pracę sterownika"_cp);
const std::string kPortFailed = error_line("Błąd otwarcia portu szeregowego"_cp);
// What status.dat holds after a T or C run that succeeds; a load writes the codes of its articles
// instead.
const std::string kOk = "<OPERACJA OK>\r\n";

const std::string kA = article("5900000000017", "0000012.50", "Kawa", "01");
const std::string kB = article("5900000000024", "0000002.99", "Mleko", "07");
const std::string kC = article("5900000000031", "0000010.00", "Ser", "03");
const std::string kLoad = kA + kB + kC;
// Old content for a read to replace. At 302 bytes it is longer than the three read lines together
// (3 * 39 = 117), so a file written over without being cut would show its tail.
const std::string kStale = std::string(300, 'S') + "\r\n";
// The amounts come from the takings given to the register below, with leading blanks turned to
// zeros: "     12.50" is written as "0000012.50".
const std::string kReadA = "5900000000017.0000012.50.0000003.00.F\r\n";
const std::string kReadB = "5900000000024.0000100.00.0000001.50.F\r\n";
const std::string kReadC = "5900000000031.0000001.00.0000001.00.F\r\n";

// Names the file that leads to /dev/full, a device on which writes fail for lack of space.
enum class Full { none, status, exchange, error };

using RawPeer = std::function<void(pc::Line&, std::atomic<bool>& stop)>;

// The rows use designated initializers, which must follow the order of declaration, so a new field
// has to be placed where the rows can name it in turn. An optional left empty means the file is
// not written before the run, or not compared after it.
struct Row {
    std::string name;
    std::vector<std::string> args;
    // Used only when ini is empty; if this is empty too, the run gets keys(1).
    std::string keys = "";
    std::optional<std::string> ini{};
    std::optional<std::string> exchange{};
    ProkeaFault fault{};
    // When set, this function has the line to itself: no simulated register is made and fault is
    // not used.
    RawPeer peer{};
    int signal = 0;
    Full full = Full::none;
    long file_limit = 0;
    bool port_locked = false;
    int status = 0;
    std::string errors = "";
    std::optional<std::string> status_dat = "";  // nullopt: only the codes checked
    std::optional<std::string> exchange_after{};
    // Serves twice, as the longest wait for the driver's exit and as the limit the measured time
    // must stay under.
    std::chrono::seconds bound = 30s;
};

const std::string kKeys = "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\n";
std::string keys(int repeat) { return kKeys + "REPEAT=" + std::to_string(repeat) + "\r\n"; }

// A register frame: 0x03, length, sequence, text, sums, 0x04.
std::string frame(const std::string& text) {
    // The length goes into one byte as size + 38, so the text may have at most 217 characters.
    std::string f = {0x03, static_cast<char>(text.size() + 38), 0x20};
    f += text;
    unsigned sum = 0;
    // A plain char may be signed; without the cast a byte of 0x80 or more would lower the sum.
    for (char c : f) sum += static_cast<unsigned char>(c);
    sum &= 0xFFF;
    // The 12-bit sum goes out as two halves of six bits, each raised by 0x20, so neither can be
    // taken for the 0x03 or 0x04 around the frame. For an empty text the sum is 0x03 + 0x26 + 0x20
    // = 73, sent as 0x20 + 1 and 0x20 + 9, the characters "!" and ")".
    f += static_cast<char>(0x20 + (sum >> 6));
    f += static_cast<char>(0x20 + (sum & 0x3F));
    f += '\x04';
    return f;
}
void put(pc::Line& line, const std::string& bytes) {
    for (char c : bytes)
        while (!line.write(static_cast<std::uint8_t>(c))) std::this_thread::sleep_for(1ms);
}

// Answers every byte of the driver with one byte that starts no frame.
RawPeer garbage_answers() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        std::this_thread::sleep_for(800ms);
        put(line, "garbage");
        while (!stop) {
            // The wait is short so that stop is seen soon after the driver has ended; the test
            // joins this thread.
            if (!line.wait_readable(10ms)) continue;
            while (line.read()) line.write('x');
        }
    };
}
// Sends bytes that start no frame, as fast as the line takes them.
RawPeer noise_flood() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        while (!stop) {
            // The driver's bytes are read and dropped between bursts of 64, so its own sending is
            // not held up by a full line and the flood is the only fault.
            while (line.read()) {
            }
            for (int i = 0; i < 64 && !stop; ++i)
                if (!line.write(0x7F)) std::this_thread::sleep_for(1ms);
        }
    };
}
// A register whose greeting never carries the '.' that ends it: a page for
// every frame of the driver.
RawPeer endless_greeting() {
    return [](pc::Line& line, std::atomic<bool>& stop) {
        std::this_thread::sleep_for(800ms);
        put(line, frame("B. ...L   HELLO"));
        while (!stop) {
            if (!line.wait_readable(10ms)) continue;
            // 0x04 closes a frame, so a page goes out once a frame is complete and not for each
            // byte of it.
            while (auto b = line.read())
                if (b->value == 0x04) put(line, frame("B  ...L   PAGE"));
        }
    };
}

ProkeaFault fault(Kind kind, sim::FaultWindow window, std::string command = "", std::string text = "") {
    ProkeaFault f;
    f.kind = kind;
    f.window = window;
    f.command = std::move(command);
    f.text = std::move(text);
    return f;
}

std::vector<Row> rows() {
    std::vector<Row> r;
    const ProkeaFault silent = fault(Kind::silence, {1, 0});
    // The position decides how much is done before the silence. From 7 on in a load, article A is
    // already taken; from 9 on in a read, the lines of A and B are already written.
    auto silent_from = [](int nth) { return fault(Kind::silence, {nth, 0}); };
    // A load adds one code with CR LF to status.dat for each article taken, so this is the file
    // after A alone.
    const std::string loaded_a = "5900000000017\r\n";
    // The register's line.
    r.push_back({.name = "SilentFromTheStart", .args = {"T"}, .fault = silent, .status = 1, .errors = kNoRegister});
    // A load only reads the exchange file, hence kLoad is expected back unchanged however the run
    // ends.
    r.push_back({.name = "SilentMidLoad", .args = {"U", "1"}, .exchange = kLoad, .fault = silent_from(7),
                 .status = 1, .errors = kNoAnswer, .status_dat = loaded_a, .exchange_after = kLoad});
    // The read has begun, so the stale content must be gone and only the two finished lines may
    // stand, with nothing of the third.
    r.push_back({.name = "SilentMidRead", .args = {"C", "0"}, .exchange = kStale, .fault = silent_from(9),
                 .status = 1, .errors = kNoAnswer, .exchange_after = kReadA + kReadB});
    // The 9 at position 4 of the answer is the status digit that the answer check turns into -140,
    // whose message is kRefused. No article is taken, so status.dat stays empty.
    r.push_back({.name = "RefusesEveryArticle", .args = {"U", "1"}, .exchange = kLoad,
                 .fault = fault(Kind::answer, {1, 0}, "*WH1", "P  .9     "),
                 .status = 1, .errors = kRefused, .exchange_after = kLoad});
    r.push_back({.name = "GarbageAnswers", .args = {"U", "1"}, .exchange = kLoad, .peer = garbage_answers(),
                 .status = 1, .errors = kNoRegister, .exchange_after = kLoad});
    // The greeting never succeeds, so the read must not have touched the exchange file: the stale
    // text has to survive.
    r.push_back({.name = "FloodOfUnsolicitedBytes", .args = {"C", "0"}, .exchange = kStale, .peer = noise_flood(),
                 .status = 1, .errors = kNoRegister, .exchange_after = kStale});
    r.push_back({.name = "GreetingWithoutEnd", .args = {"U", "1"}, .keys = keys(2), .exchange = kLoad,
                 .peer = endless_greeting(), .status = 1, .errors = kBadAnswer, .exchange_after = kLoad});
    // The run is expected to finish as if nothing had happened, with all three lines and exit
    // status 0.
    r.push_back({.name = "BadChecksumFromTheRegister", .args = {"C", "0"}, .exchange = kStale,
                 .fault = fault(Kind::bad_checksum, {1, 0}), .status = 0, .status_dat = kOk,
                 .exchange_after = kReadA + kReadB + kReadC});
    r.push_back({.name = "FarEndClosedMidLoad", .args = {"U", "1"}, .exchange = kLoad,
                 .fault = fault(Kind::drop, {6, 1}), .status = 1, .errors = kNoAnswer,
                 .status_dat = loaded_a, .exchange_after = kLoad});
    r.push_back({.name = "FarEndClosedMidRead", .args = {"C", "0"}, .exchange = kStale,
                 .fault = fault(Kind::drop, {7, 1}), .status = 1, .errors = kNoAnswer,
                 .exchange_after = kReadA});
    // The register is silent when the signal comes, so it finds the driver waiting for an answer.
    // The exit status follows the shell's rule of 128 plus the signal: 143 for SIGTERM, 130 for
    // SIGINT, 129 for SIGHUP.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string s = sig == SIGTERM ? "Sigterm" : sig == SIGINT ? "Sigint" : "Sighup";
        r.push_back({.name = s + "MidLoad", .args = {"U", "1"}, .exchange = kLoad, .fault = silent_from(7),
                     .signal = sig, .status = 128 + sig, .errors = kInterrupted, .status_dat = loaded_a,
                     .exchange_after = kLoad});
        r.push_back({.name = s + "MidRead", .args = {"C", "0"}, .exchange = kStale, .fault = silent_from(9),
                     .signal = sig, .status = 128 + sig, .errors = kInterrupted, .exchange_after = kReadA + kReadB});
    }
    // The disk.
    r.push_back({.name = "StatusDatOnAFullDisk", .args = {"U", "1"}, .exchange = kLoad, .full = Full::status,
                 .status = 1, .errors = kWriteFailed, .exchange_after = kLoad});
    // FILE itself is pointed at /dev/full here, so there is no COM.DAT to write or to compare.
    r.push_back({.name = "ExchangeFileOnAFullDisk", .args = {"C", "0"}, .full = Full::exchange, .status = 1,
                 .errors = kWriteFailed});
    // The error line cannot be stored, so the exit status is what still tells of the failure.
    r.push_back({.name = "ErrorDatOnAFullDisk", .args = {"T"}, .fault = silent, .full = Full::error, .status = 1});
    // A read line has 39 bytes: two make 78 and fit under the limit of 100, the third would end at
    // 117. The 22 bytes of it that would still fit must not stay in the file, as it may hold whole
    // records only.
    r.push_back({.name = "FileSizeLimit", .args = {"C", "0"}, .exchange = "", .file_limit = 100, .status = 1,
                 .errors = kWriteFailed, .exchange_after = kReadA + kReadB});
    r.push_back({.name = "PortInUse", .args = {"U", "1"}, .exchange = kLoad, .port_locked = true, .status = 1,
                 .errors = kPortFailed, .exchange_after = kLoad});
    // The exchange file of a load.
    r.push_back({.name = "ExchangeFileEmpty", .args = {"U", "1"}, .exchange = "", .exchange_after = ""});
    // The 13 characters of the code and 7 more: a record cut this short is still loaded, under its
    // full code.
    const std::string shortest = kA.substr(0, 20) + "\r\n";
    r.push_back({.name = "ExchangeFileShort", .args = {"U", "1"}, .exchange = shortest, .status_dat = loaded_a,
                 .exchange_after = shortest});
    // Only the last record may lack its CR LF, so the cut A is put after B.
    const std::string a = kA.substr(0, kA.size() - 2);
    r.push_back({.name = "ExchangeFileWithoutFinalCrLf", .args = {"U", "1"}, .exchange = kB + a,
                 .status_dat = "5900000000024\r\n" + loaded_a, .exchange_after = kB + a});
    // The length 7 is given because a plain C string would end at the zero byte. The two odd bytes
    // take the place of the digits at 5 and 6, and the rest of the code, "000017", follows from
    // kA.
    const std::string odd = std::string("59000\0\xFF", 7) + kA.substr(7);
    // A zero byte would end the frame's text: it goes as a blank.
    r.push_back({.name = "ExchangeFileWithZeroAndFfBytes", .args = {"U", "1"}, .exchange = odd + kB,
                 .status_dat = std::string("59000 \xFF", 7) + "000017\r\n5900000000024\r\n",
                 .exchange_after = odd + kB});
    // The byte 0x1A ends the load as DOS text files end, so B behind it is neither sent nor
    // listed.
    r.push_back({.name = "ExchangeFileEndedBy1A", .args = {"U", "1"}, .exchange = kA + "\x1a" + kB,
                 .status_dat = loaded_a, .exchange_after = kA + "\x1a" + kB});
    // Read in records of 70 bytes, the line is many records: the first has
    // the line's code, every later one a code of 'M's (the last, shorter,
    // ends at the line's CR LF), and the register takes each.
    const std::string huge = "5900000000024" + std::string(1 << 20, 'M') + "\r\n";
    // Division rounded up: 13 + 1048576 + 2 = 1048591 bytes in records of 70 make 14980, the last
    // of 61 bytes. After B's code, 14979 codes of "M" are expected, which is why this row has a
    // longer bound.
    const std::size_t records = (huge.size() + kArtRead - 1) / kArtRead;
    std::string taken = loaded_a + "5900000000024\r\n";
    for (std::size_t i = 1; i < records; ++i) taken += "MMMMMMMMMMMMM\r\n";
    r.push_back({.name = "ExchangeFileWithOneMegabyteLine", .args = {"U", "1"}, .exchange = kA + huge,
                 .status = 0, .status_dat = taken, .exchange_after = kA + huge, .bound = 100s});
    // drv.ini.
    const std::vector<std::string> test = {"T"};
    // Not quite empty on disk: the test adds the PORT line and a "*" line to whatever a row gives.
    // Exit status 3 comes with no line in error.dat.
    r.push_back({.name = "IniEmpty", .args = test, .ini = "", .status = 3});
    // The literal is split because E and C are hexadecimal digits and would be read as part of
    // \x00. The length 9 keeps the zero bytes: six odd bytes and "ECR".
    r.push_back({.name = "IniBinary", .args = test, .ini = std::string("\x01\x00\xff\xfe\x1a\x00" "ECR", 9),
                 .status = 3});
    r.push_back({.name = "IniOfOneMegabyte", .args = test, .ini = kKeys + std::string(1 << 20, '#') + "\r\n",
                 .status = 0, .status_dat = kOk});
    r.push_back({.name = "IniKeysWithoutEquals", .args = test,
                 .ini = "FILE COM.DAT\r\nECR 01\r\nIRQ 04\r\nADDR 3F8\r\n", .status = 3});
    r.push_back({.name = "IniFortyDigitNumbers", .args = test,
                 .ini = "FILE=COM.DAT\r\nECR=" + std::string(40, '9') + "\r\nIRQ=" + std::string(39, '0') +
                        "4\r\nADDR=3F8\r\nREPEAT=" + std::string(40, '7') + "\r\n",
                 .status = 3});
    // The good values come second and must win. IRQ=99 alone ends the run with 3, as the next row
    // shows; here IRQ=4 follows it and the run succeeds.
    r.push_back({.name = "IniEveryKeyTwice", .args = test,
                 .ini = "FILE=NONE/X.DAT\r\nECR=0\r\nIRQ=99\r\nADDR=20\r\nVECT=XYZ\r\nREPEAT=99\r\n" + kKeys,
                 .status = 0, .status_dat = kOk});
    r.push_back({.name = "IniIrq99", .args = test, .ini = "FILE=COM.DAT\r\nECR=01\r\nIRQ=99\r\nADDR=3F8\r\n",
                 .status = 3});
    return r;
}

// GoogleTest finds this by the argument's type and prints the row's name; otherwise a failure
// would show the bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, RunEndsInBoundWithWhatTheRegisterTook) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    // Taken before the driver can open the line; the last check of the test compares against it.
    const termios before = e2e::line_settings(pty.slave_fd);

    std::string ini = row.ini ? *row.ini : (row.keys.empty() ? keys(1) : row.keys);
    // 12 is the length of "FILE=COM.DAT". The text must be in the keys, for replace throws when
    // find returns npos.
    if (row.full == Full::exchange) ini.replace(ini.find("FILE=COM.DAT"), 12, "FILE=/dev/full");
    // The path of the pseudo-terminal is known only now, so PORT is added here and not in the
    // rows.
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
        // A flock belongs to the open file, so this separate descriptor conflicts with the
        // driver's own. O_CLOEXEC keeps the lock from passing to the child, and it is held until
        // the child has ended.
        lock_fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }

    std::unique_ptr<sim::ProkeaRegister> reg;
    std::atomic<bool> stop{false};
    std::thread raw;
    if (row.peer) {
        // The raw peer borrows the line, while the register below takes it over, leaving pty.line
        // empty. From here to the join no ASSERT may stand: returning with the thread still
        // joinable would end the whole test program.
        raw = std::thread([&] { row.peer(*pty.line, stop); });
    } else {
        reg = std::make_unique<sim::ProkeaRegister>(std::move(pty.line));
        reg->set_presence(sim::pty_presence(pty.master_fd));
        pty.release_slave();
        sim::ProkeaMemory m;
        m.takings = {{"5900000000017", "     12.50", "      3.00"},
                     {"5900000000024", "    100.00", "      1.50"},
                     {"5900000000031", "      1.00", "      1.00"}};
        reg->set_memory(m);
        // Memory and fault are set before start, so they already hold for the driver's first
        // frame.
        reg->set_fault(row.fault);
        reg->start();
    }

    std::string exe = DRIVER_EXE;
    std::vector<std::string> args = row.args;
    if (row.file_limit > 0) {
        // prlimit runs the program named after its options, so the driver's path moves into the
        // arguments before exe is replaced. The limit then binds the driver and not the test
        // itself.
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
    // The raw peers loop until stop is set, so it comes before the join, and only after the driver
    // has ended so that they stay on the line for the whole run.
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
    // Here error.dat is a link to /dev/full, which gives zero bytes without end when read; the
    // same reason keeps status.dat out of the next check.
    if (row.full != Full::error) {
        EXPECT_EQ(dir.read("error.dat"), row.errors);
    }
    if (row.full != Full::status && row.status_dat) {
        EXPECT_EQ(dir.read("status.dat"), *row.status_dat);
    }
    if (row.exchange_after) {
        // Compared as hex so that a failure shows control bytes such as CR, 0x00 and 0x1A.
        EXPECT_EQ(e2e::hex(dir.read("COM.DAT")), e2e::hex(*row.exchange_after));
    }
    // Only a load by the simulated register can be checked this way: a raw peer keeps no articles,
    // and other jobs write no codes.
    if (reg && row.full != Full::status && row.args.size() >= 2 && row.args[0] == "U" && row.args[1] == "1") {
        // Every code in status.dat is an article the register holds.
        const sim::ProkeaMemory m = reg->memory();
        for (const std::string& code : e2e::split_lines(dir.read("status.dat"))) {
            std::string sent = code;
            // The register's codes have blanks for leading zeros: "0000000000123" is looked up as
            // ten blanks and "123". The loop stops at the first other character, so the zeros
            // inside "5900000000017" stay.
            for (char& c : sent) {
                if (c != '0') break;
                c = ' ';
            }
            EXPECT_EQ(m.articles.count(sent), 1u) << code;
        }
    }
    // The line is opened anew to see what the driver left. O_NOCTTY keeps it from becoming the
    // test's controlling terminal, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int slave = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_TRUE(e2e::same_line_settings(e2e::line_settings(slave), before)) << "the line's settings were not restored";
    if (slave >= 0) ::close(slave);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// --help, -h and --version answer on standard output and touch nothing: an
// earlier run's files stay byte for byte, no byte reaches the line.
TEST(ProkeaInfo, AnsweredWithoutTouchingFilesOrLine) {
    struct Case {
        const char* arg;
        const char* shown;
    };
    for (const Case& c : {Case{"--help", "usage: prokea [JOB [DIGIT [PREFIX]]]"}, Case{"-h", "manual: man prokea"},
                          Case{"--version", "prokea " KASY_VERSION " (register protocol v.5.00 F)"}}) {
        SCOPED_TRACE(c.arg);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        // A working configuration with a real line, so a run that went on past the option would
        // have what it needs to reach the register.
        dir.write("drv.ini", kKeys + "PORT=" + pty.slave_path + "\r\n*\r\n");
        const std::vector<std::string> files = {"status.dat", "error.dat", "name.dat", "scr", "COM.DAT", "drv.ini"};
        std::vector<std::string> earlier;
        for (const std::string& f : files) {
            // Each file gets text with its own name in it, so a file emptied, rewritten or swapped
            // with another shows up in the comparison.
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
TEST(ProkeaStart, FailuresNameTheFile) {
    struct Case {
        const char* what;
        std::function<void(const e2e::TempDir&)> make;
        bool long_prefix;
        std::string named;  // after the program's name
    };
    // The two directories stand where the driver opens a file, which makes the open fail. Messages
    // are compared in part, since the path before the file's name changes from run to run.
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
        // Runs after drv.ini is written, because the first case deletes it.
        c.make(dir);
        // 5000 characters pass Linux's path limit of 4096 bytes. The child starts in "/", so in
        // the other cases the prefix alone leads it to the files in dir.
        const std::string prefix = c.long_prefix ? dir.path() + "/" + std::string(5000, 'p') + "/" : dir.path() + "/";
        e2e::Child child(DRIVER_EXE, {"/", {"T", "0", prefix}, true, {}});
        EXPECT_EQ(child.wait(10s), 2);
        const std::string& said = child.terminal_output();
        EXPECT_EQ(said.rfind("prokea: ", 0), 0u) << said;  // the sentence comes first
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
    }
}

}  // namespace
