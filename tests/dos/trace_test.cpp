// Standard output on a file of the run's own (the trace) is buffered: what
// reaches the file however the process ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dos.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The three messages the helper writes, in the file's text mode.
const std::string kFirst = "\r\nPC : a b \r\n \r\nECR: \x06 ";
const std::string kAll = kFirst + "\r\nPC : d ";

class TraceFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dos-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string scr() const {
        std::ifstream in(dir_ + "/scr", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Starts the helper; its standard error comes through `err`.
    pid_t start(const char* mode, int& err) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string helper = TRACE_HELPER;
        char* argv[] = {helper.data(), const_cast<char*>(mode), dir_.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err = fds[0];
        return pid;
    }

    static int wait_exit(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) return -WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    std::string dir_;
};

TEST_F(TraceFile, EveryEndKeepsAllButAtMostTheMessageBeingWritten) {
    struct Case {
        const char* mode;
        int exit;
        bool whole;  // the message being written is in the file too
    };
    for (const Case& c : {Case{"exit", 0, true}, Case{"wait", -SIGKILL, true}, Case{"kill", -SIGKILL, false}}) {
        SCOPED_TRACE(c.mode);
        int err = -1;
        const pid_t pid = start(c.mode, err);
        EXPECT_EQ(wait_exit(pid), c.exit);
        ::close(err);
        const std::string got = scr();
        if (c.whole) {
            EXPECT_EQ(got, kAll);
        } else {
            // Every message before the current one, and of that one no more
            // than was written.
            EXPECT_EQ(got.substr(0, kFirst.size()), kFirst);
            EXPECT_EQ(kAll.substr(0, got.size()), got);
        }
    }
}

TEST_F(TraceFile, ASignalThatFindsNoWaitStillWritesItOut) {
    int err = -1;
    const pid_t pid = start("signal", err);
    char ready[6] = {};
    ASSERT_EQ(::read(err, ready, 5), 5);
    ::close(err);
    // The second signal ends the run at once, through the exit hooks.
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(50ms);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 128 + SIGTERM);
    EXPECT_EQ(scr(), kAll);
}

// Inside the process the handle reads, seeks and measures the file with
// everything written so far in it.
TEST_F(TraceFile, TheHandleSeesItsOwnBufferedBytes) {
    const int saved = ::dup(1);
    ASSERT_EQ(dos::close(1), 0);
    ASSERT_EQ(dos::open((dir_ + "/scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR), 1);
    dos::printf("\nPC : x ");
    EXPECT_EQ(dos::filelength(1), 9);
    EXPECT_EQ(dos::lseek(1, 0, dos::SEEK_FROM_START), 0);
    char back[10] = {};
    EXPECT_EQ(dos::read(1, back, 9), 8);  // text mode drops the CR
    EXPECT_EQ(std::string(back, 8), "\nPC : x ");
    dos::printf("y");
    ASSERT_EQ(dos::close(1), 0);
    EXPECT_EQ(scr(), "\r\nPC : x y");
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(dos::open("/dev/stdout", dos::WRONLY), 1);
}

}  // namespace
