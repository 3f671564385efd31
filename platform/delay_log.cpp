// The delays a run asked for, for the benchmarks: with KASY_DELAY_LOG
// naming a file, every delay() is noted (its start on the monotonic clock in
// nanoseconds and the milliseconds asked) and written to that file through
// the stream's buffer, so a long run keeps no more than one buffer of them;
// the last are flushed when the process ends normally. Without it nothing
// is kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "dos_internal.h"

namespace {

class DelayLog {
public:
    DelayLog() {
        if (const char* path = std::getenv("KASY_DELAY_LOG"); path != nullptr && *path != '\0')
            file_ = std::fopen(path, "w");
    }
    DelayLog(const DelayLog&) = delete;
    DelayLog& operator=(const DelayLog&) = delete;
    ~DelayLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void note(unsigned ms) {
        if (file_ == nullptr) return;
        using namespace std::chrono;
        const auto now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%lld %u\n", static_cast<long long>(now), ms);
    }

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

DelayLog& delay_log() {
    static DelayLog log;
    return log;
}

}  // namespace

namespace dos::detail {

void note_delay(unsigned milliseconds) { delay_log().note(milliseconds); }

}  // namespace dos::detail
