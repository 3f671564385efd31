// Answer checks (status character, masks) and the error lines with their verdicts.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "cp852.h"
#include "dos.h"
#include "e2e.h"
#include "result_text.h"
#include "error.h"
#include "runframe.h"

namespace {

// iOnBadAnswer reports through the globals iError and iECRError, and those are what the rows
// compare; its return value plays no part here. A good answer must leave both at 0, a bad one sets
// -5 and a finer code for the reason.
TEST(AnswerCheck, StatusAndMasks) {
    struct Case {
        const char* answer;
        const char* mask;
        std::int16_t error;
        std::int16_t ecr;
    };
    const Case cases[] = {
        {"B. ...L   ", "B. ...L   ", 0, 0},
        {"B. ...L", "B. ...L   ", 0, 0},            // three blanks of the mask match anything
        {"", "B. ...L   ", 0, 0},                   // an empty answer passes every mask
        {"X  ..     ", "B  .      ", -5, -170},     // B required, neither B nor "."
        {".  ..     ", "B  .      ", -5, -160},     // "." where B is required
        {"B  ..     ", "B. ...L   ", -5, -160},
        {"P  ..     ", "P  .      ", 0, 0},
        {"B  A.     ", "          ", -5, -180},     // A at 3 fails even with "." at 4
        {"B  A9     ", "          ", -5, -140},     // the status digit wins over A
        {"B  .1     ", "          ", -5, -100},
        {"B  .2     ", "          ", -5, -120},
        {"B  .3     ", "          ", -5, -150},
        {"B  .4     ", "P  .      ", -5, -130},
        {"B  .9     ", "          ", -5, -140},
        {"B  .x     ", "          ", -5, -110},
        {"B. ", "          ", -5, -110},            // three characters: zero byte at 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answer \"") + c.answer + "\" mask \"" + c.mask + "\"");
        // The row "P  .." expects 0 straight after a row that sets -5 and -160, so codes left over
        // from the row before must not be there to be read.
        iError = 0;
        iECRError = 0;
        // 10 is the length of each mask in the table; some of the answers are shorter.
        iOnBadAnswer(c.answer, c.mask, 10);
        EXPECT_EQ(iError, c.error);
        EXPECT_EQ(iECRError, c.ecr);
    }
}

// bSetError works on globals and the open iErrorHandle, so each test starts from reset state and a
// fresh error.dat in its own directory.
class Verdicts : public ::testing::Test {
protected:
    void SetUp() override {
        vResetState();
        iErrorHandle = static_cast<std::int16_t>(
            dos::open(dir.file("error.dat").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR));
        ASSERT_GE(iErrorHandle, 0);
    }
    void TearDown() override {
        dos::close(iErrorHandle);
        // The handle is a global that outlives the test, and the system may give the closed number
        // to another file.
        iErrorHandle = -1;
    }
    std::string lines() { return dir.read("error.dat"); }
    e2e::TempDir dir;
};


TEST_F(Verdicts, MessagesAndWhetherTheRunGoesOn) {
    struct Case {
        std::int16_t level, error, ecr;
        std::string_view message;  // empty: no line
        std::int16_t stop;
    };
    const Case cases[] = {
        {0, -6, 0, "Brak odpowiedzi z kasy"_cpv, 1},
        {0, -5, -130, "Brak odpowiedzi z kasy"_cpv, 1},  // level 0, whatever the code
        {0, -8, 0, "Brak odpowiedzi z kasy"_cpv, 1},
        {1, -6, 0, "Błąd krytyczny: Brak odpowiedzi z kasy"_cpv, 1},
        {2, -3, 0, "Błąd transmisji do kasy"_cpv, 1},
        {1, -8, 0, "", 1},
        {2, kErrWrite, 0, "", 1},  // the writer has written its line
        {1, -5, -100, "Status kasy niezgodny z wymogami transmisji"_cpv, 1},
        {1, -5, -110, "Nieznany błąd"_cpv, 1},
        {1, -5, -120, "Nieprawidłowe ustawienie obsługi HISTORII w kasie"_cpv, 1},
        {2, -5, -130, "Nie wykonano raportu fiskalnego i odczytu kasy"_cpv, 0},
        {1, -5, -140, "Nierozpoznana instrukcja"_cpv, 1},
        {1, -5, -150, "Niemożliwy odczyt kasy"_cpv, 1},
        {1, -5, -160, "Nieprawidłowa odpowiedź kasy"_cpv, 1},
        {1, -5, -170, "Kasa nie jest w pozycji zablokowanej"_cpv, 1},
        {1, -5, -180, "Błąd w kasie. Patrz instrukcja kasy"_cpv, 1},
        {1, -5, -999, "", 1},
    };
    // error.dat is opened once for the whole table, so the lines pile up and the full text is
    // compared after each row. A row with an empty message must leave the text as it was.
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " error " << c.error << " ecr " << c.ecr);
        iLevel = c.level;
        iError = c.error;
        iECRError = c.ecr;
        bGoOn = 1;
        EXPECT_EQ(bSetError(), c.stop);
        // Level 0 alone clears bGoOn; the return value is a separate verdict. Error -5 with -130
        // shows it: at level 0 the call returns 1 and clears bGoOn, at level 2 it returns 0 and
        // leaves bGoOn at 1.
        EXPECT_EQ(bGoOn, c.level == 0 ? 0 : 1);
        if (!c.message.empty()) expected += e2e::error_line(c.message);
        EXPECT_EQ(lines(), expected);
    }
}

}  // namespace
