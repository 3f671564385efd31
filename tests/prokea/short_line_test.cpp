// A load whose exchange file ends in a short line or an empty one, end to
// end against the simulated register: the CR LF of a short last line ends
// it, the places it lacks go as blanks, an empty last line is no record, and
// lines after a short one are records of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "prokea_register.h"
#include "records.h"

namespace {

using namespace std::chrono_literals;
using prokea_test::article;

std::string pad(const std::string& s, std::size_t n) {
    std::string r = s;
    r.resize(n, ' ');
    return r;
}

TEST(ProkeaShortLine, LastLinesEndAtTheirLineEnd) {
    const std::string first = article("1", "1.00", "Kawa", "01");
    // Cut after its name: no VAT code.
    const std::string milk = article("22", "2.00", "Mleko", "02").substr(0, kArtName + 5);
    const sim::ProkeaArticle kawa{pad("1", 13), pad("1.00", 10), pad("KAWA", 18), '0'};
    const sim::ProkeaArticle mleko{pad("22", 13), pad("2.00", 10), pad("MLEKO", 18), ' '};
    struct Case {
        const char* name;
        std::string exchange;
        std::vector<sim::ProkeaArticle> loaded;
        std::string status;
    };
    const Case cases[] = {
        {"short last line", first + milk + "\r\n", {kawa, mleko}, "1            \r\n22           \r\n"},
        {"empty last line", first + "\r\n", {kawa}, "1            \r\n"},
        {"short line, then one without its line end", first + milk + "\r\n333",
         {kawa, mleko, {pad("333", 13), pad("", 10), pad("", 18), ' '}},
         "1            \r\n22           \r\n333          \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        auto reg = std::make_unique<sim::ProkeaRegister>(std::move(pty.line));
        dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\nPORT=" + pty.slave_path +
                                 "\r\n*\r\n");
        dir.write("COM.DAT", c.exchange);
        pty.release_slave();
        reg->start();
        EXPECT_EQ(e2e::run(DRIVER_EXE, {dir.path(), {"U", "1"}, false, {}}, 60s), 0);
        // What went on the line: the two messages of each record, in order.
        std::vector<std::string> sent;
        for (const std::string& command : reg->commands())
            if (command.rfind("*WH", 0) == 0) sent.push_back(command);
        std::vector<std::string> want;
        for (const sim::ProkeaArticle& a : c.loaded) {
            want.push_back("*WH0" + a.code + a.price + "0000");
            want.push_back("*WH1" + a.name + "A" + (a.vat == ' ' ? "" : std::string(1, a.vat)));
        }
        EXPECT_EQ(sent, want);
        EXPECT_EQ(reg->memory().articles.size(), c.loaded.size());
        EXPECT_EQ(reg->bad_frames(), 0);
        EXPECT_EQ(dir.read("status.dat"), c.status);
        EXPECT_EQ(dir.read("error.dat"), "");
        reg.reset();
    }
}

}  // namespace
