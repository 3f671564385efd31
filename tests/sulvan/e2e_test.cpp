// The sulvan program end to end: a child process in a temporary directory,
// the simulated O-family register on a pty named by PORT=.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "sulvan_register.h"

namespace {

using namespace std::chrono_literals;
using sim::SulvanFault;
using Kind = SulvanFault::Kind;
using namespace sulvan_test;

// As both ends of the range, thirteen zeros select all the articles.
const std::string kAll(13, '0');

// The opening message the driver must send: S, the master's number and the register's in two
// digits each, the job and type, the article range, a 1 and the date, then the check. With
// MASTER=01 and ECR=05 the numbers are 0105.
std::string opening(const std::string& numbers, char job, char type, const std::string& from = kAll,
                    const std::string& to = kAll) {
    return with_lrc("S" + numbers + job + type + from + to + "1" + today());
}


// Name text of 24 characters: the given pairs, then blanks.
std::string nt(std::string hex) {
    while (hex.size() < 24) hex += "20";
    return hex;
}

// An article as the simulated register holds it. With `sales` the daily and accumulated counters
// get different non-zero values, 3 and 10 pieces, so a test can tell which of them was read or
// zeroed. An article with sales also makes the register refuse a change of its name or VAT code.
sim::SulvanArticle plu(const std::string& name_text, const std::string& price, const std::string& vat,
                       bool sales = false) {
    sim::SulvanArticle a;
    a.name = nt(name_text);
    a.price = price;
    a.vat = vat;
    if (sales) {
        a.daily_qty = "0000003";
        a.daily_value = "000001500";
        a.total_qty = "0000010";
        a.total_value = "000005000";
    }
    return a;
}

// Runs the real driver as a child process in its own directory while the simulated register
// answers on a pty. A test sets the register's memory, a fault, drv.ini and COM.DAT first, then
// runs the driver. Afterwards it compares the exit code, the files the driver left (status.dat,
// error.dat, name.dat, the trace in scr) and what the register recorded: its memory and the
// openings it got.
class Sulvan : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<e2e::RegisterPty>(e2e::open_register_pty());
        // The register takes over the line, while the pty object stays here because ini() needs
        // its slave path.
        reg = std::make_unique<sim::SulvanRegister>(std::move(pty->line));
        reg->start();
    }
    void TearDown() override {
        // The register is stopped and destroyed before the pty it talks over goes away.
        reg->stop();
        reg.reset();
        pty.reset();
    }
    // drv.ini: the register on the pty, and the given keys after the usual ones.
    void ini(const std::string& extra = "", const std::string& numbers = "ECR=01\r\nMASTER=01\r\n") {
        // `extra` follows the usual keys, and a later key wins, so a REPEAT= given there replaces
        // the 2. The closing "*" ends the settings text.
        dir.write("drv.ini", "FILE=COM.DAT\r\n" + numbers + "IRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=5\r\nREPEAT=2\r\n" +
                                 extra + "PORT=" + pty->slave_path + "\r\n*\r\n");
    }
    // Returns the driver's exit code: 0 when the job went through, 1 when an error was reported, 2
    // when the driver could not start and 3 when the settings allow no exchange.
    int run(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
        e2e::Options o;
        o.dir = dir.path();
        o.args = std::move(args);
        return e2e::run(DRIVER_EXE, o, limit);
    }
    // Replaces the whole memory, so flags, the lock and earlier articles are gone as well. `ecr`
    // is the number the register answers to.
    void memory(const std::map<std::string, sim::SulvanArticle>& articles, int ecr = 1) {
        sim::SulvanMemory m;
        m.ecr = ecr;
        m.articles = articles;
        reg->set_memory(m);
    }
    // `at` counts the PC's messages from 1: the bid is 1, the opening 2, and 3 is the first data
    // frame of a load or the EOT of a job without data. For bad_checksum it counts the data frames
    // the register sends.
    void fault(Kind kind, int at = 1, int code = 0, int times = 1,
               SulvanFault::Frame frame = SulvanFault::Frame::normal) {
        SulvanFault f;
        f.kind = kind;
        // `times`: how many messages from the `at`-th (0: every one), or for
        // a wait fault how many wait answers the `at`-th message gets.
        f.window = {at, kind == Kind::wait ? 1 : times};
        f.waits = times;
        f.code = code;
        // `frame` chooses what follows an RVI: a proper error frame, one that is not an R frame,
        // an EOT, or no bid at all.
        f.frame = frame;
        reg->set_fault(f);
    }
    std::string status() { return dir.read("status.dat"); }
    std::string errors() { return dir.read("error.dat"); }
    std::string trace() { return dir.read("scr"); }

    e2e::TempDir dir;
    std::unique_ptr<e2e::RegisterPty> pty;
    std::unique_ptr<sim::SulvanRegister> reg;
};

