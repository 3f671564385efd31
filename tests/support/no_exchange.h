#pragma once
// Runs of a driver whose settings allow no exchange: exit 3 and nothing
// sent; a line the keys describe is opened and closed, a line they do not
// describe is left untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cp852.h"
#include "e2e.h"
#include "line/line.h"

namespace e2e {

struct NoExchangeRow {
    const char* what;
    std::string keys;     // drv.ini without PORT= and without the closing "*"
    bool line_described;  // the run must open (and close) the line
    std::string named;    // what the sentence on standard error names
};

inline std::string open_failure_line() {
    std::string line(cp852::from_utf8("Błąd otwarcia portu szeregowego"));
    line.resize(60, ' ');
    return line + "\r\n";
}

// Every row twice: with PORT= naming no device, where only a run that tries
// to open the line writes the open failure; and with PORT= a pty, whose far
// end must receive nothing.
inline void expect_no_exchange(const std::string& exe, const std::vector<std::string>& args,
                               const std::vector<NoExchangeRow>& rows) {
    using namespace std::chrono_literals;
    for (const NoExchangeRow& row : rows) {
        SCOPED_TRACE(row.what);
        {
            TempDir dir;
            dir.write("drv.ini", row.keys + "PORT=" + dir.file("no-such-tty") + "\r\n*\r\n");
            EXPECT_EQ(run(exe, {dir.path(), args, false, {}}, 60s), 3);
            EXPECT_EQ(dir.read("error.dat"), row.line_described ? open_failure_line() : "");
            EXPECT_EQ(dir.read("status.dat"), "");
        }
        {
            TempDir dir;
            RegisterPty pty = open_register_pty();
            dir.write("drv.ini", row.keys + "PORT=" + pty.slave_path + "\r\n*\r\n");
            Child child(exe, {dir.path(), args, true, {}});
            EXPECT_EQ(child.wait(60s), 3);
            EXPECT_EQ(dir.read("error.dat"), "");
            EXPECT_EQ(dir.read("status.dat"), "");
            EXPECT_FALSE(pty.line->read().has_value()) << "a byte reached the register";
            const std::string& said = child.terminal_output();
            const std::size_t at = said.find(": no exchange: ");
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_NE(said.find(row.named, at), std::string::npos)
                << said;
        }
    }
}

}  // namespace e2e
