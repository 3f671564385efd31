// The simulated register on an in-process line: its answers and its memory file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "e2e.h"
#include "line/line_pair.h"
#include "link.h"
#include "prokea_register.h"

namespace {

using namespace std::chrono_literals;

// Talks to a ProkeaRegister over an in-process pair of lines, one end for the register and the
// other for the test as driver. send() frames a text and writes it byte by byte; next() feeds the
// incoming bytes to bFrameByte until a frame is whole. The register speaks first, so the ready
// message has to be taken before any answer. OwnPause and NoPauseLog settle the environment before
// the base SetUp starts the register, and their tests stop it before looking at the log.
class Register : public ::testing::Test {
protected:
    void SetUp() override {
        pc::LinePair pair = pc::make_line_pair();
        driver = std::move(pair.a);
        reg = std::make_unique<sim::ProkeaRegister>(std::move(pair.b));
        reg->start();
    }
    void send(const char* text) {
        char f[kFrameSize];
        const std::size_t n = uBuildFrame(text, f);
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(driver->write(static_cast<std::uint8_t>(f[i])));
    }
    // The text of the register's next frame; nullopt after two seconds of silence.
    std::optional<std::string> next() {
        // Fresh on every call, so a frame cut short by the time-out is not carried into the next
        // one.
        FrameState s;
        vFrameReset(s);
        char buf[kMsgSize] = {};
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            if (auto b = driver->read()) {
                if (bFrameByte(s, b->value, buf)) return std::string(buf);
            } else {
                driver->wait_readable(10ms);
            }
        }
        return std::nullopt;
    }
    std::unique_ptr<pc::Line> driver;
    std::unique_ptr<sim::ProkeaRegister> reg;
};

TEST_F(Register, SpeaksFirstAndAnswersByCommand) {
    EXPECT_EQ(next(), sim::kProkeaReady);
    send("*I");
    EXPECT_EQ(next(), std::string(sim::kProkeaReady) + "ADAX-FASY");
    send(" ");  // the blank after the last greeting page
    EXPECT_EQ(next(), sim::kProkeaLoadOk);
    send("*SZZl11Q");
    EXPECT_EQ(next(), sim::kProkeaLoadOk);
    send("*ZZ");
    EXPECT_EQ(next(), sim::kProkeaUnknown);
    send("*SZi");
    // Silence is the expected result, so this line takes the full two seconds.
    EXPECT_EQ(next(), std::nullopt);  // nothing is awaited
}

// The wait before the register speaks first is its own, not the driver's:
// the benchmarks take it from the file KASY_SIM_PAUSE_LOG names.
class OwnPause : public Register {
protected:
    void SetUp() override {
        if (named) ::setenv("KASY_SIM_PAUSE_LOG", log.c_str(), 1);
        else ::unsetenv("KASY_SIM_PAUSE_LOG");
        // Taken before the register exists, so its pause cannot have begun earlier.
        opened = std::chrono::steady_clock::now();
        Register::SetUp();
    }
    void TearDown() override { ::unsetenv("KASY_SIM_PAUSE_LOG"); }
    // Nanoseconds on the steady clock, to compare with the start time in the log; both must count
    // from the same epoch.
    static long long ns(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    e2e::TempDir dir;
    // Built from dir, which must therefore stay declared above it.
    std::string log = dir.file("pauses.log");
    bool named = true;
    std::chrono::steady_clock::time_point opened;
};

TEST_F(OwnPause, TheWaitBeforeTheFirstWordsIsNoted) {
    EXPECT_EQ(next(), sim::kProkeaReady);
    const auto heard = std::chrono::steady_clock::now();
    // The register is stopped first so that it is not at work while its log is read.
    reg->stop();
    long long start = 0, length = 0;
    char extra = 0;
    const std::string text = dir.read("pauses.log");
    // The %c finds anything but blanks after the two numbers, so a result of 2 means the log holds
    // exactly one pause.
    ASSERT_EQ(std::sscanf(text.c_str(), "%lld %lld %c", &start, &length, &extra), 2) << text;
    EXPECT_GE(start, ns(opened));
    EXPECT_LE(start + length, ns(heard));
    EXPECT_GE(length, std::chrono::nanoseconds(150ms).count());  // the pause, not a moment of it
}

class NoPauseLog : public OwnPause {
protected:
    void SetUp() override {
        // Must come before OwnPause::SetUp, which reads it to set or unset the variable.
        named = false;
        OwnPause::SetUp();
    }
};

TEST_F(NoPauseLog, WithoutTheFileNameNothingIsWritten) {
    EXPECT_EQ(next(), sim::kProkeaReady);
    reg->stop();
    EXPECT_FALSE(dir.exists("pauses.log"));
}

TEST(RegisterMemory, FileRoundTrip) {
    e2e::TempDir dir;
    sim::ProkeaMemory m;
    m.articles["            7"] = {"            7", "      1.00", "KAWA              ", '0'};
    m.articles["           42"] = {"           42", "          ", "}vso              ", ' '};
    m.takings = {{"0000000000001", "      1.00", "      2.00"}};
    ASSERT_TRUE(m.save(dir.file("mem.dat")));
    sim::ProkeaMemory back;
    ASSERT_TRUE(back.load(dir.file("mem.dat")));
    EXPECT_EQ(back.articles, m.articles);
    ASSERT_EQ(back.takings.size(), 1u);
    EXPECT_EQ(back.takings[0].value2, "      2.00");
    // back still holds the two articles loaded above, so this also shows that load() replaces the
    // old contents instead of adding to them.
    EXPECT_TRUE(back.load(dir.file("missing.dat")));  // a missing file is an empty memory
    EXPECT_TRUE(back.articles.empty());
}

}  // namespace
