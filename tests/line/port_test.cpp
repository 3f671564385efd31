// PORT= and the ADDR= fallback: which line a run opens, and what it says
// when it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "line/line_pair.h"
#include "line/line_termios.h"
#include "machine.h"
#include "port.h"

namespace {

// Checks how the PORT= value is found in the settings text and turned into the UART's line.
// vScanPortKey leaves the value in the global cPortName, and bAttachLine then picks the simulator
// factory, a named device or, with no value, the device that belongs to the base address. Success
// returns 1 with a UART on the current machine; failure returns 0, counts in bErrors, writes a
// fixed line through iErrorHandle and prints one sentence on standard error. These globals outlive
// a test, so the fixture sets them up afresh.
struct ScanCase {
    const char* name;
    std::string text;
    std::string port;
};

class ScanPortKey : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanPortKey, FindsTheValue) {
    const ScanCase& c = GetParam();
    // A stale value shows that the scan clears the name even when the key is absent.
    cPortName = "left over";
    vScanPortKey(c.text.data(), c.text.size());
    EXPECT_EQ(cPortName, c.port);
}

// The key matches anywhere, even inside MYPORT=, but only in capitals and only before the "*"
// line. The last match wins even when its value is blank. The row names become test names, so they
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPortKey,
    testing::Values(
        ScanCase{"absent", "ADDR=3F8\nIRQ=4\n", ""},
        ScanCase{"plain", "ADDR=3F8\nPORT=/dev/ttyUSB0\nIRQ=4\n", "/dev/ttyUSB0"},
        ScanCase{"blanks_trimmed", "PORT= \t/dev/pts/7 \t\nECR=1", "/dev/pts/7"},
        ScanCase{"inner_blanks_kept", "PORT=/tmp/my port\n", "/tmp/my port"},
        ScanCase{"crlf", "PORT=sim\r\nECR=2\r\n", "sim"},
        ScanCase{"last_wins", "PORT=/dev/ttyS0\nPORT=/dev/ttyS1\n", "/dev/ttyS1"},
        ScanCase{"last_empty_wins", "PORT=/dev/ttyS0\nPORT=   \n", ""},
        ScanCase{"at_end_of_text", "ECR=1\nPORT=sim", "sim"},
        ScanCase{"inside_a_word", "MYPORT=/dev/ttyS2\n", "/dev/ttyS2"},
        ScanCase{"case_sensitive", "port=/dev/ttyS2\n", ""},
        ScanCase{"after_the_star", "PORT=/dev/ttyS0\n*\nPORT=/dev/ttyS3\n", "/dev/ttyS0"},
        ScanCase{"long_value", "PORT=/" + std::string(5000, 'x') + "\n", "/" + std::string(5000, 'x')}),
    [](const testing::TestParamInfo<ScanCase>& row) { return std::string(row.param.name); });

TEST(ScanPortKeyLength, ReadsOnlyTheGivenLength) {
    const std::string text = "PORT=sim\nPORT=/dev/ttyS1";
    // Twelve characters are "PORT=sim", the newline and "POR", so the cut falls inside the second
    // key.
    vScanPortKey(text.data(), 12);  // the second key is past the end
    EXPECT_EQ(cPortName, "sim");
    vScanPortKey(nullptr, 0);
    EXPECT_EQ(cPortName, "");
}

