// Each family's fault table, one row per fault of the common vocabulary:
// the register made as the simulator command makes it, with the fault
// given as on its command line, and a host on the other end of an
// in-process line that sees what the fault does.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "e2e.h"
#include "kasa.h"
#include "line/line_pair.h"
#include "trevok_register.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;

// Every row pairs a fault string with a check that plays the host by hand: it sends raw frames and
// compares the bytes that come back. A table's loop builds a new Host for each row, so the
// register's state and the fault's count start afresh every time. Within a check the order
// matters, because a fault counts messages or frames from the start of the session. The parts
// after the tables run without a fault and cover a dialogue left to time out and the bounded log
// of received messages.
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05, ACK = 0x06, DLE = 0x10, NAK = 0x15, CR = 0x0D;
// Each answer() call lasts at least this long, since only a quiet spell ends it. A register that
// paused longer in mid-answer would have that answer cut in two.
constexpr auto kQuiet = 300ms;  // what counts as no answer here

// The host's end of the line, and the register on the other.
class Host {
public:
    // Errors are thrown because gtest's fatal assertions cannot be used in a constructor. An empty
    // fault leaves options.fault unset, while a string that does not parse ends the test with the
    // parser's message. The family must be one that find_family knows, as its result is used
    // unchecked.
    Host(const std::string& family, const std::string& fault) {
        sim::kasa::Options options;
        options.family = family;
        std::string error;
        if (!fault.empty()) {
            options.fault = sim::parse_fault(fault, error);
            if (!options.fault) throw std::runtime_error(error);
        }
        pc::LinePair pair = pc::make_line_pair();
        line_ = std::move(pair.a);
        reg_ = sim::kasa::find_family(family)->make(std::move(pair.b), options, [] { return true; }, error);
        if (!reg_) throw std::runtime_error(error);
        reg_->start();
    }
    // Stops the register while both members still exist. After that reg_ is destroyed before
    // line_, in reverse order of declaration.
    ~Host() { reg_->stop(); }

    // A refused byte fails the test and leaves the rest unsent, but ASSERT_TRUE returns only from
    // this function, so the calling check still runs on.
    void send(const std::string& bytes) {
        for (char c : bytes) ASSERT_TRUE(line_->write(static_cast<std::uint8_t>(c)));
    }
    // What the register sends until it has been quiet for a while.
    std::string answer(std::chrono::milliseconds quiet = kQuiet) {
        std::string got;
        for (;;) {
            // Takes whatever has already arrived before waiting again, so the quiet time restarts
            // after each byte. With 300 ms, three bytes sent 200 ms apart come back as one string.
            if (auto rx = line_->read()) {
                got += static_cast<char>(rx->value);
                continue;
            }
            if (!line_->wait_readable(quiet)) return got;
        }
    }
    // Waits for the register to let go of the line.
    bool dropped() {
        // Polls for about one second at most. The flag is read once more after the loop, so a
        // register that finishes during the last sleep still counts.
        for (int i = 0; i < 100 && !reg_->finished(); ++i) std::this_thread::sleep_for(10ms);
        return reg_->finished();
    }

private:
    std::unique_ptr<pc::Line> line_;
    std::unique_ptr<sim::Peer> reg_;
};

// Makes a string of one control byte so that bytes can be joined with +. Adding two plain chars
// would give an int instead.
std::string c(char ch) { return std::string(1, ch); }

// ---- trevok ----

const std::string kSelection = std::string("  ") + EOT + "000001" + ENQ;
// The leading '1' suits the first messages of a dialogue. The memory-full row needs '2' for its
// record and calls sim::trevok_frame itself, and frames from the register are compared with '0'.
std::string trevok(const std::string& body) { return sim::trevok_frame('1', body); }
const std::string kPluRecord = "000001" + std::string(56, 'A');  // 62 characters

