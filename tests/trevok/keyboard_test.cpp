// Keys typed during a run that the driver never reads are thrown away when
// it ends, so the shell that gets the terminal back does not run them as a
// command. Each run here has the keys typed while the driver waits on the
// line and does not look at the keyboard (they are still in the terminal's
// input queue just before the end), and ends without a key check after
// them: only the flush at the end can empty the queue.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "cp852.h"
#include "e2e.h"
#include "records.h"
#include "trevok_register.h"

namespace {

using namespace std::chrono_literals;
using Reg = sim::TrevokRegister;
using namespace trevok_test;

const std::string kKeys = "ls -l\r";

enum class End {
    write_failed,  // the register answers; the first record cannot be written: the job stops
    signal,        // the register stays silent; SIGTERM ends the run
};

struct Row {
    const char* name;
    End end;
    int status;
    const char* error;  // a line error.dat holds
};

class TrevokTypeAhead : public ::testing::TestWithParam<Row> {};

TEST_P(TrevokTypeAhead, KeysNeverReadAreFlushedAtTheEnd) {
    const Row& row = GetParam();
    e2e::TempDir dir;
    e2e::RegisterPty pty = e2e::open_register_pty();
    Reg::Options options;
    options.number = 1;
    Reg reg(std::move(pty.line), options);
    sim::TrevokMemory memory;
    std::string name = "4172";  // "Ar"
    while (name.size() < 32) name += "20";
    memory.plu["000001"] = "000001" "A1" "00000103000000" "00000100" + name;
    reg.set_memory(memory);
    // The records go to a full disk: the job stops at the first, with no
    // key check after it.
    dir.write("drv.ini", "FILE=/dev/full\r\nECR=01\r\nMASTER=1\r\nIRQ=4\r\nADDR=3F8\r\nBAUD=9600\r\n"
                         "REPEAT=5\r\nPORT=" + pty.slave_path + "\r\n*\r\n");
    e2e::Options o;
    o.dir = dir.path();
    o.args = {"U", "0"};
    o.terminal = true;
    o.hold_terminal = true;  // as the shell that started it would
    e2e::Child child(DRIVER_EXE, o);

    // The keyboard is the driver's (no echo) before its first message; the
    // register has not started, so the driver waits for its answer.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while ((child.terminal_modes().c_lflag & ECHO) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(child.terminal_modes().c_lflag & ECHO) << "the driver never took the keyboard";
    child.send_keys(kKeys);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(child.terminal_unread(), static_cast<int>(kKeys.size())) << "the driver read the keys itself";

    if (row.end == End::signal)
        child.signal(SIGTERM);
    else
        reg.start();
    ASSERT_EQ(child.wait(60s), row.status);
    const std::string errors = dir.read("error.dat");
    EXPECT_NE(errors.find(error_line(cp852::from_utf8(row.error))), std::string::npos) << cp852::to_utf8(errors);
    EXPECT_EQ(child.terminal_unread(), 0) << "keys typed during the run are left for the shell";
    EXPECT_EQ(child.terminal_modes().c_lflag, child.terminal_modes_before().c_lflag);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TrevokTypeAhead,
    ::testing::Values(Row{"JobStoppedByAWriteFailure", End::write_failed, 1, "Błąd zapisu zbioru komunikacyjnego"},
                      Row{"Signal", End::signal, 128 + SIGTERM, "Przerwano pracę sterownika"}),
    [](const ::testing::TestParamInfo<Row>& tp) { return std::string(tp.param.name); });

}  // namespace
