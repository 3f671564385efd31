// A load whose exchange file ends in a short line or an empty one, end to
// end against the simulated Entry-01 register: the CR LF of a short last
// line ends it and the places it lacks go as blanks (never the line end, never
// zero bytes), an empty last line is no record.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "records.h"
#include "zentar_register.h"

namespace {

using namespace std::chrono_literals;
using sim::ZentarArticle;
using zentar_test::article;

// A stored article: the code's seven bytes, the name padded with blanks.
ZentarArticle stored(std::array<std::uint8_t, 7> code, const std::string& name, std::uint8_t vat,
                     std::array<std::uint8_t, 4> price) {
    ZentarArticle a;
    a.code = code;
    const std::string padded = name + std::string(14 - name.size(), ' ');
    std::copy(padded.begin(), padded.end(), a.name.begin());
    a.vat = vat;
    a.price = price;
    return a;
}

TEST(ZentarShortLine, LastLineEndsAtItsLineEnd) {
    const std::string first = article("5900000000017", "0000012345", "Kawa", '.', "22") + "\r\n";
    const ZentarArticle kawa = stored({0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x17}, "KAWA", 0x22, {0x00, 0x01, 0x23, 0x45});
    // Cut after the name: the VAT code's two blanks pack to 0xF0.
    const std::string milk = article("5900000000024", "0000000299", "Mleko", '.', "07").substr(0, kArtName + 5);
    const ZentarArticle mleko = stored({0x05, 0x90, 0x00, 0x00, 0x00, 0x00, 0x24}, "MLEKO", 0xF0, {0x00, 0x00, 0x02, 0x99});
    // Shorter than a code: blanks pack to 0xF0 as well, the name is blanks.
    const ZentarArticle part = stored({0x05, 0x90, 0x00, 0xF0, 0xF0, 0xF0, 0xF0}, "", 0xF0, {0xF0, 0xF0, 0xF0, 0xF0});
    // The same without its line end: zero bytes in the places it lacks (their
    // arithmetic packs a pair to 0xD0), blanks in status.dat.
    const ZentarArticle cut = stored({0x05, 0x90, 0x00, 0xD0, 0xD0, 0xD0, 0xD0}, std::string(14, '\0'), 0xD0,
                                     {0xD0, 0xD0, 0xD0, 0xD0});
    struct Case {
        const char* name;
        std::string exchange;
        std::vector<std::optional<ZentarArticle>> loaded;
        std::string status;
    };
    const Case cases[] = {
        {"short last line", first + milk + "\r\n", {kawa, mleko}, "5900000000017\r\n5900000000024\r\n"},
        {"last line shorter than a code", first + "59000\r\n", {kawa, part}, "5900000000017\r\n59000        \r\n"},
        {"last line shorter than a code, without its line end", first + "59000", {kawa, cut},
         "5900000000017\r\n59000        \r\n"},
        {"empty last line", first + "\r\n", {kawa}, "5900000000017\r\n"},
        {"short line, then an empty one", first + milk + "\r\n\r\n", {kawa, mleko},
         "5900000000017\r\n5900000000024\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        e2e::RegisterPty pty = e2e::open_register_pty();
        sim::ZentarRegister reg(std::move(pty.line));
        reg.start();
        dir.write("drv.ini", "FILE=COM.DAT\r\nECR=01\r\nIRQ=04\r\nADDR=3F8\r\nVECT=COM\r\nDELAY=0\r\nREPEAT=2\r\nPORT=" +
                                 pty.slave_path + "\r\n*\r\n");
        dir.write("COM.DAT", c.exchange);
        e2e::Options o;
        o.dir = dir.path();
        o.args = {"U", "1"};
        EXPECT_EQ(e2e::run(DRIVER_EXE, o, 90s), 0);
        reg.stop();
        EXPECT_EQ(reg.memory().articles, c.loaded);
        EXPECT_EQ(dir.read("status.dat"), c.status);
        EXPECT_EQ(dir.read("error.dat"), "");
        EXPECT_TRUE(dir.read("scr").ends_with("\r\nECR: \x06 \r\nPC : \x04 "));  // every frame taken, then EOT
    }
}

}  // namespace