// ENQ bids for the line, ACK and NAK accept or refuse a message, and EOT gives the line up.
const std::string kEnq = "\x05", kAck = "\x06", kEot = "\x04", kNak = "\x15";

TEST_F(Sulvan, LinkTestTraceByteForByte) {
    ini();
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(dir.read("name.dat"), "");
    // A 0's opening; the register bids to send its flags, so the closing
    // step's first EOT is answered by ENQ and the second by EOT.
    EXPECT_EQ(trace(), e2e::pc_entry(kEnq) + e2e::ecr_entry(kAck) + e2e::pc_entry(opening("0101", 'A', '0')) + e2e::ecr_entry(kAck) +
                           e2e::pc_entry(kEot) + e2e::ecr_entry(kEnq) + e2e::pc_entry(kEot) + e2e::ecr_entry(kEot));
}

TEST_F(Sulvan, SimpleCommandsAndZeroings) {
    struct Case {
        std::vector<std::string> args;
        char job, type;
    };
    // The brackets are sent as the jobs < and >, which lock and unlock the register; the other
    // letters go out unchanged. The order counts, because all the cases work on the same register
    // memory.
    const Case cases[] = {
        {{"["}, '<', '0'}, {{"]"}, '>', '0'}, {{"="}, '=', '0'}, {{"d", "2"}, 'd', '2'}, {{"U", "2"}, 'U', '2'},
    };
    memory({{"5900000000001", plu("5A757061", "00000100", "00", true)}});
    ini();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(reg->openings().back(), opening("0101", c.job, c.type));
        if (c.job == '<') {
            EXPECT_TRUE(reg->memory().locked);
        }
        if (c.job == '>') {
            EXPECT_FALSE(reg->memory().locked);
        }
    }
    // Read after the last case, so it also shows that U 2 left this article in place.
    const auto a = reg->memory().articles.at("5900000000001");
    EXPECT_EQ(a.total_qty, "0000000");    // d 2 zeroed the accumulated counter
    EXPECT_EQ(a.daily_qty, "0000003");    // and left the daily one
}

TEST_F(Sulvan, LoadArticles) {
    // This article has no sales, so the register lets the line marked T delete it.
    memory({{"5900000000009", plu("4F4C44", "00000100", "00")}});
    ini();
    std::string zero = article("5900000000003", "00000300", std::string("Ser\0Gouda", 9), 'F', "02");
    dir.write("COM.DAT", article("5900000000001", "00001250", "Zupa", 'F', "00") +
                             article("5900000000002", "00000099", std::string("Łódź\tŻółć"_cpv), 'F', "01") + zero +
                             article("5900000000009", "00000100", "OLD", 'T', "00"));
    EXPECT_EQ(run({"U", "1"}), 0);
    // status.dat lists each record the register accepted, the deletion included.
    EXPECT_EQ(status(), "5900000000001\r\n5900000000002\r\n5900000000003\r\n5900000000009\r\n");
    EXPECT_EQ(errors(), "");
    const auto m = reg->memory();
    ASSERT_EQ(m.articles.size(), 3u);  // the one marked T is gone
    // The frame below carries this name in lowercase digits as the driver sent it; the simulated
    // register keeps it in uppercase.
    EXPECT_EQ(m.articles.at("5900000000001").name, "5A7570612020202020202020");
    EXPECT_EQ(m.articles.at("5900000000002").name, "CBC564C7098EC5C3C1202020");
    EXPECT_EQ(m.articles.at("5900000000003").name, "536572202020202020202020");
    EXPECT_EQ(m.articles.at("5900000000002").vat, "01");
    // A U data frame is 69 bytes.
    const std::string frame1 =
        with_lrc("D01U05900000000001" "5a7570612020202020202020" "01" "00001250" "00" "00" "0000000000");
    // The 69 bytes are the 4 characters D01U, the 62 of the record and 3 that with_lrc adds.
    EXPECT_EQ(frame1.size(), 69u);
    EXPECT_NE(trace().find(e2e::pc_entry(frame1) + e2e::ecr_entry(kAck)), std::string::npos);
}

