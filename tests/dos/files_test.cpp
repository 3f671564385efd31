// DOS file handles in text mode, against real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dos.h"

namespace {

// Each test works in a temporary directory of its own. Files go through the dos calls on one side
// and plain binary streams on the other, so the tests see the raw bytes that text mode hides.
class DosFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dos-files-XXXXXX";
        // mkdtemp() writes the final name over the X characters, so the pattern has to be a
        // writable array.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Tests may leave handles open. Closing them here keeps the handle numbers of the next
        // test predictable; handles 0 to 2 stay as they are, and closing a free one merely returns
        // -1.
        for (int h = 3; h < dos::kMaxHandles; ++h) dos::close(h);
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // when put() returns.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // With mode 0 the handle is in text mode; dos::BINARY turns the translation off.
    int create(const std::string& name, unsigned mode = 0) const {
        return dos::open(path(name).c_str(), dos::CREAT | dos::TRUNC | dos::RDWR | mode);
    }

    std::string dir_;
};

TEST_F(DosFiles, TextWriteTurnsNewlineIntoCrLfBinaryDoesNot) {
    const int text = create("text.dat");
    const int binary = create("binary.dat", dos::BINARY);
    ASSERT_GE(text, 0);
    ASSERT_GE(binary, 0);
    const std::string data = "ab\ncd\r\n\n";
    // The count given, not the count that reached the file.
    EXPECT_EQ(dos::write(text, data.data(), data.size()), static_cast<int>(data.size()));
    EXPECT_EQ(dos::write(binary, data.data(), data.size()), static_cast<int>(data.size()));
    // The 8 bytes given become 11, one CR for each of the three newlines. The CR already before
    // the second newline is kept and gets another beside it. Both files are read while their
    // handles are open, so the data may not wait for close().
    EXPECT_EQ(get("text.dat"), "ab\r\ncd\r\r\n\r\n");
    EXPECT_EQ(get("binary.dat"), data);
}

TEST_F(DosFiles, LongTextWriteIsTranslatedWhole) {
    const int h = create("long.dat");
    const std::string data(5000, '\n');
    // The file grows to 10000 bytes, yet the result still counts the 5000 given.
    EXPECT_EQ(dos::write(h, data.data(), data.size()), 5000);
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += "\r\n";
    EXPECT_EQ(get("long.dat"), expected);
}

// sizes and results run in parallel: results[i] belongs to the read of sizes[i], so both need the
// same number of entries. GoogleTest calls PrintTo() to show a case by its name.
struct ReadCase {
    const char* name;
    std::string file;
    unsigned flags;
    std::vector<unsigned> sizes;        // one read each
    std::vector<std::string> results;   // what each read gives
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// The two records differ in their letter, so a read that returned the wrong one would be noticed.
const std::string kRecord(68, 'R');
const std::string kOther(68, 'S');

class TextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(TextRead, TakesNBytesDropsCrAndEndsAtCtrlZ) {
    const ReadCase& c = GetParam();
    char pattern[] = "/tmp/dos-read-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
    ::close(fd);
    const int h = dos::open(pattern, dos::RDONLY | c.flags);
    ASSERT_GE(h, 0);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        // The eight extra '#' bytes lie behind the size given to read(); the first of them must
        // still be there afterwards.
        std::vector<char> buf(c.sizes[i] + 8, '#');
        const int n = dos::read(h, buf.data(), c.sizes[i]);
        // Stops here on -1, which the cast below would turn into a huge length.
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(n)), c.results[i]);
        EXPECT_EQ(buf[c.sizes[i]], '#') << "wrote past the buffer";
    }
    // The reads of each case consume the file to its last raw byte, so eof() must report the end
    // whatever was dropped or cut off.
    EXPECT_EQ(dos::eof(h), 1);
    dos::close(h);
    ::unlink(pattern);
}

