#pragma once
// Runs of a driver that cannot start (exit 2) or whose settings allow no
// exchange (exit 3): the status, and the sentence that must come first on
// standard error, starting with the program's name.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

namespace e2e {

struct StartFailureRow {
    const char* what;
    std::function<void(const TempDir&)> prepare;  // the run's folder before the run
    std::vector<std::string> args;                // "{dir}" stands for the folder
    int status;
    std::string named;  // what the first sentence must name ("{dir}" as above)
};

// Each row in a fresh folder; standard error goes to a file of another.
inline void expect_start_failures(const std::string& exe, const std::string& program,
                                  const std::vector<StartFailureRow>& rows) {
    using namespace std::chrono_literals;
    for (const StartFailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        TempDir said;
        row.prepare(dir);
        std::string command = "exec '" + exe + "'";
        for (std::string arg : row.args) {
            const std::size_t at = arg.find("{dir}");
            if (at != std::string::npos) arg.replace(at, 5, dir.path());
            command += " '" + arg + "'";
        }
        command += " 2>'" + said.file("stderr") + "'";
        EXPECT_EQ(run("/bin/sh", {dir.path(), {"-c", command}, false, {}}, 30s), row.status);
        const std::string text = said.read("stderr");
        EXPECT_EQ(text.rfind(program + ": ", 0), 0u) << text;
        std::string named = row.named;
        if (const std::size_t at = named.find("{dir}"); at != std::string::npos) named.replace(at, 5, dir.path());
        const std::size_t first_end = text.find('\n');
        EXPECT_NE(text.substr(0, first_end).find(named), std::string::npos) << text;
    }
}

}  // namespace e2e
