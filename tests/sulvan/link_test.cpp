// Link protocol pieces: the opening message, number fields, frames sent
// (an LRC of 0 goes out), frames received, and the verdicts on failures.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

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
#include "unit_fixture.h"

namespace {

std::time_t g_fixed = 0;
std::time_t fixed_clock() { return g_fixed; }
std::time_t g_running = 0;
// Each call moves the time on by two seconds, so a wait measured with this clock runs out after a
// number of calls, however little real time has passed.
std::time_t running_clock() { return g_running += 2; }  // silence ends after a few turns

class Link : public SulvanUnit {
protected:
    void SetUp() override {
        SulvanUnit::SetUp();
        pc::LinePair pair = pc::make_line_pair();
        far = std::move(pair.b);
        // The far end is kept by the fixture, so a test sees what the driver puts on the line. The
        // address and interrupt must match those given to vOpenPort.
        pc::attach_uart(0x3F8, 4, std::move(pair.a));
        vOpenPort(4, 0x3F8);
        vInitPort(12, 0x02, 0x18, 0x00);
        iShortDelay = 0;
    }
    void TearDown() override {
        vClosePort();
        pc::detach_uart();
        // The time source outlives the test object; a clock left set here would go on serving
        // later tests.
        dos::set_time_source(nullptr);
        SulvanUnit::TearDown();
    }
    // What reached the register's end of the line.
    std::string sent() {
        std::string s;
        // Counts turns in a row without a byte, and any byte starts it again, so reading stops
        // after about 100 ms of quiet. The bytes are consumed: a second call returns only what
        // came later.
        for (int idle = 0; idle < 50; ++idle) {
            while (auto b = far->read()) s.push_back(static_cast<char>(b->value)), idle = 0;
            far->wait_readable(std::chrono::milliseconds(2));
        }
        return s;
    }
    std::unique_ptr<pc::Line> far;
};

TEST_F(Link, OpeningMessage) {
    std::tm t{};
    // Years count from 1900 and months from 0, so 97, 11 and 21 are 21 December 1997, which the
    // message carries as 211297.
    t.tm_year = 97;
    t.tm_mon = 11;
    t.tm_mday = 21;
    t.tm_hour = 12;
    g_fixed = std::mktime(&t);
    dos::set_time_source(fixed_clock);
    iMasterNumber = 1;
    iECRNumber = 5;
    std::strcpy(cJob, "c");
    char buf[kRecBuf];
    std::memset(buf, 0x55, sizeof buf);
    cStartMessage(kRead, buf);
    // The last "8" is the LRC, 0x38, at index 42: 8 characters of head, 26 zeros, "1" with the
    // date, then ETX at 41. It is a separate literal because "\x038" would be read as one longer
    // hex escape.
    const std::string want = std::string("\x02S0105c0") + std::string(26, '0') + "1211297\x03" + "8";
    EXPECT_EQ(e2e::hex(std::string(buf, 44)), e2e::hex(want + std::string(1, '\0')));
    EXPECT_EQ(buf[42], 0x38);
    // The buffer was filled with 0x55 beforehand, so a zero this far past the message must have
    // been written by cStartMessage.
    EXPECT_EQ(buf[255], 0);

    struct Type {
        std::int16_t type;
        char c;
    };
    for (const Type& ty : {Type{kSimple, '0'}, Type{kLoad, '1'}, Type{kRead, '0'}, Type{kZeroing, '2'}}) {
        cStartMessage(ty.type, buf);
        EXPECT_EQ(buf[7], ty.c);
    }
    iMasterNumber = 123;  // too wide: "00"
    iECRNumber = 7;
    cStartMessage(kRead, buf);
    // 123 becomes "00", not its last two digits "23", and the field keeps its width, so the "07"
    // after it stays in place.
    EXPECT_EQ(std::string(buf + 2, 4), "0007");
}

TEST_F(Link, NumberFields) {
    char buf[8];
    EXPECT_STREQ(cMakeStr(buf, 5, 2), "05");
    EXPECT_STREQ(cMakeStr(buf, 99, 2), "99");
    EXPECT_STREQ(cMakeStr(buf, 100, 2), "00");
    EXPECT_STREQ(cMakeStr(buf, 0, 2), "00");
}

TEST_F(Link, AnLrcOfZeroIsSent) {
    // "AB" ^ ETX: 0x41 ^ 0x42 ^ 0x03 = 0x00
    const char msg[] = {STX, 'A', 'B', ETX, 0, 0};
    ASSERT_EQ(cLRC(msg + 1), 0);
    // A sender that took the first zero byte for the end of the message would put out four bytes
    // here and lose the LRC.
    vSend(msg);
    EXPECT_EQ(iError, 0);
    EXPECT_EQ(e2e::hex(sent()), "02 41 42 03 00");
}

TEST_F(Link, DataFramesSent) {
    exchange(article("5900000000001", "00001250", "Zupa", 'F', "00"));
    std::strcpy(cJob, "U");
    iRecLen = 62;
    iECRNumber = 1;
    char buf[kRecBuf];
    ASSERT_EQ(bPrepareSend(buf), 1);
    // STX, the 4 characters "D01U", 62 of record, ETX and LRC make 69, with ETX at index 67.
    // strlen counts the LRC only when it is not zero.
    EXPECT_EQ(std::strlen(buf), 69u);  // the LRC is not zero here
    EXPECT_EQ(std::string(buf, 5), "\x02" "D01U");
    EXPECT_EQ(buf[67], ETX);
    EXPECT_EQ(std::string(cMemFile), std::string(buf + 5, 62));
    EXPECT_EQ(bPrepareSend(buf), 0);

    exchange(std::string(78, 'f') + "\r\n");
    std::strcpy(cJob, "A");
    iRecLen = 78;
    ASSERT_EQ(bPrepareSend(buf), 1);
    // The same framing around 78 characters: 5 + 78 + 2 = 85.
    EXPECT_EQ(std::strlen(buf), 85u);
}

std::string frame(const std::string& body, bool good = true) {
    std::string f = "\x02" + body + "\x03";
    // The LRC covers the body and ETX but not STX, and must be taken before it is appended itself.
    // A bad frame differs from the good one in the lowest bit only.
    char l = cLRC(f.c_str() + 1);
    f += good ? l : static_cast<char>(l ^ 1);
    return f;
}

TEST_F(Link, DataFramesReceived) {
    exchange("");
    std::strcpy(cJob, "c");
    iRecLen = 31;
    const std::string rec = "5900000000001F0001234 000567890";
    char answer[kAnswerMax + 1] = {};
    auto put = [&](const std::string& s) {
        // Clearing the whole array removes the previous answer's tail, and the copy stops one byte
        // short of the end, so the text stays terminated.
        std::memset(answer, 0, sizeof answer);
        std::memcpy(answer, s.data(), std::min<std::size_t>(s.size(), kAnswerMax));
    };
    put(frame("D01c" + rec, false));
    EXPECT_EQ(bAfterGet(answer), 0);  // NAK
    EXPECT_EQ(dir.read("COM.DAT"), "");
    put(frame("D01c" + rec.substr(0, 20)));
    EXPECT_EQ(bAfterGet(answer), 1);  // too short: acknowledged, dropped
    EXPECT_EQ(dir.read("COM.DAT"), "");
    put(frame("D01c" + rec));
    EXPECT_EQ(bAfterGet(answer), 1);
    // 0001234 gains two zeros in front and one behind, giving 0000012340; 000567890 gains one in
    // front. The mark F is written as T at the end.
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000012340.0000567890.T\r\n");
    EXPECT_EQ(std::string(cMemFile), rec);
    put(std::string(300, 'Q'));  // any length: never past the buffer
    EXPECT_EQ(bAfterGet(answer), 0);

    // A read-back keeps the record in cMemFile only.
    bMemFile = 1;
    put(frame("D01c" + std::string("5900000000002") + rec.substr(13)));
    EXPECT_EQ(bAfterGet(answer), 1);
    EXPECT_EQ(std::string(cMemFile, 13), "5900000000002");
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000012340.0000567890.T\r\n");
    bMemFile = 0;

    // The unique-number read: 26 characters after "0000", 244 otherwise; "0001" ends it.
    std::strcpy(cJob, "Z");
    put(frame("D01Z0000" + std::string(22, '1')));
    EXPECT_EQ(bAfterGet(answer), 1);
    EXPECT_EQ(iRecLen, 26);
    EXPECT_EQ(answer[0], STX);
    std::strcpy(cFisk, "");
    put(frame("D01Z0001" + std::string(240, '2')));
    EXPECT_EQ(bAfterGet(answer), 1);
    EXPECT_EQ(iRecLen, 244);
    // The final record's STX is replaced by EOT and a zero, so the answer looks like a register's
    // own end of transmission.
    EXPECT_EQ(answer[0], EOT);
    EXPECT_EQ(answer[1], 0);
}

TEST_F(Link, ErrorFrames) {
    struct Case {
        std::string answer;
        std::int16_t error, ecr_error, ecr, master;
    };
    // The two-digit code times -10 becomes iECRError, so "13" gives -130. Code 03 copies the
    // frame's number to iECRNumber and 02 to iMasterNumber, while a refused frame sets iError to
    // -7 and changes neither number.
    const Case cases[] = {
        {frame("R07000" "03"), 0, -30, 7, 1},
        {frame("R09000" "02"), 0, -20, 5, 9},
        {frame("R05000" "13"), 0, -130, 5, 1},
        {frame("R05000" " 7"), 0, -70, 5, 1},   // leading blank skipped
        {frame("R05000" "15"), -7, 0, 5, 1},    // not a code the driver accepts
        {frame("R05000" "xx"), -7, 0, 5, 1},    // no digits: 0
        {frame("R05"), -7, 0, 5, 1},            // too short
        {frame("X05000" "03"), -7, 0, 5, 1},    // not "R"
        {"\x04", 0, 0, 5, 1},                   // EOT: nothing to report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::hex(c.answer));
        // Both must start at zero: the EOT case leaves them untouched and would otherwise show the
        // previous case's result.
        iError = iECRError = 0;
        iECRNumber = 5;
        iMasterNumber = 1;
        char answer[kAnswerMax + 1] = {};
        std::memcpy(answer, c.answer.data(), c.answer.size());
        vErrorMessage(answer);
        EXPECT_EQ(iError, c.error);
        EXPECT_EQ(iECRError, c.ecr_error);
        EXPECT_EQ(iECRNumber, c.ecr);
        EXPECT_EQ(iMasterNumber, c.master);
    }
}

TEST_F(Link, Verdicts) {
    dos::set_time_source(running_clock);
    struct Case {
        std::int16_t level, error, ecr_error, del;
        std::string line;  // "" none
        std::int16_t stop;
        bool eot;
    };
    // At level 3 an error of -5 leaves the verdict to ecr_error and sends no EOT. The other
    // errors, and -5 at level 0, stop the job and send one. For -130 the del flag decides between
    // a stop with a line and going on silently.
    const Case cases[] = {
        {0, -5, -30, 0, "Brak odpowiedzi z kasy", 1, true},
        {0, -6, 0, 0, "Brak odpowiedzi z kasy", 1, true},
        {2, -6, 0, 0, "Błąd krytyczny: Brak odpowiedzi z kasy", 1, true},
        {3, -7, 0, 0, "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", 1, true},
        {3, -3, 0, 0, "Błąd transmisji do kasy", 1, true},
        {3, -4, 0, 0, "", 1, true},
        {3, -5, -10, 0, "Błąd krytyczny: Znacznik", 1, false},
        {3, -5, -20, 0, "Nieprawidłowy numer kasy nadrzędnej", 1, false},
        {3, -5, -30, 0, "Nieprawidłowy numer kasy", 0, false},
        {3, -5, -60, 0, "Błąd krytyczny: Długość bloku", 0, false},
        {3, -5, -70, 0, "Błąd krytyczny: Ograniczenia", 0, false},
        {3, -5, -90, 0, "Zbiór pełny-nie można załadować nowego towaru", 0, false},
        {3, -5, -110, 0, "Kasa jest w trakcie programowania", 0, false},
        {3, -5, -120, 0, "Kasa drukuje raport Z", 0, false},
        {3, -5, -130, 1, "Nie można usunąć towaru, wykonaj raport fiskalny", 1, false},
        {3, -5, -130, 0, "", 0, false},
        {3, -5, -140, 0, "Nie można usunąć towaru-liczniki nie są wyzerowane", 1, false},
        {3, -5, -160, 0, "Kasa drukuje raport X", 0, false},
        {3, -5, -210, 0, "Błąd kryrtczny: Kasa podrzędna", 1, false},
        {3, -5, -400, 0, "Niezgodny numer unikatowy", 1, false},
        {3, -5, 0, 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " " + std::to_string(c.error) + " " + std::to_string(c.ecr_error));
        dos::chsize(iErrorHandle, 0);
        // Truncating does not move the file position; without the seek the next line would land
        // beyond the start, behind a gap of zeros.
        dos::lseek(iErrorHandle, 0, dos::SEEK_FROM_START);
        bContinue = 1;
        iLevel = c.level;
        iError = c.error;
        iECRError = c.ecr_error;
        bDelPLU = c.del;
        EXPECT_EQ(bSetError(), c.stop);
        EXPECT_EQ(dir.read("error.dat"), c.line.empty() ? "" : e2e::error_line(cp852::from_utf8(c.line)));
        EXPECT_EQ(sent(), c.eot ? "\x04" : "");
        // Only level 0 clears bContinue, which is why each case sets it to 1 first.
        EXPECT_EQ(bContinue, c.level == 0 ? 0 : 1);
    }
}

}  // namespace
