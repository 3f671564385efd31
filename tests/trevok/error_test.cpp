// Verdicts of the error reporting: the line, the EOT and whether a job goes on.
#include <gtest/gtest.h>

#include "cp852.h"
#include "driver_state.h"
#include "e2e.h"
#include "error.h"

using namespace trevok_test;

namespace {

std::string error_line(std::string_view text) {
    if (text.empty()) return "";
    std::string line(text.substr(0, 60));
    line.resize(60, ' ');
    return line + "\r\n";
}

TEST(Verdicts, ByLevelErrorAndRegisterCode) {
    const struct {
        int level, error, ecr;
        std::string_view line;
        bool eot;
        int result;
        bool reset;
    } cases[] = {
        {0, -6, 0, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {0, -5, -405, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {3, 0, 0, "", false, 1, false},
        {2, -3, 0, "Błąd transmisji do kasy"_cpv, true, 1, false},
        {3, -6, 0, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, true, 1, false},
        {3, -7, 0, "Nierozpoznana odpowiedź z kasy"_cpv, true, 1, false},
        {3, -5, -701, "Brak zerowania kasy. Dane zostały odrzucone"_cpv, false, 1, true},
        {3, -5, -405, "Zbiór pełny. Nie można załadować nowego towaru"_cpv, false, 0, false},
        {3, -5, -404, "Brak towaru"_cpv, false, 1, false},
        {3, -5, -402, "Brak zbioru w kasie. Należy zaprogramować kasę"_cpv, false, 1, false},
        {3, -5, -107, "Niprawidłowo zaprogramowane zbiory w kasie"_cpv, false, 1, false},
        {3, -5, -999, "Błąd kasy: kod 0999"_cpv, false, 1, false},
        {2, -5, -1, "Błąd kasy: kod 0001"_cpv, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.error) + " " + std::to_string(c.ecr));
        e2e::TempDir dir;
        reset_state(dir.path());
        iErrorHandle = static_cast<std::int16_t>(open_rw(dir.file("error.dat")));
        dos::close(1);
        ASSERT_EQ(open_rw(dir.file("scr")), 1);
        iLevel = static_cast<std::int16_t>(c.level);
        iError = static_cast<std::int16_t>(c.error);
        iECRError = static_cast<std::int16_t>(c.ecr);

        EXPECT_EQ(bSetError(), c.result);
        dos::close(1);
        dos::close(iErrorHandle);
        dos::open("/dev/null", dos::WRONLY);  // keeps handle 1 taken
        EXPECT_EQ(dir.read("error.dat"), error_line(c.line));
        EXPECT_EQ(dir.read("scr"), c.eot ? std::string("\r\nPC : \x04 ") : "");
        EXPECT_EQ(bResetError, c.reset ? 1 : 0);
        EXPECT_EQ(bErrors, c.line.empty() ? 0 : 1);
    }
}

}  // namespace
