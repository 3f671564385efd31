#include "memory_file.h"

#include <cstdio>
#include <filesystem>

namespace sim {

MemorySaver::MemorySaver(std::string path, Snapshot snapshot)
    : path_(std::move(path)), snapshot_(std::move(snapshot)), last_(std::chrono::steady_clock::now()) {}

void MemorySaver::changed() {
    std::lock_guard lock(mutex_);
    dirty_ = true;
}

void MemorySaver::due() {
    save_if([this] { return dirty_ && std::chrono::steady_clock::now() - last_ >= kLoadInterval; });
}

void MemorySaver::end() {
    // A memory file named but missing is made at the first session's end.
    save_if([this] {
        std::error_code error;
        return dirty_ || (!path_.empty() && !std::filesystem::exists(path_, error));
    });
}

int MemorySaver::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

void MemorySaver::save_if(const std::function<bool()>& wanted) {
    // One save at a time; the snapshot takes the register's own lock, so
    // the state lock is not held meanwhile (the register may mark a change
    // under its lock while a save runs).
    std::lock_guard saving(save_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (!wanted()) return;
        dirty_ = false;
        last_ = std::chrono::steady_clock::now();
    }
    if (path_.empty()) return;
    std::string reason;
    if (save_atomically(path_, snapshot_(), reason)) {
        std::lock_guard lock(mutex_);
        ++saves_;
    } else {
        std::fprintf(stderr, "simulated register: memory not saved: %s\n", reason.c_str());
    }
}

}  // namespace sim
