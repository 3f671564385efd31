// DOS file handles over Win32 files: the text-mode rules the drivers rely
// on, and paths in the ANSI code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dos.h"

namespace {

// Runs the dos calls on real files in a scratch folder and checks the results from outside,
// through plain streams and Win32 calls. Each test gets its own folder from SetUp; put and get
// move raw bytes past the dos layer, so newline translation shows up as a difference between the
// two sides. Expected error texts come from the system itself, which keeps the tests independent
// of the Windows language. TearDown has to close the handles before it can empty and remove the
// folder.
class Win32Files : public testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH];
        ASSERT_GT(::GetTempPathA(sizeof base, base), 0u);
        // Process id and test name keep runs side by side out of each other's files.
        dir_ = std::string(base) + "dos-files-" + std::to_string(::GetCurrentProcessId()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        // Starts at 3 so that the standard handles survive into the next test. Tests may leave
        // files open; an open file could otherwise block the deletion below.
        for (int h = 3; h < dos::kMaxHandles; ++h) dos::close(h);
        std::string pattern = dir_ + "\\*";
        WIN32_FIND_DATAA found{};
        HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // The search also returns the entries . and .., on which DeleteFileA just fails; the
            // folder must be empty before RemoveDirectoryA can succeed.
            do {
                ::DeleteFileA((dir_ + "\\" + found.cFileName).c_str());
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryA(dir_.c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "\\" + name; }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a dos call opens it.
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // With mode left at 0 the handle is in text mode; dos::BINARY turns the translation off.
    int create(const std::string& name, unsigned mode = 0) const {
        return dos::open(path(name).c_str(), dos::CREAT | dos::TRUNC | dos::RDWR | mode);
    }
    static std::string system_words(DWORD error) {
        char text[256];
        DWORD len = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                     text, sizeof text, nullptr);
        std::string words(text, len);
        // System messages usually end in a full stop and CR LF; these are cut so that the text
        // compares equal to dos::last_error().
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                                  words.back() == '.'))
            words.pop_back();
        return words;
    }

    std::string dir_;
};

