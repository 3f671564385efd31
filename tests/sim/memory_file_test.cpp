// The registers' memory file and message log: a save that a crash cannot
// half do, saves made per session rather than per record, and a log that
// keeps the last messages only.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e.h"
#include "memory_file.h"
#include "message_log.h"

namespace {

TEST(MemoryFile, KilledBetweenWriteAndRenameLeavesTheOldMemoryWhole) {
    e2e::TempDir dir;
    const std::string path = dir.file("memory.dat");
    const std::string old_text = "A 0000000000001      1.00first article     1\r\n";
    std::string reason;
    ASSERT_TRUE(sim::save_atomically(path, old_text, reason)) << reason;

    // A child writes a much longer memory and is killed once it is on the
    // disk beside the old one, before the rename.
    const std::string new_text(64 * 1024, 'N');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string why;
        sim::save_atomically(path, new_text, why, [] { ::raise(SIGKILL); });
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(dir.read("memory.dat"), old_text);
    EXPECT_EQ(dir.read("memory.dat.new"), new_text);  // whole, but not yet the memory

    // The next save replaces both.
    ASSERT_TRUE(sim::save_atomically(path, new_text, reason)) << reason;
    EXPECT_EQ(dir.read("memory.dat"), new_text);
    EXPECT_FALSE(dir.exists("memory.dat.new"));
}

TEST(MemoryFile, AFailedSaveSaysWhyAndKeepsTheOldFile) {
    e2e::TempDir dir;
    std::string reason;
    EXPECT_FALSE(sim::save_atomically(dir.file("no/such/folder/memory.dat"), "x", reason));
    EXPECT_NE(reason.find("no/such/folder/memory.dat.new"), std::string::npos) << reason;
    EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

TEST(MemorySaver, SavesOncePerSessionNotPerRecord) {
    e2e::TempDir dir;
    int snapshots = 0;
    std::string memory;
    sim::MemorySaver saver(dir.file("memory.dat"), [&] {
        ++snapshots;
        return memory;
    });
    // A load of many records in well under a second: nothing is written
    // between the records.
    for (int i = 0; i < 2000; ++i) {
        memory += "record\n";
        saver.changed();
        saver.due();
    }
    EXPECT_EQ(snapshots, 0);
    EXPECT_FALSE(dir.exists("memory.dat"));
    saver.end();  // the session's end writes it all
    EXPECT_EQ(saver.saves(), 1);
    EXPECT_EQ(dir.read("memory.dat"), memory);
    saver.end();  // nothing changed since: nothing written
    EXPECT_EQ(saver.saves(), 1);
}

TEST(MemorySaver, MakesAMissingFileAtTheEndOfASession) {
    e2e::TempDir dir;
    sim::MemorySaver saver(dir.file("memory.dat"), [] { return std::string("empty\n"); });
    saver.end();
    EXPECT_EQ(dir.read("memory.dat"), "empty\n");
}

// A load told by a clock of the test's own: `records` records, one each
// `step`, each a change and then the point where a save costs nothing. The
// memory starts with `held` lines, saved by an earlier session.
struct TimedLoad {
    int saves = 0;                          // during the load
    std::size_t lines = 0;                  // written by those saves
    std::chrono::milliseconds longest{0};   // between two saves, or from the start
};

TimedLoad timed_load(int held, int records, std::chrono::milliseconds step) {
    e2e::TempDir dir;
    std::string memory;
    for (int i = 0; i < held; ++i) memory += "old\n";
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    sim::MemorySaver saver(dir.file("memory.dat"), [&] { return memory; });
    saver.set_clock([&] { return now; });
    saver.changed();
    saver.end();  // the earlier session's file
    const int before = saver.saves();
    const std::size_t lines_before = saver.lines_saved();
    auto last = now;
    TimedLoad out;
    for (int i = 0; i < records; ++i) {
        now += step;
        memory += "record\n";
        saver.changed();
        const int saves = saver.saves();
        saver.due();
        if (saver.saves() != saves) {
            out.longest = std::max(out.longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            last = now;
        }
    }
    out.saves = saver.saves() - before;
    out.lines = saver.lines_saved() - lines_before;
    return out;
}

TEST(MemorySaver, TheSavesOfALongLoadAddUpToAFewTimesItsMemory) {
    using namespace std::chrono_literals;
    // 1 000 records at 10 a second: once a second would have written the
    // growing memory 100 times, some 50 000 lines.
    const TimedLoad load = timed_load(0, 1000, 100ms);
    EXPECT_GE(load.saves, 5);  // still saved while it goes on
    EXPECT_LE(load.lines, 10u * 1000u);
    EXPECT_GE(load.longest, 1s);
    EXPECT_LE(load.longest, 30s);
}

TEST(MemorySaver, AFewChangesToALargeMemoryAreSavedWithinHalfAMinute) {
    using namespace std::chrono_literals;
    // 20 changes, one each 5 s, to a memory of 10 000 lines: never an
    // eighth of it, but no change waits longer than half a minute.
    const TimedLoad load = timed_load(10000, 20, 5s);
    EXPECT_EQ(load.saves, 3);  // at 30, 60 and 90 s
    EXPECT_EQ(load.longest, 30s);
}

TEST(MessageLog, KeepsTheLastMessagesOnly) {
    sim::MessageLog<int> log(3);
    for (int i = 1; i <= 10; ++i) log.push(i);
    EXPECT_EQ(log.items(), (std::vector<int>{8, 9, 10}));
    log.set_capacity(2);
    EXPECT_EQ(log.items(), (std::vector<int>{9, 10}));
    log.set_capacity(0);  // none kept
    log.push(11);
    EXPECT_TRUE(log.items().empty());
}

}  // namespace
