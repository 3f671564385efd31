// The termios backend over real ptys: the test holds the master, the line
// opens the slave by path as a driver would.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "e2e.h"
#include "line/line_termios.h"
#include "restore.h"

namespace {

using namespace std::chrono_literals;

std::unique_ptr<pc::Line> open_line(const std::string& path) {
    std::string reason;
    auto line = pc::open_serial_device(path, reason);
    EXPECT_TRUE(line) << path << ": " << reason;
    return line;
}

// Everything the master receives within `limit`, up to `count` bytes.
std::string read_master(pc::Line& master, std::size_t count, std::chrono::milliseconds limit = 2s) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto b = master.read())
            got += static_cast<char>(b->value);
        else
            master.wait_readable(10ms);
    }
    return got;
}

std::string read_line(pc::Line& line, std::size_t count, std::vector<std::uint8_t>* errors = nullptr) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto b = line.read()) {
            got += static_cast<char>(b->value);
            if (errors) errors->push_back(b->errors);
        } else {
            line.wait_readable(10ms);
        }
    }
    return got;
}

struct SettingsCase {
    pc::LineSettings settings;
    speed_t speed;
    tcflag_t parity;  // PARENB/PARODD/CMSPAR bits expected
    bool two_stop;
};

TEST(TermiosLine, AppliesEverySettingInRawMode) {
    const SettingsCase cases[] = {
        {{9600, 7, pc::Parity::odd, 1}, B9600, PARENB | PARODD, false},
        {{9600, 7, pc::Parity::even, 1}, B9600, PARENB, false},
        {{19200, 8, pc::Parity::none, 1}, B19200, 0, false},
        {{9600, 8, pc::Parity::even, 2}, B9600, PARENB, true},
        {{1200, 5, pc::Parity::mark, 1}, B1200, PARENB | PARODD | CMSPAR, false},
        // 1 843 200 / 16 / 7: no such termios rate, the nearest is taken
        {{16457, 8, pc::Parity::none, 1}, B19200, 0, false},
    };
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings.baud << " " << int(c.settings.data_bits) << " parity "
                                        << int(c.settings.parity) << " stop " << int(c.settings.stop_bits));
        line->configure(c.settings);
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.slave_fd, &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
        // A pty always carries 8 bits without parity (the kernel puts CS8
        // back and clears PARENB); what else was asked for stays.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // Errors in-band, nothing translated or stripped, no flow control.
        EXPECT_EQ(t.c_iflag & (PARMRK | IGNPAR | IGNBRK | BRKINT | ISTRIP | ICRNL | INLCR | IGNCR | IXON | IXOFF),
                  tcflag_t(PARMRK));
        // Checked input with and without parity: framing errors are marked too.
        EXPECT_NE(t.c_iflag & INPCK, 0u);
    }
}

TEST(TermiosLine, CarriesEveryByteValueBothWays) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    line->configure({9600, 8, pc::Parity::even, 1});
    // Nothing waiting is not a hang-up: the line goes on working.
    EXPECT_FALSE(line->read());
    EXPECT_FALSE(line->wait_readable(std::chrono::milliseconds(5)));
    EXPECT_TRUE(line->can_write());
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "\xff\xff\x00\xff\x00\x41";  // what error marks look like, sent as data

    for (char c : all) ASSERT_TRUE(pty.line->write(static_cast<std::uint8_t>(c)));
    std::vector<std::uint8_t> errors;
    EXPECT_EQ(e2e::hex(read_line(*line, all.size(), &errors)), e2e::hex(all));
    for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i], 0) << "byte " << i;

    for (char c : all) {
        while (!line->can_write()) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(line->write(static_cast<std::uint8_t>(c)));
    }
    EXPECT_EQ(e2e::hex(read_master(*pty.line, all.size())), e2e::hex(all));
}

TEST(TermiosLine, BytesSentJustBeforeClosingStillArrive) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    // The kernel moves a pty's bytes to the far end a little later; many of
    // them make sure some are still on their way at the close.
    std::string last;
    for (int i = 0; i < 100; ++i) last += "\x02" "frame " + std::to_string(i) + "\x03\x04";
    for (char c : last) ASSERT_TRUE(line->write(static_cast<std::uint8_t>(c)));
    line.reset();  // the run ends before the register has read a byte
    EXPECT_EQ(read_master(*pty.line, last.size()), last);
}

