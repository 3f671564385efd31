// A simulator command serving a device: it takes the end signals itself (no
// second signal waiter behind the line layer), so SIGTERM ends it at once
// with status 128 + SIGTERM, and the device's settings are restored on the way out.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

namespace {

using namespace std::chrono_literals;

TEST(SimCommand, SigtermEndsItAtOnceAndRestoresTheDevice) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_path = ::ptsname(master);
    const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);  // cooked, with echo: what the command must give back
    ASSERT_TRUE(before.c_lflag & ECHO);

    e2e::Child child(SIM_EXE, {.dir = "/", .args = {slave_path}});
    // The command has the device once its raw settings show.
    termios now{};
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until && ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO))
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(now.c_lflag & ECHO) << "the command never set the device up";

    const auto sent = std::chrono::steady_clock::now();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);  // no grace time of a second waiter
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    ::close(slave);
    ::close(master);
}

}  // namespace