TEST_F(Win32Files, TextModeWritesCrLfAndReadsUpToCtrlZ) {
    const int h = create("text.dat");
    ASSERT_GE(h, 0);
    // The count is of the caller's bytes: 6, although 8 reach the file once each newline has
    // become CR LF.
    EXPECT_EQ(dos::write(h, "ab\ncd\n", 6), 6);
    const int binary = create("binary.dat", dos::BINARY);
    EXPECT_EQ(dos::write(binary, "ab\n", 3), 3);
    dos::close(h);
    dos::close(binary);
    EXPECT_EQ(get("text.dat"), "ab\r\ncd\r\n");
    EXPECT_EQ(get("binary.dat"), "ab\n");

    put("in.dat", "x\r\ny\x1Az\r\n");
    const int in = dos::open(path("in.dat").c_str(), dos::RDONLY);
    char buf[16] = {};
    // Five bytes are consumed for three delivered: CR LF shrinks to one newline and 0x1A is held
    // back as the end.
    EXPECT_EQ(dos::read(in, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "x\ny");
    EXPECT_EQ(dos::eof(in), 1);
    EXPECT_EQ(dos::read(in, buf, sizeof buf), 0);  // the data ended at 0x1A
    // Offsets count raw file bytes: x, CR, LF, y and 0x1A fill 0 to 4, so 5 is the z.
    EXPECT_EQ(dos::lseek(in, 5, dos::SEEK_FROM_START), 5);
    EXPECT_EQ(dos::read(in, buf, sizeof buf), 2);  // a seek reads past it again
    EXPECT_EQ(std::string(buf, 2), "z\n");
}

TEST_F(Win32Files, LowestFreeHandleAndStandardOutputByClosingIt) {
    const int a = create("a");
    const int b = create("b");
    EXPECT_EQ(b, a + 1);
    ASSERT_EQ(dos::close(a), 0);
    EXPECT_EQ(create("c"), a);

    // Handle 1 becomes the lowest free one, so the next create lands on it and dos::printf writes
    // into that file, in text mode.
    ASSERT_EQ(dos::close(1), 0);
    ASSERT_EQ(create("scr"), 1);
    dos::printf("PC : %d\n", 7);
    ASSERT_EQ(dos::close(1), 0);
    EXPECT_EQ(get("scr"), "PC : 7\r\n");
    EXPECT_EQ(dos::open("NUL", dos::WRONLY), 1);  // handle 1 for the rest of the run
}

TEST_F(Win32Files, ChsizeCutsAndExtendsWithoutMovingThePosition) {
    const int h = create("len.dat", dos::BINARY);
    ASSERT_EQ(dos::write(h, "abcdef", 6), 6);
    ASSERT_EQ(dos::lseek(h, 2, dos::SEEK_FROM_START), 2);
    EXPECT_EQ(dos::chsize(h, 4), 0);
    EXPECT_EQ(dos::tell(h), 2);
    EXPECT_EQ(dos::filelength(h), 4);
    EXPECT_EQ(dos::chsize(h, 6), 0);
    EXPECT_EQ(dos::filelength(h), 6);
    EXPECT_EQ(dos::tell(h), 2);
    dos::close(h);
    // The cut to 4 dropped "ef" for good, so growing back to 6 adds two zero bytes. The explicit
    // length keeps them in the expected string.
    EXPECT_EQ(get("len.dat"), std::string("abcd\0\0", 6));
}

TEST_F(Win32Files, RenameNeverReplacesTheTarget) {
    put("from", "new");
    put("to", "old");
    EXPECT_EQ(dos::rename(path("from").c_str(), path("to").c_str()), -1);
    // Must come straight after the failed rename, before another call can replace the error.
    EXPECT_EQ(dos::last_error(), system_words(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(get("to"), "old");
    ASSERT_TRUE(::DeleteFileA(path("to").c_str()));
    EXPECT_EQ(dos::rename(path("from").c_str(), path("to").c_str()), 0);
    EXPECT_EQ(get("to"), "new");
}

TEST_F(Win32Files, FailuresGiveTheSystemsWords) {
    const struct {
        const char* what;
        std::string name;
        unsigned flags;
        DWORD error;
    } cases[] = {
        {"missing file", path("missing"), dos::RDONLY, ERROR_FILE_NOT_FOUND},
        {"missing folder", path("none\\x"), dos::RDONLY, ERROR_PATH_NOT_FOUND},
        {"exclusive create of an existing file", path("here"), dos::CREAT | dos::EXCL | dos::RDWR,
         ERROR_FILE_EXISTS},
    };
    // The third case needs this file to exist; the table above only built its name.
    put("here", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dos::open(c.name.c_str(), c.flags), -1);
        EXPECT_EQ(dos::last_error(), system_words(c.error));
    }
    // Valid handles end at kMaxHandles - 1, so this is the first one out of range.
    EXPECT_EQ(dos::write(dos::kMaxHandles, "x", 1), -1);
    EXPECT_EQ(dos::last_error(), system_words(ERROR_INVALID_HANDLE));
}

TEST_F(Win32Files, PathsAreInTheAnsiCodePage) {
    // "ó" in the ANSI code page, whichever it is: the name the host passes.
    const wchar_t wide_name[] = L"r\u00F3g.dat";
    char ansi_name[MAX_PATH];
    ASSERT_GT(::WideCharToMultiByte(CP_ACP, 0, wide_name, -1, ansi_name, sizeof ansi_name, nullptr, nullptr), 0);
    wchar_t back[MAX_PATH];
    ASSERT_GT(::MultiByteToWideChar(CP_ACP, 0, ansi_name, -1, back, MAX_PATH), 0);
    // A code page without the letter converts it to a substitute, and the way back then gives a
    // different name.
    if (std::wstring(back) != wide_name) GTEST_SKIP() << "the ANSI code page has no such letter";
    ASSERT_EQ(std::string(ansi_name).size(), 7u);  // one byte a letter, not UTF-8
    const int h = create(ansi_name);
    ASSERT_GE(h, 0);
    dos::close(h);
    // The folder is widened separately and joined to the original wide name, so the lookup finds
    // the file only if the dos call read the bytes in the ANSI code page.
    wchar_t wide_dir[MAX_PATH];
    ASSERT_GT(::MultiByteToWideChar(CP_ACP, 0, dir_.c_str(), -1, wide_dir, MAX_PATH), 0);
    const std::wstring wide_path = std::wstring(wide_dir) + L"\\" + wide_name;
    EXPECT_NE(::GetFileAttributesW(wide_path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
