#include "link_target.h"

#include <cstdlib>

#include "dos.h"
#include "link_bench.h"
#include "pc.h"

namespace fuzz {

namespace {

struct Context {
    Scratch dir;
    std::string ini, exchange;
    std::unique_ptr<LinkBench> bench;
};
Context* g_context = nullptr;

bool prepare(const Family& family, bool fresh_exchange) {
    g_context->dir.write("drv.ini", g_context->ini);
    if (fresh_exchange) g_context->dir.write("COM.DAT", g_context->exchange);
    return family.prepare(g_context->dir.dir());
}

void record(const Family& family) {
    Recorder recorder;
    const std::string memory = std::string(family.name) + "-sim.dat";
    g_context->dir.write(memory, source_file("examples/" + std::string(family.name) + "/" + memory));
    for (std::size_t i = 0; i < family.job_count; ++i) {
        const Job& job = family.jobs[i];
        if (!prepare(family, job.digit == '1')) std::abort();
        pc::attach_uart(family.base(), family.irq(), recorder.wrap(family.sim_line(g_context->dir.dir())));
        family.run(job);
        pc::detach_uart();
        recorder.save(job.name, static_cast<std::uint8_t>(i));
    }
}

}  // namespace

int link_initialize(const Family& family) {
    static Context context;
    g_context = &context;
    context.ini = source_file("examples/" + std::string(family.name) + "/drv.ini");
    context.exchange = source_file("examples/" + std::string(family.name) + "/COM.DAT");
    // The trace goes where the program sends it, not among the fuzzer's lines.
    dos::close(1);
    dos::open(context.dir.file("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR);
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
    const Job& job = family.jobs[(data[0] & ~kLineErrors) % family.job_count];
    if (!prepare(family, true)) std::abort();
    g_context->bench->attach(family.base(), family.irq(), data + 1, size - 1, (data[0] & kLineErrors) != 0);
    family.run(job);
    g_context->bench->detach();
    static const char* const kResults[] = {"status.dat", "error.dat", nullptr};
    show(g_context->dir, kResults);
    // The trace of one input only (some runs close it themselves).
    dos::close(1);
    dos::open(g_context->dir.file("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR);
    return 0;
}

}  // namespace fuzz
