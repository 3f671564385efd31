// The trevok program as a child process against the simulated register on a pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "trevok_register.h"

namespace {

using namespace std::chrono_literals;
using Reg = sim::TrevokRegister;
using namespace trevok_test;

// The same article as a read writes it back (a name of at most 15 characters).
std::string read_back(const std::string& rec) {
    // The fields that a register record does not carry come back as dots or fixed text, so a T
    // mark is lost and returns as F. The name is 15 characters padded to 30, and the line adds up
    // to 13 + 8 + 2 + 8 + 1 + 30 + 4 + 2 = 68.
    return rec.substr(0, 13) + "........" + "00" + rec.substr(23, 8) + "." + rec.substr(32, 15) +
           std::string(15, ' ') + ".F.." + rec.substr(66, 2);
}

// The register's error query after an exchange, as the trace shows it.
std::string query_trace(const std::string& code) {
    // The PC asks with /99-00/ and gives up the line with EOT; the register then takes its turn
    // with ENQ, sends the code in a frame and ends with EOT. The code 0000 stands for no error.
    return pc_entry(kSelection) + ecr_entry(kACK) + pc_entry(sim::trevok_frame('0', "/99-00/")) + ecr_entry(kACK) + pc_entry(kEOT) +
           ecr_entry(kENQ) + pc_entry(kACK) + ecr_entry(sim::trevok_frame('0', code)) + pc_entry(kACK) + ecr_entry(kEOT);
}

// Plays a whole run from outside. A test starts the simulated register on one end of a pty, writes
// drv.ini and the exchange file, runs the driver as a child process on the other end, and compares
// the files it leaves, its exit status and what the register received. The register lives through
// several runs of one test, so its memory and its list of commands carry over from run to run,
// while the driver begins afresh each time.
class TrevokRun : public ::testing::Test {
protected:
    // To be called once in a test, because the line of the pty is moved into the register. The
    // memory is set before the register starts, so the first dialogue already finds it.
    void start(Reg::Options options = {}, const sim::TrevokMemory& memory = {}) {
        // The number has to agree with ECR=01 in drv.ini.
        options.number = 1;
        reg = std::make_unique<Reg>(std::move(pty.line), options);
        reg->set_memory(memory);
        reg->start();
    }
    // The extra keys go in front of the closing asterisk. A test may call this again between runs
    // to change the settings, and an empty port means the pty of the fixture.
    void ini(const std::string& extra = "", const std::string& port = "") {
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nVECT=COM\r\n"
                             "BAUD=9600\r\nPORT=" + (port.empty() ? pty.slave_path : port) + "\r\n" +
                                 extra + "*\r\n");
    }
    void exchange(const std::vector<std::string>& records) { dir.write("COM.DAT", crlf_lines(records)); }
    e2e::Options opts(std::vector<std::string> args) {
        e2e::Options o;
        o.dir = dir.path();
        o.args = std::move(args);
        return o;
    }
    // Waits for the child to end, 90 seconds at most, and returns its exit status.
    int run(std::vector<std::string> args) { return e2e::run(DRIVER_EXE, opts(std::move(args)), 90s); }
    // Data frames the register received in load dialogues (not the header).
    std::vector<std::string> data_frames() const {
        // A data frame has its six-digit record count from position 2, which begins with four
        // zeros for counts below 100; a header or a command has a slash there. A frame that was
        // sent again is listed again.
        std::vector<std::string> out;
        for (const auto& m : reg->received())
            if (m.size() > 10 && m[0] == '\x02' && m.compare(2, 4, "0000") == 0) out.push_back(m);
        return out;
    }
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    std::unique_ptr<Reg> reg;
};

// Twelve PLU articles (names with Polish letters, one weighted) and two EAN.
std::vector<std::string> shop() {
    const std::string_view names[] = {"Chleb żytni"_cpv, "Masło ekstra"_cpv, "Łosoś wędzony"_cpv,
                                      "Ser żółty"_cpv,   "Jabłka"_cpv,       "Kiełbasa"_cpv,
                                      "Śliwki"_cpv,      "Mąka"_cpv,         "Ćwikła"_cpv,
                                      "Źródlana"_cpv,    "Ogórki"_cpv,       "Pączek"_cpv};
    std::vector<std::string> r;
    // The codes run from 0000000000101 to 0000000000112 and the prices from 00001000 to 00001077.
    // The article with i equal to 3 is the weighted one, number 104, so a load adds a copy with
    // the code 2800104000000.
    for (int i = 0; i < 12; ++i) {
        char code[14];
        std::snprintf(code, sizeof code, "0000000%06d", 101 + i);
        r.push_back(article(code, names[i], "0000" + std::to_string(1000 + i * 7), i % 2 ? "A1" : "B2",
                            i == 3 ? 'W' : ' '));
    }
    r.push_back(article("5901234123457", "Woda Żywiec"_cpv, "00000199", "A1"));
    r.push_back(article("4006381333931", "Długopis"_cpv, "00000450", "C3"));
    return r;
}