TEST(TermiosLine, CannotWriteWhileTheFarEndTakesNothingAndRecovers) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    int sent = 0;
    while (line->can_write() && sent < 1'000'000) {
        ASSERT_TRUE(line->write('U'));
        ++sent;
    }
    EXPECT_FALSE(line->can_write()) << "after " << sent << " bytes nobody read";
    while (pty.line->read()) {
    }
    bool again = false;
    for (int i = 0; i < 200 && !again; ++i) {
        again = line->can_write();
        if (!again) {
            std::this_thread::sleep_for(5ms);
            while (pty.line->read()) {
            }
        }
    }
    EXPECT_TRUE(again);
}

TEST(TermiosLine, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto first = open_line(pty.slave_path);
    ASSERT_TRUE(first);
    std::string reason;
    EXPECT_FALSE(pc::open_serial_device(pty.slave_path, reason));
    EXPECT_EQ(reason, "in use by another program");
    first.reset();
    EXPECT_TRUE(pc::open_serial_device(pty.slave_path, reason)) << reason;
}

TEST(TermiosLine, UnopenablePathsSayWhy) {
    e2e::TempDir dir;
    dir.write("plain", "x");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing"), "No such file or directory"},
        {dir.file("plain"), "not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_FALSE(pc::open_serial_device(c.path, reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// The device's own settings, distinct from anything the line sets.
termios odd_settings(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD;
    ::cfsetspeed(&t, B1200);
    t.c_cc[VMIN] = 1;
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcgetattr(fd, &t);
    return t;
}

void expect_same(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(::cfgetospeed(&a), ::cfgetospeed(&b));
    EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
}

TEST(TermiosLine, RestoresTheDevicesSettingsOnClose) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    const termios before = odd_settings(pty.slave_fd);
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    line->configure({9600, 7, pc::Parity::odd, 1});
    termios during{};
    ::tcgetattr(pty.slave_fd, &during);
    EXPECT_NE(during.c_lflag, before.c_lflag);
    line.reset();
    termios after{};
    ::tcgetattr(pty.slave_fd, &after);
    expect_same(after, before);
}

TEST(TermiosLine, RestoresTheDevicesSettingsWhenTheProcessEndsWithoutClosing) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    const termios before = odd_settings(pty.slave_fd);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string reason;
        auto line = pc::open_serial_device(pty.slave_path, reason);
        if (!line) ::_exit(2);
        line->configure({9600, 7, pc::Parity::even, 1});
        std::exit(0);  // the line is never closed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    termios after{};
    ::tcgetattr(pty.slave_fd, &after);
    expect_same(after, before);
}

TEST(TermiosLine, TheRestorePathPutsTheSettingsBackWhileTheLineIsOpen) {
    // What the signal path runs before the process ends.
    e2e::RegisterPty pty = e2e::open_register_pty();
    const termios before = odd_settings(pty.slave_fd);
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    line->configure({9600, 8, pc::Parity::none, 1});
    pc::run_restores();
    termios after{};
    ::tcgetattr(pty.slave_fd, &after);
    expect_same(after, before);
}

TEST(TermiosLine, AVanishedDeviceTakesAndDeliversNothing) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->write('A'));
    pty.release_slave();
    pty.line.reset();  // the far end is gone, as when an adapter is pulled
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line->wait_readable(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);  // waited, did not spin through
    EXPECT_FALSE(line->read());
    EXPECT_FALSE(line->can_write());
    EXPECT_FALSE(line->write('B'));
    line->set_modem({true, true});
    line->configure({9600, 8, pc::Parity::none, 1});
    EXPECT_FALSE(line->can_write());
    line.reset();  // closing a dead device neither hangs nor crashes
}

TEST(TermiosLine, APtyHasNoModemLines) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    auto line = open_line(pty.slave_path);
    ASSERT_TRUE(line);
    line->set_modem({true, false});
    EXPECT_FALSE(line->modem().has_value());
    EXPECT_EQ(line->name(), pty.slave_path);
}

}  // namespace
