#include "memory_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

void MemoryWriter::write(std::string_view text) {
    while (!text.empty()) {
        if (used_ == buffer_.size()) flush();
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        text.copy(buffer_.data() + used_, n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void MemoryWriter::put(char c) {
    if (used_ == buffer_.size()) flush();
    buffer_[used_++] = c;
}

void MemoryWriter::flush() {
    if (used_ > 0 && ok_) ok_ = sink_(buffer_.data(), used_);
    used_ = 0;
}

bool MemoryWriter::finish() {
    flush();
    return ok_;
}

bool save_atomically(const std::string& path, std::string_view text, std::string& reason,
                     const std::function<void()>& before_rename) {
    return save_atomically(path, MemoryText([text](MemoryWriter& out) { out.write(text); }), reason, before_rename);
}

bool read_lines(const std::string& path, const std::function<void(std::string_view line)>& line) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    while (std::getline(in, text)) line(text);
    return true;
}

MemorySaver::MemorySaver(std::string path, MemoryText text)
    : path_(std::move(path)), text_(std::move(text)), last_(std::chrono::steady_clock::now()) {}

MemorySaver::MemorySaver(std::string path, Snapshot snapshot)
    : MemorySaver(std::move(path), MemoryText([snapshot = std::move(snapshot)](MemoryWriter& out) {
                      out.write(snapshot());
                  })) {}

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
    if (save_atomically(path_, text_, reason)) {
        std::lock_guard lock(mutex_);
        ++saves_;
    } else {
        std::fprintf(stderr, "simulated register: memory not saved: %s\n", reason.c_str());
    }
}

}  // namespace sim