// In RecordOf68 the first read takes raw bytes 0 to 69, drops the CR and returns 69 characters,
// which leaves the second read exactly at the next record. Literals are split after \x1A where the
// next letter would otherwise count as a hex digit. The case names become test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRead,
    testing::Values(
        // 70 bytes over a 68-character record and CR LF: the record and "\n".
        ReadCase{"RecordOf68", kRecord + "\r\n" + kOther + "\r\n", 0, {70, 70, 70},
                 {kRecord + "\n", kOther + "\n", ""}},
        ReadCase{"CtrlZEndsTheData", "ab\r\ncd\x1A" "after\r\n", 0, {100, 100},
                 {"ab\ncd", ""}},
        ReadCase{"CtrlZInALaterRead", kRecord + "\r\n\x1A" "garbage", 0, {70, 70},
                 {kRecord + "\n", ""}},
        ReadCase{"EveryCrDropped", "a\rb\r\rc\n", 0, {10}, {"abc\n"}},
        // A read that met only CRs reads on instead of reporting an end.
        ReadCase{"OnlyCrsThenData", "\r\r\rx", 0, {2, 2}, {"x", ""}},
        ReadCase{"BinaryUntouched", "a\r\n\x1A" "b", dos::BINARY, {10}, {"a\r\n\x1A" "b"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DosFiles, SeekAfterCtrlZReadsAgain) {
    put("z.dat", "ab\x1A" "cd");
    const int h = dos::open(path("z.dat").c_str(), dos::RDONLY);
    char buf[10];
    EXPECT_EQ(dos::read(h, buf, sizeof buf), 2);
    EXPECT_EQ(dos::tell(h), 5);  // where the raw bytes were consumed
    EXPECT_EQ(dos::read(h, buf, sizeof buf), 0);
    EXPECT_EQ(dos::lseek(h, 3, dos::SEEK_FROM_START), 3);
    EXPECT_EQ(dos::eof(h), 0);
    // Offset 3 is the byte after Ctrl-Z. The end met earlier must not stick to the handle once it
    // has been moved.
    ASSERT_EQ(dos::read(h, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
}

TEST_F(DosFiles, EofLengthTellAndChsizeAfterWrites) {
    const int h = create("len.dat");
    ASSERT_EQ(dos::write(h, "abc\n", 4), 4);
    // Lengths and positions count raw bytes: the 4 characters written are 5 in the file, which
    // also makes -2 from the end offset 3.
    EXPECT_EQ(dos::filelength(h), 5);
    EXPECT_EQ(dos::tell(h), 5);
    EXPECT_EQ(dos::eof(h), 1);
    EXPECT_EQ(dos::lseek(h, 0, dos::SEEK_FROM_START), 0);
    EXPECT_EQ(dos::eof(h), 0);
    EXPECT_EQ(dos::lseek(h, -2, dos::SEEK_FROM_END), 3);
    EXPECT_EQ(dos::chsize(h, 2), 0);
    EXPECT_EQ(dos::filelength(h), 2);
    EXPECT_EQ(get("len.dat"), "ab");
}

TEST_F(DosFiles, NewHandleIsTheLowestFree) {
    const int a = create("a");
    const int b = create("b");
    const int c = create("c");
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(dos::close(b), 0);
    // The gap left by b is filled before the number after c is used.
    EXPECT_EQ(create("d"), b);
}

TEST_F(DosFiles, ClosingStandardOutputMakesTheTraceFileStandardOutput) {
    ASSERT_EQ(dos::close(1), 0);
    // Handle 0 is still open, so the freed 1 is the lowest and the new file takes it; printf() and
    // putchar() then write there.
    ASSERT_EQ(create("scr"), 1);
    // The newline that comes in through %c is translated as well, since the translation works on
    // the formatted text.
    dos::printf("PC : %c %s", 0x0A, "x\n");
    dos::putchar('\n');
    dos::putchar(0xA5);
    const std::string big(700, 'b');  // longer than the formatting buffer
    dos::printf("%s\n", big.c_str());
    ASSERT_EQ(dos::close(1), 0);
    EXPECT_EQ(get("scr"), "PC : \r\n x\r\n\r\n\xA5" + big + "\r\n");
    // Standard output back for the rest of the run.
    EXPECT_EQ(dos::open("/dev/stdout", dos::WRONLY), 1);
}

TEST_F(DosFiles, RenameNeverReplacesTheTarget) {
    put("from", "new");
    put("to", "old");
    // The rename() of POSIX would silently replace the target, so this refusal has to come from
    // the dos layer.
    EXPECT_EQ(dos::rename(path("from").c_str(), path("to").c_str()), -1);
    EXPECT_STREQ(dos::last_error(), std::strerror(EEXIST));
    EXPECT_EQ(get("from"), "new");
    EXPECT_EQ(get("to"), "old");
    ::unlink(path("to").c_str());
    EXPECT_EQ(dos::rename(path("from").c_str(), path("to").c_str()), 0);
    EXPECT_EQ(get("to"), "new");
    EXPECT_NE(::access(path("from").c_str(), F_OK), 0);
}

TEST_F(DosFiles, BadHandlesFailWithoutHarm) {
    const int closed = create("closed");
    ASSERT_EQ(dos::close(closed), 0);
    char buf[4] = {};
    // Below the range, the first number past it, far outside, and a number that was valid until
    // its file was closed.
    for (int h : {-1, dos::kMaxHandles, 1000, closed}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(dos::write(h, "x\n", 2), -1);
        EXPECT_EQ(dos::read(h, buf, sizeof buf), -1);
        EXPECT_EQ(dos::lseek(h, 0, dos::SEEK_FROM_START), -1);
        EXPECT_EQ(dos::tell(h), -1);
        EXPECT_EQ(dos::eof(h), -1);
        EXPECT_EQ(dos::filelength(h), -1);
        EXPECT_EQ(dos::chsize(h, 0), -1);
        EXPECT_EQ(dos::close(h), -1);
        EXPECT_STREQ(dos::last_error(), std::strerror(EBADF));
    }
}

TEST_F(DosFiles, AWriteThatCannotBeDoneFails) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Opening the descriptor by its path gives the dos handle its own write end, which stays open
    // when fds[1] is closed.
    const std::string unread_pipe = "/proc/self/fd/" + std::to_string(fds[1]);
    const std::pair<std::string, int> cases[] = {
        {"/dev/full", ENOSPC},
        {unread_pipe, EPIPE},  // the reader has gone: the write fails, the run goes on
    };
    for (const auto& [target, error] : cases) {
        SCOPED_TRACE(target);
        const int h = dos::open(target.c_str(), dos::WRONLY);
        ASSERT_GE(h, 0);
        // The reader is closed only after the open, because opening a pipe for writing waits while
        // it has no reader. The write then raises SIGPIPE, whose default action would end the test
        // program, so getting as far as the EPIPE check shows that the signal does not.
        if (error == EPIPE) {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        EXPECT_EQ(dos::write(h, "line\n", 5), -1);
        EXPECT_STREQ(dos::last_error(), std::strerror(error));
        dos::close(h);
    }
}

TEST_F(DosFiles, OpenFailuresSayWhy) {
    EXPECT_EQ(dos::open(path("missing").c_str(), dos::RDONLY), -1);
    EXPECT_STREQ(dos::last_error(), std::strerror(ENOENT));
    // On Linux a plain open() of a directory for reading succeeds, so the dos layer has to refuse
    // it itself.
    EXPECT_EQ(dos::open(dir_.c_str(), dos::RDONLY), -1);
    EXPECT_STREQ(dos::last_error(), std::strerror(EISDIR));
    put("x", "");
    EXPECT_EQ(dos::open(path("x").c_str(), dos::CREAT | dos::EXCL | dos::RDWR), -1);
    EXPECT_STREQ(dos::last_error(), std::strerror(EEXIST));

    std::vector<int> opened;
    // Creates files until no handle is left. Each takes the lowest free number, so the last one to
    // succeed is the highest in the range.
    for (int h; (h = create("many" + std::to_string(opened.size()))) >= 0;) opened.push_back(h);
    EXPECT_STREQ(dos::last_error(), std::strerror(EMFILE));
    EXPECT_EQ(opened.back(), dos::kMaxHandles - 1);
}

TEST_F(DosFiles, CreatedFileIsReadOnlyWithoutWritePermission) {
    const int h = dos::open(path("ro").c_str(), dos::CREAT | dos::WRONLY, dos::PERM_READ);
    ASSERT_GE(h, 0);
    struct stat st{};
    ASSERT_EQ(::stat(path("ro").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    const int w = create("rw");
    ASSERT_EQ(::stat(path("rw").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    dos::close(w);
}

std::time_t fixed_clock() { return 1773576000; }  // 2026-03-15 12:00 UTC

TEST(DosClock, TestClockGivesTimeAndDate) {
    dos::set_time_source(fixed_clock);
    EXPECT_EQ(dos::time(), 1773576000);
    const dos::Date d = dos::getdate();
    // The year is complete and the month counts from 1, unlike in struct tm. Noon UTC falls on 15
    // March in every zone from UTC-12 to just short of UTC+12, so the day holds there in local
    // time too.
    EXPECT_EQ(d.year, 2026);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 15);
    // The time source outlives the test, so the real clock is put back for those that follow.
    dos::set_time_source(nullptr);
    // A lower bound ten years before the fixed instant is enough to tell a real clock from zero.
    EXPECT_GT(dos::time(), 1773576000 - 365L * 24 * 3600 * 10);
}

}  // namespace
