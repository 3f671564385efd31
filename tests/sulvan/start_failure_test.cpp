// sulvan that cannot start, or whose drv.ini allows no exchange: the exit
// status and the first sentence on standard error.
#include <sys/stat.h>

#include "start_failure.h"

namespace {

// The index into this array is the number ini_without() takes, so the order must stay in step with
// the table below: 0 is FILE=, 1 ECR=, 2 MASTER=, 3 IRQ=.
const std::string kKeys[] = {"FILE=COM.DAT\r\n", "ECR=01\r\n", "MASTER=01\r\n", "IRQ=04\r\n"};

// Gives back a setup step that writes drv.ini without the key at index missing; -1 matches no
// index, so all four keys go in.
std::function<void(const e2e::TempDir&)> ini_without(int missing) {
    return [missing](const e2e::TempDir& dir) {
        std::string text;
        for (int i = 0; i < 4; ++i)
            if (i != missing) text += kKeys[i];
        // PORT= names a path inside the fresh directory where nothing has been created, so no row
        // depends on a real device.
        dir.write("drv.ini", text + "ADDR=3F8\r\nPORT=" + dir.file("no-such-tty") + "\r\n*\r\n");
    };
}

TEST(SulvanStartFailure, ExitStatusAndTheFirstSentence) {
    const auto whole = ini_without(-1);
    e2e::expect_start_failures(
        DRIVER_EXE, "sulvan",
        {
            {"no drv.ini", [](const e2e::TempDir&) {}, {"T"}, 2, "cannot read drv.ini: No such file or directory"},
            {"a prefix past the path limit", whole, {"T", "1", std::string(5000, 'd') + "/"}, 2,
             "cannot create scr or status.dat behind the directory prefix of 5001 characters"},
            {"a directory that does not exist", whole, {"T", "1", "{dir}/missing/"}, 2,
             "cannot create {dir}/missing/scr: No such file or directory"},
            {"status.dat a directory",
             [whole](const e2e::TempDir& dir) {
                 // The complete drv.ini comes first, which leaves the directory occupying the name
                 // status.dat as the only obstacle.
                 whole(dir);
                 ::mkdir(dir.file("status.dat").c_str(), 0755);
             },
             {"T"}, 2, "cannot create status.dat: Is a directory"},
            {"no FILE=", ini_without(0), {"T"}, 3, "no exchange: FILE= is missing"},
            {"no ECR=", ini_without(1), {"T"}, 3, "no exchange: ECR= is missing"},
            {"no MASTER=", ini_without(2), {"T"}, 3, "no exchange: MASTER= is missing"},
            {"no IRQ=", ini_without(3), {"T"}, 3, "no exchange: IRQ= is missing"},
        });
}

}  // namespace