// A run without arguments is the link test: /93-00/ opens it, the register answers TEST, and the
// error query closes it like any other exchange. The exchange file is empty and nothing is loaded.
TEST_F(TrevokRun, LinkTestTraceAndStatus) {
    start();
    ini();
    exchange({});
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(dir.read("scr"), pc_entry(kSelection) + ecr_entry(kACK) + pc_entry(sim::trevok_frame('0', "/93-00/")) + ecr_entry(kACK) +
                                   pc_entry(kSTX + "0TEST90\r") + ecr_entry(sim::trevok_frame('0', "TEST")) + pc_entry(kEOT) +
                                   query_trace("0000"));
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n");
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_FALSE(dir.exists("name.dat"));
}

// The first argument names the kind of data and the second the direction: 1 loads the register, 0
// reads it back. Each direction makes a PLU pass and then an EAN pass, and each pass ends with its
// own error query and its own status line.
TEST_F(TrevokRun, LoadThenReadBack) {
    start();
    ini();
    const auto records = shop();
    exchange(records);
    EXPECT_EQ(run({"U", "1"}), 0);

    std::vector<std::string> status;
    for (int i = 0; i < 12; ++i) status.push_back(records[i].substr(0, 13));
    status.push_back("<OPERACJA OK>");
    status.push_back("5901234123457");
    status.push_back("4006381333931");  // the weighted copy's code is left out
    status.push_back("<OPERACJA OK>");
    EXPECT_EQ(dir.read("status.dat"), crlf_lines(status));
    EXPECT_EQ(dir.read("error.dat"), "");
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-00/", "/99-00/", "/10-00/", "/99-00/"}));

    const auto frames = data_frames();
    // Twelve PLU articles, two EAN articles and the weighted copy make 15 frames.
    ASSERT_EQ(frames.size(), 15u);
    std::string seq;
    for (int i = 0; i < 12; ++i) {
        seq += frames[i][1];
        // Six digits of record count are followed by the last-frame mark, which is 01 on the
        // twelfth frame and 00 on those before it.
        EXPECT_EQ(frames[i].substr(2, 8), i == 11 ? "00000101" : "00000100") << i;
        // Around the 62 characters of the record there are 10 in front (STX, the sequence digit
        // and eight digits) and 3 behind.
        EXPECT_EQ(frames[i].size(), 62u + 13) << i;
    }
    // The header has sequence 1, so data begins at 2 and goes from 9 to 0. The EAN pass begins at
    // 2 again.
    EXPECT_EQ(seq, "234567890123");
    EXPECT_EQ(std::string() + frames[12][1] + frames[13][1] + frames[14][1], "234");
    EXPECT_EQ(frames[14].substr(8, 2), "01");

    // The weighted article went in a second time under its bar code.
    std::string copy = records[3];
    copy.replace(0, 13, "2800104000000");
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines(records) + copy + "\r\n");
    const auto mem = reg->memory();
    EXPECT_EQ(mem.plu.size(), 12u);
    EXPECT_EQ(mem.ean.size(), 3u);
    EXPECT_EQ(mem.ean.count("2800104000000"), 1u);
    // The name starts at 30, after 6 + 2 + 14 + 8 characters. These are the 13 letters of the name
    // in the register's codes and three blanks.
    EXPECT_EQ(mem.plu.at("000103").substr(30), "CA6F736FD42077D0647A6F6E79202020");

    // Reading back: PLU in number order, then EAN without the weighted copy;
    // the file holds exactly that (the longer file before is cut).
    EXPECT_EQ(run({"U", "0"}), 0);
    std::vector<std::string> back;
    for (int i = 0; i < 12; ++i) back.push_back(read_back(records[i]));
    back.push_back(read_back(records[13]));  // 4006... sorts before 5901...
    back.push_back(read_back(records[12]));
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines(back));
    // status.dat is started anew by each run, and a read writes no codes to it, so there is one
    // line for each pass.
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n<OPERACJA OK>\r\n");
    // The load has put four commands in the list, so this read's commands begin at index 4, with
    // an error query between the two.
    EXPECT_EQ(reg->commands()[4], "/20-00/11///B00000000000/");
    EXPECT_EQ(reg->commands()[6], "/20-00/31///B00000000000/");
}