TEST(FaultTable, Trevok) {
    struct Row {
        const char* fault;
        // A plain function pointer accepts only lambdas without captures, so a check can reach no
        // state but the Host it is given.
        void (*check)(Host&);
    };
    const Row rows[] = {
        {"", [](Host& h) {
             h.send(kSelection);
             EXPECT_EQ(h.answer(), c(ACK));
         }},
        {"silence", [](Host& h) {
             h.send(kSelection);
             EXPECT_EQ(h.answer(), "");
         }},
        {"silence-after=1", [](Host& h) {
             h.send(kSelection);
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(c(EOT));  // the dialogue ends
             h.send(kSelection);
             EXPECT_EQ(h.answer(), "");
         }},
        {"nak=2", [](Host& h) {
             // The selection counts as message one and gets its ACK. The first /93-00/ is message
             // two and gets the NAK, and its repeat is message three and is accepted.
             h.send(kSelection);
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(trevok("/93-00/"));
             EXPECT_EQ(h.answer(), c(NAK));
             h.send(trevok("/93-00/"));  // only the second message
             EXPECT_EQ(h.answer(), c(ACK));
         }},
        {"bad-checksum=1", [](Host& h) {
             h.send(kSelection);
             h.send(trevok("/93-00/"));
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK));
             h.send(trevok("TEST"));
             const std::string good = sim::trevok_frame('0', "TEST");
             const std::string got = h.answer();
             // Fatal, because the comparisons below only make sense between frames of equal
             // length.
             ASSERT_EQ(got.size(), good.size());
             EXPECT_NE(got, good);
             EXPECT_EQ(got.substr(0, got.size() - 3), good.substr(0, good.size() - 3));  // only the checksum
         }},
        {"code=701", [](Host& h) {
             h.send(kSelection);
             h.send(trevok("/99-00/"));
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK));
             // EOT hands the line over: the register now bids with ENQ and sends its frame only
             // after the host's ACK. The code arrives as four digits, so 701 is expected as
             // "0701".
             h.send(c(EOT));
             EXPECT_EQ(h.answer(), c(ENQ));
             h.send(c(ACK));
             EXPECT_EQ(h.answer(), sim::trevok_frame('0', "0701"));
         }},
        {"memory-full", [](Host& h) {
             h.send(kSelection);
             h.send(trevok("/10-00/"));
             h.send(trevok("HEADER.."));
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK) + c(ACK));
             // The command and the header have both been acknowledged by now, so the fault shows
             // at the first record and not at the start of the load.
             h.send(sim::trevok_frame('2', "00000000" + kPluRecord));
             EXPECT_EQ(h.answer(), c(EOT));  // refused: the memory is full
         }},
        {"drop-after=1", [](Host& h) {
             h.send(kSelection);
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(trevok("/93-00/"));
             // Waits for the register to finish before reading, so the empty answer below covers
             // all it sent after the first ACK.
             EXPECT_TRUE(h.dropped());
             EXPECT_EQ(h.answer(), "");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.fault ? row.fault : "no fault");
        Host host("trevok", row.fault);
        row.check(host);
    }
}

// ---- sulvan ----

std::string sulvan(const std::string& text) {
    std::string f = c(STX) + text + c(ETX);
    char l = 0;
    // The check byte is the XOR of everything after STX, with ETX included. For the text "A" that
    // is 0x41 ^ 0x03 = 0x42, giving the frame 02 41 03 42.
    for (std::size_t i = 1; i < f.size(); ++i) l = static_cast<char>(l ^ f[i]);
    return f + l;
}
// An article of the load: kept, number, name, unit, price, blank, VAT, rest.
const std::string kSulvanArticle =
    "0" + std::string("5900000000001") + std::string(24, '4') + "01" + "00000100" + "00" + "01" + std::string(10, '0');

