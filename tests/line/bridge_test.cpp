// The serial line module over the real bridge: rmcom programs the 8250 of
// a threaded machine whose line is a pty opened by path through PORT=, and
// its interrupt handler and ring buffer do the receiving.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "machine.h"
#include "port.h"
#include "rmcom.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::int16_t kIrq = 4;
constexpr std::size_t kCount = 400;

// 7-bit data (the line carries 7 data bits), no two neighbours alike.
std::string pattern(std::size_t n, unsigned seed) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + seed) % 128);
    return s;
}

void scan_port(const std::string& value) {
    std::string text = "ADDR=3F8\nPORT=" + value + "\nIRQ=4\n";
    vScanPortKey(text.data(), text.size());
}

TEST(SerialLineBridge, ExchangesHundredsOfBytesBothWaysAt9600_7O1OverAPty) {
    pc::Machine machine(pc::Machine::Mode::threaded);
    pc::Machine::Scope scope(machine);
    e2e::RegisterPty pty = e2e::open_register_pty();
    scan_port(pty.slave_path);
    ASSERT_EQ(bAttachLine(kBase, kIrq, "", nullptr), 1);

    const pc::Handler vector_before = pc::getvect(0x0C);
    const std::uint16_t head_before = uHead.load();
    vOpenPort(kIrq, kBase);
    vInitPort(12, 0x02, 0x08, 0x00);  // 9600 baud, 7 data bits, odd parity, 1 stop bit

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave_fd, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
    EXPECT_TRUE(t.c_cflag & PARODD);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // The register: answers while the driver is still sending.
    const std::string to_driver = pattern(kCount, 11);
    const std::string from_driver = pattern(kCount, 5);
    std::string register_got;
    std::thread reg([&] {
        std::size_t sent = 0;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((register_got.size() < kCount || sent < kCount) && std::chrono::steady_clock::now() < deadline) {
            // A few bytes at a time, as a register's frames come.
            for (int k = 0; k < 8 && sent < kCount; ++k)
                if (pty.line->write(static_cast<std::uint8_t>(to_driver[sent]))) ++sent;
            while (auto b = pty.line->read()) register_got += static_cast<char>(b->value);
            pty.line->wait_readable(2ms);
        }
    });

    std::string driver_got;
    std::size_t sent = 0;
    int send_failures = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((driver_got.size() < kCount || sent < kCount) && std::chrono::steady_clock::now() < deadline) {
        if (sent < kCount) {
            if (bSendChar(static_cast<std::uint8_t>(from_driver[sent])))
                ++sent;
            else
                ++send_failures;
        }
        std::uint8_t c = 0;
        bool any = false;
        while (bGetChar(&c)) {
            driver_got += static_cast<char>(c);
            any = true;
        }
        if (!any && sent == kCount) dos::idle();
    }
    reg.join();

    EXPECT_EQ(send_failures, 0);
    EXPECT_EQ(e2e::hex(driver_got), e2e::hex(to_driver));
    EXPECT_EQ(e2e::hex(register_got), e2e::hex(from_driver));
    EXPECT_EQ(cLineStatus.load(), 0);
    EXPECT_EQ(uHead.load() - head_before, int(kCount));  // every byte went through the ring, from the handler
    EXPECT_GE(machine.delivered(), 1u);

    vClosePort();
    EXPECT_EQ(pc::getvect(0x0C), vector_before);
    vDetachLine();
}

TEST(SerialLineBridge, ASecondDriverOnTheSamePortIsRefusedAndTheFirstGoesOn) {
    pc::Machine machine(pc::Machine::Mode::threaded);
    pc::Machine::Scope scope(machine);
    e2e::RegisterPty pty = e2e::open_register_pty();
    scan_port(pty.slave_path);
    ASSERT_EQ(bAttachLine(kBase, kIrq, "", nullptr), 1);
    vOpenPort(kIrq, kBase);
    vInitPort(12, 0x02, 0x08, 0x00);

    // Another driver starts on the same PORT=: a process of its own.
    e2e::TempDir dir;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        iErrorHandle = static_cast<std::int16_t>(
            dos::open(dir.file("error.dat").c_str(), dos::WRONLY | dos::CREAT | dos::TRUNC | dos::TEXT));
        int err = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        std::int16_t result = bAttachLine(kBase, kIrq, "", nullptr);
        dos::close(iErrorHandle);
        ::_exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second opener was not refused";
    EXPECT_EQ(dir.read("error.dat").rfind("Błąd otwarcia portu szeregowego"_cp, 0), 0u);
    EXPECT_NE(dir.read("stderr").find(pty.slave_path + " cannot be opened: in use by another program"),
              std::string::npos)
        << dir.read("stderr");

    // The first one's exchange is untouched.
    ASSERT_EQ(bSendChar(0x05), 1);
    ASSERT_TRUE(pty.line->wait_readable(2s));
    EXPECT_EQ(pty.line->read()->value, 0x05);
    ASSERT_TRUE(pty.line->write(0x06));
    std::uint8_t c = 0;
    for (int i = 0; i < 200 && !bGetChar(&c); ++i) dos::idle();
    EXPECT_EQ(c, 0x06);

    vClosePort();
    vDetachLine();
}

}  // namespace