// A load and a read treat the key differently. It picks the pass in both, but the load still sends
// the records of that pass without choosing among them, while the read asks for the one article.
TEST_F(TrevokRun, ArticleKeyChoosesThePass) {
    start();
    const auto records = shop();
    exchange(records);
    ini("ARTICLE=0000000000105\r\n");  // a PLU number: the PLU pass only
    EXPECT_EQ(run({"U", "1"}), 0);
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-00/", "/99-00/"}));
    EXPECT_EQ(reg->memory().ean.size(), 0u);

    ini("ARTICLE=4006381333931\r\n");  // an EAN code: the EAN pass only, that article
    EXPECT_EQ(run({"U", "1"}), 0);
    // The two EAN articles and the weighted copy from the first load are there, although the key
    // names a single code.
    EXPECT_EQ(reg->memory().ean.size(), 3u);
    dir.write("COM.DAT", "");
    EXPECT_EQ(run({"U", "0"}), 0);
    EXPECT_EQ(reg->commands().back(), "/99-00/");
    // The command carries the code with its kind digit in front, so 4006381333931 becomes
    // 04006381333931.
    EXPECT_EQ(reg->commands()[reg->commands().size() - 2], "/20-00/31//04006381333931/B00000000000/");
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({read_back(records[13])}));
}

TEST_F(TrevokRun, MarkedLoadAndSeveralRecordsToAFrame) {
    Reg::Options o;
    // This applies to what the register sends; the driver still puts one record in a frame when it
    // loads.
    o.records_per_frame = 3;
    start(o);
    ini();
    const std::vector<std::string> records = {
        article("0000000000001", "Bułka"_cpv, "00000050", "A1"),
        article("0000000000002", "Rogal"_cpv, "00000120", "A1", ' ', 'T'),
        article("0000000000003", "Drożdżówka"_cpv, "00000230", "B2"),
        article("0000000000004", "Chałka"_cpv, "00000450", "B2"),
    };
    exchange(records);
    EXPECT_EQ(run({"U", "1"}), 0);
    // The T on the second article makes this a marked load, which opens with /10-02/ in place of
    // /10-00/.
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-02/", "/99-00/"}));
    EXPECT_EQ(reg->memory().plu.size(), 4u);

    // The whole dialogue on the line: the register records as sent.
    const std::string sent[] = {
        "000001A1" "00000103000000" "00000050" "4275D36B61" "2020202020202020202020",
        "000002A1" "00000103000000" "00000120" "526F67616C" "2020202020202020202020",
        "000003B2" "00000103000000" "00000230" "44726FD164D1CF776B61" "202020202020",
        "000004B2" "00000103000000" "00000450" "436861D36B61" "20202020202020202020",
    };
    // The header is 120 characters after the sequence digit. The PLU read below expects the same
    // text, this time from the register.
    const std::string hdr = "/HDR1/11" "00" "0000" "000000" "0101" "0308" "0004" "1" + std::string(87, '0');
    std::string load = pc_entry(kSelection) + ecr_entry(kACK) + pc_entry(sim::trevok_frame('0', "/10-02/")) + ecr_entry(kACK) +
                       pc_entry(sim::trevok_frame('1', hdr)) + ecr_entry(kACK);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(sent[i].size(), 62u) << i;
        // The sequence digits are 2 to 5, because the header took 1. The last of the four frames
        // has the mark 01.
        load += pc_entry(sim::trevok_frame(static_cast<char>('2' + i), std::string("000001") + (i == 3 ? "01" : "00") + sent[i])) +
                ecr_entry(kACK);
    }
    EXPECT_EQ(dir.read("scr"), load + pc_entry(kEOT) + query_trace("0000"));

    // Read back in two frames (3 + 1 records), each acknowledged; the EOT is not.
    EXPECT_EQ(run({"U", "0"}), 0);
    std::vector<std::string> back;
    for (const auto& r : records) back.push_back(read_back(r));
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines(back));
    const std::string hdr31 = "/HDR1/31" "00" "0000" "000000" "0101" "0707" "0004" "1" + std::string(87, '0');
    // In a read the parts are exchanged: after the command the PC sends EOT, and the register
    // sends the header and the data while the PC acknowledges. The EAN pass has nothing to send,
    // so EOT follows its header at once, and it still ends with an error query.
    const std::string read = pc_entry(kSelection) + ecr_entry(kACK) + pc_entry(sim::trevok_frame('0', "/20-00/11///B00000000000/")) +
                             ecr_entry(kACK) + pc_entry(kEOT) + ecr_entry(kENQ) + pc_entry(kACK) + ecr_entry(sim::trevok_frame('1', hdr)) + pc_entry(kACK) +
                             ecr_entry(sim::trevok_frame('2', "00000300" + sent[0] + sent[1] + sent[2])) + pc_entry(kACK) +
                             ecr_entry(sim::trevok_frame('3', "00000101" + sent[3])) + pc_entry(kACK) + ecr_entry(kEOT) +
                             query_trace("0000") + pc_entry(kSelection) + ecr_entry(kACK) +
                             pc_entry(sim::trevok_frame('0', "/20-00/31///B00000000000/")) + ecr_entry(kACK) + pc_entry(kEOT) +
                             ecr_entry(kENQ) + pc_entry(kACK) + ecr_entry(sim::trevok_frame('1', hdr31)) + pc_entry(kACK) + ecr_entry(kEOT) +
                             query_trace("0000");
    // The trace holds the second run alone, so the load compared above does not appear in it.
    EXPECT_EQ(dir.read("scr"), read);
}