TEST(FaultTable, Sulvan) {
    struct Row {
        const char* fault;
        void (*check)(Host&);
    };
    const Row rows[] = {
        {"", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
         }},
        {"silence", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), "");
         }},
        {"silence-after=1", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(sulvan("S0101A00"));
             EXPECT_EQ(h.answer(), "");  // an opening otherwise acknowledged
         }},
        {"nak=1x2", [](Host& h) {
             // 1x2 means two refusals starting at message one, so the third ENQ is the first to be
             // accepted.
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(NAK));
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(NAK));
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
         }},
        {"bad-checksum=1", [](Host& h) {
             h.send(c(ENQ));
             h.send(sulvan("S0101A00"));  // read the flags
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK));
             h.send(c(EOT));
             EXPECT_EQ(h.answer(), c(ENQ));
             h.send(c(ACK));
             // The expected block is 82 characters of text, which STX, ETX and the check byte
             // bring to 85.
             const std::string good = sulvan("D01A" + std::string(78, '0'));
             std::string got = h.answer();
             ASSERT_EQ(got.size(), good.size());
             EXPECT_NE(got.back(), good.back());
             // NAK asks for the same block again. The fault was used up by the first sending, so
             // the repeat must match in full.
             h.send(c(NAK));  // sent again, right this time
             EXPECT_EQ(h.answer(), good);
         }},
        {"code=9", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(DLE) + "@");  // the error is reported
         }},
        {"memory-full", [](Host& h) {
             h.send(c(ENQ));
             h.send(sulvan("S0101U10"));  // load articles
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK));
             // The article is 1+13+24+2+8+2+2+10 = 62 characters, after the four of "D01U". The
             // opening and the load request are still acknowledged; only the article is refused.
             h.send(sulvan("D01U" + kSulvanArticle));
             EXPECT_EQ(h.answer(), c(DLE) + "@");
         }},
        {"drop-after=1", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(sulvan("S0101A00"));
             EXPECT_TRUE(h.dropped());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.fault ? row.fault : "no fault");
        Host host("sulvan", row.fault);
        row.check(host);
    }
}

// ---- prokea ----

// A frame of the driver: start, length, sequence, text, two sum characters, end.
std::string prokea(const std::string& text) {
    // The length byte is the text size plus 38, so it fits one byte up to 217 characters. The
    // sequence byte is fixed, which is enough here because no row sends more than one frame.
    std::string f = c(0x03) + static_cast<char>(text.size() + 38) + c(0x20) + text;
    unsigned sum = 0;
    // Summed as unsigned char so that bytes from 0x80 up do not count as negative where char is
    // signed.
    for (unsigned char ch : f) sum += ch;
    sum &= 0xFFF;
    // The 12-bit sum is sent as two 6-bit halves, each moved up by 0x20. For "*I" the sum is 190:
    // 190 >> 6 = 2 gives 0x22, and 190 & 0x3F = 62 gives 0x5E.
    return f + static_cast<char>(0x20 + (sum >> 6)) + static_cast<char>(0x20 + (sum & 0x3F)) + c(0x04);
}
// Also serves as the quiet time that ends the first answer, so reading the greeting takes at least
// this long.
constexpr auto kFirstWords = 1000ms;  // the register speaks first within this

TEST(FaultTable, Prokea) {
    struct Row {
        const char* fault;
        void (*check)(Host&);
    };
    const Row rows[] = {
        {"", [](Host& h) {
             const std::string hello = h.answer(kFirstWords);
             ASSERT_FALSE(hello.empty());
             EXPECT_EQ(hello.back(), 0x04);
         }},
        {"silence", [](Host& h) { EXPECT_EQ(h.answer(kFirstWords), ""); }},
        {"silence-after=1", [](Host& h) {
             // The unprompted greeting uses up the one permitted answer, so the host's first
             // command already meets silence.
             EXPECT_NE(h.answer(kFirstWords), "");
             h.send(prokea("*I"));
             EXPECT_EQ(h.answer(), "");
         }},
        {"bad-checksum=1", [](Host& h) {
             const std::string hello = h.answer(kFirstWords);
             ASSERT_FALSE(hello.empty());
             EXPECT_EQ(hello.back(), 0x05);  // the end byte of a damaged frame
             h.send(prokea("*I"));
             const std::string next = h.answer();
             ASSERT_FALSE(next.empty());
             EXPECT_EQ(next.back(), 0x04);  // the first frame only
         }},
        {"drop-after=0", [](Host& h) {
             // The greeting still comes with a count of zero. It is the host's first message that
             // makes the register let go.
             EXPECT_NE(h.answer(kFirstWords), "");
             h.send(prokea("*I"));
             EXPECT_TRUE(h.dropped());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.fault ? row.fault : "no fault");
        Host host("prokea", row.fault);
        row.check(host);
    }
    std::string error;
    // These three parse as valid faults, and the parse result is dereferenced on that footing, but
    // the family must report that it cannot make them.
    for (const char* refused : {"nak=1", "code=5", "memory-full"})
        EXPECT_FALSE(sim::kasa::find_family("prokea")->makes(sim::parse_fault(refused, error)->kind)) << refused;
}

// ---- zentar ----

const std::string kZentarReadArticles = sim::zentar_frame('D', "", ETX);

TEST(FaultTable, Zentar) {
    struct Row {
        const char* fault;
        void (*check)(Host&);
    };
    const Row rows[] = {
        {"", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
         }},
        {"silence", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), "");
         }},
        {"silence-after=1", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(kZentarReadArticles);
             EXPECT_EQ(h.answer(), "");
         }},
        {"nak=2", [](Host& h) {
             h.send(c(ENQ));
             EXPECT_EQ(h.answer(), c(ACK));
             h.send(kZentarReadArticles);
             EXPECT_EQ(h.answer(), c(NAK));
         }},
        {"bad-checksum=1", [](Host& h) {
             h.send(c(ENQ));
             h.send(kZentarReadArticles);
             EXPECT_EQ(h.answer(), c(ACK) + c(ACK));
             h.send(c(EOT));
             EXPECT_EQ(h.answer(), c(ENQ));
             h.send(c(ACK));
             // Built by count because a literal passed as a C string would end at its first zero
             // byte.
             const std::string good = sim::zentar_frame('D', std::string(26, '\0'), ETX);
             const std::string got = h.answer();
             ASSERT_EQ(got.size(), good.size());
             EXPECT_EQ(got.substr(0, got.size() - 1), good.substr(0, good.size() - 1));
             EXPECT_NE(got.back(), good.back());  // only the LRC
         }},
        {"drop-after=0", [](Host& h) {
             // With a count of zero even the opening ENQ goes unanswered.
             h.send(c(ENQ));
             EXPECT_TRUE(h.dropped());
             EXPECT_EQ(h.answer(), "");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(*row.fault ? row.fault : "no fault");
        Host host("zentar", row.fault);
        row.check(host);
    }
}

