#pragma once
// What the file targets share: a scratch directory with the trace in
// place of standard output, and the files of one input opened as the
// drivers open them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link_bench.h"

namespace fuzz {

// A file target's input whose first byte is at least this is a drv.ini.
constexpr std::uint8_t kIniInput = 0xF0;

class FileBench {
public:
    FileBench();
    ~FileBench();
    FileBench(const FileBench&) = delete;
    FileBench& operator=(const FileBench&) = delete;

    // A file of these bytes, opened with `flags` (dos::RDWR and the rest).
    int open(const char* name, const std::uint8_t* data, std::size_t size, unsigned flags);
    // An empty file, opened read-write.
    int create(const char* name);
    // drv.ini of these bytes in the directory, every '/' made '_': FILE=
    // names a file in the directory only, so that no input creates files
    // elsewhere.
    void write_ini(const std::uint8_t* data, std::size_t size);
    // Closes every handle opened since the last call; the trace starts anew.
    void close_all();
    const Scratch& dir() const { return dir_; }

private:
    Scratch dir_;
    std::vector<int> handles_;
};

// Stops the process with a report when a loop over an input of `size`
// bytes has made more than `size` + `slack` steps: a reader that does not
// move on.
void check_progress(std::size_t steps, std::size_t size, std::size_t slack, const char* what);

// A record buffer of `length` bytes from `data` (the rest, and a margin
// behind it, zero), as the link code hands records to the conversions.
std::vector<char> record(const std::uint8_t* data, std::size_t size, std::size_t length);

}  // namespace fuzz