// A PLU article as the register keeps it: number, VAT, fixed fields, price, name.
std::string plu_record(const std::string& number, const std::string& name_hex) {
    // Blanks are added as pairs of digits until there are 32, so 4142 gets 14 of them. The hex
    // text must have an even number of digits, or the name would end at 33 and the record would be
    // one too long.
    std::string name = name_hex;
    while (name.size() < 32) name += "20";
    return number + "A1" + "00000103000000" + "00000100" + name;
}

// Two PLU articles, one EAN article and one weighted code, which a read has to leave out. The EAN
// records carry the kind digit in front of the code, but the keys of the map do not.
sim::TrevokMemory with_takings() {
    sim::TrevokMemory m;
    m.plu_takings["000101"] = "000101 0000012345D0000007 ";
    m.plu_takings["000102"] = "000102 0000000990N0000001 ";
    m.ean_takings["5901234123457"] = "05901234123457 0000004500D0000003 ";
    m.ean_takings["2800104000000"] = "02800104000000 0000001999D0000002 ";
    return m;
}

TEST_F(TrevokRun, TakingsReadAndZeroing) {
    start({}, with_takings());
    ini();
    exchange({std::string(60, 'x'), std::string(60, 'y')});  // stale lines are cut
    // The small c with 0 reads the takings and leaves them in the register; the zeroing is a run
    // of its own further down.
    EXPECT_EQ(run({"c", "0"}), 0);
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({"0000000000101.0000000007.0000012345.T",
                                         "0000000000102.0000000001.0000000990.F",
                                         "5901234123457.0000000003.0000004500.T"}));
    // Both commands have 02 where an article read has 00, and 11 or 31 selects PLU or EAN as it
    // does there.
    EXPECT_EQ(reg->commands()[0], "/20-02/11///010000000000/010000000000/");
    EXPECT_EQ(reg->commands()[2], "/20-02/31///010000000000/010000000000/");

    EXPECT_EQ(run({"C", "2"}), 0);
    // The list goes on from the read, so its first four entries are taken as they were checked
    // above. The zeroing adds two commands, each followed by an error query.
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{reg->commands()[0], "/99-00/", reg->commands()[2],
                                                         "/99-00/", "/32-01/0120/", "/99-00/", "/32-01/0109/",
                                                         "/99-00/"}));
    EXPECT_EQ(dir.read("status.dat"), "<OPERACJA OK>\r\n<OPERACJA OK>\r\n");
    EXPECT_FALSE(reg->memory().takings_counted());
    // The exchange file is not touched by a zeroing.
    EXPECT_EQ(dir.read("COM.DAT").size(), 3u * 39);
}

