// A load whose exchange file ends in a short line or in empty lines, against
// a scripted register that checks every byte: the CR LF of a short last line
// ends it, the places it lacks go as blanks, an empty last line is no record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e.h"
#include "records.h"
#include "result_text.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using namespace sulvan_test;

const std::string kEnq = "\x05", kAck = "\x06", kEot = "\x04";

// The bytes the driver must send and the register's answer to them.
struct Step {
    std::string expect;
    std::string reply;
};

// A load of the given register-form records: bid, opening, one data frame
// each, EOT; everything acknowledged.
std::vector<Step> load_script(const std::vector<std::string>& records) {
    const std::string all(13, '0');
    std::vector<Step> s{{kEnq, kAck}, {with_lrc("S0201U1" + all + all + "1" + today()), kAck}};
    for (const std::string& r : records) s.push_back({with_lrc("D01U" + r), kAck});
    s.push_back({kEot, kEot});
    return s;
}

// Register form of an article, as the load sends it.
std::string sent(const std::string& number, const std::string& name_text, const std::string& price,
                 const std::string& vat) {
    std::string nt = name_text;
    while (nt.size() < 24) nt += "20";
    return "0" + number + nt + "01" + price + "00" + vat + "0000000000";
}

TEST(SulvanShortLine, LastLineEndsAtItsLineEnd) {
    const std::string full = article("5900000000001", "00001250", "Zupa", 'F', "00", ' ');
    const std::string kawa = article("5900000000002", "00000099", "Kawa", 'F', "00", ' ');
    const std::string full_sent = sent("5900000000001", "5a757061", "00001250", "00");
    // The line ends after its name: blanks for the mark and the VAT code.
    const std::string kawa_sent = sent("5900000000002", "4b617761", "00000099", "  ");
    struct Case {
        const char* name;
        std::string exchange;
        std::vector<std::string> records;
        std::string status;
    };
    const Case cases[] = {
        {"short last line", full + kawa.substr(0, kArtName + 4) + "\r\n", {full_sent, kawa_sent},
         "5900000000001\r\n5900000000002\r\n"},
        {"last line shorter than a code", full + "59000\r\n",
         {full_sent, sent("59000        ", "", "        ", "  ")},
         "5900000000001\r\n59000        \r\n"},
        {"empty last line", full + "\r\n", {full_sent}, "5900000000001\r\n"},
        {"two empty last lines", full + "\r\n\r\n", {full_sent}, "5900000000001\r\n"},
        {"short line, then an empty one", full + kawa.substr(0, kArtName + 4) + "\r\n\r\n",
         {full_sent, kawa_sent}, "5900000000001\r\n5900000000002\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nMASTER=02\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=5\r\n"
                             "REPEAT=2\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
        dir.write("COM.DAT", c.exchange);
        const std::vector<Step> script = load_script(c.records);
        std::vector<e2e::PeerStep> steps;
        std::string stream, trace;
        for (const Step& s : script) {
            steps.push_back(e2e::PeerStep::expect(s.expect));
            steps.push_back(e2e::PeerStep::send(s.reply));
            stream += s.expect;
            trace += e2e::pc_entry(s.expect) + e2e::ecr_entry(s.reply);
        }
        e2e::ScriptedPeer peer(std::move(pty.line), steps, {.step_limit = 12s});
        peer.start();
        e2e::Options o;
        o.dir = dir.path();
        o.args = {"U", "1"};
        EXPECT_EQ(e2e::run(DRIVER_EXE, o, 90s), 0);
        peer.stop();
        EXPECT_EQ(peer.failure(), "");
        EXPECT_EQ(e2e::hex(peer.sent()), e2e::hex(stream));
        EXPECT_EQ(dir.read("scr"), trace);
        EXPECT_EQ(dir.read("status.dat"), c.status);
        EXPECT_EQ(dir.read("error.dat"), "");
        EXPECT_EQ(dir.read("COM.DAT"), c.exchange);
    }
}

}  // namespace