// Standard error of the process, caught for one call.
class StderrCapture {
public:
    StderrCapture() {
        // Text buffered earlier must go to the real standard error, not into the capture file.
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = dir_.file("stderr");
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Restores standard error also when a failed assertion leaves the scope early.
    ~StderrCapture() { release(); }
    std::string release() {
        if (saved_ >= 0) {
            // Flushed while descriptor 2 still points at the file, or buffered text would miss the
            // capture.
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            // Marks the redirection as undone, so the destructor's later call only reads the file
            // again.
            saved_ = -1;
        }
        return dir_.read("stderr");
    }

private:
    e2e::TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// A run's error.dat, as the console routines write it.
class AttachLine : public testing::Test {
protected:
    void SetUp() override {
        // Truncating lets a test call SetUp() again for each table row and find only that row's
        // output.
        iErrorHandle = static_cast<std::int16_t>(
            dos::open(dir_.file("error.dat").c_str(), dos::WRONLY | dos::CREAT | dos::TRUNC | dos::TEXT));
        ASSERT_GE(iErrorHandle, 0);
        bErrors = 0;
        cPortName.clear();
    }
    void TearDown() override {
        // Runs while machine_ and its scope still exist, as fixture members are destroyed after
        // TearDown().
        vDetachLine();
        dos::close(iErrorHandle);
        iErrorHandle = -1;
    }
    // Closes the handle before reading, so a further attach that is to write its error needs
    // SetUp() first.
    std::string error_dat() {
        dos::close(iErrorHandle);
        iErrorHandle = -1;
        return dir_.read("error.dat");
    }
    static std::string error_line() {
        std::string line = "Błąd otwarcia portu szeregowego"_cp;
        // Padding comes after the conversion, so 60 counts the bytes of the converted text, not
        // those of the source literal.
        line.resize(60, ' ');
        return line + "\r\n";
    }
    // Goes through the scanner rather than setting cPortName, so blanks around the value are
    // trimmed as in a real settings text.
    void set_port(const std::string& value) {
        std::string text = "PORT=" + value + "\n";
        vScanPortKey(text.data(), text.size());
    }

    e2e::TempDir dir_;
    pc::Machine machine_{pc::Machine::Mode::manual};
    // Declared after machine_, so it is destroyed first and the scope never outlasts its machine.
    pc::Machine::Scope scope_{machine_};
};

TEST_F(AttachLine, SimCallsTheFactoryWithTheRunsDirectory) {
    set_port("sim");
    // Tells a factory that was never called from one called with an empty directory.
    std::string asked_for = "not called";
    auto factory = [&](const std::string& dir) {
        asked_for = dir;
        // The far end dies with the temporary pair; this test needs only a line that can be
        // attached.
        return std::move(pc::make_line_pair().a);
    };
    EXPECT_EQ(bAttachLine(0x3F8, 4, "/run/dir/", factory), 1);
    EXPECT_EQ(asked_for, "/run/dir/");
    EXPECT_TRUE(machine_.has_uart());
    EXPECT_EQ(error_dat(), "");
    EXPECT_EQ(bErrors, 0);
}

TEST_F(AttachLine, APtyByPathBecomesTheUartsLine) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    set_port("  " + pty.slave_path + " ");
    EXPECT_EQ(bAttachLine(0x2F8, 3, "", nullptr), 1);
    ASSERT_TRUE(machine_.has_uart());
    // The UART at 2F8 now sends through the pty.
    pc::outportb(0x2F8 + 3, 0x03);
    // The 0x03 just written to the line control register leaves its top bit clear, so a write to
    // the base address sends a byte instead of setting the baud divisor.
    pc::outportb(0x2F8, 'Q');
    ASSERT_TRUE(pty.line->wait_readable(std::chrono::seconds(2)));
    EXPECT_EQ(pty.line->read()->value, 'Q');
    // The device is taken: another opener is refused.
    std::string reason;
    EXPECT_FALSE(pc::open_serial_device(pty.slave_path, reason));
    vDetachLine();
    EXPECT_FALSE(machine_.has_uart());
    // Opening succeeds again, so detaching has closed the device and not merely unhooked the UART.
    EXPECT_TRUE(pc::open_serial_device(pty.slave_path, reason)) << reason;
}

TEST_F(AttachLine, FailuresWriteTheErrorLineAndSaySoOnStandardError) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::string reason;
    // Must stay open through the loop, as the "in use" row depends on it.
    auto holder = pc::open_serial_device(pty.slave_path, reason);  // another program has it
    ASSERT_TRUE(holder) << reason;
    // The tcp: row fails on its missing port number although a factory is given. The last row has
    // no PORT= and an address without a default device, so the message must name both settings.
    const struct {
        std::string port;
        std::uint16_t addr;
        bool with_factory;
        std::vector<std::string> said;  // parts of the sentence
    } cases[] = {
        {dir_.file("no-such-device"), 0x3F8, false, {dir_.file("no-such-device"), "No such file or directory"}},
        {pty.slave_path, 0x3F8, false, {pty.slave_path, "in use by another program"}},
        {"sim", 0x3F8, false, {"PORT=sim", "no simulated register"}},
        {"tcp:127.0.0.1", 0x3F8, true, {"tcp:127.0.0.1", "no port given"}},
        {"", 0x3F0, false, {"ADDR=3F0", "PORT="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port.empty() ? "no PORT=" : c.port);
        // Called by hand because the row before left bErrors at 1 and error.dat closed.
        SetUp();
        if (!c.port.empty()) set_port(c.port);
        auto factory = [](const std::string&) { return std::move(pc::make_line_pair().a); };
        StderrCapture capture;
        std::int16_t result = c.with_factory ? bAttachLine(c.addr, 4, "", factory) : bAttachLine(c.addr, 4, "", nullptr);
        std::string said = capture.release();
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(machine_.has_uart());
        EXPECT_EQ(bErrors, 1);
        EXPECT_EQ(error_dat(), error_line());
        // One newline means one failure gives exactly one line on standard error.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const auto& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    }
}

TEST_F(AttachLine, WithoutPortTheAddressNamesThePcsOwnPort) {
    const struct {
        std::uint16_t addr;
        const char* device;
    } cases[] = {{0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyS2"}, {0x2E8, "/dev/ttyS3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // Also empties cPortName, which makes the address decide.
        SetUp();
        StderrCapture capture;
        std::int16_t result = bAttachLine(c.addr, 4, "", nullptr);
        std::string said = capture.release();
        // The hardware of the test machine decides the result, so either is accepted. The failure
        // sentence is what shows the mapping, such as 3E8 to /dev/ttyS2.
        if (result == 1) {
            // This machine has the port: the UART was put on it.
            EXPECT_TRUE(machine_.has_uart());
            // Takes the UART off again so that the next row starts without one.
            vDetachLine();
        } else {
            EXPECT_NE(said.find(std::string("Serial line ") + c.device + " cannot be opened"), std::string::npos)
                << said;
        }
    }
}

}  // namespace