TEST_F(TrevokRun, NakUntilTheLimit) {
    start();
    ini("REPEAT=1\r\n");
    const std::vector<std::string> records = {article("0000000000001", "A", "00000100", "A1"),
                                              article("0000000000002", "B", "00000100", "A1"),
                                              article("0000000000003", "C", "00000100", "A1")};
    exchange(records);
    // Messages: selection 1, opening 2, header 3, first record 4, second 5 and its repeat 6.
    reg->set_fault({Reg::FaultKind::nak, {5, 2}, 999});
    EXPECT_EQ(run({"U", "1"}), 1);
    const auto got = reg->received();
    const auto frames = data_frames();
    // The first record went once and the second twice; the third was not tried.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], frames[2]);  // sent twice (REPEAT=1)
    // The search runs backwards to find the last copy of the frame. One step back in the reversed
    // order is the message received after it, and the check against rbegin makes sure there is
    // one.
    auto it = std::find(got.rbegin(), got.rend(), frames[2]);
    ASSERT_NE(it, got.rend());
    ASSERT_NE(it, got.rbegin());
    EXPECT_EQ(*(it - 1), kEOT);  // EOT once after the last attempt
    // A code is listed when its record has been accepted, so the refused one is missing.
    EXPECT_EQ(dir.read("status.dat"), "0000000000001\r\n");
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd kasy: kod 0999"_cpv));
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-00/", "/99-00/"}));
}

// A record refused to the limit is never sent: the register's "no error"
// afterwards does not make the pass a success.
TEST_F(TrevokRun, UnsentRecordsAreNeverASuccess) {
    start();
    ini("REPEAT=1\r\n");
    exchange({article("0000000000001", "A", "00000100", "A1"), article("0000000000002", "B", "00000100", "A1"),
              article("0000000000003", "C", "00000100", "A1")});
    // The same refusal as above, but the error query is answered with 0000, so the driver has to
    // notice for itself that records are left over.
    reg->set_fault({Reg::FaultKind::nak, {5, 2}, 0});
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(data_frames().size(), 3u);  // the third record never went
    EXPECT_EQ(dir.read("status.dat"), "0000000000001\r\n");
    // The text comes from the driver's own count and not from an error code of the register.
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd transmisji: nie wysłano wszystkich rekordów"_cpv));
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-00/", "/99-00/"}));
}

