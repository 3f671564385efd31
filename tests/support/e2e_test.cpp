/*
 * Tests the end-to-end helpers with real processes and real ptys. The child tests mostly let
 * /bin/sh leave evidence in a fresh temporary directory, on its terminal or in its exit status,
 * and compare it once the process has ended. The pty tests use one end against the other, so a
 * wrong line mode shows up as changed or missing bytes.
 */
#include "e2e.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kShell = "/bin/sh";

TEST(Child, RunsInItsDirectoryWithItsEnvironmentAndGivesTheExitStatus) {
    e2e::TempDir dir;
    // printf adds no newline while pwd does, hence the "\n" in just one of the comparisons below.
    int status = e2e::run(kShell,
                          {.dir = dir.path(),
                           .args = {"-c", "pwd > where; printf %s \"$E2E_X\" > env; exit 3"},
                           .env = {"E2E_X=seen"}});
    EXPECT_EQ(status, 3);
    EXPECT_EQ(dir.read("where"), dir.path() + "\n");
    EXPECT_EQ(dir.read("env"), "seen");
}

TEST(Child, WithoutTerminalHasNoControllingTerminalAndNoInput) {
    e2e::TempDir dir;
    // The open of /dev/tty runs in a subshell because a failed redirection on exec ends the shell
    // that tries it. cat must meet the end of input at once; otherwise the run would reach its 10
    // s limit.
    int status = e2e::run(kShell, {.dir = dir.path(),
                                   .args = {"-c", "if (exec 3</dev/tty) 2>/dev/null; then exit 1; fi;"
                                                  " cat > input; exit 0"}},
                          10s);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(dir.exists("input"));
    EXPECT_EQ(dir.read("input"), "");
}

TEST(Child, TerminalCarriesOutputAndKeys) {
    e2e::TempDir dir;
    e2e::Child child(kShell, {.dir = dir.path(),
                              .args = {"-c", "exec 3</dev/tty || exit 1; stty -echo; "
                                             "echo ready; read x; echo got:$x; exit 0"},
                              .terminal = true});
    // The keys may come before the shell has turned echo off, so the output is searched for its
    // parts and not compared whole.
    child.send_keys("abc\r");
    EXPECT_EQ(child.wait(10s), 0);
    EXPECT_NE(child.terminal_output().find("ready"), std::string::npos) << child.terminal_output();
    EXPECT_NE(child.terminal_output().find("got:abc"), std::string::npos) << child.terminal_output();
    EXPECT_EQ(child.wait(), 0);  // asked again: the same status
}

TEST(Child, WaitKillsAChildThatOverstaysItsLimit) {
    e2e::TempDir dir;
    auto start = std::chrono::steady_clock::now();
    e2e::Child child(kShell, {.dir = dir.path(), .args = {"-c", "sleep 30"}});
    EXPECT_EQ(child.wait(300ms), -1);
    // Ten seconds is far below the child's sleep of 30, so passing means that wait() ended it and
    // did not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Signal 0 only asks whether the pid exists, and a zombie would still answer.
    EXPECT_EQ(::kill(child.pid(), 0), -1);  // reaped, gone
}

TEST(Child, ASignalEndingTheChildShowsInTheStatus) {
    e2e::TempDir dir;
    e2e::Child child(kShell, {.dir = dir.path(), .args = {"-c", "sleep 30"}});
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
}

TEST(Child, AProgramThatCannotStartEndsWith127) {
    e2e::TempDir dir;
    EXPECT_EQ(e2e::run(dir.file("no-such-program"), {.dir = dir.path()}, 10s), 127);
}

TEST(RegisterPty, CarriesBytesBothWaysBetweenSlavePathAndMasterLine) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    int fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Bytes a cooked terminal would change or act on: CR, LF, DEL and Ctrl-C. The literal is split
    // because "\x02AB" would read A and B as hex digits.
    const std::string out = "\x02" "AB\r\n\x7f\x03";
    ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string got;
    while (got.size() < out.size() && pty.line->wait_readable(2s))
        while (auto b = pty.line->read()) got += static_cast<char>(b->value);
    EXPECT_EQ(e2e::hex(got), e2e::hex(out));  // raw: no CR/LF translation, no echo

    for (char c : std::string("\x05xy\r")) ASSERT_TRUE(pty.line->write(static_cast<std::uint8_t>(c)));
    char buf[8] = {};
    std::string back;
    for (int i = 0; i < 100 && back.size() < 4; ++i) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) back.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(e2e::hex(back), "05 78 79 0D");
    ::close(fd);
}

TEST(RegisterPty, MasterSeesNothingAfterTheDriversSideIsGone) {
    e2e::RegisterPty pty = e2e::open_register_pty();
    pty.release_slave();
    EXPECT_FALSE(pty.line->wait_readable(50ms));
    EXPECT_FALSE(pty.line->read().has_value());
}

TEST(Hex, SpellsBytes) {
    // The explicit length keeps the final NUL, and \xff would show a sign extension.
    EXPECT_EQ(e2e::hex(std::string("\x02" "A\xff\x00", 4)), "02 41 FF 00");
    EXPECT_EQ(e2e::hex(""), "");
}

}  // namespace
