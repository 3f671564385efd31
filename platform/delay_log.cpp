// The delays a run asked for, for the benchmarks: with KASY_DELAY_LOG
// naming a file, every delay() is noted (its start on the monotonic clock in
// nanoseconds and the milliseconds asked) and the notes are written to that
// file when the process ends normally. Without it nothing is kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "dos_internal.h"

namespace {

struct DelayNote {
    long long start_ns;
    unsigned ms;
};

class DelayLog {
public:
    DelayLog() {
        if (const char* path = std::getenv("KASY_DELAY_LOG"); path != nullptr && *path != '\0') path_ = path;
    }
    DelayLog(const DelayLog&) = delete;
    DelayLog& operator=(const DelayLog&) = delete;
    ~DelayLog() {
        if (path_.empty()) return;
        std::FILE* f = std::fopen(path_.c_str(), "w");
        if (f == nullptr) return;
        for (const DelayNote& n : notes_) std::fprintf(f, "%lld %u\n", n.start_ns, n.ms);
        std::fclose(f);
    }
    void note(unsigned ms) {
        if (path_.empty()) return;
        using namespace std::chrono;
        const auto now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(mutex_);
        notes_.push_back({static_cast<long long>(now), ms});
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::vector<DelayNote> notes_;
};

DelayLog& delay_log() {
    static DelayLog log;
    return log;
}

}  // namespace

namespace dos::detail {

void note_delay(unsigned milliseconds) { delay_log().note(milliseconds); }

}  // namespace dos::detail
