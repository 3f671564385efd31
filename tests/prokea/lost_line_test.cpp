// The register's line closed in the middle of a load: the run ends at once
// with the error of a byte that cannot be sent, says why on standard
// error, and keeps every record the register acknowledged in status.dat.
#include <gtest/gtest.h>

#include <cstdio>

#include "cp852.h"
#include "e2e.h"
#include "lost_line.h"
#include "prokea_register.h"
#include "records.h"
#include "result_text.h"

namespace {

using namespace std::chrono_literals;
using namespace prokea_test;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    return out;
}

TEST(ProkeaLostLine, ClosedMidLoadEndsTheRunPromptlyAndKeepsTheAcknowledgedRecords) {
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    dir.write("drv.ini", "FILE=COM.DAT\r\nIRQ=4\r\nADDR=3F8\r\nECR=01\r\nVECT=COM\r\nPORT=" + pty.slave_path +
                             "\r\n*\r\n");
    std::string exchange;
    std::vector<std::string> codes;
    for (int i = 0; i < 30; ++i) {
        char code[14];
        std::snprintf(code, sizeof code, "5900000%06d", 101 + i);
        codes.push_back(code);
        exchange += article(code, "1.00", "CHLEB", "01");
    }
    dir.write("COM.DAT", exchange);

    e2e::SeverableLine* cut = nullptr;
    sim::ProkeaRegister reg(e2e::severable(std::move(pty.line), 2ms, &cut));
    reg.start();
    const e2e::CutRun run = e2e::run_and_cut(DRIVER_EXE, dir, {"U", "1"}, *cut, 3);
    reg.stop();

    ASSERT_TRUE(run.cut) << dir.read("status.dat") << dir.read("error.dat");
    EXPECT_LT(run.after_cut, 2s);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.read("error.dat"), e2e::error_line("Błąd transmisji do kasy"_cpv));
    EXPECT_EQ(run.error_output, "prokea: the line " + pty.slave_path + " was lost: the far end hung up\n");

    // What was there at the cut stays; nothing beyond what the register took.
    const std::string status = dir.read("status.dat");
    EXPECT_EQ(status.substr(0, run.status_at_cut.size()), run.status_at_cut);
    const auto kept = split_lines(status);
    ASSERT_GE(kept.size(), 3u);
    ASSERT_LE(kept.size(), reg.memory().articles.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], codes[i]);
}

}  // namespace