// ---- a dialogue the host leaves half done ----

struct HalfDone {
    const char* family;
    std::string bid;
    std::string bid_answer;
    std::string in_dialogue;  // answered with ACK while the dialogue lasts
    // How long the register waits for the host before it abandons the dialogue.
    std::chrono::milliseconds give_up;
};

// Has no state of its own; it only carries the HalfDone parameter to the test.
class GivesUp : public ::testing::TestWithParam<HalfDone> {};

TEST_P(GivesUp, AHalfDoneDialogueAndTakesTheNextBid) {
    const HalfDone& p = GetParam();
    Host h(p.family, "");
    h.send(p.bid);
    EXPECT_EQ(h.answer(), p.bid_answer);
    // The half second is a margin over the register's own timer, on top of the quiet time already
    // spent inside answer().
    std::this_thread::sleep_for(p.give_up + 500ms);
    h.send(p.in_dialogue);
    EXPECT_EQ(h.answer(), "");  // the dialogue is over
    // A second bid must be answered like the first, which shows that the register went back to
    // waiting and did not just fall silent.
    h.send(p.bid);
    EXPECT_EQ(h.answer(), p.bid_answer);
}

// The family name becomes the last part of each test's name, so it has to be unique here and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, GivesUp,
                         ::testing::Values(HalfDone{"trevok", kSelection, c(ACK), trevok("/93-00/"), 5000ms},
                                           HalfDone{"sulvan", c(ENQ), c(ACK), sulvan("S0101A00"), 5000ms},
                                           HalfDone{"zentar", c(ENQ), c(ACK), kZentarReadArticles, 6000ms}),
                         [](const auto& row) { return std::string(row.param.family); });

// ---- the message log ----

TEST(RegisterLog, KeepsTheLastMessagesOfALongSession) {
    pc::LinePair pair = pc::make_line_pair();
    sim::TrevokRegister reg(std::move(pair.b), {});
    reg.set_log_capacity(4);
    reg.start();
    // Each letter is logged as a message of its own. The last index is 49, and 49 % 26 = 23 is
    // 'x', so the final four are u, v, w and x.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pair.a->write(static_cast<std::uint8_t>('a' + i % 26)));
    for (int i = 0; i < 100 && reg.received().size() < 4; ++i) std::this_thread::sleep_for(10ms);
    // The loop above can end as soon as the first four letters are in, so this gives the register
    // time to take the rest.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reg.received(), (std::vector<std::string>{"u", "v", "w", "x"}));  // the last four of fifty
}

}  // namespace
