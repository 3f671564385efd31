/*
 * Keeps a scratch directory for a target's runs and the handles opened in it. Inputs are written
 * there as files and opened through dos::open; close_all() ends a run by closing them and starting
 * the trace again. Two free helpers stop loops that stand still and pad records with zeros.
 */
#include "file_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"

namespace fuzz {

namespace {
constexpr std::size_t kRecordMargin = 512;  // more than any record buffer of the drivers
}

FileBench::FileBench() {
    // Handle 1 is closed before scr is opened, so that the trace can take the number just freed.
    dos::close(1);
    dos::open(dir_.file("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR);
}

FileBench::~FileBench() { close_all(); }

int FileBench::open(const char* name, const std::uint8_t* data, std::size_t size, unsigned flags) {
    dir_.write(name, data, size);
    const int handle = dos::open(dir_.file(name).c_str(), flags);
    if (handle < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", dir_.file(name).c_str(), dos::last_error());
        std::abort();
    }
    handles_.push_back(handle);
    return handle;
}

void FileBench::write_ini(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '/') c = '_';
    dir_.write("drv.ini", text);
}

int FileBench::create(const char* name) { return open(name, nullptr, 0, dos::CREAT | dos::TRUNC | dos::RDWR); }

void FileBench::close_all() {
    for (int handle : handles_) dos::close(handle);
    handles_.clear();
    dos::close(1);
    dos::open(dir_.file("scr").c_str(), dos::CREAT | dos::TRUNC | dos::RDWR);
}

void check_progress(std::size_t steps, std::size_t size, std::size_t slack, const char* what) {
    // With size 10 and slack 2, step 12 still passes and step 13 aborts.
    if (steps <= size + slack) return;
    std::fprintf(stderr, "%s: %zu steps over %zu bytes of input: the reader does not move on\n", what, steps, size);
    std::abort();
}

std::vector<char> record(const std::uint8_t* data, std::size_t size, std::size_t length) {
    std::vector<char> out(length + kRecordMargin, 0);
    // At most length bytes are copied: 100 bytes for a length of 55 give 55 of data and 512 zeros.
    std::memcpy(out.data(), data, std::min(size, length));
    return out;
}

}  // namespace fuzz
