// Verdicts after a failed pass: the error line, the EOT that ends the
// exchange, and whether another pass may follow.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "error.h"
#include "runframe.h"
#include "line/line_pair.h"
#include "link.h"
#include "pc.h"
#include "result_text.h"
#include "rmcom.h"

namespace {

// Runs bSetError() once per table row against a serial port whose far end the test holds, and
// checks what each call leaves behind. The level and error code go in through globals. The
// verdict, the two flags, the text in error.dat and the single EOT byte on the line come out.
// Screen output gathers in one file across all rows and is compared at the end.
TEST(Verdict, ByLevelAndCode) {
    vResetState();
    e2e::TempDir dir;
    pc::LinePair pair = pc::make_line_pair();
    pc::attach_uart(0x3F8, 4, std::move(pair.a));
    vOpenPort(4, 0x3F8);
    vInitPort(12, 0x03, 0x18, 0);
    // Handle 1 is freed first so that the open gets that number; output written to handle 1 then
    // lands in scr.
    dos::close(1);
    ASSERT_EQ(dos::open(dir.file("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR), 1);
    iShortDelay = 0;

    struct Case {
        std::int16_t level, error;
        std::string line;
        std::int16_t verdict, keepsGoing;
    };
    // The same code can end differently by level: kErrAnswer at level 0 gives verdict 1 and clears
    // bContinue, while at level 3 it gives 0 and leaves bContinue set.
    const Case cases[] = {
        {0, kErrAnswer, "Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1, 0},  // level 0: whatever the code
        {0, kErrSend, "Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 1, 0},
        {3, kErrAnswer, "Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cp, 0, 1},
        {2, kErrNoAnswer, "Błąd krytyczny: Brak odpowiedzi z kasy"_cp, 0, 1},
        {3, kErrSend, "Błąd transmisji do kasy"_cp, 1, 1},
        {0, kErrWrite, "", 1, 1},  // the writer has written its line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.error));
        // Truncated for each row, so the comparison below sees this row's line alone.
        iErrorHandle = static_cast<std::int16_t>(dos::open(dir.file("error.dat").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
        bErrors = 0;
        bContinue = 1;
        iLevel = c.level;
        iError = c.error;
        EXPECT_EQ(bSetError(), c.verdict);
        EXPECT_EQ(bContinue, c.keepsGoing);
        EXPECT_EQ(bErrors, c.line.empty() ? 0 : 1);
        dos::close(iErrorHandle);
        EXPECT_EQ(dir.read("error.dat"), c.line.empty() ? "" : e2e::error_line(c.line));
        ASSERT_TRUE(pair.b->wait_readable(std::chrono::seconds(2)));
        auto byte = pair.b->read();
        ASSERT_TRUE(byte);
        EXPECT_EQ(byte->value, EOT);
        EXPECT_FALSE(pair.b->wait_readable(std::chrono::milliseconds(50)));  // nothing more
    }
    iErrorHandle = -1;
    dos::close(1);
    vClosePort();
    pc::detach_uart();
    std::string trace;
    // One EOT trace per row, since scr stays open through the whole loop.
    for (std::size_t i = 0; i < std::size(cases); ++i) trace += "\r\nPC : \x04 ";
    EXPECT_EQ(dir.read("scr"), trace);
}

}  // namespace
