/*
 * Carries a memory's text to its file and decides when a save is worth doing. MemoryWriter gathers
 * text in a fixed buffer and hands it in pieces to the sink save_atomically() gives it; finish()
 * sends the rest. MemorySaver counts changes, and due() and end() both go through save_if(), each
 * with its own test. The state under mutex_ is free again while the text is written, but
 * save_mutex_ stays held throughout.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

void MemoryWriter::write(std::string_view text) {
    // With 4090 bytes buffered, a 10-byte text puts in 6, flushes 4096 and leaves 4 at the front.
    while (!text.empty()) {
        if (used_ == buffer_.size()) flush();
        const std::size_t n = std::min(text.size(), buffer_.size() - used_);
        text.copy(buffer_.data() + used_, n);
        lines_ += static_cast<std::size_t>(std::count(buffer_.data() + used_, buffer_.data() + used_ + n, '\n'));
        used_ += n;
        text.remove_prefix(n);
    }
}

void MemoryWriter::put(char c) {
    if (used_ == buffer_.size()) flush();
    if (c == '\n') ++lines_;
    buffer_[used_++] = c;
}

void MemoryWriter::flush() {
    // After one failure the sink is not called again, but the buffer still empties so that write()
    // can run to its end.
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
    read_lines(in, line);
    return true;
}

void read_lines(std::istream& in, const std::function<void(std::string_view line)>& line) {
    // The view passed on points into this one reused string, so it holds only during the call.
    std::string text;
    while (std::getline(in, text)) line(text);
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
    ++changes_;
}

void MemorySaver::due() {
    save_if([this] {
        if (!dirty_) return false;
        const auto since = clock_() - last_;
        if (since < kLoadInterval) return false;
        // After a save of 8000 lines, 1000 changes are enough; before the first save last_lines_
        // is 0, so the interval alone decides.
        return changes_ * kChangedShare >= last_lines_ || since >= kLongestInterval;
    });
}

void MemorySaver::set_clock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
    last_ = clock_();
}

std::size_t MemorySaver::lines_saved() const {
    std::lock_guard lock(mutex_);
    return lines_saved_;
}

void MemorySaver::end() {
    // A memory file named but missing is made at the first session's end.
    save_if([this] {
        std::error_code error;
        // A failed lookup gives false instead of throwing, and so counts as missing.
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
        // Cleared before the text is taken, so that a change made during the save marks the memory
        // dirty again.
        dirty_ = false;
        changes_ = 0;
        last_ = clock_();
    }
    if (path_.empty()) return;
    std::string reason;
    std::size_t lines = 0;
    const MemoryText counted = [&](MemoryWriter& out) {
        text_(out);
        lines = out.lines();
    };
    if (save_atomically(path_, counted, reason)) {
        std::lock_guard lock(mutex_);
        ++saves_;
        last_lines_ = lines;
        lines_saved_ += lines;
    } else {
        std::fprintf(stderr, "simulated register: memory not saved: %s\n", reason.c_str());
    }
}

}  // namespace sim