TEST_F(TrevokRun, RefusedQueryIsNeitherSuccessNorACode) {
    start();
    ini();
    exchange({});
    // Messages: selection 1, /93-00/ 2, TEST 3, the query's selection 4, /99-00/ 5.
    reg->set_fault({Reg::FaultKind::eot, {5, 1}, -1});
    EXPECT_EQ(run({"T"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Nierozpoznana odpowiedź z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
    const std::string s = dir.read("scr");
    // After the refusal the PC still gives up the line and waits for the answer three times, with
    // an ACK after the first two silences, and then closes with EOT.
    const std::string tail = pc_entry(sim::trevok_frame('0', "/99-00/")) + ecr_entry(kEOT) + pc_entry(kEOT) + ecr_entry("") + pc_entry(kACK) +
                             ecr_entry("") + pc_entry(kACK) + ecr_entry("") + pc_entry(kEOT);
    ASSERT_GE(s.size(), tail.size());
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

// A full memory refuses one article but does not end the load. The driver goes on behind the
// refused record in a new pass, so eight PLU articles with room for five take three passes: 1 to
// 6, then 7, then 8.
TEST_F(TrevokRun, FullArticleMemoryGoesOnRecordByRecord) {
    Reg::Options o;
    o.capacity = 5;
    start(o);
    ini();
    std::vector<std::string> records;
    // The code has 13 digits as long as the number has one digit, so the loop must not go past 9.
    for (int i = 1; i <= 8; ++i) records.push_back(article("000000000000" + std::to_string(i), "T", "00000100", "A1"));
    records.push_back(article("5901234123457", "E", "00000100", "A1"));
    exchange(records);
    EXPECT_EQ(run({"U", "1"}), 1);
    const std::string full = error_line("Zbiór pełny. Nie można załadować nowego towaru"_cpv);
    // PLU 6, 7 and 8 each refused in a pass of its own; then the EAN record.
    EXPECT_EQ(dir.read("error.dat"), full + full + full + full);
    EXPECT_EQ(dir.read("status.dat"), crlf_lines({"0000000000001", "0000000000002", "0000000000003", "0000000000004",
                                            "0000000000005", "<OPERACJA OK>"}));
    const auto frames = data_frames();
    // Six frames in the first pass, one in each of the two that follow, and the EAN record.
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames[5].substr(10, 6), "000006");  // refused
    EXPECT_EQ(frames[6].substr(10, 6), "000007");
    EXPECT_EQ(frames[6][1], '2');  // each further pass starts again at sequence 2
    EXPECT_EQ(frames[7].substr(10, 6), "000008");
    EXPECT_EQ(frames[7][1], '2');
    // The count of records left runs on across the passes, so the mark falls on article 8 and not
    // on article 6, where the first pass broke off.
    EXPECT_EQ(frames[7].substr(8, 2), "01");  // the last PLU record
    EXPECT_EQ(reg->memory().articles(), 5u);
}

TEST_F(TrevokRun, NotZeroedKeepsTheListAsNameDat) {
    Reg::Options o;
    // The register has takings that were not cleared, which is what makes it refuse the load.
    o.refuse_load_unless_zeroed = true;
    start(o, with_takings());
    ini();
    exchange({article("0000000000001", "A", "00000100", "A1"), article("0000000000002", "B", "00000100", "A1")});
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Brak zerowania kasy. Dane zostały odrzucone"_cpv));
    EXPECT_FALSE(dir.exists("status.dat"));
    // Both codes had been listed by the time the refusal came, so the list says what has to be
    // loaded again. It is kept by renaming status.dat, which is why that file is gone.
    EXPECT_EQ(dir.read("name.dat"), "0000000000001\r\n0000000000002\r\n");
    EXPECT_EQ(reg->memory().articles(), 0u);

    // A name.dat left from before: the rename fails and status.dat stays.
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Brak zerowania kasy. Dane zostały odrzucone"_cpv) +
                                         error_line("Błąd tworzenia zbioru komunikacyjnego"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "0000000000001\r\n0000000000002\r\n");
}

TEST_F(TrevokRun, RegisterThatNeverAnswers) {
    start();
    ini("REPEAT=0\r\n");
    exchange({article("0000000000001", "A", "00000100", "A1"), article("5901234123457", "B", "00000100", "A1")});
    // With REPEAT=0 the first silence is the last, so the trace has one selection, no answer and
    // the closing EOT. The EAN record is in the file to show that the second pass is not begun.
    reg->set_fault({Reg::FaultKind::silence, {1, 1}, -1});
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(dir.read("scr"), pc_entry(kSelection) + ecr_entry("") + pc_entry(kEOT));  // no EAN pass after -6
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd krytyczny: Brak odpowiedzi z kasy"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
}

TEST_F(TrevokRun, ReadThatEndsWithoutEot) {
    sim::TrevokMemory m;
    m.plu["000001"] = plu_record("000001", "4142");
    m.plu["000002"] = plu_record("000002", "4344");
    start({}, m);
    ini("REPEAT=0\r\n");
    exchange({});
    // The register sends its records and then falls silent where the closing EOT is due.
    reg->set_fault({Reg::FaultKind::no_read_eot, {1, 1}, -1});
    EXPECT_EQ(run({"U", "9"}), 1);  // a read with the REPEAT= limit
    const std::string s = dir.read("scr");
    // The last ACK gets no answer, and the PC closes the exchange itself.
    EXPECT_EQ(s.substr(s.size() - std::string(pc_entry(kACK) + ecr_entry("") + pc_entry(kEOT)).size()), pc_entry(kACK) + ecr_entry("") + pc_entry(kEOT));
    EXPECT_EQ(dir.read("error.dat"), error_line("Nierozpoznana odpowiedź z kasy"_cpv));
    const std::string file = dir.read("COM.DAT");
    ASSERT_EQ(file.size(), 2u * 70);  // what came is kept
    EXPECT_EQ(file.substr(0, 13), "0000000000001");
    EXPECT_EQ(file.substr(32, 4), "AB  ");
    // Neither the error query nor the EAN pass follows a read that was broken off.
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/20-00/11///B00000000000/"}));
}

TEST_F(TrevokRun, BadChecksumIsAskedForAgain) {
    sim::TrevokMemory m;
    m.plu["000001"] = plu_record("000001", "4142");
    start({}, m);
    ini();
    exchange({});
    // The header is the first message the register sends, so the second is the first frame with a
    // record.
    reg->set_fault({Reg::FaultKind::bad_checksum, {2, 1}, -1});  // the first data frame
    EXPECT_EQ(run({"U", "0"}), 0);
    const auto got = reg->received();
    EXPECT_NE(std::find(got.begin(), got.end(), kNAK), got.end());
    const std::string file = dir.read("COM.DAT");
    // The spoiled frame must not reach the file: one line of 70 bytes means the record was written
    // once, from the repeat.
    ASSERT_EQ(file.size(), 70u);
    EXPECT_EQ(file.substr(0, 13), "0000000000001");
}

// The help needs no exchange, so the register must not have received a single message. The text is
// in code page 852, like the other files of the driver.
TEST_F(TrevokRun, HelpGoesToTheTrace) {
    start();
    ini();
    EXPECT_EQ(run({"?"}), 0);
    const std::string scr = dir.read("scr");
    const std::vector<std::string> help = e2e::split_lines(scr);
    ASSERT_EQ(help.size(), 16u);
    EXPECT_EQ(scr.substr(scr.size() - 2), "\r\n");  // the last line is ended too
    EXPECT_EQ(help[0], " HELP - lista dostępnych operacji:"_cpv);
    EXPECT_NE(std::find(help.begin(), help.end(), " BAUD= prędkość transmisji (BAUD=9600 lub BAUD=19200)"_cpv),
              help.end());
    EXPECT_TRUE(reg->received().empty());
}

// At a prompt the same help shows on the terminal, in its encoding, and
// the key it waits for ends the run.
TEST_F(TrevokRun, HelpAlsoOnTheTerminal) {
    start();
    ini();
    e2e::Options o = opts({"?"});
    o.terminal = true;
    e2e::Child child(DRIVER_EXE, o);
    // Gives the child time to show the help and wait for its key.
    std::this_thread::sleep_for(300ms);
    child.send_keys("x");
    EXPECT_EQ(child.wait(30s), 0);
    const std::string& shown = child.terminal_output();
    // The literals have no _cpv here because the terminal shows UTF-8, while the trace keeps its
    // 16 lines in code page 852.
    EXPECT_NE(shown.find(" HELP - lista dostępnych operacji:\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" BAUD= prędkość transmisji (BAUD=9600 lub BAUD=19200)"), std::string::npos) << shown;
    EXPECT_EQ(e2e::split_lines(dir.read("scr")).size(), 16u);
}

// With room for one article, PLU 2, 3 and 4 would each be refused in a pass of its own. Esc after
// the first refusal stops that, so 3 and 4 are not tried, but the EAN pass still takes place.
TEST_F(TrevokRun, EscBetweenPassesEndsThePass) {
    Reg::Options o;
    o.capacity = 1;
    start(o);
    ini();
    exchange({article("0000000000001", "A", "00000100", "A1"), article("0000000000002", "B", "00000100", "A1"),
              article("0000000000003", "C", "00000100", "A1"), article("0000000000004", "D", "00000100", "A1"),
              article("5901234123457", "E", "00000100", "A1")});
    e2e::Options op = opts({"U", "1"});
    op.terminal = true;
    e2e::Child child(DRIVER_EXE, op);
    // The key has to come after the first dialogue and before the next pass, so the test waits for
    // the register and not for a fixed time.
    ASSERT_TRUE(reg->wait_dialogues(1, 30s));  // the first PLU pass was refused at its second record
    child.send_keys("\x1b");
    EXPECT_EQ(child.wait(60s), 1);
    const std::string full = error_line("Zbiór pełny. Nie można załadować nowego towaru"_cpv);
    // One refusal in the PLU pass, then the EAN pass as usual.
    EXPECT_EQ(dir.read("error.dat"), full + full);
    EXPECT_EQ(dir.read("status.dat"), "0000000000001\r\n");
    EXPECT_EQ(reg->commands(), (std::vector<std::string>{"/10-00/", "/99-00/", "/10-00/", "/99-00/"}));
}

TEST_F(TrevokRun, PortThatCannotBeOpened) {
    start();
    // A path inside the temporary directory that was never created, so opening it must fail.
    ini("", dir.file("no-such-tty"));
    exchange({article("0000000000001", "A", "00000100", "A1")});
    EXPECT_EQ(run({"U", "1"}), 1);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd otwarcia portu szeregowego"_cpv));
    EXPECT_EQ(dir.read("status.dat"), "");
    // The exchange file has to survive a run that could not reach the register.
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({article("0000000000001", "A", "00000100", "A1")}));
}

// Status 3 is for settings that are read but are not enough for an exchange, and it leaves
// error.dat empty. Status 2 is for a driver that cannot be set up at all. The files here end their
// lines with LF alone, which is accepted as well as CR LF.
TEST_F(TrevokRun, ExitStatusOfRunsThatCannotExchange) {
    start();
    // No BAUD=: divisor 0 is no serial line.
    dir.write("drv.ini", "FILE=COM.DAT\nECR=1\nMASTER=1\nIRQ=4\nADDR=3F8\nPORT=" + pty.slave_path + "\n*");
    EXPECT_EQ(run({"U", "1"}), 3);
    dir.write("drv.ini", "FILE=COM.DAT\nECR=1\nIRQ=4\nADDR=3F8\nBAUD=9600\nPORT=" + pty.slave_path + "\n*");
    EXPECT_EQ(run({}), 3);  // no MASTER=
    EXPECT_EQ(dir.read("error.dat"), "");
    // The register is running so that this can show that neither of the two runs sent it anything.
    EXPECT_TRUE(reg->received().empty());
    std::remove(dir.file("drv.ini").c_str());
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(dir.read("error.dat"), error_line("Błąd:Inicjacja sterownika"_cpv));
    // A prefix naming no directory, and one past the system's path limit.
    EXPECT_EQ(run({"T", "0", dir.file("missing/")}), 2);
    EXPECT_EQ(run({"T", "0", std::string(5000, 'x') + "/"}), 2);
}

TEST_F(TrevokRun, RawRecordsLoadedAndReadUnchanged) {
    start();
    ini();
    // The line is 14 + 62 + 2 = 78 characters and two bytes more. The bytes above 0x7F at the end
    // would show a conversion or a shift.
    const std::string a = "0000000000001 " + std::string(62, 'a') + "ZZ" + "\xA5\x88";
    const std::string b = "0000000000002 " + std::string(62, 'b') + "YY" + "\xE4\x9D";
    exchange({a, b});
    EXPECT_EQ(run({"A", "1"}), 0);
    const auto frames = data_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].substr(8, 2), "01");  // every raw frame is marked last
    EXPECT_EQ(frames[1].substr(10, 78), b.substr(0, 78));
    // The status line of a raw record is 13 zeros and not the code it begins with. There is one
    // closing line, because raw records go in a single pass.
    EXPECT_EQ(dir.read("status.dat"), "0000000000000\r\n0000000000000\r\n<OPERACJA OK>\r\n");
    EXPECT_EQ(reg->memory().raw.size(), 2u);

    EXPECT_EQ(run({"A", "0"}), 0);
    // The lines come back with 78 characters; the last two bytes of each are not returned.
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({a.substr(0, 78), b.substr(0, 78)}));
    EXPECT_EQ(reg->commands().back(), "/99-00/");
    EXPECT_EQ(reg->commands()[2], "");
}

// With PORT=sim the driver needs no serial line and no register beside it. The two runs are
// separate processes, so what the first one loads has to be kept in trevok-sim.dat for the second
// to read.
TEST(TrevokSimPort, LoadAndReadInTwoRuns) {
    e2e::TempDir dir;
    dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nVECT=COM\r\nBAUD=9600\r\nPORT=sim\r\n*\r\n");
    const std::vector<std::string> records = {article("0000000000007", "Jabłko"_cpv, "00000150", "A1"),
                                              article("5900000000017", "Sok"_cpv, "00000499", "B2")};
    dir.write("COM.DAT", crlf_lines(records));
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "1"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o, 60s), 0);
    EXPECT_TRUE(dir.exists("trevok-sim.dat"));
    // The exchange file is emptied so that the articles found at the end can only have come from
    // the simulated register.
    dir.write("COM.DAT", "");
    o.args = {"U", "0"};
    EXPECT_EQ(e2e::run(DRIVER_EXE, o, 60s), 0);
    EXPECT_EQ(dir.read("COM.DAT"), crlf_lines({read_back(records[0]), read_back(records[1])}));
}

}  // namespace