TEST_F(Sulvan, LoadWithVersion2) {
    ini("VER=2\r\n");
    dir.write("COM.DAT", article("5900000000001", "00000100", "A", 'F', "03") +
                             article("5900000000002", "00000200", "B", 'F', "06") +
                             article("5900000000003", "00000300", "C", 'F', "01"));
    // The refused article does not stop the load: the ones before and after it reach the register,
    // but the exit code is still 1.
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Niedozwolona stawka VAT towaru 5900000000002"_cpv));
    EXPECT_EQ(status(), "5900000000001\r\n5900000000003\r\n");
    const auto m = reg->memory();
    // Version 2 sends file code 03 as 02 and 01 as 08.
    EXPECT_EQ(m.articles.at("5900000000001").vat, "02");
    EXPECT_EQ(m.articles.at("5900000000003").vat, "08");
    EXPECT_EQ(m.articles.count("5900000000002"), 0u);
    // Read back with VER=2: 02 becomes 03 again.
    EXPECT_EQ(run({"U", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), read_line("5900000000001", "00000100", "A", "03") +
                                       read_line("5900000000003", "00000300", "C", "01"));
}

TEST_F(Sulvan, ReadArticlesCutsALongerFile) {
    memory({{"5900000000001", plu("5A75706120202020" "09090000", "00001250", "02")},
            {"5900000000002", plu("CBCD44CF2020202020202020", "00000099", "00")}});
    ini();
    std::string old;
    // Five old records against two to be read, so whatever is not cut off would remain behind the
    // new lines.
    for (int i = 0; i < 5; ++i) old += article("1111111111111", "00000001", "old", 'F', "00");
    dir.write("COM.DAT", old);
    EXPECT_EQ(run({"U", "0"}), 0);
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("COM.DAT"),
              read_line("5900000000001", "00001250", std::string("Zupa    \t\t\0\0", 12), "02") +
                  read_line("5900000000002", "00000099", std::string("ŁÓDŹ"_cpv), "00"));
    // A read that writes nothing leaves the file as it was.
    memory({});
    dir.write("COM.DAT", old);
    EXPECT_EQ(run({"U", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), old);
}

TEST_F(Sulvan, TakingsReadWithC1AsC0) {
    sim::SulvanArticle a = plu("41", "00000100", "00", true);
    // The register's flag F comes out as T in the last column, and 0000003 pieces become
    // 0000000030. The article without sales gives no line.
    a.flag = 'F';
    memory({{"5900000000001", a}, {"5900000000002", plu("42", "00000100", "00")}});
    ini();
    EXPECT_EQ(run({"C", "1"}), 0);
    EXPECT_EQ(reg->openings().back(), opening("0101", 'c', '0'));
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000000030.0000001500.T\r\n");
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
}

TEST_F(Sulvan, FlagsLoadThenRead) {
    ini();
    const std::string flags = "1234567890" + std::string(68, '5');
    dir.write("COM.DAT", flags + "\r\n");
    EXPECT_EQ(run({"A", "1"}), 0);
    EXPECT_EQ(reg->memory().flags, flags);
    // Counted from 0, these are the places where an article record holds its number after the
    // leading digit. A flags record has no number, so part of the flags themselves is listed.
    EXPECT_EQ(status(), "2345678905555\r\n");  // characters 1-13 of the record
    // Emptied first, so the flags found afterwards can only have come from the register.
    dir.write("COM.DAT", "");
    EXPECT_EQ(run({"A", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), flags + "\r\n");
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
}

TEST_F(Sulvan, UniqueNumberCheck) {
    memory({{"5900000000001", plu("41", "00000100", "00", true)}});
    ini("FISK=ABC12345678\r\n");
    EXPECT_EQ(run({"c", "0"}), 0);
    // Two lines because there are two exchanges: FISK= puts a Z 0 in front of the job to fetch the
    // unique number, and each one reports success.
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n<OPERACJA OK>\r\n");
    EXPECT_EQ(reg->openings()[0], opening("0101", 'Z', '0'));
    EXPECT_EQ(dir.read("COM.DAT"), "5900000000001.0000000030.0000001500.F\r\n");

    ini("FISK=XYZ12345678\r\n");
    // c 2 would zero the daily counters. The wrong number must stop the run before that job is
    // opened.
    EXPECT_EQ(run({"c", "2"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Niezgodny numer unikatowy"_cpv));
    EXPECT_EQ(status(), "");
    EXPECT_EQ(reg->memory().articles.at("5900000000001").daily_qty, "0000003");  // not zeroed
}

TEST_F(Sulvan, NameConflictAppendsTheRegistersName) {
    // The register holds the name ZUPA and has sales for this article, so it refuses the name
    // Barszcz from the file.
    memory({{"5900000000001", plu("5A555041", "00000100", "00", true)}});
    ini();
    const std::string file = article("5900000000001", "00000200", "Barszcz", 'F', "00") +
                             article("5900000000002", "00000300", "Chleb", 'F', "00");
    dir.write("COM.DAT", file);
    EXPECT_EQ(run({"U", "1"}), 0);
    EXPECT_EQ(errors(), "");
    // The refused article is read back, a record with the register's name is
    // appended and sent last.
    EXPECT_EQ(dir.read("COM.DAT"), file + read_line("5900000000001", "00000200", "ZUPA", "00"));
    EXPECT_EQ(dir.read("name.dat"), "5900000000001\r\n");
    // The first line belongs to the read of the refused article, the second to the other article,
    // and the last to the corrected record.
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n5900000000002\r\n5900000000001\r\n");
    // The range starts and ends at the refused number, so that one article alone is read back.
    EXPECT_EQ(reg->openings()[1], opening("0101", 'U', '0', "5900000000001", "5900000000001"));
    EXPECT_EQ(reg->memory().articles.at("5900000000001").price, "00000200");
}

TEST_F(Sulvan, NameConflictWithAnotherVat) {
    memory({{"5900000000001", plu("5A555041", "00000100", "01", true)}});
    ini();
    // The names agree and the VAT codes differ, 00 against 01. Taking over the register's name
    // cannot settle that, so nothing is appended to the file and the run ends with an error.
    const std::string file = article("5900000000001", "00000200", "ZUPA", 'F', "00");
    dir.write("COM.DAT", file);
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Próba zmiany stawki VAT towaru"_cpv));
    EXPECT_EQ(dir.read("COM.DAT"), file);
    EXPECT_EQ(dir.read("name.dat"), "");
}

TEST_F(Sulvan, WrongRegisterNumberIsCorrected) {
    memory({{"5900000000001", plu("41", "00000100", "00")}}, 7);
    ini("", "ECR=05\r\nMASTER=01\r\n");
    // The exit code is 1 and the error line is written although the second attempt, with the
    // number the register gave, succeeds. A caller thus learns that drv.ini holds the wrong
    // number.
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Nieprawidłowy numer kasy"_cpv));
    const auto o = reg->openings();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0], opening("0105", 'U', '0'));
    EXPECT_EQ(o[1], opening("0107", 'U', '0'));
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
}

TEST_F(Sulvan, RegisterCodesDuringALoad) {
    struct Case {
        int code;
        char mark;
        SulvanFault::Frame frame;
        std::string line;  // UTF-8, "" none
        std::string status;
        int exit;
    };
    // Despite its name this holds just the second article's number: the first record is the one
    // refused, and the load went on after it.
    const std::string both = "5900000000002\r\n";
    // After codes 7, 9 and 11 the load goes on with the next record. Codes 13, 14, 21, an unlisted
    // code and a frame that is not an R frame end it, so status.dat stays empty. An EOT in place
    // of the error frame reports nothing, and the exit code is 0.
    const Case cases[] = {
        {7, 'F', SulvanFault::Frame::normal, "Błąd krytyczny: Ograniczenia", both, 1},
        {9, 'F', SulvanFault::Frame::normal, "Zbiór pełny-nie można załadować nowego towaru", both, 1},
        {11, 'F', SulvanFault::Frame::normal, "Kasa jest w trakcie programowania", both, 1},
        {13, 'T', SulvanFault::Frame::normal, "Nie można usunąć towaru, wykonaj raport fiskalny", "", 1},
        {14, 'F', SulvanFault::Frame::normal, "Nie można usunąć towaru-liczniki nie są wyzerowane", "", 1},
        {21, 'F', SulvanFault::Frame::normal, "Błąd kryrtczny: Kasa podrzędna", "", 1},
        {15, 'F', SulvanFault::Frame::normal, "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", "", 1},
        {7, 'F', SulvanFault::Frame::not_r, "Błąd krytyczny: Nierozpoznana odpowiedź z kasy", "", 1},
        {7, 'F', SulvanFault::Frame::eot, "", both, 0},
    };
    ini();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.line);
        dir.write("COM.DAT", article("5900000000001", "00000100", "A", c.mark, "00") +
                                 article("5900000000002", "00000200", "B", 'F', "00"));
        fault(Kind::rvi, 3, c.code, 1, c.frame);  // the first data frame
        EXPECT_EQ(run({"U", "1"}), c.exit);
        EXPECT_EQ(errors(), c.line.empty() ? "" : e2e::error_line(cp852::from_utf8(c.line)));
        EXPECT_EQ(status(), c.status);
    }
}

TEST_F(Sulvan, RegisterNumberCorrectionOfTheMaster) {
    sim::SulvanMemory m;
    m.master = 9;
    reg->set_memory(m);
    ini();
    // Unlike a wrong register number, which is corrected and tried again, a wrong master number
    // ends the run after one opening.
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Nieprawidłowy numer kasy nadrzędnej"_cpv));
    EXPECT_EQ(reg->openings().size(), 1u);  // the run stops
}

TEST_F(Sulvan, LineFaults) {
    struct Case {
        const char* name;
        Kind kind;
        int at, code, times;
        std::string repeat;
        std::string line;
        std::string status;
        int exit;
        SulvanFault::Frame frame = SulvanFault::Frame::normal;
    };
    const std::string ok = "<OPERACJA OK>\r\n";
    // REPEAT= counts the sends after the first. With 3 the opening goes out four times, so three
    // NAKs still leave one to be accepted; with 2 the third NAK is the last straw. Wait answers
    // are not counted, so five of them pass even with 0. At the closing step code 12 leaves the
    // job reported as done in status.dat while the exit code is 1.
    const Case cases[] = {
        {"RVI to the bid", Kind::rvi, 1, 7, 1, "2", "Brak odpowiedzi z kasy", "", 1},
        {"NAK 3 times then ACK", Kind::nak, 2, 0, 3, "3", "", ok, 0},
        {"NAK to the limit", Kind::nak, 2, 0, 3, "2", "Błąd krytyczny: Brak odpowiedzi z kasy", "", 1},
        {"stray byte", Kind::stray, 2, 0, 1, "2", "", ok, 0},
        {"wait answers, REPEAT=0", Kind::wait, 2, 0, 5, "0", "", ok, 0},
        {"DLE @ to everything", Kind::rvi_always, 1, 0, 1, "3", "Brak odpowiedzi z kasy", "", 1},
        {"RVI at the closing step", Kind::rvi, 3, 12, 1, "2", "Kasa drukuje raport Z", ok, 1},
        // The error frame never comes: the closing step failed, not done.
        {"RVI at the closing step, no bid", Kind::rvi, 3, 7, 1, "0", "Błąd krytyczny: Brak odpowiedzi z kasy", "", 1,
         SulvanFault::Frame::no_bid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ini("REPEAT=" + c.repeat + "\r\n");
        fault(c.kind, c.at, c.code, c.times, c.frame);
        // This job sends no data, so its messages are the bid, the opening and the EOT, which the
        // `at` values 1, 2 and 3 pick out.
        EXPECT_EQ(run({"c", "2"}, 30s), c.exit);
        EXPECT_EQ(errors(), c.line.empty() ? "" : e2e::error_line(cp852::from_utf8(c.line)));
        EXPECT_EQ(status(), c.status);
        fault(Kind::none);
    }
}

TEST_F(Sulvan, RetriesAreTraced) {
    ini();
    fault(Kind::nak, 2, 0, 2);
    EXPECT_EQ(run({"="}), 0);
    const std::string o = opening("0101", '=', '0');
    // After a NAK the same opening is sent again without a new bid, so the trace has one ENQ and
    // three openings.
    EXPECT_EQ(trace(), e2e::pc_entry(kEnq) + e2e::ecr_entry(kAck) + e2e::pc_entry(o) + e2e::ecr_entry(kNak) + e2e::pc_entry(o) + e2e::ecr_entry(kNak) +
                           e2e::pc_entry(o) + e2e::ecr_entry(kAck) + e2e::pc_entry(kEot) + e2e::ecr_entry(kEot));
}

TEST_F(Sulvan, BadChecksumsFromTheRegister) {
    memory({{"5900000000001", plu("41", "00000100", "00")}});
    ini("REPEAT=1\r\n");
    fault(Kind::bad_checksum, 1, 0, 1);  // the first data frame sent
    // One damaged frame is within REPEAT=1: the driver answers NAK, the register sends the frame
    // again, and the article is written once.
    EXPECT_EQ(run({"U", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), read_line("5900000000001", "00000100", "A", "00"));
    EXPECT_NE(trace().find(e2e::pc_entry(kNak)), std::string::npos);

    dir.write("COM.DAT", "");
    // A count of 0 damages each data frame, so the repeats run out and no record may reach the
    // file.
    fault(Kind::bad_checksum, 1, 0, 0);  // every data frame sent
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cpv));
    EXPECT_EQ(status(), "");
    EXPECT_EQ(dir.read("COM.DAT"), "");
    // REPEAT=1: two NAKs in a row, then the driver's EOT.
    const std::string t = trace();
    std::size_t naks = 0;
    for (std::size_t p = 0; (p = t.find(e2e::pc_entry(kNak), p)) != std::string::npos; ++p) ++naks;
    EXPECT_EQ(naks, 2u);
    // The trace has to end with the driver giving up the line and the register agreeing.
    EXPECT_EQ(t.substr(t.size() - e2e::pc_entry(kEot).size() - e2e::ecr_entry(kEot).size()), e2e::pc_entry(kEot) + e2e::ecr_entry(kEot));
}

TEST_F(Sulvan, ReadWithoutTheRegistersEot) {
    memory({{"5900000000001", plu("41", "00000100", "00")}, {"5900000000002", plu("42", "00000200", "00")}});
    ini("REPEAT=0\r\n");
    fault(Kind::no_eot);
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd krytyczny: Nierozpoznana odpowiedź z kasy"_cpv));
    EXPECT_EQ(status(), "");
    // Both records are in the file although the read failed. The missing line in status.dat and
    // the exit code show that it did not finish properly.
    EXPECT_EQ(dir.read("COM.DAT"), read_line("5900000000001", "00000100", "A", "00") +
                                       read_line("5900000000002", "00000200", "B", "00"));
}

TEST_F(Sulvan, RviDuringARead) {
    memory({{"5900000000001", plu("41", "00000100", "00")}, {"5900000000002", plu("42", "00000200", "00")}});
    ini();
    std::string old;
    // Three old lines against the one record written before the interruption, so stale lines would
    // be seen.
    for (int i = 0; i < 3; ++i) old += article("1111111111111", "00000001", "old", 'F', "00");
    dir.write("COM.DAT", old);
    // Messages: bid, opening, EOT, ACK to the register's bid, ACK to the first frame.
    fault(Kind::rvi, 5, 11);
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Kasa jest w trakcie programowania"_cpv));
    EXPECT_EQ(status(), "");
    // The record written stays, the stale ones after it go.
    EXPECT_EQ(dir.read("COM.DAT"), read_line("5900000000001", "00000100", "A", "00"));
    // The error frame is fetched; the read ends without an EOT of its own.
    const std::string tail = e2e::pc_entry(kAck) + e2e::ecr_entry("\x10@") + e2e::pc_entry(kEot) + e2e::ecr_entry(kEnq) + e2e::pc_entry(kAck) +
                             e2e::ecr_entry(with_lrc("R0100011")) + e2e::pc_entry(kAck) + e2e::ecr_entry(kEot) + e2e::pc_entry(kEot);
    const std::string t = trace();
    // The sizes are unsigned: with a trace shorter than the expected tail the subtraction below
    // would wrap around.
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
}

TEST_F(Sulvan, SilenceAndNoise) {
    struct Case {
        const char* name;
        Kind kind;
        int at;
        std::string line;
        int exit;
    };
    // Silence at the bid gives the plain message. Once the register has taken the bid, the same
    // silence is reported as a critical error.
    const Case cases[] = {
        {"silence at the bid", Kind::silence, 1, "Brak odpowiedzi z kasy", 1},
        {"silence at the opening", Kind::silence, 2, "Błąd krytyczny: Brak odpowiedzi z kasy", 1},
        {"noise, then the answer", Kind::noise, 2, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ini(c.kind == Kind::noise ? "REPEAT=1\r\n" : "REPEAT=0\r\n");
        fault(c.kind, c.at);
        EXPECT_EQ(run({"]"}), c.exit);
        EXPECT_EQ(errors(), c.line.empty() ? "" : e2e::error_line(cp852::from_utf8(c.line)));
        EXPECT_EQ(status(), c.exit == 0 ? "<OPERACJA OK>\r\n" : "");
    }
}

TEST_F(Sulvan, WriteFailureStopsTheJob) {
    memory({{"5900000000001", plu("41", "00000100", "00")}, {"5900000000002", plu("42", "00000200", "00")}});
    ini();
    // /dev/full can be opened, but writing to it fails for lack of space, which stands in for a
    // full disk.
    std::filesystem::create_symlink("/dev/full", dir.file("COM.DAT"));
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd zapisu zbioru komunikacyjnego"_cpv));
    EXPECT_EQ(status(), "");
    // The first frame is not acknowledged: EOT instead, and nothing more.
    const std::string t = trace();
    EXPECT_EQ(t.substr(t.size() - e2e::pc_entry(kEot).size()), e2e::pc_entry(kEot));
    // The first and last place found are the same, so the ACK occurs no more than once.
    EXPECT_EQ(t.find(e2e::pc_entry(kAck)), t.rfind(e2e::pc_entry(kAck)));  // only the ACK to the register's bid

    // status.dat cannot take the "<OPERACJA OK>" of a passed unique-number
    // check: the takings are not read.
    std::filesystem::remove(dir.file("COM.DAT"));
    // The link cannot be created while a file of that name exists, and the run above left one.
    std::filesystem::remove(dir.file("status.dat"));
    std::filesystem::create_symlink("/dev/full", dir.file("status.dat"));
    memory({{"5900000000001", plu("41", "00000100", "00", true)}});
    ini("FISK=ABC12345678\r\n");
    EXPECT_EQ(run({"c", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd zapisu zbioru komunikacyjnego"_cpv));
    // The last opening is still the one for the unique number, so the takings were never asked
    // for.
    EXPECT_EQ(reg->openings().back(), opening("0101", 'Z', '0'));
    EXPECT_EQ(dir.read("COM.DAT"), "");
}

TEST_F(Sulvan, HelpGoesToTheTrace) {
    ini();
    EXPECT_EQ(run({"?"}), 0);
    // The trace holds the help in code page 852, which is why the expected lines carry the _cpv
    // suffix.
    const std::string t = trace();
    const std::vector<std::string> help = e2e::split_lines(t);
    ASSERT_EQ(help.size(), 24u);
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n");  // the last line is ended too
    EXPECT_EQ(help[0], " HELP - lista dostępnych operacji:"_cpv);
    EXPECT_NE(std::find(help.begin(), help.end(), " FISK= numer unikatowy kasy (opcjonalnie)"_cpv), help.end());
    // Asking for help must not touch the line: the register gets no message.
    EXPECT_EQ(reg->messages(), 0);
    EXPECT_EQ(status(), "");
}

// At a prompt the same help shows on the terminal, in its encoding.
TEST_F(Sulvan, HelpAlsoOnTheTerminal) {
    ini();
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"?"};
    o.terminal = true;
    e2e::Child child(DRIVER_EXE, o);
    // The pause gives the driver time to print the help before the key arrives.
    std::this_thread::sleep_for(300ms);
    child.send_keys("x");
    EXPECT_EQ(child.wait(30s), 0);
    const std::string& shown = child.terminal_output();
    // Compared as UTF-8, unlike the same text in the trace.
    EXPECT_NE(shown.find(" HELP - lista dostępnych operacji:\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" FISK= numer unikatowy kasy (opcjonalnie)"), std::string::npos) << shown;
    // Showing the help on the terminal does not take it out of the trace or double it there.
    EXPECT_EQ(e2e::split_lines(trace()).size(), 24u);
}

TEST_F(Sulvan, StartFailures) {
    // drv.ini missing: the driver cannot start.
    EXPECT_EQ(run({"U", "0"}), 2);
    EXPECT_EQ(errors(), e2e::error_line("Błąd:Inicjacja sterownika"_cpv));
    EXPECT_EQ(status(), "");
    // The trace file is created even when drv.ini is missing, and so is an empty name.dat.
    EXPECT_TRUE(dir.exists("scr"));
    EXPECT_EQ(dir.read("name.dat"), "");

    // Settings that allow no exchange: no IRQ=.
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nPORT=" + pty->slave_path + "\r\n*\r\n");
    EXPECT_EQ(run({"U", "0"}), 3);
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(status(), "");

    // A port that cannot be opened.
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=4\r\nPORT=" + dir.file("no-such-tty") + "\r\n*\r\n");
    EXPECT_EQ(run({"U", "0"}), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd otwarcia portu szeregowego"_cpv));
    // Checked once for all three starts: none of them sent the register anything.
    EXPECT_EQ(reg->messages(), 0);
}

TEST_F(Sulvan, SignalEndsTheRunInOrder) {
    memory({{"5900000000001", plu("41", "00000100", "00")}});
    ini();
    // With no answer to its bid the driver is left waiting, so the signal reaches it in the middle
    // of an exchange.
    fault(Kind::silence, 1);
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    e2e::Child child(DRIVER_EXE, o);
    // Waits up to 10 seconds, 2000 times 5 ms, for the bid to arrive. A signal sent earlier could
    // hit the driver before it has begun.
    for (int i = 0; i < 2000 && reg->messages() < 1; ++i) std::this_thread::sleep_for(5ms);
    child.signal(SIGTERM);
    // The exit code follows the shell's rule for signals: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(child.wait(10s), 128 + SIGTERM);
    EXPECT_EQ(status(), "");
    // Position 0 means the trace begins with the bid, so what was exchanged before the signal is
    // still written to the file.
    EXPECT_EQ(trace().rfind(e2e::pc_entry(kEnq), 0), 0u);
}

TEST_F(Sulvan, DirectoryPrefixTooLong) {
    ini();
    // The third argument is the directory prefix. One this long must be refused before any file is
    // made, so there is no trace and no error line to look for.
    EXPECT_EQ(run({"=", "0", std::string(5000, 'd') + "/"}), 2);
    EXPECT_FALSE(dir.exists("scr"));
    EXPECT_EQ(reg->messages(), 0);
}

TEST_F(Sulvan, DirectoryPrefix) {
    e2e::TempDir cwd;
    ini();
    e2e::Options o;
    o.dir = cwd.path();
    // The prefix is given with its closing slash. The driver starts in another directory and must
    // find drv.ini, and leave its results, under the prefix.
    o.args = {"=", "0", dir.path() + "/"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o), 0);
    EXPECT_EQ(status(), "<OPERACJA OK>\r\n");
    EXPECT_FALSE(cwd.exists("status.dat"));
}

TEST_F(Sulvan, EscBetweenPasses) {
    ini();
    dir.write("COM.DAT", article("5900000000001", "00000100", "A", 'F', "00") +
                             article("5900000000002", "00000200", "B", 'F', "00"));
    // After code 7 a load normally goes on with the next record, so without the key the second
    // article would be sent.
    fault(Kind::rvi, 3, 7);  // the first record refused; another pass would follow
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    // Keys can be sent to the driver only when it runs on a terminal.
    o.terminal = true;
    e2e::Child child(DRIVER_EXE, o);
    // Waits until the first data frame has reached the register, so that Esc arrives while the
    // load is under way and not before it.
    for (int i = 0; i < 2000 && reg->data_frames() < 1; ++i) std::this_thread::sleep_for(5ms);
    child.send_keys("\x1b");
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(errors(), e2e::error_line("Błąd krytyczny: Ograniczenia"_cpv));
    EXPECT_EQ(status(), "");  // the second record was not loaded
    // Counted at the register: the second record was not even sent.
    EXPECT_EQ(reg->data_frames(), 1);
}

// PORT=sim replaces the pty, so the test does without the fixture and its register. The two runs
// are separate processes, and what the load stored has to survive in sulvan-sim.dat for the read
// to find it.
TEST(SulvanSim, LoadThenReadSeeTheSameArticles) {
    e2e::TempDir dir;
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=01\r\nIRQ=04\r\nDELAY=5\r\nPORT=sim\r\n*\r\n");
    dir.write("COM.DAT", article("5900000000001", "00001250", std::string("Żurek"_cpv), 'F', "00"));
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o), 0);
    EXPECT_TRUE(dir.exists("sulvan-sim.dat"));
    // Emptied between the runs, so the line read back cannot be left over from the load.
    dir.write("COM.DAT", "");
    o.args = {"U", "0"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o), 0);
    EXPECT_EQ(dir.read("COM.DAT"), read_line("5900000000001", "00001250", std::string("Żurek"_cpv), "00"));
}

}  // namespace
