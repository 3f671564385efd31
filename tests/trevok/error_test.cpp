// Verdicts of the error reporting: the line, the EOT and whether a job goes on.
#include <gtest/gtest.h>

#include "cp852.h"
#include "driver_state.h"
#include "e2e.h"
#include "error.h"
#include "link.h"
#include "result_text.h"

using namespace trevok_test;

namespace {

// Each row sets the level and the two error codes, calls bSetError once on fresh files, then
// compares the written line, the EOT on handle 1, the return value and the flags. The level can
// outweigh the code: -405 at level 0 reads as no answer and returns 1, while at level 3 it names a
// full set and is the one row that returns 0. Codes without a text of their own are printed
// without sign in four digits, so -1 becomes 0001.
TEST(TrevokVerdicts, ByLevelErrorAndRegisterCode) {
    const struct {
        int level, error, ecr;
        std::string_view line;
        bool eot;
        int result;
        bool reset;
    } cases[] = {
        {0, kErrNoAnswer, 0, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {0, kErrRegister, -405, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {3, 0, 0, "", false, 1, false},
        {2, kErrSend, 0, "Błąd transmisji do kasy"_cpv, true, 1, false},
        {3, kErrNoAnswer, 0, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {3, kErrAnswer, 0, "Nierozpoznana odpowiedź z kasy"_cpv, true, 1, false},
        {3, kErrRegister, -701, "Brak zerowania kasy. Dane zostały odrzucone"_cpv, false, 1, true},
        {3, kErrRegister, -405, "Zbiór pełny. Nie można załadować nowego towaru"_cpv, false, 0, false},
        {3, kErrRegister, -404, "Brak towaru"_cpv, false, 1, false},
        {3, kErrRegister, -402, "Brak zbioru w kasie. Należy zaprogramować kasę"_cpv, false, 1, false},
        {3, kErrRegister, -107, "Niprawidłowo zaprogramowane zbiory w kasie"_cpv, false, 1, false},
        {3, kErrRegister, -999, "Błąd kasy: kod 0999"_cpv, false, 1, false},
        {2, kErrRegister, -1, "Błąd kasy: kod 0001"_cpv, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.error) + " " + std::to_string(c.ecr));
        e2e::TempDir dir;
        reset_state(dir.path());
        iErrorHandle = static_cast<std::int16_t>(open_rw(dir.file("error.dat")));
        // Frees handle 1 so that the next open gets it; the EOT is looked for in scr, which must
        // therefore be handle 1.
        dos::close(1);
        ASSERT_EQ(open_rw(dir.file("scr")), 1);
        iLevel = static_cast<std::int16_t>(c.level);
        iError = static_cast<std::int16_t>(c.error);
        iECRError = static_cast<std::int16_t>(c.ecr);

        EXPECT_EQ(bSetError(), c.result);
        dos::close(1);
        dos::close(iErrorHandle);
        // The next row opens error.dat before it closes handle 1. Were 1 still free, error.dat
        // would take it and be closed again at once.
        dos::open("/dev/null", dos::WRONLY);  // keeps handle 1 taken
        EXPECT_EQ(dir.read("error.dat"), c.line.empty() ? "" : e2e::error_line(c.line));
        EXPECT_EQ(dir.read("scr"), c.eot ? std::string("\r\nPC : \x04 ") : "");
        EXPECT_EQ(bResetError, c.reset ? 1 : 0);
        EXPECT_EQ(bErrors, c.line.empty() ? 0 : 1);
    }
}

}  // namespace

namespace {

// Carries on from one reading to the next and is not set back: the first gives 1000000, the second
// 1000001.
std::time_t g_fake_now = 1000000;
// Every reading of the clock is a second later: a reception gives up at once.
std::time_t racing_clock() { return g_fake_now++; }

TEST(TrevokQuery, UnansweredQueryIsNoSuccess) {
    e2e::TempDir dir;
    reset_state(dir.path());
    iStatHandle = static_cast<std::int16_t>(open_rw(dir.file("status.dat")));
    dos::close(1);
    ASSERT_EQ(open_rw(dir.file("scr")), 1);
    // No repeats, which the count of five sends at the end relies on.
    iRepeatMax = 0;
    iECRNumber = 1;
    // Compared again after the call, since the query must leave the job as it was.
    std::strcpy(cJob, "U");
    dos::set_time_source(racing_clock);
    vErrorMessage();  // on a PC without a register: every answer is empty
    // Takes the racing clock out again before another test can run on it.
    dos::set_time_source(nullptr);
    dos::close(1);
    dos::close(iStatHandle);
    dos::open("/dev/null", dos::WRONLY);
    EXPECT_EQ(iError, kErrNoAnswer);
    EXPECT_EQ(iECRError, 0);
    EXPECT_STREQ(cJob, "U");
    EXPECT_EQ(dir.read("status.dat"), "");  // no "<OPERACJA OK>"
    // Every step still went out once: selection, /99-00/, EOT, ACK, ACK.
    const std::string scr = dir.read("scr");
    int sends = 0;
    // Stepping one past each match keeps find from returning the same one: a hit at 2 resumes at
    // 3.
    for (std::size_t p = 0; (p = scr.find("PC : ", p)) != std::string::npos; ++p) ++sends;
    EXPECT_EQ(sends, 5);
}

}  // namespace
