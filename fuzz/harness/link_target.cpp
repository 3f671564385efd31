/*
 * Runs a whole program once per input, with its line supplied from here. link_initialize() must
 * come first, since it fills the context the other functions use; it either records the seeds and
 * ends the process, or makes the bench. link_one_input() then loads the replies, and the run
 * fetches its line through link_line().
 */
#include "link_target.h"

#include <cstdlib>

#include "dos.h"
#include "link_bench.h"

namespace fuzz {

namespace {

struct Context {
    Scratch dir;
    std::string ini, exchange;
    std::unique_ptr<LinkBench> bench;
    std::unique_ptr<Recorder> recorder;
};
Context* g_context = nullptr;

void run(const Family& family, const Job& job, bool fresh_exchange) {
    g_context->dir.write("drv.ini", g_context->ini);
    // While recording, a job whose digit is not '1' works on the COM.DAT that the job before it
    // left behind.
    if (fresh_exchange) g_context->dir.write("COM.DAT", g_context->exchange);
    std::string name = family.name, letter(1, job.letter), digit(1, job.digit), dir = g_context->dir.dir();
    char* argv[] = {name.data(), letter.data(), digit.data(), dir.data(), nullptr};
    family.run(4, argv);
}

void record(const Family& family) {
    g_context->recorder = std::make_unique<Recorder>();
    const std::string memory = std::string(family.name) + "-sim.dat";
    g_context->dir.write(memory, source_file("examples/" + std::string(family.name) + "/" + memory));
    for (std::size_t i = 0; i < family.job_count; ++i) {
        run(family, family.jobs[i], family.jobs[i].digit == '1');
        // The index becomes the seed's first byte, from which link_one_input() picks the same job
        // again, for tables of up to 128 jobs.
        g_context->recorder->save(family.jobs[i].name, static_cast<std::uint8_t>(i));
    }
}

}  // namespace

std::unique_ptr<pc::Line> link_line(const std::string& dir, SimLine real) {
    // The bench is still null while recording, so the recorder has to be tested first.
    if (g_context->recorder) return g_context->recorder->wrap(real(dir));
    return g_context->bench->line();
}

int link_initialize(const Family& family) {
    static Context context;
    g_context = &context;
    context.ini = source_file("examples/" + std::string(family.name) + "/drv.ini");
    context.exchange = source_file("examples/" + std::string(family.name) + "/COM.DAT");
    if (record_dir()) {
        record(family);
        std::exit(0);
    }
    context.bench = std::make_unique<LinkBench>();
    return 0;
}

int link_one_input(const Family& family, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::uint8_t kLineErrors = 0x80;
    // With 5 jobs, 0x87 picks job 7 % 5 = 2, and its high bit turns line errors on.
    const Job& job = family.jobs[(data[0] & ~kLineErrors) % family.job_count];
    g_context->bench->prepare(data + 1, size - 1, (data[0] & kLineErrors) != 0);
    run(family, job, true);
    static const char* const kResults[] = {"status.dat", "error.dat", nullptr};
    show(g_context->dir, kResults);
    return 0;
}

}  // namespace fuzz
